// Small PNG fixtures for the tests: whole pictures written through libpng,
// and bare headers (signature and IHDR only) claiming any size, for the
// size limits of the reader.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_png {

// An 8-bit RGBA picture, rows top first, four bytes a pixel (not
// premultiplied, as PNG stores them). True when the file was written.
inline bool WriteRgba(const std::string& path, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// A picture in any of libpng's simple formats (PNG_FORMAT_...), rows top
// first, with the colour map for the colour-mapped ones.
inline bool WriteFormat(const std::string& path, uint32_t width, uint32_t height, uint32_t format,
                        const void* pixels, const void* colormap = nullptr,
                        uint32_t colormapEntries = 0) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colormapEntries;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap) != 0;
}

// A picture of one opaque grey.
inline bool WriteGrey(const std::string& path, uint32_t width, uint32_t height, uint8_t level = 128) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4, level);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return WriteRgba(path, width, height, rgba);
}

// A picture in the file's own terms, for formats the simple writer cannot
// make: any colour type and bit depth, interlaced or not, with a
// transparent colour or palette alphas and a gamma chunk.
struct RawPng {
  uint32_t width = 0, height = 0;
  int depth = 8;
  int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  bool interlaced = false;
  std::vector<uint8_t> rows;       // packed rows, top first, 16-bit samples big-endian
  std::vector<png_color> palette;  // colour-mapped only
  std::vector<uint8_t> paletteAlpha;
  bool transparentColor = false;  // grey or RGB: tRNS with this colour
  png_color_16 transparent{};
  double gamma = 0;  // a gAMA chunk when positive
};

// Writes the picture; true when the file was written whole.
inline bool WriteRaw(const std::string& path, const RawPng& raw) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const size_t rowBytes = raw.rows.size() / raw.height;
  std::vector<png_bytep> rows(raw.height);
  for (uint32_t k = 0; k < raw.height; ++k) rows[k] = const_cast<uint8_t*>(raw.rows.data()) + k * rowBytes;
  bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, raw.width, raw.height, raw.depth, raw.colorType,
                 raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), int(raw.palette.size()));
    if (!raw.paletteAlpha.empty())
      png_set_tRNS(png, info, raw.paletteAlpha.data(), int(raw.paletteAlpha.size()), nullptr);
    if (raw.transparentColor) png_set_tRNS(png, info, nullptr, 0, &raw.transparent);
    if (raw.gamma > 0) png_set_gAMA(png, info, raw.gamma);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

inline uint32_t Crc32(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The signature and an IHDR chunk (8-bit RGBA) claiming width x height,
// then, when dataBytes is not zero, the start of an IDAT chunk holding that
// many zero bytes, and nothing after it: a reader must judge the size before
// it reads on.
inline bool WriteHeaderOnly(const std::string& path, uint32_t width, uint32_t height,
                            uint32_t dataBytes = 0) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
  };
  put32(13);
  const size_t type = bytes.size();
  for (char c : std::string("IHDR")) bytes.push_back(uint8_t(c));
  put32(width);
  put32(height);
  for (uint8_t b : {8, 6, 0, 0, 0}) bytes.push_back(b);  // depth, RGBA, deflate, filter, no interlace
  put32(Crc32(bytes.data() + type, bytes.size() - type));
  if (dataBytes) {
    put32(dataBytes);
    for (char c : std::string("IDAT")) bytes.push_back(uint8_t(c));
    bytes.resize(bytes.size() + dataBytes, 0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace test_png
