// The camera's script class "Camera" (each value holds its own camera) and
// the global function Camera, which replaces the class table as the global:
// Camera(c) copies a camera, Camera() or Camera(anything else) makes a
// default one. The class table stays in the registry under "Camera" and on
// every camera. A camera persists as nil.
//
// "Orbit" takes a quaternion or an angle in radians; any other second
// argument leaves the camera as it is. A quaternion that is not a unit one
// (norm off 1 by 1e-4 or more, also the one an angle makes from an up
// vector that is not a unit vector) is a Lua error naming the norm, where a
// native caller stops at the camera's assertion.
#include <cmath>

#include "geom/Ray.h"
#include "gfx/Camera.h"
#include "math/quat.h"
#include "util/Lua.h"

namespace {

int l_Camera(Lua lua) {
  if (lua.GetTop() >= 1 && lua.Is<Camera>(1)) {
    lua.Push(Camera(*lua.CheckPtr<Camera>(1)));
  } else {
    lua.Push(Camera());
  }
  return 1;
}

void OrbitChecked(Lua& lua, Camera* camera, const quat& q) {
  const float norm = q.norm();
  if (!(std::fabs(double(norm) - 1.0) < 1e-4))
    lua.ErrorHere(Format("Orbit needs a unit quaternion (norm %)", norm));
  camera->Orbit(q);
}

int Camera_orbit(Lua lua) {
  lua_State* L = lua.GetState();
  Camera* camera = lua.CheckPtr<Camera>(1);
  if (lua.GetTop() >= 2 && lua.Is<quat>(2)) {
    OrbitChecked(lua, camera, *lua.CheckPtr<quat>(2));
  } else if (lua.GetTop() >= 2 && lua_type(L, 2) == LUA_TNUMBER) {
    OrbitChecked(lua, camera, camera->OrbitQuaternion(float(lua_tonumber(L, 2))));
  }
  return 0;
}

void wrapwrapGfx(Lua& lua) {
  Lua::CheckTop guard(lua);
  Lua::Class<Camera>(lua, "Camera", nullptr)
      .Member("SetAspect", &Camera::SetAspect)
      .Member("GetRay", &Camera::GetRay)
      .Member("SetPosition", &Camera::SetPosition)
      .Member("GetPosition", &Camera::GetPosition)
      .Member("GetLookAt", &Camera::GetLookAt)
      .Member("SetLookAt", &Camera::SetLookAt)
      .Member("GetDirection", &Camera::GetDirection)
      .Member("GetUp", &Camera::GetUp)
      .Member("SetUp", &Camera::SetUp)
      .Member("Pan", &Camera::Pan)
      .Member("Zoom", &Camera::Zoom)
      .Member("GetProjectionMatrix", &Camera::GetProjectionMatrix)
      .Member("GetLookAtMatrix", &Camera::GetLookAtMatrix)
      .Member("GetMatrix", &Camera::GetMatrix)
      .Member("Project", &Camera::Project)
      .Member("UnProject", &Camera::UnProject)
      .Member("Orbit", &Camera_orbit);
  lua.Wrap("Camera", &l_Camera);
  guard.Check();
}

LuaWrapperRegistration gfxRegistration("wrapGfx", wrapwrapGfx);

}  // namespace
