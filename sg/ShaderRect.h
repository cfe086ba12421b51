// A unit square whose picture a fragment shader computes; the scripts give
// the shader's source text, which the shader renderer compiles (the text is
// not checked here). Placed and sized by the drawable's transform.
#pragma once

#include <memory>
#include <string>

#include "sg/Drawable.h"

class SgShaderRect : public SgDrawable {
public:
  static std::shared_ptr<SgShaderRect> New();

  // Fatal on a marked thread, even for an equal text; a different one (in
  // length or any byte) is written and invalidates.
  void SetShaderText(const std::string& text);
  // The committed copy on a marked thread, the current one elsewhere.
  std::string GetShaderText() const { return _shaderText.Get(); }

  void _Commit() override;

  SgState<std::string> _shaderText{std::string()};

protected:
  SgShaderRect() = default;
  // The unit cube (0, 0, 0) to (1, 1, 1).
  Box _GetBounds() const override { return Box(Vec3(0, 0, 0), Vec3(1, 1, 1)); }
  // A shader rectangle takes no part in picking.
  std::shared_ptr<SgDrawable> _RayCast(const Ray&, double*) override { return nullptr; }
};
