// Draws the scene graph's text drawables with the text program ("text.vs",
// "text.fs"): one GLText per drawable, its quad placed in the drawable's
// own space at a quarter of the rasterised size. A "Left" text covers x
// from 0 to w/4 and y from -3 to -3 + h/4, a "Center" one x from -w/8 to
// w/8 and y from 2 - h/8 to 2 + h/8, with (w, h) = GLText::GetStringSize of
// its string: the boxes SgText gives as its bounds.
//
// What the caller provides (the GL renderer, or a test): the context
// current on the calling thread, blending on with source alpha and one
// minus source alpha; DrawText's matrix, the projection times the text's
// model-view, mapping the drawable's own coordinates to clip space; its
// opacity, the drawable's accumulated opacity. The target size is not
// needed. A text draw leaves the text program current (recorded in the
// shared context), the text's texture bound to GL_TEXTURE_2D and no vertex
// array bound.
//
// The colour, the opacity and the matrix are sent only when they differ
// from what the program holds. Texts may die on any thread; their GL
// objects are deleted at the start of the next DrawText of any text.
// Neither New nor the destructor makes a GL call.
#pragma once

#include <memory>

#include "gfx/Color.h"
#include "gl/GLProgram.h"
#include "gl/GLText.h"
#include "gl/GLUniform.h"
#include "math/Mat.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class SgText;

class GLTextRenderer : public PtrBase {
 public:
  // program: the text program. No GL call.
  static RefPtr<GLTextRenderer> New(const std::shared_ptr<GLContext>& context,
                                    const std::shared_ptr<GLProgram>& program);
  ~GLTextRenderer() override = default;

  void DrawText(const std::shared_ptr<SgText>& text, double opacity, Mat4 mvp);

  // Deletes a dead text's GL objects.
  void _CleanTextInfo(const RefPtr<GLText>& text);

  // The cache, for inspection: a text's GLText, or null.
  RefPtr<GLText> GetTextInfo(const std::shared_ptr<SgText>& text) const;
  size_t GetCacheSize() const { return _textInfo.GetSize(); }

 private:
  GLTextRenderer(const std::shared_ptr<GLContext>& context,
                 const std::shared_ptr<GLProgram>& program)
      : _context(context), _program(program) {}

  DerivedDataMap<SgText, GLText> _textInfo;
  std::shared_ptr<GLContext> _context;
  std::shared_ptr<GLProgram> _program;
  bool _firstDraw = true;
  // The GL's initial values: a uniform is sent once it differs from them.
  GLUniform<Color> _colorUniform{0, Black};
  GLUniform<float> _opacityUniform{0, 0.0f};
  GLUniform<Mat4> _mvpUniform{0, Mat4()};
};
