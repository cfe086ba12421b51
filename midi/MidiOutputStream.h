// A set of timestamped MIDI events played out as a playhead moves: each
// ProcessMidi with a new time emits the stored events between the previous
// time and the new one (both ends included), in time order going forward and
// in reverse order, with note-ons and note-offs exchanged, going backward.
// Emitted events go to the stream's manager, or in debug mode to one
// process-wide debug array.
#pragma once

#include <functional>
#include <set>

#include "midi/MidiEvent.h"
#include "midi/MidiManager.h"
#include "util/Array.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class MidiOutputStream : public PtrBase, public WeakBase {
public:
  static RefPtr<MidiOutputStream> New(const WeakPtr<MidiManager>& manager, bool debug);
  // A stream that is not in debug mode registers with its manager, which
  // must then be alive (an empty or dead one is fatal).
  MidiOutputStream(const WeakPtr<MidiManager>& manager, bool debug);
  // Removes itself from its manager, when not in debug mode and the manager
  // still lives.
  ~MidiOutputStream() override;

  // Stores a copy. The events are keyed by timestamp alone: an event whose
  // timestamp equals a stored one's is not stored, and one stamped NaN
  // (which no time order can hold) is dropped.
  void Write(const MidiEvent& event);
  // Drops every stored event; the time reached stays.
  void Clear();
  void StartPlayback(double time);
  void StopPlayback();
  // Plays from the time last reached to `time` and makes `time` the time
  // reached. The same time again plays nothing; a NaN time is ignored.
  // Emission happens with the stream locked.
  void ProcessMidi(double time);

  // The debug array every debug-mode stream appends to, guarded by a lock of
  // its own: GetDebugEvents returns a copy taken under it.
  static void ClearDebugEvents();
  static Array<MidiEvent> GetDebugEvents();

private:
  void _OutputEvent(MidiEvent event, bool reverse);
  void _Init();

  WeakPtr<MidiManager> _manager;
  Mutex _mutex;
  std::set<MidiEvent, std::less<MidiEvent> > _events;
  std::set<MidiEvent, std::greater<MidiEvent> > _reverseEvents;
  double _lastTime = 0.0;
  const bool _debug;
};

void testMidiOutputStream();
