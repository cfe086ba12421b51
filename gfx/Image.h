// A picture held in memory as float RGBA pixels, read from a PNG file.
//
// Row 0 is the bottom row of the picture (the file's last row comes first),
// as OpenGL takes the rows of a texture. The colour of a pixel read from a
// file is premultiplied by its alpha. The pixel at column x and row y is
// element x + y * width of the pixel array, which is one contiguous block of
// width * height * 4 floats.
//
// A file never stops the program: one that is missing, unreadable, not a
// PNG, cut short, or larger than kMaxSide on a side or kMaxPixels in all
// gives a 0 x 0 image with no pixels, and one logged line naming the path.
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

  // Reads the PNG file at the path, used as given (absolute, or relative to
  // the working directory). Any PNG is read as 8-bit RGBA; each colour byte
  // is premultiplied by the alpha byte in 8 bits (rounded), then every byte
  // is divided by 255.
  explicit Image(const std::string& path);

  int32_t GetWidth() const { return _width; }
  int32_t GetHeight() const { return _height; }
  // width * height pixels, bottom row first.
  const Array<Pixel>& GetPixels() const { return _pixels; }

private:
  // Fills the image from the file; false (the image left 0 x 0) with the
  // reason when it cannot.
  bool _ReadFile(const std::string& path, std::string* reason);

  int32_t _width = 0;
  int32_t _height = 0;
  Array<Pixel> _pixels;
};
