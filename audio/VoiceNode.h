// The node pattern: how every node type of the library processes its voices.
//
// A node runs once per block for all its active voices. What a voice reads
// and writes (its input buffers and constant flags, its output buffers and
// flags, its entries of the node's AudioState members) does not change from
// block to block: it changes only when the patch reschedules, the block
// size changes, a connection is made, a port comes or goes, or a voice is
// added. So it is looked up once, at such a change, into a table of plain
// pointers (AudioVoices, built by AudioNode::_GetVoices), and every block
// runs over those arrays without a per-voice lookup or voice push.
//
// Writing a node type:
//   - Derive from AudioVoiceNode (not AudioNode) and build the ports as
//     members in the constructor, inputs first, in the order scripts see them.
//   - Keep per-voice data in AudioState<T> members and register each one in
//     the constructor body with _UseVoiceState(member).
//   - Override ProcessVoices(info, voices) only. It gets every active voice
//     at once: Process (one voice, the current key) and ProcessPolyphonic
//     (all voices) both come here, with voices.Count() 1 or more.
//   - Inside, take the views once per block and loop over the voices:
//       AudioVoiceInput x = voices.In(in);        // x.Buffer(v), x.IsConstant(v), x.Value(v)
//       AudioVoiceOutput y = voices.Out(out);     // y.Buffer(v), y.SetConstant(v, c),
//                                                 // y.FillConstant(v, value)
//       AudioVoiceState<BiQuad> f = voices.State(_filter);  // f[v] is voice v's BiQuad&
//       for (unsigned v = 0; v < voices.Count(); v++) { ... }
//   - The constant shortcut: a voice whose inputs are all constant
//     (IsConstant(v)) computes one value from Value(v) and ends with
//     y.FillConstant(v, value), which fills the whole buffer and flags the
//     voice constant; any other voice writes info.frames samples and calls
//     y.SetConstant(v, false). A chain fed by constants then costs one value
//     per node, block and voice.
//   - Work that depends only on slowly changing inputs (coefficients from a
//     cutoff, steps from a time) is kept in the voice's state together with
//     the inputs it came from and recomputed only when they differ.
//   - Where it pays, run voices side by side (four lanes, see "Filter"), as
//     long as each voice computes exactly what it computes alone.
//   - Never push voices, call AudioState::Get or a port's GetBuffer /
//     IsConstant / GetValue inside ProcessVoices: those are the per-block
//     lookups this pattern removes. The audio thread never allocates there.
//   - A node whose table has another shape (inputs at every scheduled
//     voice, mixed down to one output voice, as "PolyToMono") says so by
//     overriding _Shape, never by resolving a table of its own.
//   - A node type with work of its own once per block before its voices
//     run (events taken, a new program or splines taken over) overrides
//     ProcessPolyphonic: it does that work, then runs its voices through
//     AudioVoiceNode::ProcessPolyphonic, or through
//     ProcessVoices(info, _PolyphonicVoices()) when the work needs the
//     table itself. The patch's block plan always calls ProcessPolyphonic
//     and hands it the table it resolved ahead, so such a pass runs inside
//     the plan at no extra cost and needs no flag; should the pass move the
//     voice epoch (ports made or dropped), the table is resolved again and
//     the rest of the block takes the per-node path.
#pragma once

#include <bit>
#include <cstdint>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "platform/VectorMath.h"

// One input across the voices of one block.
class AudioVoiceInput {
public:
  // Voice v's samples for the block.
  const float* Buffer(unsigned v) const {
    return _fade ? _FadeBuffer(v) : _buffers[v];
  }
  // Whether voice v's block holds one value.
  bool IsConstant(unsigned v) const {
    if (_fading) return false;
    return _constants ? *_constants[v] : _input->_FallbackIsConstant();
  }
  // The connection's first sample for voice v, else the fallback.
  float Value(unsigned v) const { return _constants ? _buffers[v][0] : _input->_fallback; }
  bool IsConnected() const { return _constants != nullptr; }

  const float* const* _buffers = nullptr;
  const bool* const* _constants = nullptr;  // null: the input reads its fallback
  AudioInput* _input = nullptr;
  const AudioVoices* _voices = nullptr;
  bool _fading = false;  // the connection is being crossfaded: never constant
  bool _fade = false;    // read the crossfade buffers

private:
  const float* _FadeBuffer(unsigned v) const;
};

// One output across the voices of one block.
class AudioVoiceOutput {
public:
  float* Buffer(unsigned v) const { return _buffers[v]; }
  void SetConstant(unsigned v, bool constant) const { *_constants[v] = constant; }
  // Fills voice v's whole buffer with `value` and flags it constant. A
  // buffer flagged constant holds one value in every sample (only its node
  // writes it, and a resize refills it whole): when that value has the
  // same bits, the buffer is left as it is, so a steady control costs no
  // writes and keeps no more of it in the cache than its first sample.
  void FillConstant(unsigned v, float value) const {
    float* buffer = _buffers[v];
    bool* constant = _constants[v];
    if (*constant && _size && std::bit_cast<uint32_t>(buffer[0]) == std::bit_cast<uint32_t>(value)) return;
    VecFill(value, buffer, _size);
    *constant = true;
  }
  // Samples in each voice's buffer (at least the block's frames).
  unsigned Size() const { return _size; }

  float* const* _buffers = nullptr;
  bool* const* _constants = nullptr;
  unsigned _size = 0;
};

// One per-voice state across the voices of one block.
template <typename T>
class AudioVoiceState {
public:
  T& operator[](unsigned v) const { return *static_cast<T*>(_entries[v]); }

  void* const* _entries = nullptr;
};

// The base of node types in the pattern (see above).
class AudioVoiceNode : public AudioNode {
public:
  using AudioNode::AudioNode;

  // The current voice alone.
  void Process(const StreamInfo& info) final;
  // Every active voice, in one call.
  void ProcessPolyphonic(const StreamInfo& info) override;
  // The node's work for the voices of one block.
  virtual void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) = 0;

  // The voice table a block runs over: `voices` voices for the inputs and
  // states (at the key's children when `perVoice`), the outputs at the
  // children too when `outputsPerVoice`.
  struct VoiceShape {
    unsigned voices;
    bool perVoice;
    bool outputsPerVoice;
  };
  // Polyphonic: every active voice (the key itself below two); otherwise
  // the current voice alone. A node that mixes voices down overrides it.
  virtual VoiceShape _Shape(bool polyphonic) const {
    unsigned n = polyphonic ? GetActiveVoices() : 1u;
    return n < 2 ? VoiceShape{1, false, false} : VoiceShape{n, true, true};
  }
  using AudioNode::_GetVoices;
  const AudioVoices& _GetVoices(const VoiceShape& shape) {
    return AudioNode::_GetVoices(shape.voices, shape.perVoice, shape.outputsPerVoice);
  }
  AudioVoiceNode* _AsVoiceNode() final { return this; }

  // The table of ProcessPolyphonic's voices for this block: the one the
  // block plan handed over (resolved ahead for _Shape(true)) while nothing
  // it depends on has moved since, else _GetVoices(_Shape(true)).
  const AudioVoices& _PolyphonicVoices() {
    const AudioVoices* t = _Planned();
    return t ? *t : _GetVoices(_Shape(true));
  }
  // The block plan's entry: ProcessPolyphonic, the node's own or the
  // base's, with `table` handed over for the call.
  void _ProcessPlanned(const StreamInfo& info, const AudioVoices& table) {
    _planned = &table;
    _plannedResolves = table._resolves;
    ProcessPolyphonic(info);
    _planned = nullptr;
  }

private:
  // The handed-over table while it holds, else null.
  const AudioVoices* _Planned() const {
    const AudioVoices* t = _planned;
    if (t && t->_resolves == _plannedResolves && t->_epoch == AudioVoiceEpoch::Current()) return t;
    return nullptr;
  }

  const AudioVoices* _planned = nullptr;
  uint32_t _plannedResolves = 0;
};

inline AudioVoiceInput AudioVoices::In(const AudioInput& input, size_t slot) const {
  size_t i = slot < _inputs.size() && _inputs.data()[slot].input == &input ? slot : 0;
  while (i < _inputs.size() && _inputs.data()[i].input != &input) i++;
  return InputAt(i);
}

inline AudioVoiceInput AudioVoices::InputAt(size_t i) const {
  VB_ASSERT(i < _inputs.size());
  const _InputSlot& slot = _inputs.data()[i];
  AudioInput* in = slot.input;
  AudioVoiceInput view;
  view._input = in;
  view._voices = this;
  view._buffers = _inputBuffers.data() + i * _count;
  view._constants = slot.source ? _inputConstants.data() + i * _count : nullptr;
  view._fading = in->_fading;
  view._fade = in->_ReadsFadeBuffers();
  return view;
}

inline AudioVoiceOutput AudioVoices::Out(AudioOutput& output) const {
  size_t o = 0;
  while (o < _outputs.size() && _outputs.data()[o] != &output) o++;
  return OutputAt(o);
}

inline AudioVoiceOutput AudioVoices::OutputAt(size_t o) const {
  VB_ASSERT(o < _outputs.size());
  AudioVoiceOutput view;
  view._buffers = _outputBuffers.data() + o * _outputCount;
  view._constants = _outputConstants.data() + o * _outputCount;
  view._size = _outputSizes.data()[o];
  return view;
}

template <typename T>
AudioVoiceState<T> AudioVoices::State(AudioState<T>& state) const {
  size_t s = 0;
  while (s < _states.size() && _states.data()[s] != &state) s++;
  VB_ASSERT(s < _states.size());
  AudioVoiceState<T> view;
  view._entries = _stateEntries.data() + s * _count;
  return view;
}
