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

void wrapAudioMidiNoteNode(Lua& lua) {
  // SetMode takes a mode's name; any other string is ignored.
  Lua::Class<WeakPtr<AudioMidiNoteNode> >(lua, "AudioMidiNoteNode", "AudioNode")
      .Method("SetMode", &AudioMidiNoteNode::SetModeString)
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
