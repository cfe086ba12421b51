// The script class "MidiOutputStream". Scripts cannot make one: the global
// NewMidiOutputStream needs a manager, and no script class holds one, so
// every call of it is a Lua argument error.
#include "midi/MidiOutputStream.h"
#include "util/Lua.h"

namespace {

RefPtr<MidiOutputStream> NewMidiOutputStream(WeakPtr<MidiManager> manager, bool debug) {
  return MidiOutputStream::New(manager, debug);
}

void wrapMidiOutputStream(Lua& lua) {
  Lua::Class<RefPtr<MidiOutputStream> >(lua, "MidiOutputStream")
      .Method("Write", &MidiOutputStream::Write)
      .Method("Clear", &MidiOutputStream::Clear)
      .Method("StartPlayback", &MidiOutputStream::StartPlayback)
      .Method("StopPlayback", &MidiOutputStream::StopPlayback)
      .Method("_ProcessMidi", &MidiOutputStream::ProcessMidi);
  lua.Wrap("NewMidiOutputStream", &NewMidiOutputStream);
}

LuaWrapperRegistration outputStreamRegistration("wrapMidiOutputStream", wrapMidiOutputStream);

}  // namespace
