/*
 * Turns a bottom-up RGBA buffer into an opaque PNG on disk. WriteOpaquePng checks the size, copies
 * the pixels and builds a table of row pointers, which WriteRows feeds to libpng through a stdio
 * stream on a temporary output. The temporary moves to the requested path only after CloseWritten
 * succeeds.
 */
#include "PngOutput.h"

#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/Outputs.h"

namespace {

// The libpng calls that may jump back on an error, with nothing
// destructible in this frame; false when libpng failed.
bool WriteRows(png_structp png, png_infop info, FILE* file, int width, int height,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WriteOpaquePng(const std::string& path, int width, int height,
                    const std::vector<uint8_t>& bottomUp, std::string* error) {
  const size_t stride = size_t(width) * 4;
  // A 2 x 3 picture has a stride of 8 and must hold exactly 24 bytes.
  if (width <= 0 || height <= 0 || bottomUp.size() != stride * size_t(height)) {
    *error = "no picture to write";
    return false;
  }
  std::vector<uint8_t> pixels(bottomUp);
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // With height 3 and stride 8, row 0 points at byte 16 and row 2 at byte 0, so the flip moves no
  // pixels.
  for (int row = 0; row < height; ++row)
    rows[size_t(row)] = &pixels[size_t(height - 1 - row) * stride];

  TemporaryOutput temporary("velbrin-lua", FifoOpen::kWait);
  const int fd = temporary.Create(path);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    *error = fd < 0 ? temporary.Reason() : std::strerror(errno);
    // When fdopen fails, no stream owns the descriptor.
    if (fd >= 0) close(fd);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  errno = 0;
  const bool written = png && info && WriteRows(png, info, file, width, height, rows.data());
  // Destroying the structs may change errno, so the value the writing left is put back before
  // CloseWritten.
  const int why = errno;
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  errno = why;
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
