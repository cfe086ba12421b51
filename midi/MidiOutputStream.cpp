/*
 * Plays stored events as the time given to ProcessMidi moves. Write puts each event in two sets of
 * opposite order, so either direction is a plain walk from lower to upper bound. ProcessMidi hands
 * the events between _lastTime and the new time to _OutputEvent, which passes them to the manager
 * or the debug array. One mutex guards the sets and the time, and stays held while events go out.
 */
#include "midi/MidiOutputStream.h"

#include <cmath>

#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// The debug array and its lock, built on first use and never destroyed.
struct DebugEvents {
  Mutex mutex;
  Array<MidiEvent> events;
};

DebugEvents& TheDebugEvents() {
  static DebugEvents* debug = new DebugEvents;
  return *debug;
}

// Both sets compare timestamps alone, so a probe with just its time set can be searched for in
// either.
MidiEvent At(double time) {
  MidiEvent probe;
  probe.timestamp = time;
  return probe;
}

}  // namespace

RefPtr<MidiOutputStream> MidiOutputStream::New(const WeakPtr<MidiManager>& manager, bool debug) {
  VB_TRACE();
  return RefPtr<MidiOutputStream>(new MidiOutputStream(manager, debug));
}

MidiOutputStream::MidiOutputStream(const WeakPtr<MidiManager>& manager, bool debug)
    : _manager(manager), _debug(debug) {
  VB_TRACE();
  _Init();
  if (!_debug) _manager->AddOutputStream(WeakPtr<MidiOutputStream>(this));
}

MidiOutputStream::~MidiOutputStream() {
  VB_TRACE();
  if (!_debug)
    if (MidiManager* manager = _manager.Get())
      manager->RemoveOutputStream(WeakPtr<MidiOutputStream>(this));
}

void MidiOutputStream::_Init() {}

void MidiOutputStream::Write(const MidiEvent& event) {
  VB_TRACE();
  // NaN compares false both ways, so the sets would take it as equal to every stored event.
  if (std::isnan(event.timestamp)) return;
  MutexLock lock(_mutex);
  _events.insert(event);
  _reverseEvents.insert(event);
  VB_ASSERT(_events.size() == _reverseEvents.size());
}

void MidiOutputStream::Clear() {
  VB_TRACE();
  MutexLock lock(_mutex);
  _events.clear();
  _reverseEvents.clear();
}

void MidiOutputStream::StartPlayback(double) {}

void MidiOutputStream::StopPlayback() {}

void MidiOutputStream::ProcessMidi(double time) {
  VB_TRACE();
  if (std::isnan(time)) return;
  MutexLock lock(_mutex);
  const double from = _lastTime;
  // Both ends of the range are included, so without this test a repeated time would emit an event
  // stamped exactly then again.
  if (time == from) return;
  if (time < from) {
    // In this descending set, lower_bound gives the first event at or before `from`, and
    // upper_bound the first one earlier than `time`. Going from 3.0 back to 1.1 with events at 1.0
    // and 2.0 emits just the one at 2.0.
    auto end = _reverseEvents.upper_bound(At(time));
    for (auto it = _reverseEvents.lower_bound(At(from)); it != end; ++it) _OutputEvent(*it, true);
  } else {
    auto end = _events.upper_bound(At(time));
    for (auto it = _events.lower_bound(At(from)); it != end; ++it) _OutputEvent(*it, false);
  }
  _lastTime = time;
}

void MidiOutputStream::_OutputEvent(MidiEvent event, bool reverse) {
  if (reverse) {
    // Moving backward, the playhead enters a note at its end and leaves it at its start. `event`
    // is a copy, so the stored one keeps its type.
    if (event.type == MidiEvent::NoteOn)
      event.type = MidiEvent::NoteOff;
    else if (event.type == MidiEvent::NoteOff)
      event.type = MidiEvent::NoteOn;
  }
  if (_debug) {
    DebugEvents& debug = TheDebugEvents();
    MutexLock lock(debug.mutex);
    debug.events.push_back(event);
  } else if (MidiManager* manager = _manager.Get()) {
    manager->SendMidiEvent(event);
  }
}

void MidiOutputStream::ClearDebugEvents() {
  DebugEvents& debug = TheDebugEvents();
  MutexLock lock(debug.mutex);
  debug.events.clear();
}

Array<MidiEvent> MidiOutputStream::GetDebugEvents() {
  DebugEvents& debug = TheDebugEvents();
  MutexLock lock(debug.mutex);
  return debug.events;
}

void testMidiOutputStream() {
  VB_TRACE();
  RefPtr<MidiOutputStream> stream = MidiOutputStream::New(WeakPtr<MidiManager>(), true);
  MidiEvent e0;
  e0.type = MidiEvent::NoteOn;
  e0.timestamp = 1.0;
  MidiEvent e1 = e0;
  e1.type = MidiEvent::NoteOff;
  e1.timestamp = 2.0;
  VB_ASSERT(e0 != e1);
  stream->Write(e0);
  stream->Write(e1);
  stream->StartPlayback(0.0);
  VB_ASSERT_EQ(MidiOutputStream::GetDebugEvents().size(), size_t(0));
  const double times[] = {0.3, 1.1, 2.1, 3.0, 1.1, 3.0, 0.0};
  // Moving to 1.1 emits e0 and to 2.1 emits e1; back to 1.1 gives e1 reversed, 3.0 gives e1 again,
  // and 0.0 gives both reversed, 6 in all.
  const size_t sizes[] = {0, 1, 2, 2, 3, 4, 6};
  for (int i = 0; i < 7; i++) {
    stream->ProcessMidi(times[i]);
    VB_ASSERT_EQ(MidiOutputStream::GetDebugEvents().size(), sizes[i]);
  }
  MidiEvent e1On = e1;
  e1On.type = MidiEvent::NoteOn;
  MidiEvent e0Off = e0;
  e0Off.type = MidiEvent::NoteOff;
  Array<MidiEvent> played = MidiOutputStream::GetDebugEvents();
  VB_ASSERT(played[0] == e0);
  VB_ASSERT(played[1] == e1);
  VB_ASSERT(played[2] == e1On);
  VB_ASSERT(played[3] == e1);
  VB_ASSERT(played[4] == e1On);
  VB_ASSERT(played[5] == e0Off);
  stream->Clear();
  // The debug array outlives the stream, and a second run of this test expects to find it empty.
  MidiOutputStream::ClearDebugEvents();
}

namespace {
TestRegistration outputStreamRegistration("testMidiOutputStream", testMidiOutputStream);
}  // namespace
