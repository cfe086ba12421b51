// The base class of every signal-processing node, and the block description
// handed to every node's processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "audio/State.h"
#include "midi/MidiEvent.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/LightPipe.h"
#include "util/ObjectCount.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class AudioPatch;
class AudioInput;
class AudioOutput;
class AudioPublishBatch;
class AudioNode;
typedef WeakPtr<AudioNode> AudioNodePtr;

// Marks the calling thread as running a block for a scope. Port reads made
// inside a block (by node code) see the audio thread's own data; reads made
// outside (by the editing side) see what the audio thread published.
class AudioBlockScope {
public:
  AudioBlockScope() { _depth++; }
  ~AudioBlockScope() { _depth--; }
  AudioBlockScope(const AudioBlockScope&) = delete;
  AudioBlockScope& operator=(const AudioBlockScope&) = delete;
  static bool InBlock() { return _depth > 0; }

private:
  static constinit thread_local int _depth __attribute__((tls_model("initial-exec")));
};

// Counts the changes that can move what a voice's port or state lookup
// finds: scheduling (voice counts, constant flags), block-size changes,
// connections made, ports made or dropped. A resolved voice table (below)
// made under an older count is resolved again before it is used.
class AudioVoiceEpoch {
public:
  static uint64_t Current() { return _count.load(std::memory_order_acquire); }
  static void Advance() { _count.fetch_add(1, std::memory_order_acq_rel); }

private:
  static constinit std::atomic<uint64_t> _count;
};

class AudioVoiceInput;
class AudioVoiceOutput;
class AudioVoiceNode;
template <typename T>
class AudioVoiceState;

// What one node reads and writes for each of its voices under one base key,
// looked up once and kept until the epoch moves or the wiring or voice
// counts change (see audio/VoiceNode.h for how node types use it).
class AudioVoices {
public:
  // Voices of the inputs and per-voice states.
  unsigned Count() const { return _count; }
  // Voices of the outputs (Count, except for a node that mixes voices down).
  unsigned OutputCount() const { return _outputCount; }
  // Voice v's key: the base key's child v, or the base key itself for a
  // node run as one voice.
  AudioStateKey* Key(unsigned v) const { return _keys.data()[v]; }

  // The port's or state's resolved entries, voice by voice; defined in
  // audio/VoiceNode.h. A port or state the table does not hold is fatal.
  // `slot`, when given, is where the port is looked for first (a node's
  // inputs are held in the order they were made).
  AudioVoiceInput In(const AudioInput& input, size_t slot = 0) const;
  // The input at position `index` of the port list the table was resolved
  // from (the node's _GetAudioInputs), without a search.
  AudioVoiceInput InputAt(size_t index) const;
  AudioVoiceOutput Out(AudioOutput& output) const;
  // The output at position `index` of _GetAudioOutputs, likewise.
  AudioVoiceOutput OutputAt(size_t index) const;
  template <typename T>
  AudioVoiceState<T> State(AudioState<T>& state) const;

  // --- Filled by AudioNode::_GetVoices ---------------------------------------
  struct _InputSlot {
    AudioInput* input;
    AudioOutput* source;    // the connection at resolution, or null
    unsigned sourceVoices;  // its node's voice count then
  };
  uint64_t _epoch = 0;
  // Counts the resolutions of this table: a holder of a pointer to it (the
  // patch's block plan) sees whether it was resolved again since.
  uint32_t _resolves = 0;
  AudioStateKey* _base = nullptr;
  unsigned _count = 0;
  unsigned _outputCount = 0;
  bool _perVoice = false;
  bool _outputsPerVoice = false;
  Array<AudioStateKey*> _keys;
  Array<_InputSlot> _inputs;
  Array<const float*> _inputBuffers;   // [input * count + voice]
  Array<const bool*> _inputConstants;  // likewise; null for a fallback
  Array<AudioOutput*> _outputs;
  Array<unsigned> _outputSizes;        // samples of each output's buffers
  Array<float*> _outputBuffers;        // [output * outputCount + voice]
  Array<bool*> _outputConstants;
  Array<void*> _outputPublished;       // AudioOutput::_Published records
  Array<const void*> _states;          // the AudioState of each state slot
  Array<void*> _stateEntries;          // [state * count + voice]
};

class AudioNode : public WeakBase, public PtrBase {
public:
  // One block: its length, the sample rate and the host's transport.
  struct StreamInfo {
    uint32_t frames = 0;      // sample frames in the block
    uint32_t sampleRate = 0;  // samples per second
    uint64_t reserved = 0;    // zero from the host shell, passed on unchanged
    uint32_t playhead = 0;    // transport position of the first frame, in samples
    double playRate = 0.0;    // 1.0 while the transport plays, 0.0 when stopped

    // One frame at `rate`: the block the single-pass test drivers run.
    static StreamInfo OneFrame(uint32_t rate) {
      StreamInfo info;
      info.frames = 1;
      info.sampleRate = rate;
      return info;
    }
  };

  explicit AudioNode(const RefPtr<AudioPatch>& patch);
  virtual ~AudioNode();

  // Processes one block for the voice current on the calling thread.
  virtual void Process(const StreamInfo& info) = 0;
  // Runs Process once (below 2 active voices, at the caller's key) or once
  // under each voice 0..n-1 of the caller's key.
  virtual void ProcessPolyphonic(const StreamInfo& info);
  virtual std::string GetHelpString() const;
  virtual unsigned GetActiveVoices() const;
  // The inputs the audio thread advances once per block before processing.
  virtual Array<WeakPtr<AudioInput> >& _GetAsyncInputs();
  // The port lists as the audio thread walks them (sizing, scheduling,
  // publishing). They are _inputs and _outputs unless the node's ports change
  // while it plays: such a node (the sub-patch node) changes _inputs and
  // _outputs on the editing side only and keeps audio-side lists of its own.
  virtual const Array<WeakPtr<AudioInput> >& _GetAudioInputs() const { return _inputs; }
  virtual const Array<WeakPtr<AudioOutput> >& _GetAudioOutputs() const { return _outputs; }

  WeakPtr<AudioInput> GetInput(const std::string& name) const;
  WeakPtr<AudioOutput> GetOutput(const std::string& name) const;
  Array<std::string> GetInputNames() const;
  Array<std::string> GetOutputNames() const;

  // The patch's entry for every scheduled node: advances the inputs, runs
  // ProcessPolyphonic, publishes the outputs' values and levels for the
  // editing side, and with `profile` stores the time it took. Without
  // profiling, the levels' sums may be left to `batch`, which the caller
  // flushes before the outputs' buffers change again.
  void ProcessPolyphonicWithProfiling(const StreamInfo& info, bool profile,
                                      AudioPublishBatch* batch = nullptr);
  // Process (or ProcessPolyphonic) once with one frame at sample rate 10,
  // on the fallback values set so far; the outputs are then published, so
  // the editing side reads the result.
  void TestProcess();
  void TestProcessPolyphonic();
  // The single-pass test drivers' steps around a node's Process: the inputs
  // take the fallbacks set on the editing side (no glide, no fades), and
  // afterwards the current voice's output values and levels are published,
  // as a real block does.
  void _TakeInputFallbacks();
  void _PublishCurrentVoice();

  // Scheduling: appends this node to `schedule` after everything its
  // followed inputs (and their fading ghosts) depend on; its voice count
  // becomes the largest of theirs.
  void ScheduleRecursive(unsigned long sequence, Array<WeakPtr<AudioNode> >* schedule);
  // Writes the node's dot record and its incoming edges; `nodeIds` numbers
  // the patch's nodes. `editing` follows the connections the editing side
  // asked for rather than those the audio thread made.
  void PrintDot(std::ostream& stream, const Map<const AudioNode*, int>& nodeIds, bool editing = true) const;
  // Whether every port is sized for blocks of `frames`.
  bool _IsSizedFor(unsigned frames) const;

  // Tells every input, then every output, the new block size.
  void _SetBufferSize(unsigned frames);
  // Editing side, while no block of the patch runs: room for blocks of
  // `frames` in every port (both sides' lists), and in whatever else of the
  // node sizes itself to the block.
  virtual void _ReserveFrames(unsigned frames);
  // Editing side, while no block of the patch runs: builds what the node
  // keeps for one sample rate, so that blocks at `rate` find it built.
  virtual void _PrepareRate(uint32_t) {}
  // Queues a disconnection of every input.
  void DisconnectInputs();

  // Editing side: queues an event for this node's processing; dropped
  // silently when 1023 events are already waiting.
  void HandleMidiEvent(const MidiEvent& event);
  // Audio thread (the patch's MIDI fan-out): the same, into the ring the
  // audio thread fills. Kept apart from HandleMidiEvent so each ring has a
  // single producer. Dropped for a node that does not receive MIDI.
  void _QueueMidiEvent(const MidiEvent& event);
  // Registers this node with its patch as a MIDI receiver, making the ring
  // _QueueMidiEvent fills first.
  void _SetReceivesMidi();
  // Audio thread: the oldest waiting event (events the patch handed over
  // first, then those queued from the editing side); false when none waits.
  bool _GetNextMidiEvent(MidiEvent* event);

  int GetId() const { return int(_objectCount.GetId()); }
  static int GetNodesCount() { return int(ObjectCount<AudioNode>::GetCount()); }
  bool IsPolyphonic() const { return GetActiveVoices() > 1; }
  double GetProcessTime() const { return _processTime.load(std::memory_order_relaxed); }
  const WeakPtr<AudioPatch>& GetPatch() const { return _patch; }

  // Set by scheduling; read by the editing side too. A change moves the
  // voice epoch: tables and block plans resolved for the old count are
  // resolved again.
  void _SetActiveVoices(unsigned n) {
    if (_activeVoices.exchange(n, std::memory_order_relaxed) != n) AudioVoiceEpoch::Advance();
  }
  // The node as a node of the pattern (audio/VoiceNode.h), whose voice
  // table the patch's block plan resolves ahead and hands to its
  // ProcessPolyphonic; null for any other node.
  virtual AudioVoiceNode* _AsVoiceNode() { return nullptr; }

  WeakPtr<AudioPatch> _patch;
  uint32_t _scheduleMark = 0;
  Array<WeakPtr<AudioInput> > _inputs;
  Array<WeakPtr<AudioOutput> > _outputs;
  std::atomic<uint32_t> _activeVoices{1};
  ObjectCount<AudioNode> _objectCount;
  // Events the patch handed over; made by _SetReceivesMidi, since most
  // nodes never receive any and a ring of 1024 events is large.
  std::atomic<LightPipe<MidiEvent>*> _midiPipe{nullptr};
  std::atomic<double> _processTime{0.0};

  // The resolved voice table for the calling thread's current key: `voices`
  // voices for the inputs and states (at the key's children when
  // `perVoice`, else the key itself as the one voice), and the outputs at
  // the children too when `outputsPerVoice` (`voices` of them), else at the
  // key itself. Resolved again only when something it depends on changed.
  const AudioVoices& _GetVoices(unsigned voices, bool perVoice, bool outputsPerVoice);
  // Registers a per-voice state for the tables (constructors call it).
  template <typename T>
  void _UseVoiceState(AudioState<T>& state) {
    _voiceStates.push_back(_VoiceStateSlot{&state, [](void* s, AudioStateKey* key) -> void* {
                                             return &(*static_cast<AudioState<T>*>(s))[key];
                                           }});
  }

  // Publishes every voice's output values and, for the outputs whose turn
  // it is (every output with `allLevels`), their levels.
  void _PublishOutputs(AudioPublishBatch& batch, uint32_t frames, bool allLevels);
  // The same from a table whose outputs are the ones to publish (a table
  // for the node's scheduled voice count, see _PublishesFrom).
  static void _PublishTable(const AudioVoices& table, AudioPublishBatch& batch, uint32_t frames,
                            bool allLevels);
  // Whether `table` holds the outputs publishing walks now: each voice of
  // the node's scheduled count, or the one voice below two.
  bool _PublishesFrom(const AudioVoices& table) const;

private:
  bool _IsCurrent(const AudioVoices& table, unsigned voices, bool perVoice, bool outputsPerVoice) const;
  void _Resolve(AudioVoices& table, AudioStateKey* base, unsigned voices, bool perVoice,
                bool outputsPerVoice);

  struct _VoiceStateSlot {
    void* state;
    void* (*entry)(void* state, AudioStateKey* key);
  };
  Array<_VoiceStateSlot> _voiceStates;
  // One table per base key the node runs under; the last one used is kept
  // at hand, as most nodes run under one key only.
  AudioState<AudioVoices> _voiceTables;
  AudioStateKey* _lastVoicesKey = nullptr;
  AudioVoices* _lastVoices = nullptr;

  // Events queued from the editing side; made on first use.
  std::atomic<LightPipe<MidiEvent>*> _editorMidiPipe{nullptr};
  Mutex _editorMidiMutex;  // one editing-side producer at a time
};
