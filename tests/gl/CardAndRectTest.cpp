// Texture cards and shader rectangles drawn through the GL renderer: the
// card's pixels against its PNG's, uploads and texture lifetimes, the
// skipped cards, and the rectangles' square, programs and bad texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gfx/Image.h"
#include "gl/GLRenderer.h"
#include "gl/GLShaderRectRenderer.h"
#include "gl/GLTexture.h"
#include "gl/GLTextureCardRenderer.h"
#include "sg/Group.h"
#include "sg/ShaderRect.h"
#include "sg/TextureCard.h"
#include "support/PngWriter.h"

namespace {

using gl_calls::Get;

// A fragment stage painting one colour.
std::string SolidShader(float r, float g, float b) {
  return "#version 330 compatibility\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" +
         std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", 1.0); }\n";
}

class CardAndRectTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    glUseProgram(0);
    renderer = GLRenderer::New(0, 0, float(gl->Width()), float(gl->Height()));
    renderer->sgMultithread = false;  // scenes here are never committed
    Background();
    gl_calls::Reset();
  }
  void TearDown() override { gl_calls::SetMaxTextureSize(0); }
  void Background() {
    glClearColor(0.2f, 0.2f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Clears to the background and draws the scene.
  void Frame(const std::shared_ptr<SgDrawable>& root) {
    Background();
    renderer->Draw(root);
  }
  HeadlessGL* gl = nullptr;
  std::shared_ptr<GLRenderer> renderer;
};

// A 7 x 5 picture, rows top first: each pixel its own colour, a third of
// them opaque, a third half transparent, a third fully transparent.
struct CardPicture {
  static constexpr int kWidth = 7, kHeight = 5;
  std::vector<uint8_t> rgba;
  CardPicture() {
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x) {
        const int i = row * kWidth + x;
        rgba.push_back(uint8_t(37 * i % 256));
        rgba.push_back(uint8_t(255 - 23 * i % 256));
        rgba.push_back(uint8_t(60 + 13 * row));
        rgba.push_back(uint8_t(i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0));
      }
  }
  // The premultiplied texel at column x, row y from the bottom, as the image
  // reader stores it, channel c (3 is alpha).
  float Texel(int x, int y, int c) const {
    const uint8_t* p = &rgba[((kHeight - 1 - y) * kWidth + x) * 4];
    if (c == 3) return p[3] / 255.0f;
    return float(std::lround(p[c] * p[3] / 255.0)) / 255.0f;
  }
};

// What the card leaves over the background at window pixel (px, py): the
// premultiplied texels filtered linearly at the pixel's centre (texture
// coordinates wrap, as the GL's default wrap mode does), over the
// background weighted by the filtered alpha.
void ExpectedCardPixel(const CardPicture& pic, float u, float v, float background, float* out) {
  const int W = CardPicture::kWidth, H = CardPicture::kHeight;
  const float fu = u - 0.5f, fv = v - 0.5f;
  const int x0 = int(std::floor(fu)), y0 = int(std::floor(fv));
  const float ax = fu - float(x0), ay = fv - float(y0);
  auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
  float premultiplied[4] = {0, 0, 0, 0};
  for (int c = 0; c < 4; ++c)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        premultiplied[c] += (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) *
                            pic.Texel(wrap(x0 + dx, W), wrap(y0 + dy, H), c);
  for (int c = 0; c < 3; ++c) out[c] = premultiplied[c] + background * (1 - premultiplied[3]);
  out[3] = 1;
}

TEST_F(CardAndRectTest, CardShowsItsPictureUprightAtScalesOneAndFour) {
  const CardPicture pic;
  ASSERT_TRUE(test_png::WriteRgba("card.png", pic.kWidth, pic.kHeight, pic.rgba));
  for (int scale : {1, 4}) {
    SCOPED_TRACE(scale);
    auto card = SgTextureCard::New("card.png");
    const int tx = -20, ty = 10;  // renderer units: the window's centre is the origin
    card->SetTranslate(Vec3(float(tx), float(ty), 0));
    card->SetScale(Vec3(float(scale), float(scale), 1));
    Frame(card);
    const gl_test::Picture actual = gl_test::ReadBack(*gl);
    const int left = gl->Width() / 2 + tx, bottom = gl->Height() / 2 + ty;
    double worst = 0;
    for (int y = 0; y < pic.kHeight * scale; ++y)
      for (int x = 0; x < pic.kWidth * scale; ++x) {
        float expected[4];
        ExpectedCardPixel(pic, (float(x) + 0.5f) / float(scale), (float(y) + 0.5f) / float(scale),
                          0.2f, expected);
        const double d = gl_test::PixelDifference(actual.At(left + x, bottom + y), expected);
        worst = std::max(worst, d);
      }
    // Magnified, the texels are filtered linearly with the rasterizer's
    // fixed-point weights: half a level more.
    EXPECT_LE(worst, scale == 1 ? 1.01 : 1.51) << "largest difference in units of 1/255";
    // Nothing outside the card's square.
    const float background[4] = {0.2f, 0.2f, 0.2f, 1};
    EXPECT_LE(gl_test::PixelDifference(actual.At(left - 1, bottom), background), 1.01);
    EXPECT_LE(gl_test::PixelDifference(actual.At(left, bottom + pic.kHeight * scale), background),
              1.01);
  }
}

TEST_F(CardAndRectTest, CardsUploadOnceWithATextureEachAndDeadCardsLoseTheirs) {
  const CardPicture pic;
  ASSERT_TRUE(test_png::WriteRgba("card.png", pic.kWidth, pic.kHeight, pic.rgba));
  auto group = SgGroup::New();
  auto a = SgTextureCard::New("card.png");
  auto b = SgTextureCard::New("card.png");  // the same file: a texture of its own
  group->Insert(a);
  group->Insert(b);
  for (int frame = 0; frame < 3; ++frame) Frame(group);
  EXPECT_EQ(Get().Count("glGenTextures"), 2);
  ASSERT_EQ(Get().textureUploads.size(), 2u);
  EXPECT_EQ(Get().textureUploads[0], std::make_pair(7, 5));
  EXPECT_EQ(Get().Count("glGenerateMipmap"), 0);
  EXPECT_EQ(Get().Count("glDrawArrays"), 6);
  EXPECT_EQ(renderer->_GetTextureCardRenderer()->GetCardCount(), 2u);

  // A card dying on another thread keeps its texture until the next draw of
  // any card, which deletes it.
  group->Remove(b);
  std::thread([moved = std::move(b)]() mutable { moved.reset(); }).join();
  EXPECT_EQ(Get().Count("glDeleteTextures"), 0);
  EXPECT_EQ(renderer->_GetTextureCardRenderer()->GetCardCount(), 2u);
  Frame(group);
  EXPECT_EQ(Get().Count("glDeleteTextures"), 1);
  EXPECT_EQ(renderer->_GetTextureCardRenderer()->GetCardCount(), 1u);
  EXPECT_EQ(Get().Count("glGenTextures"), 2);
}

TEST_F(CardAndRectTest, CardsWithoutPixelsOrTooLargeAreSkipped) {
  const CardPicture pic;
  ASSERT_TRUE(test_png::WriteRgba("large.png", pic.kWidth, pic.kHeight, pic.rgba));
  auto missing = SgTextureCard::New("missing.png");
  auto large = SgTextureCard::New("large.png");
  gl_calls::SetMaxTextureSize(6);  // the picture is 7 wide
  auto group = SgGroup::New();
  group->Insert(missing);
  group->Insert(large);
  testing::internal::CaptureStdout();
  Frame(group);
  // The file appears later: the card is not read again.
  ASSERT_TRUE(test_png::WriteRgba("missing.png", pic.kWidth, pic.kHeight, pic.rgba));
  gl_calls::SetMaxTextureSize(0);
  Frame(group);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Get().Count("glGenTextures"), 0);
  EXPECT_EQ(Get().Count("glTexImage2D"), 0);
  EXPECT_EQ(Get().Count("glDrawArrays"), 0);
  EXPECT_EQ(renderer->_GetTextureCardRenderer()->GetCardCount(), 2u);
  // One line from the reader for the missing file, at the first frame only.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(CardAndRectTest, TextureNamesFiltersAndUploads) {
  const CardPicture pic;
  ASSERT_TRUE(test_png::WriteRgba("card.png", pic.kWidth, pic.kHeight, pic.rgba));
  const Image image("card.png");
  for (bool mipmaps : {false, true}) {
    SCOPED_TRACE(mipmaps);
    gl_calls::Reset();
    GLTexture texture;
    texture._mipmaps = mipmaps;
    texture.Generate();
    const GLuint first = texture._id;
    texture.Generate();  // no new name, no GL call
    EXPECT_EQ(texture._id, first);
    EXPECT_EQ(Get().Count("glGenTextures"), 1);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    texture.SetTextureImage(image);
    texture.SetTextureImage(image);
    EXPECT_EQ(Get().Count("glGenerateMipmap"), mipmaps ? 2 : 0);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    texture.Delete();
    EXPECT_EQ(texture._id, 0u);
    EXPECT_EQ(Get().Count("glDeleteTextures"), 1);
    texture.SetTextureImage(image);  // a fresh name
    EXPECT_NE(texture._id, 0u);
    EXPECT_EQ(Get().Count("glGenTextures"), 2);
    texture.Delete();
  }
}

TEST_F(CardAndRectTest, ShaderRectFillsExactlyItsTransformedSquare) {
  auto rect = SgShaderRect::New();
  rect->SetShaderText(SolidShader(1, 0, 0));
  rect->SetTranslate(Vec3(-30, 10, 0));
  rect->SetScale(Vec3(60, 40, 1));
  Frame(rect);
  const gl_test::Picture p = gl_test::ReadBack(*gl);
  const int cx = gl->Width() / 2, cy = gl->Height() / 2;
  int wrong = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const bool inside = x >= cx - 30 && x < cx + 30 && y >= cy + 10 && y < cy + 50;
      const float red[4] = {1, 0, 0, 1}, background[4] = {0.2f, 0.2f, 0.2f, 1};
      if (gl_test::PixelDifference(p.At(x, y), inside ? red : background) > 1.01) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(CardAndRectTest, ShaderRectsGetAProgramEachMadeOnceAndMatricesSentOnChange) {
  auto group = SgGroup::New();
  auto a = SgShaderRect::New(), b = SgShaderRect::New();
  a->SetShaderText(SolidShader(0, 1, 0));
  b->SetShaderText(SolidShader(0, 1, 0));  // the same text: a program of its own
  group->Insert(a);
  group->Insert(b);
  b->SetTranslate(Vec3(5, 0, 0));
  Frame(group);
  EXPECT_EQ(Get().Count("glCreateProgram"), 2);
  EXPECT_EQ(Get().Count("glUniformMatrix4fv"), 2);
  gl_calls::Reset();
  Frame(group);  // the same matrices: none sent
  EXPECT_EQ(Get().Count("glUniformMatrix4fv"), 0);
  EXPECT_EQ(Get().Count("glDrawArrays"), 2);

  // A new text after the first draw is not seen: the first program stays.
  a->SetShaderText(SolidShader(0, 0, 1));
  a->SetScale(Vec3(10, 10, 1));
  gl_calls::Reset();
  Frame(group);
  EXPECT_EQ(Get().Count("glCreateProgram"), 0);
  EXPECT_EQ(Get().Count("glUniformMatrix4fv"), 1);
  const HeadlessGL::Pixel green{0, 255, 0, 255};
  EXPECT_EQ(gl->ReadPixel(gl->Width() / 2 + 2, gl->Height() / 2 + 2).g, green.g);

  // A dead rectangle's program is deleted at the next draw of any.
  group->Remove(b);
  b.reset();
  gl_calls::Reset();
  Frame(group);
  EXPECT_EQ(renderer->_GetShaderRectRenderer()->GetRectCount(), 1u);
}

TEST_F(CardAndRectTest, BadShaderTextReportsAndKeepsRunning) {
  auto rect = SgShaderRect::New();
  rect->SetShaderText("#version 330 compatibility\nvoid main() { this is not glsl }\n");
  rect->SetScale(Vec3(50, 50, 1));
  auto empty = SgShaderRect::New();  // never given a text
  empty->SetTranslate(Vec3(-60, -60, 0));
  empty->SetScale(Vec3(50, 50, 1));
  auto group = SgGroup::New();
  group->Insert(rect);
  group->Insert(empty);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 3; ++frame) Frame(group);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Each program compiled and linked once; its attributes reported at every
  // draw; nothing drawn, so the background shows.
  EXPECT_EQ(Get().Count("glCreateProgram"), 2);
  EXPECT_EQ(Get().Count("glLinkProgram"), 2);
  EXPECT_EQ(Get().Count("glDrawArrays"), 0);
  size_t reports = 0;
  for (size_t at = out.find("Shader Error: Invalid attribute 'point'"); at != std::string::npos;
       at = out.find("Shader Error: Invalid attribute 'point'", at + 1))
    ++reports;
  EXPECT_EQ(reports, 6u) << out;
  EXPECT_NE(err.find("Fragment Shader Info Log"), std::string::npos) << err;
  const HeadlessGL::Pixel p = gl->ReadPixel(gl->Width() / 2 + 10, gl->Height() / 2 + 10);
  EXPECT_NEAR(p.r, 51, 1);
  EXPECT_NEAR(p.g, 51, 1);
  while (glGetError() != GL_NO_ERROR) {}
}

}  // namespace
