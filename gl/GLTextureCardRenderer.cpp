/*
 * Draws each card as a four-vertex triangle strip from a cached texture. A draw first sweeps out
 * dead cards' records, then fetches the card's record, uploads its image if that is still due,
 * makes the program current and sets uniforms and vertex arrays. The two arrays are members
 * refilled or reused by each draw, so draws cannot overlap.
 */
#include "gl/GLTextureCardRenderer.h"

#include "gfx/Image.h"
#include "gl/OpenGL.h"
#include "sg/TextureCard.h"

RefPtr<GLTextureCardRenderer> GLTextureCardRenderer::New(const std::shared_ptr<GLContext>& context,
                                                         const std::shared_ptr<GLProgram>& program) {
  return RefPtr<GLTextureCardRenderer>(new GLTextureCardRenderer(context, program));
}

GLTextureCardRenderer::GLTextureCardRenderer(const std::shared_ptr<GLContext>& context,
                                             const std::shared_ptr<GLProgram>& program)
    : _context(context), _program(program), _positions(4), _texCoords(4) {
  // Paired index for index with _positions: a box from (0, 0) to (200, 100) gives (0, 0), (0,
  // 100), (200, 0), (200, 100), and the strip's triangles are 0-1-2 and 1-2-3.
  _texCoords[0] = Vec2(0, 0);
  _texCoords[1] = Vec2(0, 1);
  _texCoords[2] = Vec2(1, 0);
  _texCoords[3] = Vec2(1, 1);
}

void GLTextureCardRenderer::_CleanTextureCardInfo(const RefPtr<TextureCardInfo>& info) {
  info->_texture.Delete();  // a null record is RefPtr's fatal check
}

void GLTextureCardRenderer::_Upload(SgTextureCard& card, TextureCardInfo& info) {
  if (_maxTextureSize == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
  Image image = card.GetTexture();
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  // _version stays -1 here, so DrawTextureCard must test _skipped before _version, or the file
  // would be read again on every draw.
  if (w <= 0 || h <= 0 || w > _maxTextureSize || h > _maxTextureSize) {
    info._skipped = true;
    return;
  }
  info._texture.SetTextureImage(image);
  CheckGLErrors();
  info._version = 0;
}

void GLTextureCardRenderer::DrawTextureCard(const std::shared_ptr<SgTextureCard>& card,
                                            double opacity, const Mat4& mvp) {
  // Textures are deleted here rather than when a card dies, because a card may die on a thread
  // where no context is current.
  _cardInfo.Clean(&_CleanTextureCardInfo);
  RefPtr<TextureCardInfo> info = _cardInfo.Get(WeakPtr<SgTextureCard>(card.get()));
  if (info->_skipped) return;
  if (info->_version == -1) {
    _Upload(*card, *info);
    if (info->_skipped) return;
  }

  _context->SetProgram(_program);
  if (_firstDraw) {
    _firstDraw = false;
    GLint linked = GL_FALSE;
    glGetProgramiv(_program->GetProgramName(), GL_LINK_STATUS, &linked);
    _linked = linked == GL_TRUE;
    // Linking sets a program's uniforms to zero, which these zero cached values match, so a first
    // Set to zero may skip its upload.
    _mvpUniform = GLUniform<Mat4>(_program->GetUniformLocation("mvpMatrix"), Mat4());
    _opacityUniform = GLUniform<float>(_program->GetUniformLocation("opacity"), 0.0f);
  }

  const Box bounds = card->GetUntransformedBounds();
  const float x0 = bounds.min.x, y0 = bounds.min.y, x1 = bounds.max.x, y1 = bounds.max.y;
  _positions[0] = Vec2(x0, y0);
  _positions[1] = Vec2(x0, y1);
  _positions[2] = Vec2(x1, y0);
  _positions[3] = Vec2(x1, y1);

  _mvpUniform.Set(mvp);
  _opacityUniform.Set(float(opacity));

  info->_texture.Bind();
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  _program->SetAttribute("point", _positions);
  _program->SetAttribute("tex", _texCoords);
  if (_linked) glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
}
