// A picture held in memory as float RGBA pixels, read from a PNG file.
//
// Row 0 is the bottom row of the picture (the file's last row comes first),
// as OpenGL takes the rows of a texture. The colour of a pixel read from a
// file is premultiplied by its alpha. The pixel at column x and row y is
// element x + y * width of the pixel array, which is one contiguous block of
// width * height * 4 floats. A copy is deep: its own pixels, its own count
// and weak identity.
//
// A file never stops the program: one that is missing, unreadable, not a
// PNG, cut short, larger than kMaxFileBytes, or larger than kMaxSide on a
// side or kMaxPixels in all gives a 0 x 0 image with no pixels, and one
// logged line naming the path.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/Color.h"
#include "util/Array.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class Image : public PtrBase, public WeakBase {
public:
  struct Pixel {
    Color color;  // premultiplied by alpha
    float alpha;
  };
  static_assert(sizeof(Pixel) == 16, "four contiguous floats");

  // The largest side a texture may have here, and the most pixels an image
  // read from a file may hold.
  static constexpr int32_t kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = int64_t(1) << 25;
  // The largest file read: room for the largest picture stored
  // uncompressed (kMaxPixels of 16-bit RGBA take 256 MiB).
  static constexpr int64_t kMaxFileBytes = int64_t(512) << 20;

  // 0 x 0, no pixels.
  Image() = default;
  // width x height pixels of colour (0, 0, 0) and alpha 0. Neither side may
  // be negative (fatal).
  Image(int32_t width, int32_t height);
  // Reads the PNG file at the path, used as given (absolute, or relative to
  // the working directory). Every PNG pixel format (grey, grey and alpha,
  // colour-mapped, RGB, RGBA; 1 to 16 bits; with or without a transparent
  // colour; interlaced or not) is read as 8-bit RGBA: 16-bit samples are
  // scaled to 8 bits rounded, the file's gamma and colour profile are not
  // applied. Each colour byte is premultiplied by the alpha byte in 8 bits
  // (rounded), then every byte is divided by 255.
  explicit Image(const std::string& path);
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;

  int32_t GetWidth() const { return _width; }
  int32_t GetHeight() const { return _height; }
  // width * height pixels, bottom row first.
  const Array<Pixel>& GetPixels() const { return _pixels; }

  // The pixel at flat index x + y * width: an x beyond the row's end reaches
  // a later row. An index outside the whole array is the fatal index check.
  Color GetColor(int32_t x, int32_t y) const { return _pixels[_Index(x, y)].color; }
  // Sets the colour; the alpha is kept.
  void SetColor(int32_t x, int32_t y, const Color& color) { _pixels[_Index(x, y)].color = color; }
  float GetAlpha(int32_t x, int32_t y) const { return _pixels[_Index(x, y)].alpha; }
  // Sets the alpha; the colour is kept.
  void SetAlpha(int32_t x, int32_t y, float alpha) { _pixels[_Index(x, y)].alpha = alpha; }

  // True when the flat index x + y * width (worked out in 64 bits) lies in
  // the pixel array: the check a caller with outside numbers makes first.
  bool Contains(int64_t x, int64_t y) const;

private:
  // The flat index; one outside the array (or negative) fails the checked
  // subscript of Array.
  size_t _Index(int32_t x, int32_t y) const {
    return size_t(int64_t(x) + int64_t(y) * _width);
  }

  // Fills the image from the file; false (the image left 0 x 0) with the
  // reason when it cannot.
  bool _ReadFile(const std::string& path, std::string* reason);

  int32_t _width = 0;
  int32_t _height = 0;
  Array<Pixel> _pixels;
};
