// The script class "AudioAUNode" (base "AudioNode", held by a weak pointer:
// the patch owns the node) and the globals NewAudioAUNode and GetAUNames.
// The unit's state reaches a document only through GetState and
// RestoreState; the node itself persists as nil.
#include "audio/Patch.h"
#include "shell/AUNode.h"
#include "shell/TestUnits.h"
#include "util/Lua.h"

namespace {

WeakPtr<AudioAUNode> NewAudioAUNode(RefPtr<AudioPatch> patch, std::string name) {
  RefPtr<AudioAUNode> node = AudioAUNode::New(patch, name);
  patch->AddNode(RefPtr<AudioNode>(node.get()));
  return WeakPtr<AudioAUNode>(node.get());
}

Array<std::string> GetAUNames() { return AudioAUNode::GetAUNames(); }

int AudioAUNode_GetState(Lua lua) {
  WeakPtr<AudioAUNode> node = lua.CheckLive<WeakPtr<AudioAUNode> >(1);
  lua.PushBuffer(node->GetState());
  return 1;
}

int AudioAUNode_RestoreState(Lua lua) {
  WeakPtr<AudioAUNode> node = lua.CheckLive<WeakPtr<AudioAUNode> >(1);
  Array<char> bytes = lua.CheckBuffer(2);
  node->RestoreState(bytes);
  return 0;
}

int GetTestUnitLogOf(Lua lua) {
  WeakPtr<AudioAUNode> node = lua.CheckLive<WeakPtr<AudioAUNode> >(1);
  lua.Push(GetTestUnitLog(node->_GetAudioUnit()));
  return 1;
}

void wrapAudioAUNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioAUNode> >(lua, "AudioAUNode", "AudioNode")
      .Method("ShowView", &AudioAUNode::ShowView)
      .Member("GetState", &AudioAUNode_GetState)
      .Member("RestoreState", &AudioAUNode_RestoreState)
      .Method("IsValid", &AudioAUNode::IsValid);
  lua.Wrap("NewAudioAUNode", &NewAudioAUNode);
  lua.Wrap("GetAUNames", &GetAUNames);
}

LuaWrapperRegistration auNodeRegistration("AudioAUNode", wrapAudioAUNode);

}  // namespace

void WrapTestUnitLog(Lua& lua) { lua.Wrap("GetTestUnitLog", &GetTestUnitLogOf); }
