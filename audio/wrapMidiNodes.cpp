// The script classes of the MIDI-driven nodes. Each is held by a weak
// pointer (the patch owns the node) and derives the class "AudioNode".
#include "audio/MidiNodes.h"
#include "audio/Patch.h"
#include "util/Lua.h"

namespace {

WeakPtr<AudioMidiNoteNode> NewAudioMidiNoteNode(RefPtr<AudioPatch> patch) {
  return AudioMidiNoteNode::New(patch);
}
WeakPtr<AudioMidiCCNode> NewAudioMidiCCNode(RefPtr<AudioPatch> patch) {
  return AudioMidiCCNode::New(patch);
}
WeakPtr<AudioTriggerNode> NewAudioTriggerNode(RefPtr<AudioPatch> patch) {
  return AudioTriggerNode::New(patch);
}

// A mode's name; any other string is ignored. A mode change reschedules the
// node's patch, so a node that outlived its patch refuses it.
int AudioMidiNoteNode_SetMode(Lua lua) {
  WeakPtr<AudioMidiNoteNode> node = *lua.CheckPtr<WeakPtr<AudioMidiNoteNode> >(1);
  std::string name = luaL_checkstring(lua.GetState(), 2);
  if (!node) lua.ErrorHere("AudioMidiNoteNode object is gone");
  if (!node->GetPatch()) lua.ErrorHere("SetMode: the node's patch is gone");
  node->SetModeString(name);
  return 0;
}

void wrapAudioMidiNoteNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioMidiNoteNode> >(lua, "AudioMidiNoteNode", "AudioNode")
      .Member("SetMode", &AudioMidiNoteNode_SetMode)
      .Method("SetChannel", &AudioMidiNoteNode::SetChannel)
      .Method("SetVelocitySensitivity", &AudioMidiNoteNode::SetVelocitySensitivity);
  lua.Wrap("NewAudioMidiNoteNode", &NewAudioMidiNoteNode);
}

void wrapAudioMidCCNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioMidiCCNode> >(lua, "AudioMidiCCNode", "AudioNode")
      .Method("SetChannel", &AudioMidiCCNode::SetChannel)
      .Method("SetControlNumber", &AudioMidiCCNode::SetControlNumber);
  lua.Wrap("NewAudioMidiCCNode", &NewAudioMidiCCNode);
}

void wrapAudioTriggerNode(Lua& lua) {
  Lua::Class<WeakPtr<AudioTriggerNode> >(lua, "AudioTriggerNode", "AudioNode")
      .Method("SetNote", &AudioTriggerNode::SetNote)
      .Method("SetChannel", &AudioTriggerNode::SetChannel)
      .Method("SetValue", &AudioTriggerNode::SetValue);
  lua.Wrap("NewAudioTriggerNode", &NewAudioTriggerNode);
}

LuaWrapperRegistration midiNoteRegistration("AudioMidiNoteNode", wrapAudioMidiNoteNode);
LuaWrapperRegistration midiCCRegistration("AudioMidCCNode", wrapAudioMidCCNode);
LuaWrapperRegistration triggerRegistration("AudioTriggerNode", wrapAudioTriggerNode);

}  // namespace
