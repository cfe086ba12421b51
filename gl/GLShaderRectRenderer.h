// Draws the scene graph's shader rectangles: the unit square (0, 0) to
// (1, 1), placed and sized only by the drawable's transform, whose look a
// fragment shader of the scripts computes. Each rectangle gets a program of
// its own, linked from "basicTexture.vs" and the rectangle's fragment text
// at its first draw and never rebuilt (a later text is not seen). A text
// that does not compile or link only prints its logs; the rectangle then
// draws nothing (no draw call is made, so the program the GL keeps current
// is not run with the square's arrays) and the program's missing attributes
// are reported on every draw. The programs of rectangles that died are deleted at the start of
// the next draw of any rectangle.
//
// No opacity, colour, time or texture is given to the shader: only
// "mvpMatrix". Drawing thread only, with the context current; rectangles
// may die on any thread.
#pragma once

#include <memory>

#include "gl/GLProgram.h"
#include "gl/GLUniform.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class SgShaderRect;

class GLShaderRectRenderer {
public:
  struct ShaderRectInfo : public PtrBase {
    std::shared_ptr<GLProgram> _program;  // empty until the first draw
    GLUniform<Mat4> _mvpUniform;
    bool _firstDraw = true;
    // Whether the program linked, read at the first draw. An unlinked
    // program cannot be made current: the GL keeps the previous program,
    // which must not draw with this rectangle's arrays.
    bool _linked = false;
  };

  static std::shared_ptr<GLShaderRectRenderer> New(const std::shared_ptr<GLContext>& context);

  // Draws one rectangle with the model-view-projection matrix; the opacity
  // is accepted and not used.
  void DrawShaderRect(const std::shared_ptr<SgShaderRect>& rect, double opacity, const Mat4& mvp);

  // The cache's cleaning function: deletes the record's GL program.
  static void _CleanShaderRectInfo(const RefPtr<ShaderRectInfo>& info);

  // Records held (one per rectangle drawn and not yet cleaned away).
  size_t GetRectCount() const { return _rectInfo.GetSize(); }

  explicit GLShaderRectRenderer(const std::shared_ptr<GLContext>& context);

private:
  std::shared_ptr<GLContext> _context;
  DerivedDataMap<SgShaderRect, ShaderRectInfo> _rectInfo;
  Array<Vec2> _square;  // positions and texture coordinates alike
};
