#include "gl/GLFramebuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "GLCalls.h"
#include "GLTestKit.h"

namespace {

using gl_calls::Get;
using gl_test::PixelMatrix;

std::array<GLint, 4> Viewport() {
  std::array<GLint, 4> v;
  glGetIntegerv(GL_VIEWPORT, v.data());
  return v;
}

GLint Binding(GLenum which) {
  GLint v = 0;
  glGetIntegerv(which, &v);
  return v;
}

std::array<GLint, 2> TextureSize(GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  std::array<GLint, 2> size;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
  return size;
}

// Clears the rectangle (x, y, w, h) of the bound target to a colour.
void Paint(int x, int y, int w, int h, float r, float g, float b, float a) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

class FramebufferTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    gl->BindFramebuffer();
    glUseProgram(0);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.2f, 0.3f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    screenFramebuffer = Binding(GL_FRAMEBUFFER_BINDING);
    gl_calls::Reset();
  }
  // The context is the whole program's: blending and the viewport go back
  // to what the other tests start from.
  void TearDown() override {
    glDisable(GL_BLEND);
    glViewport(0, 0, gl->Width(), gl->Height());
    gl_calls::Reset();
  }
  HeadlessGL* gl = nullptr;
  GLint screenFramebuffer = 0;
  std::shared_ptr<GLContext> context = std::make_shared<GLContext>();
};

TEST_F(FramebufferTest, PowerOfTwoTexturesAreMadeAtBindAndKeptWhileTheyFit) {
  EXPECT_EQ(GLFramebuffer::PowerOfTwo(0), 0u);
  EXPECT_EQ(GLFramebuffer::PowerOfTwo(1), 1u);
  EXPECT_EQ(GLFramebuffer::PowerOfTwo(128), 128u);
  EXPECT_EQ(GLFramebuffer::PowerOfTwo(129), 256u);

  GLFramebuffer fb(context, false, 200, 100, GL_RGBA, false);
  EXPECT_EQ(Get().Total(), 0);  // nothing before the first Bind
  struct Step {
    unsigned w, h;
    unsigned textureW, textureH;
    bool remade;
  } steps[] = {
      {200, 100, 256, 128, true}, {129, 65, 256, 128, false}, {200, 100, 256, 128, false},
      {200, 100, 256, 128, false}, {300, 100, 512, 128, true}, {1, 1, 1, 1, true},
  };
  GLuint lastFbo = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    gl_calls::Reset();
    fb.Resize(s.w, s.h);
    EXPECT_EQ(Get().Total(), 0);
    fb.Bind();
    EXPECT_EQ(Get().Count("glGenFramebuffers"), s.remade ? 1 : 0);
    EXPECT_EQ(Get().Count("glClear"), s.remade ? 1 : 0);  // cleared only when made
    EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), GLint(fb.GetFBO()));
    EXPECT_EQ(Viewport(), (std::array<GLint, 4>{0, 0, GLint(s.w), GLint(s.h)}));
    EXPECT_TRUE(fb.IsComplete());
    if (!s.remade) { EXPECT_EQ(fb.GetFBO(), lastFbo); }
    lastFbo = fb.GetFBO();
    fb.Unbind();
    EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), screenFramebuffer);
    EXPECT_EQ(Viewport(), (std::array<GLint, 4>{0, 0, gl->Width(), gl->Height()}));
    EXPECT_EQ(TextureSize(fb.GetTexture()), (std::array<GLint, 2>{GLint(s.textureW), GLint(s.textureH)}));
    EXPECT_EQ(fb.GetTextureWidth(), s.textureW);
    EXPECT_EQ(Get().Count("glGenerateMipmap"), 0);  // no mipmaps asked for
  }
  fb.DeleteFBO();
  EXPECT_FALSE(glIsFramebuffer(lastFbo));
}

TEST_F(FramebufferTest, NestedBindsRestoreBindingAndViewport) {
  GLFramebuffer outer(context, false, 64, 32, GL_RGBA, false);
  GLFramebuffer inner(context, true, 16, 8, GL_RGBA, true);
  glViewport(3, 4, 100, 50);
  outer.Bind();
  inner.Bind();
  EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), GLint(inner.GetFBO()));
  EXPECT_EQ(Binding(GL_RENDERBUFFER_BINDING) != 0, true);  // the depth buffer
  EXPECT_EQ(Viewport(), (std::array<GLint, 4>{0, 0, 16, 8}));
  gl_calls::Reset();
  inner.Unbind();
  EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), GLint(outer.GetFBO()));
  EXPECT_EQ(Viewport(), (std::array<GLint, 4>{0, 0, 64, 32}));
  // Mipmaps rebuilt at every Unbind, the texture left bound.
  EXPECT_EQ(Get().Count("glGenerateMipmap"), 1);
  EXPECT_EQ(Binding(GL_TEXTURE_BINDING_2D), GLint(inner.GetTexture()));
  outer.Unbind();
  EXPECT_EQ(Binding(GL_FRAMEBUFFER_BINDING), screenFramebuffer);
  EXPECT_EQ(Viewport(), (std::array<GLint, 4>{3, 4, 100, 50}));
  inner.Bind();
  inner.Unbind();
  EXPECT_EQ(Get().Count("glGenerateMipmap"), 2);
  EXPECT_EQ(Get().Count("glGenFramebuffers"), 0);
  inner.DeleteFBO();
  outer.DeleteFBO();
}

TEST_F(FramebufferTest, IncompleteFramebuffersAreReportedOncePerCreation) {
  struct Case {
    GLenum status;
    const char* line;
  } cases[] = {
      {GL_FRAMEBUFFER_UNSUPPORTED, "Error setting up FBO: GL_FRAMEBUFFER_UNSUPPORTED\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "Error setting up FBO: \n"},
  };
  for (const Case& k : cases) {
    GLFramebuffer fb(context, false, 32, 32, GL_RGBA, false);
    gl_calls::ForceFramebufferStatus(k.status);
    testing::internal::CaptureStdout();
    fb.Bind();
    fb.Unbind();
    fb.Bind();  // the same objects: no second report
    fb.Unbind();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
    EXPECT_FALSE(fb.IsComplete());
    EXPECT_NE(fb.GetFBO(), 0u);  // kept
    gl_calls::Reset();
    fb.Resize(64, 64);
    fb.Bind();
    fb.Unbind();
    EXPECT_TRUE(fb.IsComplete());
    fb.DeleteFBO();
  }
}

class QuadTest : public FramebufferTest {
protected:
  // A 200 x 100 framebuffer (texture 256 x 128): red outside the drawn
  // part, inside it opaque green on the left half and green at alpha 0.4
  // (premultiplied) on the right.
  void Fill(GLFramebuffer& fb) {
    fb.Bind();
    Paint(0, 0, 256, 128, 1, 0, 0, 1);
    Paint(0, 0, 100, 100, 0, 1, 0, 1);
    Paint(100, 0, 100, 100, 0, 0.4f, 0, 0.4f);
    fb.Unbind();
  }
  // The screen where a 200 x 100 quad at (20, 20) lands, at the opacity,
  // over the background of SetUp.
  void ExpectQuad(const std::string& name, double opacity) {
    gl_test::Picture actual = gl_test::ReadBack(*gl);
    gl_test::Picture expected(actual.width, actual.height);
    const float background[3] = {0.2f, 0.3f, 0.6f};
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x) {
        float* px = expected.At(x, y);
        double alpha = 0;
        if (x >= 20 && x < 220 && y >= 20 && y < 120) alpha = (x < 120 ? 1.0 : 0.4) * opacity;
        for (int c = 0; c < 3; ++c) px[c] = float(background[c] * (1 - alpha) + (c == 1 ? alpha : 0));
        px[3] = 1;
      }
    gl_test::ExpectPicture(name, actual, expected, 1.5, 1.5, 0);
  }
};

TEST_F(QuadTest, ShowsExactlyTheDrawnPartOfTheTexture) {
  GLFramebuffer fb(context, false, 200, 100, GL_RGBA, false);
  Fill(fb);
  GLint blend[4] = {0, 0, 0, 0};
  gl_calls::Reset();
  fb.DrawQuadBlended(Vec2(20, 20), Vec2(220, 120), PixelMatrix(gl->Width(), gl->Height()), 1.0);
  EXPECT_EQ(Get().drawMode, GLenum(GL_TRIANGLE_STRIP));
  EXPECT_EQ(Get().drawCount, 4);
  ExpectQuad("framebuffer-quad", 1.0);
  // The blend function is put back.
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
  EXPECT_EQ(blend[0], GL_SRC_ALPHA);
  EXPECT_EQ(blend[1], GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(blend[2], GL_ONE);
  EXPECT_EQ(blend[3], GL_ONE_MINUS_SRC_ALPHA);

  // At half opacity, over a fresh background.
  glClearColor(0.2f, 0.3f, 0.6f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  gl_calls::Reset();
  fb.DrawQuadBlended(Vec2(20, 20), Vec2(220, 120), PixelMatrix(gl->Width(), gl->Height()), 0.5);
  EXPECT_EQ(Get().Count("glLinkProgram"), 0);  // the program is kept
  ExpectQuad("framebuffer-quad-half", 0.5);
  fb.DeleteFBO();
}

TEST_F(QuadTest, DeleteThenBindMakesNewObjectsAndTheQuadIsStillRight) {
  GLFramebuffer fb(context, true, 200, 100, GL_RGBA, false);
  // Without objects, DeleteFBO has only the blend program's to delete.
  fb.DeleteFBO();
  EXPECT_EQ(fb.GetFBO(), 0u);
  Fill(fb);
  fb.DrawQuadBlended(Vec2(20, 20), Vec2(220, 120), PixelMatrix(gl->Width(), gl->Height()), 1.0);
  ASSERT_TRUE(context->program);
  const std::shared_ptr<GLProgram> blend = context->program;
  EXPECT_NE(blend->GetProgramName(), 0u);
  const GLuint oldFbo = fb.GetFBO();
  fb.DeleteFBO();
  EXPECT_EQ(fb.GetFBO(), 0u);
  EXPECT_FALSE(glIsFramebuffer(oldFbo));
  EXPECT_EQ(blend->GetProgramName(), 0u);  // the blend program's GL object went too

  glClearColor(0.2f, 0.3f, 0.6f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  gl_calls::Reset();
  Fill(fb);
  EXPECT_EQ(Get().Count("glGenFramebuffers"), 1);
  // The blend program's GL object is gone again (made anew at Bind): the
  // quad must build and use a new one, though it was the context's last.
  fb.DrawQuadBlended(Vec2(20, 20), Vec2(220, 120), PixelMatrix(gl->Width(), gl->Height()), 1.0);
  EXPECT_EQ(Get().Count("glLinkProgram"), 1);
  ExpectQuad("framebuffer-quad-remade", 1.0);
  fb.DeleteFBO();
}

}  // namespace
