// The script class "Drawable", base of every scene-graph class, and the
// global GetDrawableCount. A value holds a std::shared_ptr to its drawable
// and keeps it alive; a value may be empty (a RayCast that hit nothing):
// Alive and GetIdentity work on it, every other method raises a Lua error.
#include "sg/Drawable.h"
#include "sg/wrap/wrapDrawable.h"
#include "util/Lua.h"

namespace {

int Drawable_Alive(Lua lua) {
  const std::shared_ptr<SgDrawable>& d = *lua.CheckPtr<std::shared_ptr<SgDrawable>>(1);
  lua_pushboolean(lua.GetState(), d != nullptr);
  return 1;
}

// The drawable's address as a light userdata (null for an empty value): the
// same for every value that holds the same drawable, so scripts key tables
// with it.
int Drawable_GetIdentity(Lua lua) {
  const std::shared_ptr<SgDrawable>& d = *lua.CheckPtr<std::shared_ptr<SgDrawable>>(1);
  lua_pushlightuserdata(lua.GetState(), d.get());
  return 1;
}

// Two results: the drawable hit, as a plain Drawable whatever its kind
// (empty on a miss), and the hit parameter, meaningful only on a hit.
int Drawable_RayCast(Lua lua) {
  std::shared_ptr<SgDrawable> d = CheckDrawable(lua, 1);
  Ray ray = *lua.CheckPtr<Ray>(2);
  double t = 0;
  std::shared_ptr<SgDrawable> hit = d->RayCast(ray, &t);
  lua.Push(hit);
  lua_pushnumber(lua.GetState(), t);
  return 2;
}

void wrapDrawable(Lua& lua) {
  Lua::Class<std::shared_ptr<SgDrawable>>(lua, "Drawable")
      .Method("SetOpacity", &SgDrawable::SetOpacity)
      .Method("SetTranslate", &SgDrawable::SetTranslate)
      .Method("GetTranslate", &SgDrawable::GetTranslate)
      .Method("SetTranslate2", &SgDrawable::SetTranslate2)
      .Method("Translate2", &SgDrawable::Translate2)
      .Method("SetScale", &SgDrawable::SetScale)
      .Method("Scale1", &SgDrawable::Scale1)
      .Method("SetUniformScale", &SgDrawable::SetUniformScale)
      .Method("SetRotate", &SgDrawable::SetRotate)
      .Method("SetRotateZ", &SgDrawable::SetRotateZ)
      .Member("Alive", &Drawable_Alive)
      .Member("GetIdentity", &Drawable_GetIdentity)
      .Member("RayCast", &Drawable_RayCast)
      .Method("RayIntersects", &SgDrawable::IntersectsRay)
      .Method("SetGlow", &SgDrawable::SetGlow)
      .Method("GetGlow", &SgDrawable::GetGlow)
      .Method("SetBlur", &SgDrawable::SetBlur)
      .Method("GetBlur", &SgDrawable::GetBlur)
      .Method("SetShadow", &SgDrawable::SetShadow)
      .Method("GetShadow", &SgDrawable::GetShadow)
      .Method("GetDot", &SgDrawable::GetDot)
      .Method("SetDebugName", &SgDrawable::SetDebugName)
      .Method("GetDebugName", &SgDrawable::GetDebugName)
      .Method("GetBounds", &SgDrawable::GetBounds)
      .Method("GetUntransformedBounds", &SgDrawable::GetUntransformedBounds)
      .Method("Commit", &SgDrawable::Commit);
  lua.Wrap("GetDrawableCount", &SgDrawable::GetDrawableCount);
}

LuaWrapperRegistration drawableRegistration("Drawable", wrapDrawable);

}  // namespace

std::shared_ptr<SgDrawable> CheckDrawable(Lua& lua, int index) {
  std::shared_ptr<SgDrawable> d = *lua.CheckPtr<std::shared_ptr<SgDrawable>>(index);
  if (!d) lua.ErrorHere(Format("bad argument #% (the Drawable is empty)", index));
  return d;
}
