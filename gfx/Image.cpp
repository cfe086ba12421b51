#include "gfx/Image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/Error.h"
#include "util/FileIO.h"

Image::Image(const std::string& path) {
  std::string reason;
  if (!_ReadFile(path, &reason)) {
    _width = _height = 0;
    Array<Pixel>().swap(_pixels);
    LogError("Image: cannot read \"%\" (%); the image is 0 x 0", path, reason);
  }
}

namespace {

// The simplified reading interface of libpng keeps its errors to itself:
// every call reports failure by its result and a message, never by a jump
// out of the call.
struct PngReader {
  png_image image;
  PngReader() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~PngReader() { png_image_free(&image); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

// c * a / 255, rounded to the nearest byte.
inline uint8_t Premultiply(uint8_t c, uint8_t a) { return uint8_t((unsigned(c) * a + 127) / 255); }

}  // namespace

bool Image::_ReadFile(const std::string& path, std::string* reason) {
  FILE* file = OpenRegularFile(path);
  if (!file) {
    *reason = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return false;
  }
  // Closed on every way out, after libpng is done with it.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
  PngReader png;
  // The header alone: the size is checked before anything is allocated.
  if (!png_image_begin_read_from_stdio(&png.image, file)) {
    *reason = png.image.message[0] ? png.image.message : "not a PNG file";
    return false;
  }
  const uint32_t w = png.image.width, h = png.image.height;
  if (w == 0 || h == 0 || w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide) ||
      int64_t(w) * int64_t(h) > kMaxPixels) {
    *reason = Format("% x % pixels is outside the limits (a side of at most %, at most % pixels)",
                     w, h, kMaxSide, kMaxPixels);
    return false;
  }
  png.image.format = PNG_FORMAT_RGBA;
  const size_t rowBytes = size_t(w) * 4;
  Array<uint8_t> buffer(rowBytes * h);
  if (!png_image_finish_read(&png.image, nullptr, buffer.data(), png_int_32(rowBytes), nullptr)) {
    *reason = png.image.message[0] ? png.image.message : "the PNG data cannot be decoded";
    return false;
  }
  // A failed read leaves the image as it was; only now is it filled.
  _width = int32_t(w);
  _height = int32_t(h);
  _pixels.assign(size_t(w) * h, Pixel{Color(), 0.0f});
  for (uint32_t k = 0; k < h; ++k) {  // buffer row 0 is the top of the picture
    const uint8_t* row = buffer.data() + size_t(k) * rowBytes;
    Pixel* out = _pixels.data() + size_t(h - 1 - k) * w;
    for (uint32_t j = 0; j < w; ++j) {
      const uint8_t* p = row + size_t(j) * 4;
      const uint8_t a = p[3];
      out[j].color = Color(Premultiply(p[0], a) / 255.0f, Premultiply(p[1], a) / 255.0f,
                           Premultiply(p[2], a) / 255.0f);
      out[j].alpha = a / 255.0f;
    }
  }
  return true;
}
