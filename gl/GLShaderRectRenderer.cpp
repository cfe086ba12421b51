/*
 * Draws each shader rectangle as the same unit square with a program built from that rectangle's
 * own fragment text. A draw first drops the records of dead rectangles, then finds this one's
 * record and builds its program if it has none. The first draw also reads the link result and the
 * matrix location, once for all later draws.
 */
#include "gl/GLShaderRectRenderer.h"

#include "sg/ShaderRect.h"
#include "util/Resources.h"

std::shared_ptr<GLShaderRectRenderer> GLShaderRectRenderer::New(
    const std::shared_ptr<GLContext>& context) {
  return std::make_shared<GLShaderRectRenderer>(context);
}

GLShaderRectRenderer::GLShaderRectRenderer(const std::shared_ptr<GLContext>& context)
    : _context(context), _square(4) {
  // As a triangle strip these corners make two triangles, 0-1-2 and 1-2-3, sharing the diagonal
  // from (0, 1) to (1, 0); another order could leave part of the square uncovered.
  _square[0] = Vec2(0, 0);
  _square[1] = Vec2(0, 1);
  _square[2] = Vec2(1, 0);
  _square[3] = Vec2(1, 1);
}

void GLShaderRectRenderer::_CleanShaderRectInfo(const RefPtr<ShaderRectInfo>& info) {
  // A null record is RefPtr's fatal check; a record never drawn has no
  // program.
  if (info->_program) info->_program->Delete();
}

void GLShaderRectRenderer::DrawShaderRect(const std::shared_ptr<SgShaderRect>& rect,
                                          double opacity, const Mat4& mvp) {
  _rectInfo.Clean(&_CleanShaderRectInfo);
  RefPtr<ShaderRectInfo> info = _rectInfo.Get(WeakPtr<SgShaderRect>(rect.get()));
  if (!info->_program)
    info->_program = GLProgram::New(ReadResource("basicTexture.vs"), rect->GetShaderText(), "");
  _context->SetProgram(info->_program);
  if (info->_firstDraw) {
    info->_firstDraw = false;
    GLint linked = GL_FALSE;
    glGetProgramiv(info->_program->GetProgramName(), GL_LINK_STATUS, &linked);
    info->_linked = linked == GL_TRUE;
    info->_mvpUniform = GLUniform<Mat4>(
        info->_linked ? info->_program->GetUniformLocation("mvpMatrix") : -1, Mat4());
  }
  info->_mvpUniform.Set(mvp);

  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  info->_program->SetAttribute("point", _square);
  info->_program->SetAttribute("tex", _square);
  if (info->_linked) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
}
