// What the drawing tests share: one headless context per test program,
// pictures read back from it, references drawn with Cairo in the renderer's
// coordinates, and a comparison that reports interior pixels and an edge
// band apart. When VELBRIN_TEST_PICTURES names a folder, a comparison also
// writes the actual, reference and difference pictures there as PNG files
// for a person to look at.
//
// GL objects live on the thread whose context is current: tests make and
// use them on the test's own thread. Death tests run in a fresh process
// (the thread-safe style) and make their own context there.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "math/Mat.h"
#include "platform/HeadlessGL.h"
#include "util/Resources.h"

namespace gl_test {

// The test program's context, made at first use (width x height on that
// first call) and current on the calling thread. Mesa's rasterizer runs
// without worker threads, which LeakSanitizer cannot suspend at exit.
inline HeadlessGL& Context(int width = 256, int height = 256) {
  static std::unique_ptr<HeadlessGL> gl = [&] {
    setenv("LP_NUM_THREADS", "0", 0);
    std::string error;
    auto made = HeadlessGL::Create(width, height, &error);
    if (!made) ADD_FAILURE() << "no headless GL context: " << error;
    return made;
  }();
  if (!gl) abort();
  if (!gl->IsCurrent()) gl->MakeCurrent();
  return *gl;
}

// The resources folder the shaders are read from.
inline void UseResources() {
  const char* dir = getenv("VELBRIN_RESOURCES");
  SetResourcesDir(dir && *dir ? dir : VELBRIN_RESOURCES_DIR);
}

// The renderer's coordinates (one unit a pixel, origin at the bottom left,
// y up) to clip space over a width x height target.
inline Mat4 PixelMatrix(int w, int h) {
  Mat4 m = Mat4::Identity();
  m(0, 0) = 2.0f / float(w);
  m(1, 1) = 2.0f / float(h);
  m(0, 3) = -1;
  m(1, 3) = -1;
  return m;
}

// A picture of straight (not premultiplied) RGBA floats from 0 to 1, rows
// from the bottom up, as the renderer's coordinates run.
struct Picture {
  int width = 0, height = 0;
  std::vector<float> rgba;
  Picture() = default;
  Picture(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4, 0.0f) {}
  float* At(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const float* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// The context's whole picture as it stands. Scenes are drawn over an opaque
// clear colour, and the alpha that blending leaves in the framebuffer is no
// part of what is seen: unless keepAlpha, the picture is made opaque.
inline Picture ReadBack(HeadlessGL& gl, bool keepAlpha = false) {
  std::vector<uint8_t> bytes = gl.ReadPixels();
  Picture p(gl.Width(), gl.Height());
  for (size_t i = 0; i < bytes.size() && i < p.rgba.size(); ++i)
    p.rgba[i] = i % 4 == 3 && !keepAlpha ? 1.0f : bytes[i] / 255.0f;
  return p;
}

// A Cairo image of the context's size whose user space is the renderer's:
// origin at the bottom left, y upwards, one unit a pixel.
class CairoReference {
public:
  CairoReference(int width, int height)
      : _surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        _cr(cairo_create(_surface)) {
    cairo_translate(_cr, 0, height);
    cairo_scale(_cr, 1, -1);
  }
  ~CairoReference() {
    cairo_destroy(_cr);
    cairo_surface_destroy(_surface);
  }
  CairoReference(const CairoReference&) = delete;
  CairoReference& operator=(const CairoReference&) = delete;

  cairo_t* operator*() const { return _cr; }

  // Fills the whole image with one opaque colour.
  void Clear(double r, double g, double b) {
    cairo_save(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(_cr, r, g, b, 1);
    cairo_paint(_cr);
    cairo_restore(_cr);
  }

  Picture ToPicture() {
    cairo_surface_flush(_surface);
    const int w = cairo_image_surface_get_width(_surface);
    const int h = cairo_image_surface_get_height(_surface);
    const int stride = cairo_image_surface_get_stride(_surface);
    const unsigned char* data = cairo_image_surface_get_data(_surface);
    Picture p(w, h);
    for (int row = 0; row < h; ++row) {
      const uint32_t* line = reinterpret_cast<const uint32_t*>(data + size_t(row) * stride);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = line[x];
        const float a = float((v >> 24) & 0xff) / 255.0f;
        float* out = p.At(x, h - 1 - row);  // Cairo's rows run top down
        for (int c = 0; c < 3; ++c) {
          const float premultiplied = float((v >> (16 - 8 * c)) & 0xff) / 255.0f;
          out[c] = a > 0 ? std::min(premultiplied / a, 1.0f) : 0.0f;
        }
        out[3] = a;
      }
    }
    return p;
  }

private:
  cairo_surface_t* _surface;
  cairo_t* _cr;
};

// Largest and mean difference (the largest of the four channels, in units
// of 1/255) over the interior pixels and over the edge band apart. A pixel
// is in the edge band when the reference is not one colour within `band`
// pixels of it (in both directions).
struct Comparison {
  double interiorMax = 0, interiorMean = 0, edgeMax = 0, edgeMean = 0;
  size_t interiorPixels = 0, edgePixels = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Comparison& c) {
  return os << "interior: max " << c.interiorMax << ", mean " << c.interiorMean << " over "
            << c.interiorPixels << " pixels; edge band: max " << c.edgeMax << ", mean "
            << c.edgeMean << " over " << c.edgePixels << " pixels (units of 1/255)";
}

inline double PixelDifference(const float* a, const float* b) {
  double d = 0;
  for (int c = 0; c < 4; ++c) d = std::max(d, double(std::fabs(a[c] - b[c])) * 255.0);
  return d;
}

inline Comparison Compare(const Picture& actual, const Picture& reference, int band = 1) {
  Comparison r;
  if (actual.width != reference.width || actual.height != reference.height) {
    r.interiorMax = r.edgeMax = 1e9;
    return r;
  }
  double interiorSum = 0, edgeSum = 0;
  for (int y = 0; y < reference.height; ++y)
    for (int x = 0; x < reference.width; ++x) {
      bool edge = false;
      for (int dy = -band; dy <= band && !edge; ++dy)
        for (int dx = -band; dx <= band && !edge; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= reference.width || ny >= reference.height) continue;
          edge = PixelDifference(reference.At(x, y), reference.At(nx, ny)) > 0.5;
        }
      const double d = PixelDifference(actual.At(x, y), reference.At(x, y));
      if (edge) {
        r.edgeMax = std::max(r.edgeMax, d), edgeSum += d, ++r.edgePixels;
      } else {
        r.interiorMax = std::max(r.interiorMax, d), interiorSum += d, ++r.interiorPixels;
      }
    }
  if (r.interiorPixels) r.interiorMean = interiorSum / double(r.interiorPixels);
  if (r.edgePixels) r.edgeMean = edgeSum / double(r.edgePixels);
  return r;
}

// Writes the picture as an 8-bit RGBA PNG, top row first; false on failure.
inline bool WritePng(const std::string& path, const Picture& p) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> rows(size_t(p.width) * p.height * 4);
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < p.height; ++row) {
      png_bytep line = &rows[size_t(row) * p.width * 4];
      for (int x = 0; x < p.width; ++x)
        for (int c = 0; c < 4; ++c)
          line[x * 4 + c] = png_byte(std::lround(std::clamp(p.At(x, p.height - 1 - row)[c], 0.0f, 1.0f) * 255));
      png_write_row(png, line);
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  fclose(file);
  return ok;
}

// Under VELBRIN_TEST_PICTURES: <name>-actual.png, <name>-reference.png and
// <name>-difference.png (the absolute difference, opaque, scaled up eight
// times so small errors show).
inline void WritePictures(const std::string& name, const Picture& actual,
                          const Picture& reference) {
  const char* dir = getenv("VELBRIN_TEST_PICTURES");
  if (!dir || !*dir || actual.width != reference.width || actual.height != reference.height)
    return;
  Picture difference(actual.width, actual.height);
  for (size_t i = 0; i < difference.rgba.size(); ++i)
    difference.rgba[i] = i % 4 == 3 ? 1.0f : std::min(1.0f, 8 * std::fabs(actual.rgba[i] - reference.rgba[i]));
  const std::string base = std::string(dir) + "/" + name;
  EXPECT_TRUE(WritePng(base + "-actual.png", actual));
  EXPECT_TRUE(WritePng(base + "-reference.png", reference));
  EXPECT_TRUE(WritePng(base + "-difference.png", difference));
}

// Compares, writes the pictures when asked, and expects the interior and
// the edge band within their tolerances (units of 1/255).
inline Comparison ExpectPicture(const std::string& name, const Picture& actual,
                                const Picture& reference, double interiorTolerance,
                                double edgeTolerance, int band = 1) {
  Comparison c = Compare(actual, reference, band);
  WritePictures(name, actual, reference);
  EXPECT_LE(c.interiorMax, interiorTolerance) << name << ": " << c;
  EXPECT_LE(c.edgeMax, edgeTolerance) << name << ": " << c;
  return c;
}

}  // namespace gl_test
