// The script class "Path" (base "Drawable") and the globals that make paths:
// NewPath, SemicirclePath, BezierPath, QuadraticBezierPath, RoundRectPath,
// RectPath. Building operations go through the path's virtual table, so a
// kind derived from it (a patch cable) builds its own way.
//
// Flags take the Lua truth of any value (0 is true). Colour results are new
// values. A number of steps is truncated toward zero and must then lie from 1
// to 1,000,000; a curve needs a point to start from. Both are Lua errors.
#include <cmath>

#include "gfx/Color.h"
#include "sg/Path.h"
#include "sg/wrap/wrapDrawable.h"
#include "util/Lua.h"

namespace {

std::shared_ptr<SgPath> CheckPath(Lua& lua) { return lua.CheckLive<std::shared_ptr<SgPath>>(1); }

unsigned long CheckSteps(Lua& lua, int index) {
  double steps = std::trunc(luaL_checknumber(lua.GetState(), index));
  if (!(steps >= 1 && steps <= double(SgPath::kMaxSteps)))
    lua.ErrorHere(Format("bad argument #% (a number of steps from 1 to % expected, got %)", index,
                         SgPath::kMaxSteps, lua_tonumber(lua.GetState(), index)));
  return static_cast<unsigned long>(steps);
}

// Curves start at the path's last point.
void CheckStartPoint(Lua& lua, const SgPath& path, const char* what) {
  if (path.GetPoints().empty())
    lua.ErrorHere(Format("%: the path has no point to start the curve from (add one with LineTo)", what));
}

int Path_CurveTo(Lua lua) {
  std::shared_ptr<SgPath> path = CheckPath(lua);
  Vec2 c1 = lua.Check<Vec2>(2), c2 = lua.Check<Vec2>(3), end = lua.Check<Vec2>(4);
  CheckStartPoint(lua, *path, "CurveTo");
  path->CurveTo(c1, c2, end);
  return 0;
}

int Path_QuadraticCurveTo(Lua lua) {
  std::shared_ptr<SgPath> path = CheckPath(lua);
  Vec2 c = lua.Check<Vec2>(2), end = lua.Check<Vec2>(3);
  CheckStartPoint(lua, *path, "QuadraticCurveTo");
  path->QuadraticCurveTo(c, end);
  return 0;
}

int Path_AppendSemicircle(Lua lua) {
  std::shared_ptr<SgPath> path = CheckPath(lua);
  Vec2 center = lua.Check<Vec2>(2);
  float radius = lua.Check<float>(3), start = lua.Check<float>(4), end = lua.Check<float>(5);
  unsigned long steps = CheckSteps(lua, 6);
  path->AppendSemicircle(center, radius, start, end, steps);
  return 0;
}

int SemicirclePath(Lua lua) {
  Vec2 center = lua.Check<Vec2>(1);
  float radius = lua.Check<float>(2), start = lua.Check<float>(3), end = lua.Check<float>(4);
  unsigned long steps = CheckSteps(lua, 5);
  lua.Push(SgPath::Semicircle(center, radius, start, end, steps));
  return 1;
}

int BezierPath(Lua lua) {
  Vec2 p0 = lua.Check<Vec2>(1), c1 = lua.Check<Vec2>(2), c2 = lua.Check<Vec2>(3), p3 = lua.Check<Vec2>(4);
  unsigned long steps = CheckSteps(lua, 5);
  lua.Push(SgPath::Bezier(p0, c1, c2, p3, steps));
  return 1;
}

int QuadraticBezierPath(Lua lua) {
  Vec2 p0 = lua.Check<Vec2>(1), c = lua.Check<Vec2>(2), p2 = lua.Check<Vec2>(3);
  unsigned long steps = CheckSteps(lua, 4);
  lua.Push(SgPath::QuadraticBezier(p0, c, p2, steps));
  return 1;
}

std::shared_ptr<SgPath> NewPath() { return SgPath::New(); }

void wrapPath(Lua& lua) {
  Lua::Class<std::shared_ptr<SgPath>>(lua, "Path", "Drawable")
      .Method("Clear", &SgPath::Clear)
      .Method("LineTo", &SgPath::LineTo)
      .Member("CurveTo", &Path_CurveTo)
      .Member("QuadraticCurveTo", &Path_QuadraticCurveTo)
      .Method("AppendPoint", &SgPath::AppendPoint)
      .Method("AppendColor", &SgPath::AppendColor)
      .Member("AppendSemicircle", &Path_AppendSemicircle)
      .Method("AppendArc", &SgPath::AppendArc)
      .Method("SetClosed", &SgPath::SetClosed)
      .Method("GetClosed", &SgPath::GetClosed)
      .Method("SetFilled", &SgPath::SetFilled)
      .Method("GetFilled", &SgPath::GetFilled)
      .Method("SetStrokeColor", &SgPath::SetStrokeColor)
      .Method("GetStrokeColor", &SgPath::GetStrokeColor)
      .Method("SetFillColor", &SgPath::SetFillColor)
      .Method("GetFillColor", &SgPath::GetFillColor)
      .Method("SetStrokeWidth", &SgPath::SetStrokeWidth)
      .Method("GetStrokeWidth", &SgPath::GetStrokeWidth)
      .Method("SetStrokeOpacity", &SgPath::SetStrokeOpacity)
      .Method("GetStrokeOpacity", &SgPath::GetStrokeOpacity)
      .Method("SetFillOpacity", &SgPath::SetFillOpacity)
      .Method("GetFillOpacity", &SgPath::GetFillOpacity)
      .Method("SetHairline", &SgPath::SetHairline)
      .Method("GetHairline", &SgPath::GetHairline);
  lua.Wrap("NewPath", &NewPath);
  lua.Wrap("SemicirclePath", &SemicirclePath);
  lua.Wrap("BezierPath", &BezierPath);
  lua.Wrap("QuadraticBezierPath", &QuadraticBezierPath);
  lua.Wrap("RoundRectPath", &SgPath::RoundRect);
  lua.Wrap("RectPath", &SgPath::Rect);
}

LuaWrapperRegistration pathRegistration("Path", wrapPath);

}  // namespace
