// The patch: the graph the engine plays, and the machinery that lets the
// editing side change it while the audio thread processes it.
//
// Two threads work on a patch. The editing side records every structural
// edit in its own lists and queues it as an _Event; the audio thread drains
// the queue at the start of its next block and applies the same edit to its
// own lists. The two sides never share a node list.
//
// The edit queue is a 1024-slot ring. The editing side never spins on it:
// an edit that does not fit waits, in order, in an editing-side backlog,
// which is handed over as the audio thread frees room: at the next edit,
// whenever the audio thread finds the ring empty, and on FlushEditBacklog.
// A patch that no block processes therefore accepts any number of edits.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "audio/Node.h"
#include "audio/State.h"
#include "midi/MidiEvent.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/LightPipe.h"
#include "util/ObjectCount.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class AudioInputNode;
class AudioOutputNode;

// Follows a patch: implemented by the engine and the sub-patch node.
class PatchListener {
public:
  virtual ~PatchListener();
  virtual void InputAdded(WeakPtr<AudioInputNode> inputNode);
  virtual void OutputAdded(WeakPtr<AudioOutputNode> outputNode);
  virtual void NodeWillBeRemoved(WeakPtr<AudioNode> node);
  virtual void InputNodeRenamed(WeakPtr<AudioInputNode> inputNode) = 0;
  virtual void OutputNodeRenamed(WeakPtr<AudioOutputNode> outputNode) = 0;
  virtual void PatchWillDestruct(const WeakPtr<AudioPatch>& patch) = 0;
};

class AudioPatch : public PtrBase, public WeakBase {
public:
  enum EventType { kConnect = 0, kAddNode = 1, kRemoveNode = 2, kAddInputNode = 3, kAddOutputNode = 4 };

  // One queued edit. Fields a type does not use are empty.
  struct _Event {
    int32_t type = kConnect;
    WeakPtr<AudioInput> input;           // kConnect: the input to connect
    WeakPtr<AudioOutput> output;         // kConnect: its new source; empty disconnects
    RefPtr<AudioNode> node;              // kAddNode, kRemoveNode
    WeakPtr<AudioInputNode> inputNode;   // kAddInputNode
    WeakPtr<AudioOutputNode> outputNode; // kAddOutputNode
  };

  static RefPtr<AudioPatch> New();
  virtual ~AudioPatch();

  // Editing side: queues an edit (into the ring, or the backlog behind it).
  void _QueueEvent(const _Event& event);
  // Audio thread: takes the oldest queued edit; false when none waits.
  bool _TakeEvent(_Event* event);
  // Editing side: hands over as much of the backlog as fits now.
  void FlushEditBacklog();
  // Edits waiting in the editing-side backlog (not yet in the ring).
  size_t GetEditBacklogSize() const { return _backlogCount.load(std::memory_order_acquire); }

  // Either side: asks the next block to reschedule.
  void _RequestSchedule();
  // Audio thread: tests and clears the reschedule request.
  bool _TakeScheduleRequest();
  bool _NeedsSchedule();

  // Editing side: registers a MIDI receiver (once per node).
  void AddMidiNode(const WeakPtr<AudioNode>& node);
  // Audio thread: calls f(const WeakPtr<AudioNode>&) for every receiver.
  template <typename F>
  void _ForEachMidiNode(F&& f) const {
    for (const MidiReceiver* r = _midiReceivers.load(std::memory_order_acquire); r; r = r->next)
      f(r->node);
  }

  void AddListener(PatchListener* listener);
  void RemoveListener(PatchListener* listener);

  unsigned GetBufferSize() const { return _bufferSize.load(std::memory_order_relaxed); }
  void _SetBufferSizeField(unsigned n) { _bufferSize.store(n, std::memory_order_relaxed); }
  bool GetFadeConnections() const { return _fadeConnections.load(std::memory_order_relaxed); }
  void SetFadeConnections(bool fade) { _fadeConnections.store(fade, std::memory_order_relaxed); }
  int GetId() const { return int(_objectCount.GetId()); }

  ObjectCount<AudioPatch> _objectCount;
  Array<RefPtr<AudioNode> > _nodes;
  Array<RefPtr<AudioNode> > _audioNodes;
  Array<RefPtr<AudioNode> > _removedNodes;
  Array<WeakPtr<AudioNode> > _schedule;
  Array<WeakPtr<AudioInputNode> > _inputNodes;
  Array<WeakPtr<AudioInputNode> > _audioInputNodes;
  Array<WeakPtr<AudioOutputNode> > _outputNodes;
  Array<WeakPtr<AudioOutputNode> > _audioOutputNodes;
  Set<WeakPtr<AudioNode> > _midiNodes;
  Array<PatchListener*> _listeners;
  AudioVoice _nextVoice = 0;
  std::atomic<bool> _fadeConnections{false};
  bool _needsSchedule = false;
  Mutex _mutex;  // guards _needsSchedule
  std::atomic<uint32_t> _bufferSize{128};
  LightPipe<MidiEvent> _midiPipe{1024};
  LightPipe<_Event> _eventPipe{1024};
  std::atomic<uint32_t> _processCount{0};
  std::atomic<double> _processTime{0.0};
  std::atomic<bool> _profiling{false};

private:
  AudioPatch();

  // MIDI receivers as the audio thread walks them: an insert-only list the
  // editing side prepends to, freed with the patch.
  struct MidiReceiver {
    WeakPtr<AudioNode> node;
    MidiReceiver* next;
  };
  std::atomic<MidiReceiver*> _midiReceivers{nullptr};

  // Moves backlog entries into the ring while it has room; the caller holds
  // _backlogMutex.
  void _FlushBacklogLocked();

  Mutex _backlogMutex;  // the audio thread only ever try-locks it
  Array<_Event> _backlog;
  size_t _backlogHead = 0;
  std::atomic<size_t> _backlogCount{0};
};
