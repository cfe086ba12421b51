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
#include <string>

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
  // Editing side: whether this listener runs the patch as part of a patch
  // that is being played (a sub-patch node of a played patch).
  virtual bool PlaysPatch() const;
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

  // --- Editing side -------------------------------------------------------
  // Lists a node made for this patch and queues it for the audio thread.
  void AddNode(const RefPtr<AudioNode>& node);
  // Makes and adds a node of a registered type; for an unknown name prints
  // a message and returns an empty reference.
  WeakPtr<AudioNode> NewNode(const std::string& name);
  // Takes a node out of the patch; its cables stay as they are and the
  // patch keeps the node alive until it dies itself.
  void RemoveNode(WeakPtr<AudioNode> node);
  WeakPtr<AudioInputNode> NewInput(const std::string& name, unsigned long channel);
  WeakPtr<AudioOutputNode> NewOutput(const std::string& name, unsigned long channel);
  // Called by the input and output nodes' constructors and SetName.
  void AddInputNode(WeakPtr<AudioInputNode> inputNode);
  void AddOutputNode(WeakPtr<AudioOutputNode> outputNode);
  void RenameInputNode(WeakPtr<AudioInputNode> inputNode);
  void RenameOutputNode(WeakPtr<AudioOutputNode> outputNode);
  WeakPtr<AudioInputNode> GetInput(unsigned long index) const;
  WeakPtr<AudioOutputNode> GetOutput(unsigned long index) const;
  unsigned long GetInputCount() const { return _inputNodes.size(); }
  unsigned long GetOutputCount() const { return _outputNodes.size(); }
  // Gives every buffer that follows the block size (ports, and what nodes
  // size to the block) room for blocks of `frames`, so that the audio
  // thread's blocks up to that length allocate nothing; ports and nodes made
  // later take the room from the patch. The room only grows. Call it while
  // no block of the patch runs: the engine does, under its lock, when it
  // takes a patch up and when its host announces longer blocks.
  void ReserveFrames(unsigned frames);
  // The longest block the patch has room for (0 before any ReserveFrames).
  unsigned GetReservedFrames() const { return _reservedFrames.load(std::memory_order_relaxed); }
  // Has every node build what it keeps for a sample rate for blocks at
  // `rate`; nodes made later build it for that rate too. Called as
  // ReserveFrames is.
  void PrepareRate(uint32_t rate);
  // The rate of the last PrepareRate (0 before any).
  uint32_t GetPreparedRate() const { return _preparedRate.load(std::memory_order_relaxed); }
  // Voice numbers for sub-patch instances: 0, 1, 2, ... never reused.
  AudioVoice GetNextVoice() { return _nextVoice++; }

  // Either side: queues MIDI for the next block; dropped (false) when 1023
  // wait.
  bool HandleMidiEvent(const MidiEvent& event);
  void SetProfiling(bool profiling) { _profiling.store(profiling, std::memory_order_relaxed); }
  double GetProcessTime() const { return _processTime.load(std::memory_order_relaxed); }
  // The Graphviz dot text of the patch, built from the editing side's lists.
  std::string PrintDot() const;

  // One block of 1 frame at 44100 on the calling thread, which becomes the
  // patch's audio thread: only for patches no engine plays.
  void TestProcess();
  void TestProcessPolyphonic();

  // Set by whoever plays the patch block by block (the engine); the
  // editing side's test blocks refuse such a patch, and a sub-patch of one.
  void _SetPlayed(bool played) { _played.fetch_add(played ? 1 : -1, std::memory_order_relaxed); }
  // Editing side: played itself, or run by a sub-patch node of a played
  // patch.
  bool IsPlayed() const;

  // --- Audio thread -------------------------------------------------------
  // One block for a top-level patch on interleaved host buffers.
  void ProcessSamples(const float* input, unsigned long inputChannels, float* output,
                      unsigned long outputChannels, const AudioNode::StreamInfo& info);
  // One block: events, sizes, MIDI, scheduling, every node voice by voice.
  void ProcessPolyphonic(const AudioNode::StreamInfo& info);
  // One block in which every scheduled node runs Process once.
  void Process(const AudioNode::StreamInfo& info);
  void _ProcessPatchEvents();
  void _SetBufferSize(unsigned long frames);
  void _DistributeMidiEvents();
  void _Schedule();

  // Editing side: queues an edit (into the ring, or the backlog behind it).
  void _QueueEvent(const _Event& event);
  // Audio thread: takes the oldest queued edit; false when none waits.
  bool _TakeEvent(_Event* event);
  // Editing side: hands over as much of the backlog as fits now.
  void FlushEditBacklog();
  // Edits waiting in the editing-side backlog (not yet in the ring).
  size_t GetEditBacklogSize() const { return _backlogCount.load(std::memory_order_acquire); }
  // Editing side: whether the audio thread has carried out every edit queued
  // so far, so none of them can still reach an object the caller frees.
  bool _EditsApplied() const {
    return _editsApplied.load(std::memory_order_acquire) == _editsQueued.load(std::memory_order_relaxed);
  }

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
  std::atomic<bool> _needsSchedule{false};
  std::atomic<uint32_t> _bufferSize{128};
  std::atomic<uint32_t> _reservedFrames{0};
  std::atomic<uint32_t> _preparedRate{0};
  LightPipe<MidiEvent> _midiPipe{1024};
  LightPipe<_Event> _eventPipe{1024};
  std::atomic<uint64_t> _editsQueued{0};   // by the editing side
  std::atomic<uint64_t> _editsApplied{0};  // by the audio thread, each once carried out
  std::atomic<uint32_t> _processCount{0};
  std::atomic<double> _processTime{0.0};
  std::atomic<bool> _profiling{false};

  // The block plan: the schedule flattened for one base key, each node's
  // voice table and port lists resolved, so a block runs without a lookup.
  // Taken again when the voice epoch moved, a voice count changed, or a
  // table was resolved again for another shape (see _PlanIsCurrent).
  struct _Step {
    AudioNode* node;
    AudioVoiceNode* voiceNode;  // null: not of the pattern; run per node
    const AudioVoices* table;   // voiceNode's table
    uint32_t resolves;          // table->_resolves when taken
    uint32_t firstUpdate;       // its inputs in _Plan::updates
    uint32_t updateCount;
    uint32_t firstOutput;       // its outputs in _Plan::outputs, when
    uint32_t outputCount;       // publishFromTable
    bool publishFromTable;      // the table holds the outputs to publish
  };
  // One output of a step and its voices' published records.
  struct _PlanOutput {
    AudioOutput* output;
    unsigned size;               // samples in each voice's buffer
    uint32_t firstVoice;         // in _Plan::published
    uint32_t voiceCount;
  };
  struct _PlanPublished {
    const float* buffer;
    void* record;  // the voice's AudioOutput::_Published
  };
  struct _VoiceCheck {
    AudioNode* node;
    unsigned voices;
  };
  struct _Plan {
    uint64_t epoch = 0;
    Array<_Step> steps;
    Array<AudioInput*> updates;
    Array<_PlanOutput> outputs;
    Array<_PlanPublished> published;
    Array<_VoiceCheck> checks;  // the scheduled nodes and their sources
  };

private:
  AudioPatch();

  bool _PlanIsCurrent(const _Plan& plan) const;
  void _MakePlan(_Plan& plan);
  // Runs the plan's steps in order; returns the index of the first step
  // it could not run (something the plan holds changed during the block:
  // that step and the rest take the per-node path), or the step count.
  size_t _RunPlan(const _Plan& plan, const AudioNode::StreamInfo& info, AudioPublishBatch& batch);
  AudioState<_Plan> _plans;
  AudioStateKey* _lastPlanKey = nullptr;
  _Plan* _lastPlan = nullptr;

  // The steps a block takes before its nodes run; false for an empty block.
  bool _PrepareBlock(const AudioNode::StreamInfo& info);

  std::atomic<int> _played{0};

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
