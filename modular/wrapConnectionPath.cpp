// The script class "ConnectionPath" (base "Path", so every Path and
// Drawable method works on a cable) and the global NewConnectionPath.
// Drawables, the audio output and the colours must be live values of their
// classes; anything else is a Lua error before the cable changes.
#include "modular/ConnectionPath.h"
#include "sg/wrap/wrapDrawable.h"
#include "util/Lua.h"

namespace {

std::shared_ptr<ConnectionPath> CheckCable(Lua& lua) {
  return lua.CheckLive<std::shared_ptr<ConnectionPath>>(1);
}

template <void (ConnectionPath::*set)(const std::shared_ptr<SgDrawable>&)>
int SetDrawable(Lua lua) {
  std::shared_ptr<ConnectionPath> cable = CheckCable(lua);
  std::shared_ptr<SgDrawable> drawable = CheckDrawable(lua, 2);
  ((*cable).*set)(drawable);
  return 0;
}

std::shared_ptr<ConnectionPath> NewConnectionPath() { return ConnectionPath::New(); }

void wrapConnectionPath(Lua& lua) {
  Lua::Class<std::shared_ptr<ConnectionPath>>(lua, "ConnectionPath", "Path")
      .Member("SetInputDrawable", &SetDrawable<&ConnectionPath::SetInputDrawable>)
      .Member("SetOutputDrawable", &SetDrawable<&ConnectionPath::SetOutputDrawable>)
      .Member("SetInputNodeDrawable", &SetDrawable<&ConnectionPath::SetInputNodeDrawable>)
      .Member("SetOutputNodeDrawable", &SetDrawable<&ConnectionPath::SetOutputNodeDrawable>)
      .Method("SetAudioOutput", &ConnectionPath::SetAudioOutput)
      .Method("ClearAudioOutput", &ConnectionPath::ClearAudioOutput)
      .Method("SetMinColor", &ConnectionPath::SetMinColor)
      .Method("SetMaxColor", &ConnectionPath::SetMaxColor)
      .Method("SetActive", &ConnectionPath::SetActive)
      .Method("Update", &ConnectionPath::Update);
  lua.Wrap("NewConnectionPath", &NewConnectionPath);
}

LuaWrapperRegistration connectionPathRegistration("ConnectionPath", wrapConnectionPath);

}  // namespace
