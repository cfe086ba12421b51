/*
 * Measures, picks and updates a single line of text in the scene graph. The setters write into
 * states, and _Commit carries these over to the drawing side; SetString also invalidates the
 * cached bounds. _RayCast meets the plane z = 0 and passes the hit point to Inside, which works
 * the bounds out afresh through _GetBounds.
 */
#include "sg/Text.h"

#include <cmath>
#include <limits>

#include "geom/Plane.h"
#include "platform/TextLayout.h"

namespace {

// The writes below check the mark the way SgState's own writes do.
bool GetRendering() { return SgStateBase::GetRendering(); }

}  // namespace

std::shared_ptr<SgText> SgText::New(const Vec2& position, const std::string& text) {
  std::shared_ptr<SgText> t(new SgText(text));
  t->SetTranslate2(position);
  return t;
}

SgText::SgText(const std::string& text) : _string(text) { _debugName = "Untitled Text"; }

void SgText::SetString(const std::string& text) {
  VB_ASSERT(not GetRendering());
  if (std::as_const(_string).Get() == text) return;
  _string.Set(text);
  _Invalidate();
}

void SgText::SetAlign(Align align) {
  _align.Set(align);
  _MarkForCommit();
}

Box SgText::_GetBounds() const {
  const TextLineSize size = MeasureTextLine(_string.Get());
  const double w = size.width, h = size.height;
  const bool centred = _align.Get() != Left;
  // A measured size of 40 by 12 gives x 0 to 10 and y -3 to 0 when left-aligned. Centred, dx is
  // -20 and dy is -6, so x runs from -5 to 5 and y from 0.5 to 3.5.
  const double dx = centred ? -0.5 * w : 0.0;
  const double dy = centred ? -0.5 * h : 0.0;
  const double offset = centred ? 2.0 : -3.0;
  return Box(Vec3(float(0.25 * dx), float(0.25 * dy + offset), 0),
             Vec3(float(0.25 * (w + dx)), float(0.25 * (h + dy) + offset), 0));
}

bool SgText::Inside(const Vec2& p) const {
  const Box b = _GetBounds();
  return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y;
}

std::shared_ptr<SgDrawable> SgText::_RayCast(const Ray& ray, double* t) {
  const float hit = Plane(Vec3(0, 0, 1), 0).GetIntersection(ray);
  *t = hit;
  if (hit == std::numeric_limits<float>::infinity()) return nullptr;
  // A hit behind the ray's origin counts too.
  const Vec2 p(ray.origin.x + hit * ray.direction.x, ray.origin.y + hit * ray.direction.y);
  if (!Inside(p)) return nullptr;
  return shared_from_this();
}

void SgText::_Commit() {
  // Each state commits on its own flag, whatever the drawable's.
  _color.Commit();
  _string.Commit();
  _align.Commit();
  SgDrawable::_Commit();
}
