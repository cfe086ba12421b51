// Receiving and registering MIDI: the listener interface, the manager that
// registers listeners and output streams and takes what the streams emit,
// and the stream that queues what it receives for one reader.
#pragma once

#include "midi/MidiEvent.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/LightPipe.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class MidiOutputStream;

// Takes MIDI events one at a time, on the thread that delivers them.
// Managers hold listeners weakly; a listener that may receive events from
// another thread removes itself from its manager before it dies.
class MidiListener : public WeakBase {
public:
  MidiListener() = default;
  ~MidiListener() override;
  virtual void HandleMidiEvent(const MidiEvent& event) = 0;
};

// A registry of listeners and output streams under one recursive mutex, and
// the destination of the events output streams emit. Both sets hold weak
// pointers ordered by their objects' remnants: each object is held once, and
// an entry keeps its place (reading as dead) after its object dies.
class MidiManager : public WeakBase {
public:
  MidiManager() = default;
  ~MidiManager() override;
  MidiManager(const MidiManager&) = delete;
  MidiManager& operator=(const MidiManager&) = delete;

  void AddListener(WeakPtr<MidiListener> listener);
  void RemoveListener(WeakPtr<MidiListener> listener);
  void AddOutputStream(WeakPtr<MidiOutputStream> stream);
  void RemoveOutputStream(WeakPtr<MidiOutputStream> stream);

  // Takes one event an output stream emits (called with that stream locked).
  virtual void SendMidiEvent(const MidiEvent& event) = 0;

  // Snapshots of the sets, in set order (dead entries included).
  Array<WeakPtr<MidiListener> > GetListeners();
  Array<WeakPtr<MidiOutputStream> > GetOutputStreams();

protected:
  // Hands `event` to every live listener, in set order, on the calling
  // thread, under the manager's mutex; dead entries are skipped. A listener
  // must not lock an output stream of this manager while it handles an
  // event (a playing stream holds its own lock while it waits for ours).
  void _DeliverToListeners(const MidiEvent& event);

  Mutex _mutex;

private:
  Set<WeakPtr<MidiListener> > _listeners;
  Set<WeakPtr<MidiOutputStream> > _outputStreams;
};

// A manager that sends every event straight back to its own listeners, on
// the sending thread: a stream's output becomes observable in-process.
class LoopbackMidiManager : public MidiManager {
public:
  void SendMidiEvent(const MidiEvent& event) override;
};

// A listener that registers itself with a manager and queues what it
// receives in a ring of 1024 slots (1023 events; an event arriving at a full
// queue is dropped). One thread at a time delivers (managers deliver under
// their mutex) and one thread reads.
class MidiStream : public MidiListener, public PtrBase {
public:
  // The manager must be alive: an empty or dead one is fatal.
  explicit MidiStream(const WeakPtr<MidiManager>& manager);
  // Removes itself from its manager when the manager still lives.
  ~MidiStream() override;

  void HandleMidiEvent(const MidiEvent& event) override;
  // Reader side: the oldest queued event; false when none waits.
  bool ReadMidiEvent(MidiEvent* event);

private:
  WeakPtr<MidiManager> _manager;
  LightPipe<MidiEvent> _queue{1024};
};

void testMidiManager();
void testMidiQueue();
