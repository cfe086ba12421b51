/*
 * Draws each text drawable through a GLText of its own, all with one shared program. A draw
 * deletes what dead texts left, hands the current string to the GLText, composes the matrix and
 * then sends the uniforms, which needs the program current first.
 */
#include "gl/GLTextRenderer.h"

#include "sg/Text.h"
#include "util/Error.h"

RefPtr<GLTextRenderer> GLTextRenderer::New(const std::shared_ptr<GLContext>& context,
                                           const std::shared_ptr<GLProgram>& program) {
  return RefPtr<GLTextRenderer>(new GLTextRenderer(context, program));
}

RefPtr<GLText> GLTextRenderer::GetTextInfo(const std::shared_ptr<SgText>& text) const {
  return _textInfo.Find(WeakPtr<SgText>(text.get()));
}

void GLTextRenderer::_CleanTextInfo(const RefPtr<GLText>& text) { text->DeleteTexture(); }

void GLTextRenderer::DrawText(const std::shared_ptr<SgText>& text, double opacity, Mat4 mvp) {
  VB_TRACE();
  _textInfo.Clean([this](const RefPtr<GLText>& t) {
    // A text that died before its first draw has no entry.
    if (t) _CleanTextInfo(t);
  });
  RefPtr<GLText> glText = _textInfo.Get(WeakPtr<SgText>(text.get()));

  // The committed copies on a thread marked as rendering.
  const SgText& source = *text;
  const SgText::Align align = source.GetAlign();
  const Color color = source.GetColor();
  const float dy = align != SgText::Left ? 2.0f : -3.0f;
  mvp = mvp * translation(Vec3(0, dy, 0)) * scaling(Vec3(0.25f, 0.25f, 0.25f));
  glText->SetString(source.GetString());
  if (align == SgText::Center) {
    // GetSize measures the stored string, so SetString has to come first. The rightmost matrix
    // factor acts first: the quad is centred in text pixels, scaled to a quarter, then shifted by
    // dy. A 104 x 60 line thus covers x from -13 to 13 and y from -5.5 to 9.5.
    const Vec2 s = glText->GetSize();
    mvp = mvp * translation(Vec3(-0.5f * s.x, -0.5f * s.y, 0));
  }

  _context->SetProgram(_program);
  if (_firstDraw) {
    _firstDraw = false;
    _colorUniform = GLUniform<Color>(_program->GetUniformLocation("color"), Black);
    _opacityUniform = GLUniform<float>(_program->GetUniformLocation("opacity"), 0.0f);
    _mvpUniform = GLUniform<Mat4>(_program->GetUniformLocation("mvpMatrix"), Mat4());
  }
  _mvpUniform.Set(mvp);
  _colorUniform.Set(color);
  _opacityUniform.Set(float(opacity));
  glText->Draw(mvp, color, float(opacity), _program, false);
}
