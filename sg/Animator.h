// Eases drawables toward target translations and opacities. Scripts set
// targets and call UpdateAnimation repeatedly: each call moves every animated
// property a tenth of the remaining way through the drawable's ordinary
// setters, and forgets an animation once it is close enough (without moving
// it onto the target). It has no clock of its own. Each entry holds its
// drawable, so a drawable stays alive while it is animated.
#pragma once

#include <memory>

#include "math/Vec.h"
#include "sg/Drawable.h"
#include "util/Containers.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class SgAnimator : public PtrBase, public WeakBase {
public:
  static RefPtr<SgAnimator> New() { return RefPtr<SgAnimator>(new SgAnimator); }

  // Adds an entry or replaces the target of the drawable's entry; nothing
  // moves until the next UpdateAnimation. A null drawable is fatal.
  void AnimateTranslation(const std::shared_ptr<SgDrawable>& d, const Vec3& target);
  // The target (x, y, 0).
  void AnimateTranslation2(const std::shared_ptr<SgDrawable>& d, const Vec2& target);
  void AnimateOpacity(const std::shared_ptr<SgDrawable>& d, float target);

  // One step of every translation, then of every opacity, each in the order
  // of the drawables' addresses. Translation: dropped when the squared
  // distance (in float) is below 0.001, else c * 0.9 + t * 0.1 in float.
  // Opacity (read as float): dropped when |t - c| is below 1e-4, else
  // c * 0.9 + t * 0.1 in double. Owning side only (the setters are fatal on
  // a marked thread).
  void UpdateAnimation();

  size_t GetTranslationCount() const { return _translations.size(); }
  size_t GetOpacityCount() const { return _opacities.size(); }

private:
  SgAnimator() = default;

  Map<std::shared_ptr<SgDrawable>, Vec3> _translations;
  Map<std::shared_ptr<SgDrawable>, float> _opacities;
};
