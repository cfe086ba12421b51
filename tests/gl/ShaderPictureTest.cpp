// The path program drawn from hand-made vertex records (the layout the path
// renderer uploads) against Cairo's picture of the same shapes.
#include <gtest/gtest.h>

#include <cmath>

#include "GLTestKit.h"
#include "gl/GLProgram.h"
#include "gl/GLUniform.h"
#include "gl/GLVertexBuffer.h"
#include "util/Resources.h"

namespace {

struct Vertex {
  Vec2 vertex, tex, offset;
  float offsetScale;
};
static_assert(sizeof(Vertex) == 28);

using gl_test::PixelMatrix;

void DrawRecords(GLProgram& program, const Array<Vertex>& records, GLenum mode) {
  GLVertexBuffer<Vertex> buffer;
  buffer.SetPoints(records, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.GetBuffer());
  const struct {
    const char* name;
    int components;
    size_t offset;
  } attributes[] = {{"vertex", 2, 0}, {"tex", 2, 8}, {"offset", 2, 16}, {"offsetScale", 1, 24}};
  for (const auto& a : attributes) {
    const GLuint location = GLuint(program.GetAttributeLocation(a.name));
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, a.components, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void*>(a.offset));
  }
  glDrawArrays(mode, 0, GLsizei(records.size()));
  for (GLuint i = 0; i < 4; ++i) glDisableVertexAttribArray(i);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLuint name = buffer.GetBuffer();
  glDeleteBuffers(1, &name);
}

TEST(ShaderPictureTest, PathFillAndStrokeMatchCairo) {
  HeadlessGL& gl = gl_test::Context();
  gl_test::UseResources();
  const int w = gl.Width(), h = gl.Height();
  glViewport(0, 0, w, h);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  auto program = GLProgram::New(ReadResource("path.vs"), ReadResource("path.fs"), "");
  GLContext context;
  context.SetProgram(program);
  GLUniform<Mat4>(program->GetUniformLocation("mvpMatrix"), Mat4()).Set(PixelMatrix(w, h));
  GLUniform<float>(program->GetUniformLocation("width"), 0).Set(float(w));
  GLUniform<float>(program->GetUniformLocation("height"), 0).Set(float(h));
  GLUniform<Vec4> color(program->GetUniformLocation("color"), Vec4(0, 0, 0, 0));

  // A counter-clockwise rectangle as a fan from its centre: rim records
  // with edge coordinate 1, the outward miters and their factor sqrt 2.
  const float s = float(std::sqrt(0.5)), k = float(std::sqrt(2.0));
  const Vec2 corners[] = {Vec2(20, 30), Vec2(180, 30), Vec2(180, 150), Vec2(20, 150)};
  const Vec2 outward[] = {Vec2(-s, -s), Vec2(s, -s), Vec2(s, s), Vec2(-s, s)};
  Array<Vertex> fan{{Vec2(100, 90), Vec2(0, 0), Vec2(0, 0), 0}};
  for (int i = 0; i <= 4; ++i) fan.push_back({corners[i % 4], Vec2(1, 0), outward[i % 4], k});
  color.Set(Vec4(0.2f, 0.4f, 0.8f, 1));
  DrawRecords(*program, fan, GL_TRIANGLE_FAN);

  // An open stroke 10 wide from (30, 200) to (220, 200), half transparent:
  // the strip's two sides carry the edge coordinates +1 and -1.
  Array<Vertex> strip;
  for (float x : {30.0f, 220.0f}) {
    strip.push_back({Vec2(x, 205), Vec2(1, 0), Vec2(0, 1), 1});
    strip.push_back({Vec2(x, 195), Vec2(-1, 0), Vec2(0, -1), 1});
  }
  color.Set(Vec4(0.9f, 0.1f, 0.1f, 0.5f));
  DrawRecords(*program, strip, GL_TRIANGLE_STRIP);
  const gl_test::Picture actual = gl_test::ReadBack(gl);

  gl_test::CairoReference reference(w, h);
  reference.Clear(1, 1, 1);
  cairo_set_antialias(*reference, CAIRO_ANTIALIAS_GRAY);
  cairo_rectangle(*reference, 20, 30, 160, 120);
  cairo_set_source_rgb(*reference, 0.2, 0.4, 0.8);
  cairo_fill(*reference);
  cairo_rectangle(*reference, 30, 195, 190, 10);
  cairo_set_source_rgba(*reference, 0.9, 0.1, 0.1, 0.5);
  cairo_fill(*reference);

  // Interior within the 8-bit rounding of the blends. The outline grows
  // half a pixel and fades over the last pixel, so edges on pixel
  // boundaries come out as sharp as Cairo's.
  gl_test::Comparison c =
      gl_test::ExpectPicture("path-program", actual, reference.ToPicture(), 2, 4);
  EXPECT_GT(c.interiorPixels, 50000u) << c;
  context.program->Delete();
  glDisable(GL_BLEND);
}

}  // namespace
