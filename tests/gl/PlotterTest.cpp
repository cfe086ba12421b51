/*
 * Runs a line plotter and a single-stage shader wrapper on a headless GL context and checks the GL
 * calls they make together with the pixels and uniform values that result. The fixture first
 * brings the context into a known state and then clears the call record, so a test counts only its
 * own calls. Tests act, read the record through Get(), and reset it before the next step they want
 * to count. The death test stays outside the fixture because it needs the GL to refuse a program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLPlotter.h"
#include "gl/GLShader.h"

namespace {

using gl_calls::Get;

using gl_test::PixelMatrix;

class PlotterTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    // The context may still carry state from an earlier test, so program, blending and viewport
    // are set explicitly before the clear to opaque black.
    glUseProgram(0);
    glDisable(GL_BLEND);
    glViewport(0, 0, gl->Width(), gl->Height());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // This has to come last: glUseProgram above is itself a counted call, and tests expect a total
    // of zero before their first action.
    gl_calls::Reset();
  }
  // The brightest pixel within one pixel across the line at (x, y).
  static const float* Nearest(const gl_test::Picture& p, int x, int y, bool horizontal,
                              const float* colour) {
    // Closeness to colour decides, and the strict comparison keeps the centre pixel on a tie. Both
    // neighbours are read without a range check here, so (x, y) must lie at least one pixel inside
    // the picture.
    const float* best = p.At(x, y);
    for (int d = -1; d <= 1; ++d) {
      const float* c = horizontal ? p.At(x, y + d) : p.At(x + d, y);
      if (gl_test::PixelDifference(c, colour) < gl_test::PixelDifference(best, colour)) best = c;
    }
    return best;
  }
  HeadlessGL* gl = nullptr;
  // GoogleTest builds a new fixture object per test, so no program recorded by one test is seen by
  // the next.
  std::shared_ptr<GLContext> context = std::make_shared<GLContext>();
};

TEST_F(PlotterTest, DrawsCollectedLinesOnceAndEmptiesTheList) {
  RefPtr<GLPlotter> plotter(new GLPlotter(context));
  plotter->Draw();  // nothing collected: no GL call at all
  EXPECT_EQ(Get().Total(), 0);
  EXPECT_EQ(context->program, nullptr);

  plotter->SetMatrix(PixelMatrix(gl->Width(), gl->Height()));
  // The half puts the line on pixel centres: y = 40.5 is the middle of row 40, which is the row
  // checked below.
  plotter->Line(Vec2(20.5f, 40.5f), Vec2(200.5f, 40.5f));
  plotter->Line(Vec3(60.5f, 10.5f, 0), Vec3(60.5f, 220.5f, 0));
  plotter->Draw();
  EXPECT_EQ(Get().Count("glDrawArrays"), 1);
  EXPECT_EQ(Get().drawMode, GLenum(GL_LINES));
  // Two lines with two end points each go out in a single call.
  EXPECT_EQ(Get().drawCount, 4);
  EXPECT_EQ(plotter->GetPointCount(), 0u);
  EXPECT_NE(context->program, nullptr);
  gl_calls::Reset();
  plotter->Draw();
  EXPECT_EQ(Get().Total(), 0);

  // White where the test puts the lines (within one pixel across them),
  // black everywhere else.
  gl_test::Picture p = gl_test::ReadBack(*gl);
  const float white[4] = {1, 1, 1, 1};
  // The line runs from 20 to 200, but the check stops two pixels short of both ends, since
  // rasterization rules decide whether an end pixel is lit.
  for (int x = 22; x <= 198; ++x)
    EXPECT_LE(gl_test::PixelDifference(Nearest(p, x, 40, true, white), white), 2) << x;
  for (int y = 12; y <= 218; ++y)
    EXPECT_LE(gl_test::PixelDifference(Nearest(p, 60, y, false, white), white), 2) << y;
  gl_test::Picture reference(p.width, p.height);
  // Alpha is the fourth float of a pixel. The clear colour has alpha 1, so the black parts of the
  // reference need it too.
  for (size_t i = 3; i < reference.rgba.size(); i += 4) reference.rgba[i] = 1;
  for (int x = 20; x <= 200; ++x) std::fill_n(reference.At(x, 40), 4, 1.0f);
  for (int y = 10; y <= 220; ++y) std::fill_n(reference.At(60, y), 4, 1.0f);
  gl_test::Comparison c = gl_test::ExpectPicture("plotter-lines", p, reference, 2, 255);
  EXPECT_GT(c.interiorPixels, 60000u);
}

TEST_F(PlotterTest, ColourAndMatrixPersistAndTwoDimensionalLinesLieAtZero) {
  RefPtr<GLPlotter> plotter(new GLPlotter(context));
  // Without a matrix every vertex collapses to the origin: nothing shows.
  plotter->Line(Vec2(0, 0), Vec2(100, 100));
  plotter->Draw();
  gl_test::Picture p = gl_test::ReadBack(*gl);
  // The picture must equal the clear colour: 1 in alpha, 0 elsewhere. Dividing the float index by
  // 4 gives the pixel number for the message.
  for (size_t i = 0; i < p.rgba.size(); ++i)
    if (p.rgba[i] != (i % 4 == 3 ? 1.0f : 0.0f)) FAIL() << "pixel " << i / 4 << " drawn";

  // x moves by 100 pixels per unit of z: a 2-D line stays where it is.
  Mat4 m = PixelMatrix(gl->Width(), gl->Height());
  // Clip space is 2 units wide, so 200 / width amounts to 100 pixels per unit of z. The line at z
  // = 0.5 therefore moves by 50, from x = 30.5 to 80.5, while column 55 between the two stays
  // black.
  m(0, 2) = 200.0f / float(gl->Width());
  plotter->SetMatrix(m);
  plotter->SetColor(Red);
  plotter->Line(Vec2(30.5f, 100.5f), Vec2(30.5f, 150.5f));
  plotter->Line(Vec3(30.5f, 100.5f, 0.5f), Vec3(30.5f, 150.5f, 0.5f));
  plotter->Draw();
  plotter->Line(Vec2(10.5f, 200.5f), Vec2(100.5f, 200.5f));
  plotter->Draw();  // the colour stays red
  const HeadlessGL::Pixel red{255, 0, 0, 255};
  EXPECT_EQ(gl->ReadPixel(30, 125), red);
  EXPECT_EQ(gl->ReadPixel(80, 125), red);
  EXPECT_EQ(gl->ReadPixel(55, 125), (HeadlessGL::Pixel{0, 0, 0, 255}));
  EXPECT_EQ(gl->ReadPixel(50, 200), red);
}

// ---- The shader wrapper ----

using GLShaderTest = PlotterTest;

// Both uniforms go straight into colour channels, so a single pixel shows whether they arrived.
const char* kLevel = R"(#version 330 compatibility
uniform float level;
uniform int flag;
out vec4 c;
void main() { c = vec4(level, float(flag), 0.0, 1.0); }
)";

TEST_F(GLShaderTest, BuildsOnceAndAgainAfterDelete) {
  GLShader shader(kLevel, GL_FRAGMENT_SHADER);
  EXPECT_EQ(Get().Total(), 0);
  shader.Activate();
  EXPECT_EQ(Get().Count("glCreateProgram"), 1);
  EXPECT_EQ(Get().shaderTypes, std::vector<GLenum>{GL_FRAGMENT_SHADER});
  EXPECT_EQ(Get().Count("glUseProgram"), 1);
  const unsigned firstShader = shader.GetShaderName();
  gl_calls::Reset();
  shader.Activate();
  // A total of one rules out a second compile or link, which the glUseProgram count alone would
  // not.
  EXPECT_EQ(Get().Total(), 1);
  EXPECT_EQ(Get().Count("glUseProgram"), 1);

  // Uniforms by name; a name the program lacks prints and changes nothing.
  testing::internal::CaptureStdout();
  // glUniform calls act on the current program, so these setters rely on the Activate above.
  shader.SetUniform("level", 0.75f);
  shader.SetUniformInt("flag", 1);
  shader.SetUniform("absent", 2.0f);
  shader.SetUniformInt("absent", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Shader Error: Invalid uniform 'absent'\n\n"
            "Shader Error: Invalid uniform 'absent'\n\n");
  float level = 0;
  glGetUniformfv(shader.GetProgramName(), glGetUniformLocation(shader.GetProgramName(), "level"),
                 &level);
  EXPECT_EQ(level, 0.75f);

  // It draws: the fragment stage over the fixed-function vertex stage.
  glMatrixMode(GL_PROJECTION);
  // There is no vertex stage of its own here, so the fixed-function matrices apply. With both at
  // identity the rectangle from -1 to 1 fills the viewport.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRectf(-1, -1, 1, 1);
  // Red is 0.75 * 255 = 191.25, stored as 191; green is the flag 1 as a float, stored as 255.
  EXPECT_EQ(gl->ReadPixel(10, 10), (HeadlessGL::Pixel{191, 255, 0, 255}));
  shader.Deactivate();
  // Starting at -1 makes sure that the 0 expected below was really written by the query.
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);

  shader.Delete();
  EXPECT_EQ(shader.GetProgramName(), 0u);
  gl_calls::Reset();
  shader.Activate();
  EXPECT_EQ(Get().Count("glCreateProgram"), 1);
  EXPECT_EQ(Get().Count("glCreateShader"), 1);
  EXPECT_NE(shader.GetShaderName(), firstShader);
  shader.Delete();
  glDeleteShader(firstShader);
}

TEST_F(GLShaderTest, ErrorsShowOnlyThroughTheProgramLog) {
  GLShader shader("#version 330 compatibility\nvoid main() { oops; }", GL_FRAGMENT_SHADER);
  testing::internal::CaptureStderr();
  shader.Activate();
  const std::string logs = testing::internal::GetCapturedStderr();
  EXPECT_NE(logs.find("Prog Info Log: "), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Shader Info Log"), std::string::npos) << logs;
  shader.Delete();
  // Using a program that failed to link raises a GL error. glGetError hands out one flag per call,
  // so the loop drains them all before the next test.
  while (glGetError() != GL_NO_ERROR) {
  }
}

// A plain TEST runs no SetUp, so no context is made here and activation must stop on a program
// name of 0. The message is matched as a regular expression, hence the escaped parentheses.
TEST(ShaderDeathTest, NoProgramFromTheGLIsFatal) {
  EXPECT_DEATH(GLShader(kLevel, GL_FRAGMENT_SHADER).Activate(),
               "Assertion failed: _program in void GLShader::Activate\\(\\)");
}

}  // namespace
