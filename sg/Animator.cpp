/*
 * Keeps one target per drawable in two maps and lets the removal test do the easing. For an entry,
 * the lambda given to RemoveIf either moves the drawable and keeps the entry, or returns true to
 * have it dropped.
 */
#include "sg/Animator.h"

#include <cmath>
#include <utility>

void SgAnimator::AnimateTranslation(const std::shared_ptr<SgDrawable>& d, const Vec3& target) {
  VB_ASSERT(d);
  _translations[d] = target;
}

void SgAnimator::AnimateTranslation2(const std::shared_ptr<SgDrawable>& d, const Vec2& target) {
  AnimateTranslation(d, Vec3(target.x, target.y, 0));
}

void SgAnimator::AnimateOpacity(const std::shared_ptr<SgDrawable>& d, float target) {
  VB_ASSERT(d);
  _opacities[d] = target;
}

void SgAnimator::UpdateAnimation() {
  _translations.RemoveIf([](const std::pair<const std::shared_ptr<SgDrawable>, Vec3>& entry) {
    SgDrawable& d = *entry.first;
    const Vec3& t = entry.second;
    const Vec3 c = d.GetTranslate();
    const float dx = c.x - t.x, dy = c.y - t.y, dz = c.z - t.z;
    const float s = dx * dx + dy * dy + dz * dz;
    // The drawable rests up to about 0.03 from its target. One that starts 1 unit away moves on 33
    // calls (0.9^33 is about 0.031) and is dropped on the 34th.
    if (double(s) < 0.001) return true;
    d.SetTranslate(Vec3(c.x * 0.9f + t.x * 0.1f, c.y * 0.9f + t.y * 0.1f, c.z * 0.9f + t.z * 0.1f));
    return false;
  });
  _opacities.RemoveIf([](const std::pair<const std::shared_ptr<SgDrawable>, float>& entry) {
    SgDrawable& d = *entry.first;
    const double t = entry.second;
    const double c = float(std::as_const(d._opacity).Get());
    if (std::fabs(t - c) < 1e-4) return true;
    d.SetOpacity(c * 0.9 + t * 0.1);
    return false;
  });
}
