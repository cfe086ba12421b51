// Text: the rasterised line against Cairo's FreeType backend drawing the
// same string with the same face, the texture's sizes and reuse, the text
// renderer's placement, and the uploads it makes.
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLProgram.h"
#include "gl/GLText.h"
#include "gl/GLTextRenderer.h"
#include "platform/TextLayout.h"
#include "sg/State.h"
#include "sg/Text.h"
#include "util/Resources.h"

namespace {

using gl_test::PixelMatrix;

// The texture's level 0, one byte a pixel, rows from the bottom.
std::vector<uint8_t> TextureCoverage(GLText& text) {
  const Vec2 size = text.GetTextureSize();
  std::vector<uint8_t> pixels(size_t(size.x) * size_t(size.y));
  glBindTexture(GL_TEXTURE_2D, text.GetTexture());
  // With the default alignment of 4, GL pads the rows of a texture 1 or 2 pixels wide and would
  // write past the end of the vector. The default is put back because the tests share one context.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return pixels;
}

// Turns each byte into its Unicode code point and writes that as one to three UTF-8 bytes,
// stopping at the first zero byte. The bullet, byte 0xA5, is U+2022 and becomes E2 80 A2. There is
// no four-byte branch because Mac Roman has no characters above U+FFFF.
std::string MacRomanToUtf8(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == 0) break;
    // Through unsigned char, since a plain char may be signed and a byte above 127 would then
    // arrive as a negative number.
    const uint32_t u = MacRomanToUnicode(static_cast<unsigned char>(c));
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6)), out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12)), out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Cairo's picture of the line in a width x height coverage bitmap, rows
// from the bottom: the same face at 48 pixels an em, unhinted, left edge at
// 2 and baseline at descent + 2.
std::vector<uint8_t> CairoCoverage(const std::string& bytes, int width, int height) {
  // Set up at the first call and kept for the life of the process; each call opens and closes just
  // its own face.
  static FT_Library library = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  FT_Face face = nullptr;
  EXPECT_EQ(FT_New_Face(library, TextFontFile().c_str(), 0, &face), 0);
  // FreeType gives the descender in font units and negative below the baseline, hence the sign.
  // For example, -512 at 2048 units an em gives 12 pixels.
  const double descent = -double(face->descender) * 48.0 / face->units_per_EM;
  cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // Leaves the advances fractional. Rounded ones would add up along the line and shift the later
  // glyphs away from the texture's.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_set_font_face(cr, fontFace);
  cairo_set_font_size(cr, 48);
  // Cairo's y runs downwards from the top, so the distance from the bottom is taken from the
  // height: with height 64 and descent 12 the baseline is at y = 50.
  cairo_move_to(cr, 2, height - (descent + 2));
  cairo_show_text(cr, MacRomanToUtf8(bytes).c_str());
  // Cairo may hold back drawing, so the surface has to be flushed before its bytes are read
  // directly.
  cairo_surface_flush(surface);
  std::vector<uint8_t> out(size_t(width) * height);
  // Cairo may pad its rows, so they are stepped by the stride while only width bytes of each are
  // copied. The copy also turns the picture over, as Cairo's first row is the top and GL's is the
  // bottom.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int row = 0; row < height; ++row)
    std::copy(data + size_t(row) * stride, data + size_t(row) * stride + width,
              out.begin() + size_t(height - 1 - row) * width);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(fontFace);
  FT_Done_Face(face);
  return out;
}

// The smallest box holding every pixel above the threshold: x0, y0, x1, y1
// (inclusive); x0 > x1 when there is none.
struct InkBox {
  // The minima start above and the maxima below any real coordinate, so the first inked pixel
  // replaces all four.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool Empty() const { return x0 > x1; }
};

// The threshold of about a quarter coverage leaves out faint edge pixels, where two rasterisers
// may well differ. A pixel exactly at the threshold counts as ink. The index gives the place: 130
// at width 64 is x = 2, y = 2.
InkBox InkOf(const std::vector<uint8_t>& pixels, int width, int threshold = 64) {
  InkBox box;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] < threshold) continue;
    const int x = int(i % width), y = int(i / width);
    box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x);
    box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y);
  }
  return box;
}

// Ink measured in fully covered pixels: a value of 255 adds 1 and one of 51 adds 0.2.
double Total(const std::vector<uint8_t>& pixels) {
  double sum = 0;
  for (uint8_t p : pixels) sum += p / 255.0;
  return sum;
}

class TextTest : public testing::Test {
protected:
  void SetUp() override {
    gl_ = &gl_test::Context();
    gl_test::UseResources();
  }
  // Borrowed from the test kit, which hands out the context by reference; the fixture must not
  // delete it.
  HeadlessGL* gl_ = nullptr;
};

TEST_F(TextTest, TextureSidesArePowersOfTwoAtOrAboveTheSizeRoundedUp) {
  // The size is first rounded up to a whole pixel, then to a power of two: 64.5 becomes 65 and
  // then 128, while exactly 64 stays 64.
  const struct {
    float size;
    int side;
  } cases[] = {{0.5f, 1}, {4, 4}, {4.2f, 8}, {32, 32}, {32.01f, 64}, {63.2f, 64}, {64, 64},
               {64.5f, 128}, {1000, 1024}};
  for (const auto& c : cases) EXPECT_EQ(GLText::TextureSide(c.size), c.side) << c.size;
}

TEST_F(TextTest, DrawsTheLineAsCairoDoesWithTheSameFace) {
  ASSERT_FALSE(TextFontFile().empty());
  // The third string reaches below the baseline; the last consists of bytes above 127, so its
  // reference picture depends on the UTF-8 conversion.
  const std::string texts[] = {"Hello, World", "Tempo 120 bpm", "gjpqy|", "\x80\xA5\xD1\xE7\x8E"};
  for (const std::string& s : texts) {
    SCOPED_TRACE(s);
    GLText text;
    text.SetString(s);
    const Vec2 size = text.GetSize();
    EXPECT_EQ(size, GLText::GetStringSize(s));
    const Vec2 side = text.GetTextureSize();
    EXPECT_EQ(side, Vec2(float(GLText::TextureSide(size.x)), float(GLText::TextureSide(size.y))));
    ASSERT_NE(text.GetTexture(), 0u);
    const std::vector<uint8_t> actual = TextureCoverage(text);
    // Drawn into a bitmap with the texture's own sides, so the two ink boxes can be compared
    // without any offset.
    const std::vector<uint8_t> expected = CairoCoverage(s, int(side.x), int(side.y));
    const InkBox a = InkOf(actual, int(side.x)), e = InkOf(expected, int(side.x));
    ASSERT_FALSE(e.Empty());
    EXPECT_NEAR(a.x0, e.x0, 1);
    EXPECT_NEAR(a.x1, e.x1, 1);
    EXPECT_NEAR(a.y0, e.y0, 1);
    EXPECT_NEAR(a.y1, e.y1, 1);
    // Catches strokes that are too heavy or too light, which a box within one pixel would let
    // through.
    EXPECT_NEAR(Total(actual) / Total(expected), 1, 0.03);
    // The ink lies within the padded box, descenders 2 pixels above row 0
    // (accents on capitals rise above the face's ascent).
    EXPECT_GE(a.x0, 1);
    EXPECT_LE(a.x1, int(std::ceil(size.x)));
    EXPECT_GE(a.y0, 1);
    // The cast matters: where char is signed, a byte such as 0x80 would be negative and pass for
    // ASCII.
    if (static_cast<unsigned char>(s[0]) < 128) {
      EXPECT_LE(a.y1, int(std::ceil(size.y)));
    }
    // The whole mipmap chain down to 1 x 1, each level the same mean ink.
    const double mean = Total(actual) / double(actual.size());
    glBindTexture(GL_TEXTURE_2D, text.GetTexture());
    int w = int(side.x), h = int(side.y), level = 0;
    while (w > 1 || h > 1) {
      // Each side halves until it reaches 1 and then stays there while the other goes on. A 256 x
      // 64 texture goes through 128 x 32 down to 8 x 2, then 4 x 1, 2 x 1 and 1 x 1, which is
      // level 8.
      w = std::max(w / 2, 1), h = std::max(h / 2, 1), ++level;
      GLint lw = 0, lh = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &lw);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &lh);
      EXPECT_EQ(lw, w) << level;
      EXPECT_EQ(lh, h) << level;
      std::vector<uint8_t> pixels(size_t(w) * h);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_2D, level, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      // Averaging pixels keeps the mean, apart from the rounding to 8 bits at each level, which
      // the tolerance allows for.
      EXPECT_NEAR(Total(pixels) / double(pixels.size()), mean, 0.01) << level;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    text.DeleteTexture();
  }
}

TEST_F(TextTest, EdgeStringsAreDrawnAsMeasured) {
  // Empty: the padded minimum, an empty texture.
  GLText empty;
  empty.SetString("");
  const Vec2 emptySize = empty.GetSize();
  EXPECT_EQ(emptySize, GLText::GetStringSize(""));
  EXPECT_EQ(emptySize.x, 4);
  EXPECT_EQ(empty.GetTextureSize().x, 4);
  EXPECT_EQ(Total(TextureCoverage(empty)), 0);
  empty.DeleteTexture();

  // Up to the first zero byte.
  GLText cut, whole;
  // The length is given explicitly, because a string built from the bare literal would already end
  // at the zero byte and test nothing.
  cut.SetString(std::string("ab\0cd", 5));
  whole.SetString("ab");
  EXPECT_EQ(cut.GetSize(), whole.GetSize());
  // Equal sizes alone would not show that the drawing stops at the zero byte as the measuring
  // does; equal pixels do.
  EXPECT_EQ(TextureCoverage(cut), TextureCoverage(whole));
  cut.DeleteTexture();
  whole.DeleteTexture();

  // Bytes above 127, one character each: the dagger and the bullet differ.
  GLText dagger, bullet;
  dagger.SetString("\xA0");
  bullet.SetString("\xA5");
  EXPECT_EQ(dagger.GetSize(), GLText::GetStringSize("\xA0"));
  // Different pictures show that the two bytes do not both end up as the same placeholder glyph.
  EXPECT_NE(TextureCoverage(dagger), TextureCoverage(bullet));
  dagger.DeleteTexture();
  bullet.DeleteTexture();
}

TEST_F(TextTest, ALineWiderThanTheLargestTextureIsCut) {
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  // Grown by measuring, since the largest texture side depends on the driver. The extra 100 pixels
  // put the line clearly past the limit.
  std::string s;
  while (GLText::GetStringSize(s).x <= float(maxSide) + 100) s += "WWWWWWWWWW";
  GLText text;
  text.SetString(s);
  gl_calls::Reset();
  // glGetError hands back one recorded error at a time, so the loop drains whatever came earlier.
  // The check below then speaks for this text alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The measured width is not cut, only the texture is. This is the one call on the text since the
  // reset, so the upload counted below happens inside it.
  EXPECT_EQ(text.GetSize(), GLText::GetStringSize(s));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  ASSERT_EQ(gl_calls::Get().textureUploads.size(), 1u);
  EXPECT_EQ(gl_calls::Get().textureUploads[0].first, maxSide);
  // The quad stops at the texture's edge.
  GLText::_Vertex quad[4];
  glBindBuffer(GL_ARRAY_BUFFER, text.GetBuffer());
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, quad);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The last vertex lies on the quad's right edge. It ends at the texture's width with coordinate
  // 1, so the picture is cut off rather than squeezed or stretched to the measured width.
  EXPECT_EQ(quad[3].point.x, float(maxSide));
  EXPECT_EQ(quad[3].tex.x, 1.0f);
  text.DeleteTexture();
}

TEST_F(TextTest, UpdatesReuseTheirObjects) {
  auto program = GLProgram::New(ReadResource("text.vs"), ReadResource("text.fs"), "");
  GLContext context;
  context.SetProgram(program);
  GLText text;
  text.SetString("Volume");
  text.Draw(Mat4(), Black, 1, program, false);
  // The names are kept to show later that an update fills the same objects instead of making new
  // ones.
  const GLuint texture = text.GetTexture(), buffer = text.GetBuffer(),
               array = text.GetVertexArray();
  ASSERT_NE(texture, 0u);
  ASSERT_NE(array, 0u);

  // The same string: nothing rebuilt.
  gl_calls::Reset();
  text.SetString("Volume");
  EXPECT_FALSE(text.IsDirty());
  text.Draw(Mat4(), Black, 1, program, false);
  EXPECT_TRUE(gl_calls::Get().textureUploads.empty());
  EXPECT_EQ(gl_calls::Get().bufferUploads.size(), 0u);

  // One byte changed: a new picture in the same objects.
  gl_calls::Reset();
  text.SetString("Volumf");
  text.Draw(Mat4(), Black, 1, program, false);
  EXPECT_EQ(gl_calls::Get().textureUploads.size(), 1u);
  EXPECT_EQ(gl_calls::Get().Count("glGenTextures"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glGenBuffers"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glGenVertexArrays"), 0);
  EXPECT_EQ(text.GetTexture(), texture);
  EXPECT_EQ(text.GetBuffer(), buffer);
  EXPECT_EQ(text.GetVertexArray(), array);

  // Deleted, then drawn: every object made anew.
  gl_calls::Reset();
  text.DeleteTexture();
  EXPECT_EQ(gl_calls::Get().deletedTextures, std::vector<GLuint>{texture});
  EXPECT_EQ(gl_calls::Get().deletedBuffers, std::vector<GLuint>{buffer});
  EXPECT_EQ(gl_calls::Get().deletedVertexArrays, std::vector<GLuint>{array});
  // Asking for the names after a delete gives 0 and builds nothing; the next Draw does the
  // building.
  EXPECT_EQ(text.GetTexture(), 0u);
  EXPECT_EQ(text.GetVertexArray(), 0u);
  text.Draw(Mat4(), Black, 1, program, false);
  EXPECT_NE(text.GetTexture(), 0u);
  EXPECT_NE(text.GetVertexArray(), 0u);
  EXPECT_EQ(gl_calls::Get().Count("glGenTextures"), 1);
  EXPECT_EQ(gl_calls::Get().Count("glGenBuffers"), 1);
  EXPECT_EQ(gl_calls::Get().Count("glGenVertexArrays"), 1);
  EXPECT_EQ(gl_calls::Get().drawModes, std::vector<GLenum>{GL_TRIANGLE_STRIP});
  text.DeleteTexture();
  program->Delete();
}

// With no font at all the text measures (4, 4) and draws nothing. Runs in a
// fresh process, where no face was opened yet.
TEST(TextDeathTest, WithoutAFontNothingIsDrawn) {
  // The child points fontconfig at a configuration that lists no fonts, and must do so before
  // anything measures or draws text. It reports through its exit code: 0 when nothing was drawn, 1
  // when something was, 3 when the setup itself failed. _exit ends it without running exit
  // handlers or static destructors.
  EXPECT_EXIT(
      {
        char config[4096];
        if (!getcwd(config, sizeof config - 32)) _exit(3);
        strcat(config, "/fonts-XXXXXX.conf");
        const int fd = mkstemps(config, 5);
        const char empty[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
        if (fd < 0 || write(fd, empty, sizeof empty - 1) < 0) _exit(3);
        close(fd);
        setenv("FONTCONFIG_FILE", config, 1);
        gl_test::Context();
        gl_test::UseResources();
        auto program = GLProgram::New(ReadResource("text.vs"), ReadResource("text.fs"), "");
        GLContext context;
        context.SetProgram(program);
        GLText text;
        text.SetString("Hello");
        gl_calls::Reset();
        text.Draw(Mat4(), Black, 1, program, false);
        unlink(config);
        const bool nothing = text.GetSize() == Vec2(4, 4) && text.GetTexture() == 0 &&
                             gl_calls::Get().drawModes.empty() &&
                             gl_calls::Get().textureUploads.empty();
        _exit(nothing ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TextSizeTest, MeasuringFromEightThreadsAgrees) {
  const std::string texts[] = {"", "Hello", "\x80\xA5\xD1", "Filter cutoff", "W"};
  std::vector<Vec2> expected;
  // Measured on one thread first, which gives the reference the threads are held to.
  for (const std::string& t : texts) expected.push_back(GLText::GetStringSize(t));
  // One slot for each thread, sized before they start, so the counts need no lock. They are read
  // after the joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    // k is copied because the loop changes it while the threads run; the vectors taken by
    // reference outlive the threads, which are joined below.
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round)
        for (size_t i = 0; i < std::size(texts); ++i)
          if (!(GLText::GetStringSize(texts[i]) == expected[i])) ++mismatches[k];
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// ---- The renderer ----

class TextRendererTest : public TextTest {
protected:
  void SetUp() override {
    // Goes first because it obtains the GL context that the program and the renderer need.
    TextTest::SetUp();
    context_ = std::make_shared<GLContext>();
    program_ = GLProgram::New(ReadResource("text.vs"), ReadResource("text.fs"), "");
    renderer_ = GLTextRenderer::New(context_, program_);
    glViewport(0, 0, gl_->Width(), gl_->Height());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  void TearDown() override {
    // Later tests use the same context, so blending must not stay on.
    glDisable(GL_BLEND);
    program_->Delete();
  }

  std::shared_ptr<GLContext> context_;
  std::shared_ptr<GLProgram> program_;
  RefPtr<GLTextRenderer> renderer_;
};

Mat4 Placed(Vec2 origin, float scale) {
  // Applied from right to left: scale, move to the origin in pixels, then map a 256 x 256 picture
  // to clip space. With origin (40, 120) and scale 4, local (1, 2) lands on pixel (44, 128).
  return PixelMatrix(256, 256) * translation(Vec3(origin.x, origin.y, 0)) *
         scaling(Vec3(scale, scale, scale));
}

TEST_F(TextRendererTest, PlacementMatchesTheBoxes) {
  // Four pixels a local unit: the quad shows the texture one to one.
  const Vec2 origin(40, 120);
  for (SgText::Align align : {SgText::Left, SgText::Center}) {
    SCOPED_TRACE(align == SgText::Left ? "Left" : "Center");
    auto text = SgText::New(Vec2(0, 0), "Mix");
    text->SetColor(White);
    text->SetAlign(align);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->DrawText(text, 1, Placed(origin, 4));
    const gl_test::Picture picture = gl_test::ReadBack(*gl_);
    std::vector<uint8_t> drawn(size_t(picture.width) * picture.height);
    // White text on black makes the red channel equal to the coverage; adding 0.5 rounds to the
    // nearest byte instead of down.
    for (size_t i = 0; i < drawn.size(); ++i) drawn[i] = uint8_t(picture.rgba[i * 4] * 255 + 0.5f);

    RefPtr<GLText> glText = renderer_->GetTextInfo(text);
    ASSERT_TRUE(glText);
    const Vec2 size = GLText::GetStringSize("Mix");
    // Taken from the texture itself, so the checks below judge the placement alone and not the
    // shapes of the glyphs.
    const InkBox ink = InkOf(TextureCoverage(*glText), int(glText->GetTextureSize().x));
    // Text pixel (x, y) lands at local (x / 4, y / 4 - 3) for "Left", at
    // (x / 4 - w / 8, y / 4 - h / 8 + 2) for "Center".
    const Vec2 box = align == SgText::Left ? Vec2(0, -3) : Vec2(-size.x / 8, 2 - size.y / 8);
    // The box's lower left corner in pixels. For "Left" it is 40 and 120 - 12 = 108; for "Center"
    // with a size of 80 x 60 the box is (-10, -5.5), which gives 0 and 98.
    const float left = origin.x + 4 * box.x, bottom = origin.y + 4 * box.y;
    const InkBox seen = InkOf(drawn, picture.width);
    EXPECT_NEAR(seen.x0, left + ink.x0, 1);
    EXPECT_NEAR(seen.x1, left + ink.x1, 1);
    EXPECT_NEAR(seen.y0, bottom + ink.y0, 1);
    EXPECT_NEAR(seen.y1, bottom + ink.y1, 1);
    // The bounds the scene graph gives are the same box.
    const Box bounds = text->GetUntransformedBounds();
    EXPECT_NEAR(bounds.min.x, box.x, 1e-4);
    EXPECT_NEAR(bounds.min.y, box.y, 1e-4);
    EXPECT_NEAR(bounds.max.x, box.x + size.x / 4, 1e-4);
    EXPECT_NEAR(bounds.max.y, box.y + size.y / 4, 1e-4);
  }
}

TEST_F(TextRendererTest, UniformsGoUpOnlyWhenTheyDiffer) {
  auto text = SgText::New(Vec2(0, 0), "Gain");
  const Mat4 m = Placed(Vec2(10, 10), 1);
  // Black at opacity 0 matches what a new program holds.
  gl_calls::Reset();
  renderer_->DrawText(text, 0, m);
  EXPECT_EQ(gl_calls::Get().Count("glUniform3fv"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUniform1f"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUniformMatrix4fv"), 1);

  text->SetColor(Color(0.5f, 0.25f, 1));
  gl_calls::Reset();
  renderer_->DrawText(text, 0.75, m);
  renderer_->DrawText(text, 0.75, m);
  // The count covers both draws: the first sends the new colour and opacity, the second finds them
  // already there.
  EXPECT_EQ(gl_calls::Get().Count("glUniform3fv"), 1);
  EXPECT_EQ(gl_calls::Get().Count("glUniform1f"), 1);
  // The matrix is the one the draw at opacity 0 sent, so it does not go up again.
  EXPECT_EQ(gl_calls::Get().Count("glUniformMatrix4fv"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUseProgram"), 0);
  EXPECT_TRUE(gl_calls::Get().textureUploads.empty());

  // Another place: only the matrix; another colour: the texture stays.
  gl_calls::Reset();
  text->SetColor(Red);
  renderer_->DrawText(text, 0.75, Placed(Vec2(20, 10), 1));
  EXPECT_EQ(gl_calls::Get().Count("glUniformMatrix4fv"), 1);
  EXPECT_EQ(gl_calls::Get().Count("glUniform3fv"), 1);
  EXPECT_TRUE(gl_calls::Get().textureUploads.empty());

  // A new string: a new picture at the next draw.
  text->SetString("Gains");
  gl_calls::Reset();
  renderer_->DrawText(text, 0.75, m);
  EXPECT_EQ(gl_calls::Get().textureUploads.size(), 1u);
}

TEST_F(TextRendererTest, DeadTextsGLObjectsGoAtTheNextDraw) {
  auto survivor = SgText::New(Vec2(0, 0), "A");
  auto text = SgText::New(Vec2(0, 0), "B");
  renderer_->DrawText(survivor, 1, Mat4());
  renderer_->DrawText(text, 1, Mat4());
  RefPtr<GLText> glText = renderer_->GetTextInfo(text);
  const GLuint texture = glText->GetTexture();
  const GLuint array = glText->GetVertexArray();
  // The test's own reference is dropped so that it cannot keep the GL objects' owner alive; the
  // names saved above are enough for the checks.
  glText = nullptr;
  // Dies on another thread: nothing is deleted there.
  gl_calls::Reset();
  // The lambda takes over the test's reference, so the text dies on a thread that has no current
  // GL context and could not delete GL objects there.
  std::thread([t = std::move(text)]() mutable { t.reset(); }).join();
  EXPECT_TRUE(gl_calls::Get().deletedTextures.empty());
  EXPECT_EQ(renderer_->GetCacheSize(), 2u);
  // Drawing a different text is enough to clear out the dead one's entry.
  renderer_->DrawText(survivor, 1, Mat4());
  EXPECT_EQ(renderer_->GetCacheSize(), 1u);
  EXPECT_EQ(gl_calls::Get().deletedTextures, std::vector<GLuint>{texture});
  EXPECT_EQ(gl_calls::Get().deletedVertexArrays, std::vector<GLuint>{array});
  // Asks GL itself, in addition to the recorded delete call.
  EXPECT_FALSE(glIsTexture(texture));
}

}  // namespace
