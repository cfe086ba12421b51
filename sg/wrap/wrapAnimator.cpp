// The script class "SgAnimator" and the global NewSgAnimator. A Drawable
// argument must hold a drawable: an empty one (a RayCast that hit nothing)
// is a Lua error, as the binding checks every handle argument for life.
#include "sg/Animator.h"
#include "util/Lua.h"

namespace {

RefPtr<SgAnimator> NewSgAnimator() { return SgAnimator::New(); }

void wrapSgAnimator(Lua& lua) {
  Lua::Class<RefPtr<SgAnimator>>(lua, "SgAnimator")
      .Method("UpdateAnimation", &SgAnimator::UpdateAnimation)
      .Method("AnimateTranslation", &SgAnimator::AnimateTranslation)
      .Method("AnimateTranslation2", &SgAnimator::AnimateTranslation2)
      .Method("AnimateOpacity", &SgAnimator::AnimateOpacity);  // the number rounded to float
  lua.Wrap("NewSgAnimator", &NewSgAnimator);
}

LuaWrapperRegistration animatorRegistration("SgAnimator", wrapSgAnimator);

}  // namespace
