// One line of text in one colour, starting at the drawable's origin or
// centred on it. Its bounds are a quarter of the line's measured size (the
// scale the text renderer draws it at), and a ray picks it in its plane
// z = 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gfx/Color.h"
#include "math/Vec.h"
#include "sg/Drawable.h"

class SgText : public SgDrawable {
public:
  enum Align : int32_t {
    Left = 0,    // the text starts at the origin
    Center = 1,  // the text is centred on the origin
  };

  // Black, left-aligned, at (position, 0). The string is in both copies from
  // the start, so the drawing side can show it before the first commit.
  static std::shared_ptr<SgText> New(const Vec2& position, const std::string& text);

  // Fatal on a marked thread, even for an equal string; a different one (in
  // length or any byte) is written and invalidates.
  void SetString(const std::string& text);
  std::string GetString() const { return _string.Get(); }
  // Invalidates only when r, g or b differs exactly.
  void SetColor(const Color& color) { _Set(_color, color); }
  Color GetColor() const { return _color.Get(); }
  // Written without comparison and without raising the version: the cached
  // bounds keep the old alignment until the next invalidation. The text and
  // its ancestors are marked for commit, so the drawing side sees the new
  // alignment after the next commit of the root.
  void SetAlign(Align align);
  Align GetAlign() const { return _align.Get(); }

  // The point (x, y, 0) lies within the bounds computed afresh, every
  // comparison inclusive; false for a NaN coordinate.
  virtual bool Inside(const Vec2& p) const;

  void _Commit() override;

  // Read by the text renderer through their const reads.
  SgState<Color> _color{Black};
  SgState<std::string> _string;
  SgState<Align> _align{Left};

protected:
  explicit SgText(const std::string& text);
  Box _GetBounds() const override;
  std::shared_ptr<SgDrawable> _RayCast(const Ray& ray, double* t) override;
};
