// The script class "AudioSplineMeta" (each value holds its own spline) and
// the global AudioSpline() that makes an empty one. Unlike other classes, a
// spline keeps its content in the saved state: its "__persist" captures the
// knots and the mode and rebuilds the spline from them.
#include <cmath>

#include "midi/AudioSpline.h"
#include "util/Lua.h"
#include "util/ScriptFloat.h"

namespace {

// A knot index: a number truncated toward zero, within [0, count); anything
// else is a Lua argument error, so a script's bad index never stops the host.
int AudioSpline_GetKnot(Lua lua) {
  const AudioSpline& spline = *lua.CheckPtr<AudioSpline>(1);
  double i = std::trunc(luaL_checknumber(lua.GetState(), 2));
  int count = spline.GetKnotCount();
  if (!(i >= 0 && i < count))
    luaL_argerror(lua.GetState(), 2, Format("knot index out of range 0 to %", count - 1).c_str());
  lua.Push(spline.GetKnot(int(i)));
  return 1;
}

// A knot's x and y are kept in single precision: each must be a finite
// number within it (ScriptFloatValue), else a Lua error. A knot at an
// infinity would make the curve play one.
void AudioSpline_Insert(AudioSpline& spline, double x, double y) {
  spline.Insert(ScriptFloatValue(x, "AudioSpline:Insert"), ScriptFloatValue(y, "AudioSpline:Insert"));
}

AudioSpline NewAudioSpline() { return AudioSpline(); }

const char kPersist[] = R"(
function AudioSplineMeta.__persist(s)
  local n = s:GetKnotCount()
  local knotTable = {}
  for i = 0, n - 1 do
    knotTable[i + 1] = s:GetKnot(i)
  end
  local mode = s:GetMode()
  return function()
    local s = AudioSpline()
    for i = 0, n - 1 do
      s:Insert(knotTable[i + 1].x, knotTable[i + 1].y)
    end
    s:SetMode(mode)
    s:Print()
    return s
  end
end
)";

void wrapAudioSpline(Lua& lua) {
  {
    Lua::Class<AudioSpline>(lua, "AudioSplineMeta")
        .Member("Insert", &AudioSpline_Insert)
        .Method("Print", &AudioSpline::Print)
        .Method("Erase", &AudioSpline::Erase)
        .Method("Eval", &AudioSpline::Eval)
        .Method("SetMode", &AudioSpline::SetModeByName)
        .Method("GetMode", &AudioSpline::GetModeName)
        .Method("GetKnotCount", &AudioSpline::GetKnotCount)
        .Member("GetKnot", &AudioSpline_GetKnot);
  }
  lua.Wrap("AudioSpline", &NewAudioSpline);
  lua.EvalString(kPersist);
}

LuaWrapperRegistration audioSplineRegistration("AudioSpline", wrapAudioSpline);

}  // namespace
