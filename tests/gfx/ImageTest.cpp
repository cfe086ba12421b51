#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "gfx/Image.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "ChildProcess.h"
#include "support/HugeFiles.h"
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
  // Cut inside the signature, inside the header chunk, right after it, and
  // before the closing chunk (every pixel present, the file still short).
  const std::pair<const char*, uintmax_t> cuts[] = {
      {"cut-signature.png", 5}, {"cut-header.png", 20}, {"cut-after-header.png", 33},
      {"cut-end.png", size - 12}};
  for (const auto& [name, length] : cuts) {
    std::filesystem::copy_file("whole.png", name);
    std::filesystem::resize_file(name, length);
  }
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

  for (const char* path : {"missing.png", "cut.png", "headless.png", "cut-signature.png",
                           "cut-header.png", "cut-after-header.png", "cut-end.png", "text.png",
                           "empty.png", "folder.png", "fifo.png", "wide.png", "tall.png", "many.png",
                           "huge.png"}) {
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

// A file larger than kMaxFileBytes is refused unread, at once: 8 GiB of
// nothing, and an 8 x 8 picture whose text chunk claims 2 GiB (which a read
// would go through to its end).
TEST(Image, FilesPastTheBoundAreRefusedUnread) {
  ASSERT_TRUE(test_png::WriteHeaderOnly("chunk.png", 8, 8));
  std::ofstream("chunk.png", std::ios::binary | std::ios::app) << "\x7f\xff\xff\xfftEXt";
  ASSERT_EQ(truncate("chunk.png", test_huge::kSparseBytes), 0);
  ASSERT_TRUE(test_huge::MakeSparse("nothing.png"));
  const std::string larger =
      "(larger than " + std::to_string(Image::kMaxFileBytes) + " bytes)";
  for (const char* path : {"chunk.png", "nothing.png"}) {
    testing::internal::CaptureStdout();
    std::unique_ptr<Image> image;
    const double seconds = test_huge::ProcessorSeconds([&] { image = std::make_unique<Image>(path); });
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image->GetWidth(), 0) << path;
    EXPECT_NE(log.find(std::string("\"") + path + "\" " + larger), std::string::npos) << log;
    EXPECT_LT(seconds, 1.0) << path;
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

// The peak resident size of this process, in bytes.
int64_t PeakResidentBytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return int64_t(usage.ru_maxrss) * 1024;
}

// A header claiming a picture within the limits (16384 x 2048, 128 MB of
// RGBA) over a file of a few hundred bytes is refused before its pixels are
// allocated: the peak resident size of a child reading it barely moves.
TEST(Image, AFileTooShortForItsPictureAllocatesNothingLarge) {
  ASSERT_TRUE(test_png::WriteHeaderOnly("claims.png", 16384, 2048, 400));
  const ChildResult child = RunInChild([] {
    const int64_t before = PeakResidentBytes();
    const Image image("claims.png");
    const int64_t grown = PeakResidentBytes() - before;
    std::printf("grown %lld\n", (long long)grown);
    std::fflush(stdout);
    _exit(image.GetWidth() == 0 && grown < (int64_t(16) << 20) ? 0 : 1);
  });
  EXPECT_TRUE(child.Exited(0)) << child.out << child.err;
  EXPECT_NE(child.out.find("cannot hold a picture of 16384 x 2048"), std::string::npos) << child.out;
}

// Pixels as 8-bit RGBA bytes, premultiplied, top row first: what a file
// should read as.
void ExpectBytes(const Image& image, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgbaTopFirst) {
  ASSERT_EQ(image.GetWidth(), int32_t(width));
  ASSERT_EQ(image.GetHeight(), int32_t(height));
  for (uint32_t k = 0; k < height; ++k)
    for (uint32_t j = 0; j < width; ++j) {
      const uint8_t* e = &rgbaTopFirst[(k * width + j) * 4];
      ExpectPixel(image, int(j), int(height - 1 - k), Color(e[0] / 255.0f, e[1] / 255.0f, e[2] / 255.0f),
                  e[3] / 255.0f);
    }
}

// Formats as the file stores them, each 2 x 2: low bit depths, transparent
// colours and palette alphas, 16-bit samples scaled to 8 bits, and gamma
// chunks that change nothing (the samples are taken as they are).
TEST(Image, ConvertsStoredFormatsWithoutGamma) {
  using test_png::RawPng;
  struct Case {
    const char* name;
    RawPng png;
    std::vector<uint8_t> expected;  // RGBA premultiplied, top row first
  };
  std::vector<Case> cases;
  {
    RawPng p;  // 1-bit grey: white, black / black, white
    p.width = p.height = 2;
    p.depth = 1;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.rows = {0x80, 0x40};
    cases.push_back({"1-bit grey", p, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}});
  }
  {
    RawPng p;  // 4-bit grey with grey 0 transparent: 15, 0 / 5, 15
    p.width = p.height = 2;
    p.depth = 4;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.rows = {0xF0, 0x5F};
    p.transparentColor = true;
    p.transparent.gray = 0;
    cases.push_back({"4-bit grey, transparent grey", p,
                     {255, 255, 255, 255, 0, 0, 0, 0, 85, 85, 85, 255, 255, 255, 255, 255}});
  }
  {
    RawPng p;  // 16-bit grey marked linear: 0x8080 is 128 whatever the gamma
    p.width = p.height = 2;
    p.depth = 16;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.rows = {0x80, 0x80, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00};
    p.gamma = 1.0;
    cases.push_back({"16-bit grey, gamma 1", p,
                     {128, 128, 128, 255, 255, 255, 255, 255, 64, 64, 64, 255, 0, 0, 0, 255}});
  }
  {
    RawPng p;  // 16-bit RGBA: alpha 0x8080 is 128
    p.width = p.height = 2;
    p.depth = 16;
    p.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    p.rows = {0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x80, /**/ 0, 0, 0x80, 0x80, 0, 0, 0xFF, 0xFF,  //
              0, 0, 0, 0, 0xFF, 0xFF, 0, 0,       /**/ 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF};
    cases.push_back({"16-bit RGBA", p,
                     {128, 0, 0, 128, 0, 128, 0, 255, 0, 0, 0, 0, 0x12, 0x56, 0x9A, 255}});
  }
  {
    RawPng p;  // 2-bit palette with alphas for its first three entries
    p.width = p.height = 2;
    p.depth = 2;
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    p.paletteAlpha = {255, 128, 0};
    p.rows = {0x10, 0xB0};  // 0, 1 / 2, 3
    cases.push_back({"2-bit palette, alphas", p,
                     {255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255}});
  }
  {
    RawPng p;  // 8-bit RGB, one colour transparent, a gamma of 1/1.8
    p.width = p.height = 2;
    p.colorType = PNG_COLOR_TYPE_RGB;
    p.rows = {10, 20, 30, 128, 64, 32, /**/ 1, 2, 3, 10, 20, 30};
    p.transparentColor = true;
    p.transparent.red = 10;
    p.transparent.green = 20;
    p.transparent.blue = 30;
    p.gamma = 1 / 1.8;
    cases.push_back({"8-bit RGB, transparent colour, gamma", p,
                     {0, 0, 0, 0, 128, 64, 32, 255, 1, 2, 3, 255, 0, 0, 0, 0}});
  }
  {
    RawPng p;  // 8-bit grey and alpha
    p.width = p.height = 2;
    p.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    p.rows = {200, 255, 200, 51, /**/ 0, 0, 255, 255};
    cases.push_back({"8-bit grey and alpha", p,
                     {200, 200, 200, 255, 40, 40, 40, 51, 0, 0, 0, 0, 255, 255, 255, 255}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test_png::WriteRaw("raw.png", c.png));
    ExpectBytes(Image("raw.png"), 2, 2, c.expected);
  }
}

// An interlaced file reads as the same picture stored plainly: every pixel
// of a size that leaves some of the seven passes empty in some rows.
TEST(Image, ReadsInterlacedFiles) {
  test_png::RawPng p;
  p.width = 11;
  p.height = 6;
  p.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  std::vector<uint8_t> expected;
  for (uint32_t k = 0; k < p.height; ++k)
    for (uint32_t j = 0; j < p.width; ++j) {
      const uint8_t px[4] = {uint8_t(j * 23), uint8_t(k * 40), uint8_t(j * k), 255};
      p.rows.insert(p.rows.end(), px, px + 4);
      expected.insert(expected.end(), px, px + 4);
    }
  p.interlaced = true;
  ASSERT_TRUE(test_png::WriteRaw("interlaced.png", p));
  ExpectBytes(Image("interlaced.png"), p.width, p.height, expected);
}

TEST(Image, ConstructorsAccessorsAndCopies) {
  const Image empty;
  EXPECT_EQ(empty.GetWidth(), 0);
  EXPECT_TRUE(empty.GetPixels().empty());

  Image image(2, 3);
  ASSERT_EQ(image.GetPixels().size(), 6u);
  for (const Image::Pixel& p : image.GetPixels()) {
    EXPECT_EQ(p.color, Color(0, 0, 0));
    EXPECT_EQ(p.alpha, 0.0f);
  }
  // Colour and alpha are set apart; the flat index reaches the next row.
  image.SetAlpha(1, 1, 0.5f);
  image.SetColor(1, 1, Color(0.25f, 0.5f, 1));
  EXPECT_EQ(image.GetColor(1, 1), Color(0.25f, 0.5f, 1));
  EXPECT_EQ(image.GetAlpha(1, 1), 0.5f);
  image.SetColor(2, 0, Color(1, 0, 0));
  EXPECT_EQ(image.GetColor(0, 1), Color(1, 0, 0));
  EXPECT_EQ(image.GetAlpha(0, 1), 0.0f);
  EXPECT_EQ(&image.GetPixels()[3], &image.GetPixels()[1 + 1 * 2]);

  // A copy owns its pixels and its own identity.
  RefPtr<Image> original(new Image(image));
  Image copy(*original);
  copy.SetColor(1, 1, Color(0, 0, 0));
  copy.SetAlpha(0, 0, 1);
  EXPECT_EQ(original->GetColor(1, 1), Color(0.25f, 0.5f, 1));
  EXPECT_EQ(original->GetAlpha(0, 0), 0.0f);
  EXPECT_EQ(copy.GetRefCount(), 0);
  EXPECT_NE(copy._GetRemnant(), original->_GetRemnant());
  Image assigned;
  assigned = copy;
  assigned.SetAlpha(0, 0, 0.25f);
  EXPECT_EQ(copy.GetAlpha(0, 0), 1.0f);
  EXPECT_EQ(assigned.GetHeight(), 3);

  // The containment check that callers with outside numbers make.
  struct Probe {
    int64_t x, y;
    bool inside;
  } const probes[] = {{0, 0, true},    {5, 0, true},  {1, 2, true},  {2, 2, false}, {-1, 0, false},
                      {3, -1, true},   {6, 0, false}, {0, 3, false}, {INT64_MAX, INT64_MAX, false},
                      {INT64_MIN, 1, false}};
  for (const Probe& p : probes) EXPECT_EQ(image.Contains(p.x, p.y), p.inside) << p.x << ", " << p.y;
}

TEST(ImageDeathTest, IndexOutsideTheArrayIsFatal) {
  Image image(2, 3);
  EXPECT_DEATH(image.GetColor(0, 3), "invalid array index: 6");
  EXPECT_DEATH(image.SetAlpha(-1, 0, 1), "invalid array index");
}

}  // namespace

namespace {

// The script class "Image" and the global NewImage.
class ImageLuaTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* resources = getenv("VELBRIN_RESOURCES");
    PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
  }
  // The error text of a chunk that must fail, or "" when it ran.
  std::string Fails(const std::string& code) {
    std::string error;
    if (lua.EvalString(code, &error) == 0) return "";
    return error.empty() ? "(no text)" : error;
  }
  Lua lua;
};

TEST_F(ImageLuaTest, PixelsSizesAndValueCopies) {
  ASSERT_TRUE(test_png::WriteRgba("2x2.png", 2, 2, k2x2));
  ASSERT_EQ(lua.EvalString(R"(
    assert(debug.getregistry().Image == Image and Image.__persist() == __ReturnNil)
    local image = NewImage("2x2.png")
    assert(image:GetWidth() == 2 and image:GetHeight() == 2)
    local top = image:GetPixel(0, 1)
    assert(top == Color(1, 0, 0))
    assert(image:GetPixel(2, 0) == top)       -- past the row's end: the next row
    assert(image:GetPixel(1.9, 0.7) == image:GetPixel(1, 0))  -- truncated
    assert(image:GetPixel(3, -1) == image:GetPixel(1, 0))     -- flat index 1
    -- The colour returned is a copy; SetPixel changes this image only.
    top.g = 1
    assert(image:GetPixel(0, 1) == Color(1, 0, 0))
    image:SetPixel(1, 0, Color(0.5, 0.25, 0))
    assert(image:GetPixel(1, 0) == Color(0.5, 0.25, 0))
    assert(NewImage("2x2.png"):GetPixel(1, 0) == Color(1, 1, 1))
    kept = image
  )"), 0);
  // A native image pushed into the state is copied, pixels and all.
  Image native(1, 1);
  lua.Push(native);
  lua_setglobal(lua.GetState(), "pushed");
  native.SetColor(0, 0, Color(1, 1, 1));
  ASSERT_EQ(lua.EvalString(R"(
    assert(pushed:GetPixel(0, 0) == Color(0, 0, 0))
    pushed:SetPixel(0, 0, Color(0, 1, 0))
  )"), 0);
  EXPECT_EQ(native.GetColor(0, 0), Color(1, 1, 1));
  EXPECT_EQ(lua.GetGlobalValue<Image>("pushed").GetColor(0, 0), Color(0, 1, 0));
}

TEST_F(ImageLuaTest, BadArgumentsAreLuaErrors) {
  ASSERT_TRUE(test_png::WriteRgba("2x2.png", 2, 2, k2x2));
  ASSERT_EQ(lua.EvalString(R"(image = NewImage("2x2.png"); empty = NewImage("nothing-here.png"))"), 0);
  struct Case {
    const char* code;
    const char* message;
  } const cases[] = {
      {"image:GetPixel(4, 0)", "pixel (4, 0) is outside the 2 x 2 image"},
      {"image:GetPixel(0, 2)", "pixel (0, 2) is outside the 2 x 2 image"},
      {"image:GetPixel(-1, 0)", "outside"},
      {"image:GetPixel(0, -1e18)", "outside"},
      {"image:GetPixel(0, 1e300)", "does not fit a 64-bit integer"},
      {"image:GetPixel(0/0, 0)", "does not fit a 64-bit integer"},
      {"image:SetPixel(4, 0, Color(1, 1, 1))", "outside"},
      {"empty:GetPixel(0, 0)", "outside the 0 x 0 image"},
      {"image:GetPixel('a', 0)", "bad argument"},
      {"image:GetPixel(0)", "bad argument"},
      {"image:SetPixel(0, 0, Vec3(1, 1, 1))", "Bad argument type"},
      {"image:SetPixel(0, 0)", "Bad argument type"},
      {"Image.GetWidth(Color(1, 1, 1))", "Bad argument type"},
      {"Image.GetPixel(nil, 0, 0)", "Bad argument type"},
      {"NewImage()", "bad argument"},
      {"NewImage({})", "bad argument"},
  };
  for (const Case& c : cases) {
    const std::string error = Fails(c.code);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
  }
  // Nothing was changed by the refused calls.
  ASSERT_EQ(lua.EvalString("assert(image:GetPixel(1, 0) == Color(1, 1, 1))"), 0);
}

}  // namespace
