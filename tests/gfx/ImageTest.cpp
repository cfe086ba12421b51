#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "gfx/Image.h"
#include "support/PngWriter.h"

namespace {

// Top row: opaque red, green at alpha 128. Bottom row: blue at alpha 0,
// opaque white.
const std::vector<uint8_t> k2x2 = {
    255, 0, 0,   255, /**/ 0,   255, 0,   128,  //
    0,   0, 255, 0,   /**/ 255, 255, 255, 255,  //
};

void ExpectPixel(const Image& image, int x, int y, Color color, float alpha) {
  const Image::Pixel& p = image.GetPixels()[size_t(x + y * image.GetWidth())];
  EXPECT_EQ(p.color, color) << "pixel " << x << ", " << y << ": " << p.color;
  EXPECT_EQ(p.alpha, alpha) << "pixel " << x << ", " << y;
}

TEST(Image, ReadsBottomRowFirstPremultiplied) {
  ASSERT_TRUE(test_png::WriteRgba("2x2.png", 2, 2, k2x2));
  const Image image("2x2.png");
  ASSERT_EQ(image.GetWidth(), 2);
  ASSERT_EQ(image.GetHeight(), 2);
  ASSERT_EQ(image.GetPixels().size(), 4u);
  // The file's top row is row 1.
  ExpectPixel(image, 0, 1, Color(1, 0, 0), 1);
  // 255 premultiplied by 128 in 8 bits is 128.
  ExpectPixel(image, 1, 1, Color(0, 128 / 255.0f, 0), 128 / 255.0f);
  // Fully transparent: black whatever the file stores.
  ExpectPixel(image, 0, 0, Color(0, 0, 0), 0);
  ExpectPixel(image, 1, 0, Color(1, 1, 1), 1);
}

TEST(Image, PremultipliesEachByteRoundedTo8Bits) {
  // Colour bytes 1, 100, 201 under alpha 3: 1*3/255, 100*3/255, 201*3/255
  // rounded are 0, 1 and 2.
  ASSERT_TRUE(test_png::WriteRgba("faint.png", 1, 1, {1, 100, 201, 3}));
  const Image image("faint.png");
  ASSERT_EQ(image.GetPixels().size(), 1u);
  ExpectPixel(image, 0, 0, Color(0, 1 / 255.0f, 2 / 255.0f), 3 / 255.0f);
}

// Grey, grey with alpha, colour-mapped and 16-bit files all read as 8-bit
// RGBA: a 1 x 2 picture, black over white (or white at alpha 0 over it).
TEST(Image, ReadsEveryPixelFormatAsRgba) {
  const uint8_t grey[] = {0, 255};
  const uint8_t greyAlpha[] = {255, 0, 255, 255};
  const uint16_t wide[] = {0, 0, 0, 65535, 65535, 65535, 65535, 65535};
  const uint8_t palette[] = {0, 0, 0, 255, 255, 255};  // RGB entries
  const uint8_t indices[] = {0, 1};
  struct Case {
    const char* name;
    uint32_t format;
    const void* pixels;
    const void* colormap;
    uint32_t entries;
    float topAlpha;
  };
  const Case cases[] = {
      {"grey", PNG_FORMAT_GRAY, grey, nullptr, 0, 1},
      {"grey and alpha", PNG_FORMAT_GA, greyAlpha, nullptr, 0, 0},
      {"16-bit", PNG_FORMAT_LINEAR_RGB_ALPHA, wide, nullptr, 0, 1},
      {"colour-mapped", PNG_FORMAT_RGB_COLORMAP, indices, palette, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test_png::WriteFormat("format.png", 1, 2, c.format, c.pixels, c.colormap, c.entries));
    const Image image("format.png");
    ASSERT_EQ(image.GetWidth(), 1);
    ASSERT_EQ(image.GetHeight(), 2);
    ExpectPixel(image, 0, 1, Color(0, 0, 0), c.topAlpha);
    ExpectPixel(image, 0, 0, Color(1, 1, 1), 1);
  }
}

// Each file that gives no picture: a 0 x 0 image with no pixels and one
// logged line naming the path, never a crash.
TEST(Image, FilesWithoutAPictureGiveAnEmptyImage) {
  ASSERT_TRUE(test_png::WriteGrey("whole.png", 8, 8));
  const auto size = std::filesystem::file_size("whole.png");
  std::filesystem::copy_file("whole.png", "cut.png");
  std::filesystem::resize_file("cut.png", size - 20);
  std::filesystem::copy_file("whole.png", "headless.png");
  std::filesystem::resize_file("headless.png", 12);
  FILE* text = std::fopen("text.png", "w");
  std::fputs("this is not a picture\n", text);
  std::fclose(text);
  std::fclose(std::fopen("empty.png", "w"));
  std::filesystem::create_directory("folder.png");
  ASSERT_EQ(mkfifo("fifo.png", 0600), 0);  // opening it must not wait for a writer
  ASSERT_TRUE(test_png::WriteHeaderOnly("wide.png", 16385, 1));
  ASSERT_TRUE(test_png::WriteHeaderOnly("tall.png", 1, 16385));
  ASSERT_TRUE(test_png::WriteHeaderOnly("many.png", 8193, 4097));  // 2^25 + 12289 pixels
  ASSERT_TRUE(test_png::WriteHeaderOnly("huge.png", 0x7fffffff, 0x7fffffff));

  for (const char* path : {"missing.png", "cut.png", "headless.png", "text.png", "empty.png",
                           "folder.png", "fifo.png", "wide.png", "tall.png", "many.png", "huge.png"}) {
    testing::internal::CaptureStdout();
    const Image image(path);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image.GetWidth(), 0) << path;
    EXPECT_EQ(image.GetHeight(), 0) << path;
    EXPECT_TRUE(image.GetPixels().empty()) << path;
    EXPECT_NE(log.find(std::string("\"") + path + "\""), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST(Image, ReadsPicturesAtTheSizeLimits) {
  // A side of 16384 is still read.
  ASSERT_TRUE(test_png::WriteGrey("row.png", 16384, 1, 255));
  const Image row("row.png");
  EXPECT_EQ(row.GetWidth(), 16384);
  EXPECT_EQ(row.GetHeight(), 1);
  ASSERT_EQ(row.GetPixels().size(), 16384u);
  ExpectPixel(row, 16383, 0, Color(1, 1, 1), 1);
}

}  // namespace
