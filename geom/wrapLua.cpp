// The "Geom" wrapper: the Lua classes of the geometric value types (Box, Ray,
// Line, LineSegment, Plane, Interval, Sphere, Triangle) and their
// constructor globals. Every value is held by copy in its userdata.
#include <cmath>
#include <sstream>
#include <string>

#include "geom/Box.h"
#include "geom/Interval.h"
#include "geom/Line.h"
#include "geom/LineSegment.h"
#include "geom/Plane.h"
#include "geom/Ray.h"
#include "geom/Sphere.h"
#include "geom/Triangle.h"
#include "util/Lua.h"

namespace {

// The text of the value's stream form.
template <typename T>
std::string tostring(const T& value) {
  VB_TRACE();
  std::ostringstream s;
  // Needs a stream operator for T; a type without one fails to compile where its tostring is
  // registered.
  s << value;
  return s.str();
}

// An index argument: a number truncated toward zero, which must lie in
// [0, count); anything else is the Lua argument error.
unsigned int CheckIndex(Lua& lua, int arg, unsigned int count) {
  // Truncation comes before the range test, so with a count of 8 both 7.9 (as 7) and −0.5 (as 0)
  // are accepted, while 8 and −1 are refused.
  double t = std::trunc(luaL_checknumber(lua.GetState(), arg));
  // Written as a negated condition so that NaN, which fails both comparisons, is refused too. The
  // test must precede the cast below, because converting an out-of-range double to unsigned is
  // undefined.
  if (!(t >= 0 && t < count))
    luaL_argerror(lua.GetState(), arg, Format("index out of range 0 to %", count - 1).c_str());
  return static_cast<unsigned int>(t);
}

// The "__index" key: a string, or a number taken as its text.
const char* CheckKey(Lua& lua) { return luaL_checkstring(lua.GetState(), 2); }

// Any other key: the value stored under it in the object's class table.
int IndexMetatable(Lua& lua, const char* key) {
  lua_State* L = lua.GetState();
  // Pushes nothing when the object has no metatable, which would make the next call index the
  // wrong slot; the callers therefore fetch argument 1 with CheckPtr first.
  lua_getmetatable(L, 1);
  lua_getfield(L, -1, key);
  // Drops the metatable from beneath the value, leaving the value on top as the single result. An
  // unknown key gives nil rather than an error.
  lua_remove(L, -2);
  return 1;
}

// ---- Box ----

Box l_Box(const Vec3& min, const Vec3& max) { return Box(min, max); }

// Serves every read of a box field or method. The names listed here are computed on each access
// and win over members registered under the same name; for box:octant(3) the key "octant" matches
// none of them, so IndexMetatable supplies the function.
int Box_index(Lua lua) {
  const Box& box = *lua.CheckPtr<Box>(1);
  // Copied into a std::string so that the comparisons below compare text, not pointers.
  std::string key = CheckKey(lua);
  // A plane needs just one point on it, so the min corner serves the left, bottom and back faces
  // and the max corner the other three. For a box from −1 to 1, "left" passes through (−1, −1, −1)
  // with normal i.
  if (key == "min") lua.Push(box.min);
  else if (key == "max") lua.Push(box.max);
  else if (key == "center") lua.Push(box.center());
  else if (key == "size") lua.Push(box.size());
  // The face planes, each with its normal pointing into the box.
  else if (key == "left") lua.Push(Plane(box.min, Vec3::i));
  else if (key == "right") lua.Push(Plane(box.max, -Vec3::i));
  else if (key == "top") lua.Push(Plane(box.max, -Vec3::j));
  else if (key == "bottom") lua.Push(Plane(box.min, Vec3::j));
  else if (key == "back") lua.Push(Plane(box.min, Vec3::k));
  else if (key == "front") lua.Push(Plane(box.max, -Vec3::k));
  else if (key == "xbounds") lua.Push(Interval(box.min.x, box.max.x));
  else if (key == "ybounds") lua.Push(Interval(box.min.y, box.max.y));
  else if (key == "zbounds") lua.Push(Interval(box.min.z, box.max.z));
  else return IndexMetatable(lua, key.c_str());
  return 1;
}

int Box_octant(Lua lua) {
  const Box& box = *lua.CheckPtr<Box>(1);
  // Argument 1 is the box itself, so the index is argument 2; CheckIndex limits it to 0 to 7.
  lua.Push(box.octant(CheckIndex(lua, 2, 8)));
  return 1;
}

int Box_corner(Lua lua) {
  const Box& box = *lua.CheckPtr<Box>(1);
  lua.Push(box.GetCorner(CheckIndex(lua, 2, 8)));
  return 1;
}

bool Box_intersectray(const Box& box, const Ray& ray) { return box.Intersects(ray); }

bool Box_containspoint(const Box& box, const Vec3& p) {
  // The bounds are inclusive, so points on a face or corner count as contained; a NaN coordinate
  // fails its comparisons and gives false.
  return box.min.x <= p.x && p.x <= box.max.x && box.min.y <= p.y && p.y <= box.max.y &&
         box.min.z <= p.z && p.z <= box.max.z;
}

bool Box_containsbox(const Box& box, const Box& b) { return box.Contains(b); }

// ---- Ray ----

Ray l_Ray(const Vec3& origin, const Vec3& direction) { return Ray(origin, direction); }

int Ray_index(Lua lua) {
  const Ray& ray = *lua.CheckPtr<Ray>(1);
  std::string key = CheckKey(lua);
  if (key == "origin") lua.Push(ray.origin);
  else if (key == "direction") lua.Push(ray.direction);
  else if (key == "inv_direction") lua.Push(ray.inv_direction);
  else return IndexMetatable(lua, key.c_str());
  return 1;
}

int Ray_sign(Lua lua) {
  const Ray& ray = *lua.CheckPtr<Ray>(1);
  // The index runs from 0 to 2. The entry is converted to double, the usual type of a Lua number.
  lua.Push(double(ray.sign[CheckIndex(lua, 2, 3)]));
  return 1;
}

// ---- Lines, segments and triangles ----

Line l_Line(const Vec3& origin, const Vec3& direction) { return Line(origin, direction); }

LineSegment l_LineSegment(const Vec3& a, const Vec3& b) { return LineSegment(a, b); }

// Against another segment first, then against a point; no value otherwise.
int LineSegment_MinDistanceSquared(Lua lua) {
  const LineSegment& s = *lua.CheckPtr<LineSegment>(1);
  // One Lua method stands for two C++ functions, so the argument's type is tested before it is
  // fetched.
  if (lua.Is<LineSegment>(2)) {
    lua.Push(LineSegment::MinDistanceSquared(s, *lua.CheckPtr<LineSegment>(2)));
    return 1;
  }
  if (lua.Is<Vec3>(2)) {
    lua.Push(s.MinDistanceSquared(*lua.CheckPtr<Vec3>(2)));
    return 1;
  }
  // Another argument type is not reported as an error; the script sees nil where it uses the
  // result.
  return 0;
}

// The two parameters, or no value for parallel or degenerate segments.
int LineSegment_FindClosestPoints(Lua lua) {
  const LineSegment& s0 = *lua.CheckPtr<LineSegment>(1);
  const LineSegment& s1 = *lua.CheckPtr<LineSegment>(2);
  float t0, t1;
  // Returning here keeps t0 and t1, which have no initial value, from being read after a failure.
  if (!LineSegment::FindClosestPoints(s0, s1, &t0, &t1)) return 0;
  // Push order is result order: a script receives the parameter for the object it called the
  // method on first, then the one for the argument.
  lua.Push(t0);
  lua.Push(t1);
  return 2;
}

Triangle l_Triangle(const Vec3& a, const Vec3& b, const Vec3& c) { return Triangle(a, b, c); }

// ---- Planes, intervals and spheres ----

Plane l_Plane(const Vec3& point, const Vec3& normal) { return Plane(point, normal); }

Interval l_Interval(float a, float b) { return Interval(a, b); }

// Works like Box_index: the two ends are answered here and other keys go to the class table.
int Interval_index(Lua lua) {
  const Interval& ival = *lua.CheckPtr<Interval>(1);
  std::string key = CheckKey(lua);
  if (key == "a") lua.Push(ival.a);
  else if (key == "b") lua.Push(ival.b);
  else return IndexMetatable(lua, key.c_str());
  return 1;
}

Sphere l_Sphere(const Vec3& center, float radius) { return Sphere(center, radius); }

// The ray parameter of the hit, or no value on a miss.
int Sphere_Intersect(Lua lua) {
  Sphere sphere = lua.Check<Sphere>(1);
  Ray ray = lua.Check<Ray>(2);
  float t;
  // A miss returns before t is read. Scripts can tell it from a hit at parameter 0, since 0 is
  // true in Lua and nil is not.
  if (!sphere.Intersect(ray, &t)) return 0;
  lua.Push(t);
  return 1;
}

// Registers each class and then the global that constructs its values. The braces end each Class
// object before the matching Wrap call, and top spans the whole sequence, so new registrations
// belong between its creation and the final Check.
void wrapGeom(Lua& lua) {
  VB_TRACE();
  Lua::CheckTop top(lua);
  {
    Lua::Class<Box> c(lua, "Box");
    // Since "__index" is a function here, the other members are reached through its fallback to
    // IndexMetatable; without that, calls such as box:corner(0) would find nil.
    c.Member("__index", &Box_index)
        .Member("octant", &Box_octant)
        .Member("corner", &Box_corner)
        .Member("intersectray", &Box_intersectray)
        .Member("containspoint", &Box_containspoint)
        .Member("containsbox", &Box_containsbox)
        .Member("__tostring", &tostring<Box>)
        .Member("GetMin", &Box::GetMin)
        .Member("GetMax", &Box::GetMax)
        .Member("GetHeight", &Box::GetHeight)
        .Member("GetWidth", &Box::GetWidth)
        .Member("GetDepth", &Box::GetDepth)
        .Member("GetCenter", &Box::GetCenter)
        .Member("MoveInside", &Box::MoveInside)
        .Member("Add", &Box::Add);
  }
  lua.Wrap("Box", &l_Box);
  {
    // The class name differs from the constructor global, which is "Ray"; the other types use one
    // name for both.
    Lua::Class<Ray> c(lua, "RayMeta");
    c.Member("__index", &Ray_index)
        .Member("sign", &Ray_sign)
        .Member("value", &Ray::value)
        .Member("__tostring", &tostring<Ray>);
  }
  lua.Wrap("Ray", &l_Ray);
  {
    Lua::Class<Line> c(lua, "Line");
    c.Member("__tostring", &tostring<Line>);
  }
  lua.Wrap("Line", &l_Line);
  {
    Lua::Class<LineSegment> c(lua, "LineSegment");
    c.Member("__tostring", &tostring<LineSegment>)
        .Member("GetPoint", &LineSegment::GetPoint)
        .Member("FindClosestPoint", &LineSegment::FindClosestPoint)
        .Member("MinDistanceSquared", &LineSegment_MinDistanceSquared)
        .Member("FindClosestPoints", &LineSegment_FindClosestPoints);
  }
  lua.Wrap("LineSegment", &l_LineSegment);
  {
    Lua::Class<Plane> c(lua, "Plane");
    // Only the text form is registered: point and normal are not offered as fields, although
    // Box_index hands planes to scripts.
    c.Member("__tostring", &tostring<Plane>);
  }
  lua.Wrap("Plane", &l_Plane);
  {
    Lua::Class<Interval> c(lua, "Interval");
    c.Member("__index", &Interval_index).Member("__tostring", &tostring<Interval>);
  }
  lua.Wrap("Interval", &l_Interval);
  {
    Lua::Class<Sphere> c(lua, "Sphere");
    c.Member("__tostring", &tostring<Sphere>)
        .Member("Intersect", &Sphere_Intersect)
        .Member("RandomSample", &Sphere::RandomSample);
  }
  lua.Wrap("Sphere", &l_Sphere);
  {
    Lua::Class<Triangle> c(lua, "Triangle");
    c.Member("__tostring", &tostring<Triangle>);
  }
  lua.Wrap("Triangle", &l_Triangle);
  top.Check();
}

// Constructing this file-scope object passes on the name and the function, so it is needed even
// though nothing refers to it.
LuaWrapperRegistration geomRegistration("Geom", &wrapGeom);

}  // namespace
