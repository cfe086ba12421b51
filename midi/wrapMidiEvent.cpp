// The script class "MidiEvent": each Lua value holds its own event, so
// methods act on that copy. NewMidiEvent() makes an all-zero event.
#include <sstream>

#include "midi/MidiEvent.h"
#include "util/Lua.h"

namespace {

std::string MidiEvent_tostring(const MidiEvent& event) {
  std::ostringstream s;
  s << event;
  return s.str();
}

MidiEvent MidiEvent_Copy(const MidiEvent& event) { return event; }
MidiEvent NewMidiEvent() { return MidiEvent(); }

void wrapMidiEvent(Lua& lua) {
  Lua::Class<MidiEvent>(lua, "MidiEvent")
      .Member("__tostring", &MidiEvent_tostring)
      .Method("GetType", &MidiEvent::GetTypeString)
      .Method("GetTypeString", &MidiEvent::GetTypeString)
      .Method("GetNumber", &MidiEvent::GetNumber)
      .Method("GetValue", &MidiEvent::GetValue)
      .Method("SetType", &MidiEvent::SetTypeByString)
      // The number arrives truncated toward zero and cut to its low 8 bits.
      .Method("SetNoteNumber", &MidiEvent::SetNoteNumber)
      .Method("SetTimestamp", &MidiEvent::SetTimestamp)
      .Method("GetTimestamp", &MidiEvent::GetTimestamp)
      .Method("SetVelocity", &MidiEvent::SetVelocity)
      .Method("GetVelocity", &MidiEvent::GetVelocity)
      .Method("SetChannel", &MidiEvent::SetChannel)
      .Method("GetChannel", &MidiEvent::GetChannel)
      .Method("TimeOffset", &MidiEvent::TimeOffset)
      .Method("GetPitch", &MidiEvent::GetPitch)
      .Member("Copy", &MidiEvent_Copy);
  lua.Wrap("NewMidiEvent", &NewMidiEvent);
}

LuaWrapperRegistration midiEventRegistration("wrapMidiEvent", wrapMidiEvent);

}  // namespace
