// The script classes of the curve-driven nodes: "AudioSplineNode" (made by
// NewAudioSplineNode) and "AudioNotesNode" (made by NewAudioNotesNode), both
// "AudioNode"s held by weak pointers (the patch owns the node). Curves are
// copied when handed over: later changes to a script's spline reach a node
// only through another call.
//
// Script mistakes are Lua errors: a dead node, a curve that is not an
// AudioSplineMeta value, a voice number that is not a number or lies outside
// 0 to 65535.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "audio/NotesNode.h"
#include "audio/Patch.h"
#include "audio/SplineNode.h"
#include "audio/wrap/ScriptVoice.h"
#include "util/Lua.h"

namespace {

template <typename T>
T& LiveNode(const Lua& lua, const char* type, const char* method) {
  WeakPtr<T>& node = *lua.CheckPtr<WeakPtr<T> >(1);
  if (!node) lua.ErrorHere(Format("%:%: the node is gone", type, method));
  return *node.Get();
}

WeakPtr<AudioSplineNode> NewAudioSplineNode(RefPtr<AudioPatch> patch) { return AudioSplineNode::New(patch); }
WeakPtr<AudioNotesNode> NewAudioNotesNode(RefPtr<AudioPatch> patch) { return AudioNotesNode::New(patch); }

// node:SetSpline(spline)
int AudioSplineNode_SetSpline(Lua lua) {
  AudioSplineNode& node = LiveNode<AudioSplineNode>(lua, "AudioSplineNode", "SetSpline");
  node.SetSpline(*lua.CheckPtr<AudioSpline>(2));
  return 0;
}

// node:SetMonitor(on): any value, taken by its truth.
int AudioNotesNode_SetMonitor(Lua lua) {
  AudioNotesNode& node = LiveNode<AudioNotesNode>(lua, "AudioNotesNode", "SetMonitor");
  node.SetMonitor(lua_toboolean(lua.GetState(), 2) != 0);
  return 0;
}

// node:SetSplines(voice, pitch, velocity): the voice is truncated to an
// integer; as everywhere scripts name voices, it lies in 0 to 65535 and
// counts against the scripts' budget of voice keys.
int AudioNotesNode_SetSplines(Lua lua) {
  AudioNotesNode& node = LiveNode<AudioNotesNode>(lua, "AudioNotesNode", "SetSplines");
  lua_State* L = lua.GetState();
  const double number = std::trunc(luaL_checknumber(L, 2));
  const AudioSpline& pitch = *lua.CheckPtr<AudioSpline>(3);
  const AudioSpline& velocity = *lua.CheckPtr<AudioSpline>(4);
  if (!(number >= -1.0 && number <= 65536.0)) luaL_argerror(L, 2, "voice number outside 0 to 65535");
  AudioVoice voice = 0;
  std::string refused;
  try {
    voice = ScriptVoice(int64_t(number), "AudioNotesNode:SetSplines");
  } catch (const std::invalid_argument& e) {
    refused = e.what();
  }
  if (!refused.empty()) lua.ErrorHere(refused);
  node.SetSplines(int(voice), pitch, velocity);
  return 0;
}

void wrapwrapAudioSplineNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioSplineNode> >(lua, "AudioSplineNode", "AudioNode")
      .Member("SetSpline", &AudioSplineNode_SetSpline);
  lua.Wrap("NewAudioSplineNode", &NewAudioSplineNode);
}

void wrapAudioNotesNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioNotesNode> >(lua, "AudioNotesNode", "AudioNode")
      .Member("SetMonitor", &AudioNotesNode_SetMonitor)
      .Member("SetSplines", &AudioNotesNode_SetSplines);
  lua.Wrap("NewAudioNotesNode", &NewAudioNotesNode);
}

LuaWrapperRegistration splineNodeRegistration("wrapAudioSplineNode", wrapwrapAudioSplineNode);
LuaWrapperRegistration notesNodeRegistration("AudioNotesNode", wrapAudioNotesNode);

}  // namespace
