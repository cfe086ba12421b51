#include "gfx/Image.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/Error.h"
#include "util/FileIO.h"

Image::Image(int32_t width, int32_t height) : _width(width), _height(height) {
  VB_ASSERT(width >= 0 && height >= 0);
  _pixels.assign(size_t(width) * size_t(height), Pixel{Color(), 0.0f});
}

Image::Image(const std::string& path) {
  std::string reason;
  if (!_ReadFile(path, &reason)) {
    _width = _height = 0;
    Array<Pixel>().swap(_pixels);
    LogError("Image: cannot read \"%\" (%); the image is 0 x 0", path, reason);
  }
}

bool Image::Contains(int64_t x, int64_t y) const {
  // In 128 bits: no pair of 64-bit numbers overflows it.
  const __int128 index = __int128(x) + __int128(y) * _width;
  return index >= 0 && index < __int128(_pixels.size());
}

namespace {

constexpr size_t kMessageSize = 256;

// libpng reports an error by calling this and never returning: the message
// is kept and control jumps back to the setjmp of DecodePng.
void OnPngError(png_structp png, png_const_charp message) {
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), kMessageSize, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (a damaged text chunk, an odd profile) change nothing read here.
void OnPngWarning(png_structp, png_const_charp) {}

// The most a deflate stream expands: 258 bytes from two bits.
constexpr int64_t kMaxInflation = 1032;

// Chunks whose contents nothing here uses, some of them compressed: they
// are passed over unread.
const png_byte kIgnoredChunks[] = {'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 't', 'E', 'X', 't', 0,
                                   'z', 'T', 'X', 't', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};

// Reads the whole picture as 8-bit RGBA rows, top first, into the buffer.
// A libpng error jumps back to the setjmp below, so nothing with a
// destructor lives in this frame; what it fills belongs to the caller.
bool DecodePng(png_structp png, png_infop info, FILE* file, int64_t fileBytes,
               Array<uint8_t>* buffer, Array<png_bytep>* rows, uint32_t* width, uint32_t* height,
               char* message) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              int(sizeof kIgnoredChunks / 5));
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (w == 0 || h == 0 || w > uint32_t(Image::kMaxSide) || h > uint32_t(Image::kMaxSide) ||
      int64_t(w) * int64_t(h) > Image::kMaxPixels) {
    std::snprintf(message, kMessageSize,
                  "%u x %u pixels is outside the limits (a side of at most %d, at most %lld pixels)",
                  unsigned(w), unsigned(h), int(Image::kMaxSide), (long long)Image::kMaxPixels);
    return false;
  }
  // The picture's bytes as the file stores them (one filter byte a row),
  // which its compressed data can hold only so many times over: a file cut
  // short or claiming a size it cannot hold is refused before anything
  // that large is allocated.
  const int64_t stored =
      int64_t(h) * (1 + (int64_t(w) * png_get_channels(png, info) * depth + 7) / 8);
  if (stored > kMaxInflation * fileBytes + 1024) {
    std::snprintf(message, kMessageSize, "its %lld bytes cannot hold a picture of %u x %u pixels",
                  (long long)fileBytes, unsigned(w), unsigned(h));
    return false;
  }
  // To 8-bit RGBA, with no gamma or colour-profile conversion.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // only where there is none
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = size_t(w) * 4;
  if (png_get_rowbytes(png, info) != rowBytes) {
    std::snprintf(message, kMessageSize, "its pixels do not convert to RGBA");
    return false;
  }
  buffer->assign(rowBytes * h, 0);
  rows->resize(h);
  for (uint32_t k = 0; k < h; ++k) (*rows)[k] = buffer->data() + size_t(k) * rowBytes;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);  // a file cut short after its pixels is refused too
  *width = w;
  *height = h;
  return true;
}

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
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (st.st_size > kMaxFileBytes) {
    *reason = LargerThan(size_t(kMaxFileBytes));
    return false;
  }
  char message[kMessageSize] = "not a PNG file";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, &OnPngError, &OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *reason = "out of memory";
    return false;
  }
  Array<uint8_t> buffer;
  Array<png_bytep> rows;
  uint32_t w = 0, h = 0;
  const bool ok = DecodePng(png, info, file, int64_t(st.st_size), &buffer, &rows, &w, &h, message);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    *reason = message;
    return false;
  }
  // A failed read leaves the image as it was; only now is it filled.
  _width = int32_t(w);
  _height = int32_t(h);
  _pixels.assign(size_t(w) * h, Pixel{Color(), 0.0f});
  const size_t rowBytes = size_t(w) * 4;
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
