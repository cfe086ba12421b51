/*
 * Collects line segments as pairs of 3-D points and draws them in one call from client memory.
 * Points pile up until Draw, which switches program through the shared context record, uploads the
 * matrix and colour, draws the list and empties it.
 */
#include "gl/GLPlotter.h"

#include "gl/GL.h"
#include "gl/OpenGL.h"
#include "util/Resources.h"

GLPlotter::GLPlotter(const std::shared_ptr<GLContext>& context)
    : _context(context),
      _program(GLProgram::New(ReadResource("plot.vs"), ReadResource("plot.fs"), "")) {}

void GLPlotter::Line(const Vec3& a, const Vec3& b) {
  _points.push_back(a);
  _points.push_back(b);
}

void GLPlotter::Line(const Vec2& a, const Vec2& b) {
  _points.push_back(Vec3(a.x, a.y, 0));
  _points.push_back(Vec3(b.x, b.y, 0));
}

void GLPlotter::Draw() {
  // Returning here also keeps SetAttribute from indexing an empty array.
  if (_points.empty()) return;
  _context->SetProgram(_program);
  CheckGLErrors();
  // A program without "mvpMatrix" looks both up again at every draw.
  if (_mvpLocation == -1) {
    // Looked up after SetProgram, since activation is what builds the program.
    _mvpLocation = _program->GetUniformLocation("mvpMatrix");
    _colorLocation = _program->GetUniformLocation("color");
  }
  float values[16];
  ColumnMajor(_matrix, values);
  glUniformMatrix4fv(_mvpLocation, 1, GL_FALSE, values);
  CheckGLErrors();
  glUniform3fv(_colorLocation, 1, &_color.r);
  CheckGLErrors();
  glEnableVertexAttribArray(0);
  _program->SetAttribute("point", _points);
  glDrawArrays(GL_LINES, 0, GLsizei(_points.size()));
  CheckGLErrors();
  glDisableVertexAttribArray(0);
  _points.clear();
}
