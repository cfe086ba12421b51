// The quaternion's Lua class "Quaternion" and the globals "Quaternion" and
// "Clamp". GetMatrix hands back a "Mat4", whose class the "Mat" wrapper makes.
#include <sstream>
#include <string>

#include "math/Math.h"
#include "math/Quaternion.h"
#include "util/Lua.h"

static std::string quat_tostring(const quat& q) {
  std::ostringstream s;
  s << q;
  return s.str();
}

// The value exactly as given, not normalised.
static quat l_Quaternion(float w, const Vec3& v) { return quat(w, v); }

static double l_Clamp(double x, double lo, double hi) { return Clamp(x, lo, hi); }

static void wrapMath(Lua& lua) {
  Lua::CheckTop guard(lua);
  Lua::Class<quat>(lua, "Quaternion", nullptr)
      .Member("__tostring", quat_tostring)
      .Member("__eq", &quat::operator==)
      .Member("SetAxisRadian", &quat::SetAxisRadian)
      .Member("SetAxisDegree", &quat::SetAxisDegree)
      .Member("GetMatrix", &quat::GetMatrix);
  lua.Wrap("Quaternion", l_Quaternion);
  lua.Wrap("Clamp", l_Clamp);
  guard.Check();
}

static LuaWrapperRegistration registration("Math", wrapMath);
