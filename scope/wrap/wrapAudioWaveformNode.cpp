// The script class "AudioWaveformNode" (an "AudioNode"), the global
// NewAudioWaveformNode(patch), and AsAudioWaveformNode(node), which gives a
// node made by name ("Waveform") as the scope it is, or nil for any other
// node. A dead node, a size that is not a finite number or a patch that is
// not one are Lua errors.
#include <cmath>

#include "audio/Patch.h"
#include "scope/WaveformNode.h"
#include "sg/Drawable.h"
#include "util/Lua.h"

namespace {

// The finite number at the index, as a float.
float CheckSize(Lua& lua, int index, const char* method) {
  const double size = luaL_checknumber(lua.GetState(), index);
  if (!std::isfinite(float(size)))
    lua.ErrorHere(Format("AudioWaveformNode:%: a finite size expected, got %", method, size));
  return float(size);
}

int AudioWaveformNode_SetWidth(Lua lua) {
  WeakPtr<AudioWaveformNode> node = lua.CheckLive<WeakPtr<AudioWaveformNode>>(1);
  node->SetWidth(CheckSize(lua, 2, "SetWidth"));
  return 0;
}

int AudioWaveformNode_SetHeight(Lua lua) {
  WeakPtr<AudioWaveformNode> node = lua.CheckLive<WeakPtr<AudioWaveformNode>>(1);
  node->SetHeight(CheckSize(lua, 2, "SetHeight"));
  return 0;
}

WeakPtr<AudioWaveformNode> NewAudioWaveformNode(RefPtr<AudioPatch> patch) {
  return AudioWaveformNode::New(patch);
}

// The scope behind a node handle of the base class, or nil.
int AsAudioWaveformNode(Lua lua) {
  WeakPtr<AudioNode> node = lua.CheckLive<WeakPtr<AudioNode>>(1);
  if (auto* scope = dynamic_cast<AudioWaveformNode*>(node.Get())) {
    lua.Push(WeakPtr<AudioWaveformNode>(scope));
  } else {
    lua_pushnil(lua.GetState());
  }
  return 1;
}

void wrapAudioWaveformNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioWaveformNode>>(lua, "AudioWaveformNode", "AudioNode")
      .Method("GetDrawable", &AudioWaveformNode::GetDrawable)
      .Method("UpdateDrawable", &AudioWaveformNode::UpdateDrawable)
      .Member("SetWidth", &AudioWaveformNode_SetWidth)
      .Member("SetHeight", &AudioWaveformNode_SetHeight);
  lua.Wrap("NewAudioWaveformNode", &NewAudioWaveformNode);
  lua.Wrap("AsAudioWaveformNode", &AsAudioWaveformNode);
}

LuaWrapperRegistration waveformNodeRegistration("AudioWaveformNode", wrapAudioWaveformNode);

}  // namespace
