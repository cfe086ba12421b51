/*
 * Writes bottom-up RGBA pixels as a top-down PNG. The size is checked first, the rows are flipped
 * into a copy, and libpng writes that copy to a temporary output, which is moved to its path only
 * after the stream has closed without error.
 */
#include "gfx/PngFile.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "util/Outputs.h"

bool WriteReadBackPng(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& rgba, bool opaque, std::string* error,
                      FifoOpen fifo) {
  std::string unused;
  if (!error) error = &unused;
  // The sign checks run before the casts to size_t, where a negative size would become huge.
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
    *error = "no picture to write";
    return false;
  }
  const size_t stride = size_t(width) * 4;
  std::vector<uint8_t> rows(rgba.size());
  for (int y = 0; y < height; ++y) {
    uint8_t* to = rows.data() + size_t(y) * stride;
    // With height 3, y = 0 copies input row 2 and y = 2 copies row 0.
    std::memcpy(to, rgba.data() + size_t(height - 1 - y) * stride, stride);
    if (opaque)
      for (size_t i = 3; i < stride; i += 4) to[i] = 255;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  // Written whole beside the file first, as every output is: a path that
  // names a descriptor (/dev/stdout) is written through it, never replaced.
  TemporaryOutput temporary("velbrin-png", fifo);
  const int fd = temporary.Create(path);
  if (fd < 0) {
    *error = temporary.Reason();
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = std::strerror(errno);
    close(fd);
    return false;
  }
  errno = 0;
  const bool written = png_image_write_to_stdio(&image, file, 0, rows.data(), 0, nullptr) != 0;
  if (!CloseWritten(file, written, error, "the PNG could not be written")) {
    *error = temporary.WriteReason(*error);
    return false;
  }
  if (!temporary.MoveTo(path)) {
    *error = temporary.Reason();
    return false;
  }
  return true;
}
