#include "audio/Node.h"

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "util/Timer.h"

constinit thread_local int AudioBlockScope::_depth __attribute__((tls_model("initial-exec"))) = 0;
constinit std::atomic<uint64_t> AudioVoiceEpoch::_count{1};

AudioNode::AudioNode(const RefPtr<AudioPatch>& patch) : _patch(patch) {
  // The ports of the concrete class append themselves; reserving here keeps
  // the lists from moving while a typical node's ports are made.
  _inputs.reserve(8);
  _outputs.reserve(4);
}

AudioNode::~AudioNode() {
  // Block plans hold nodes by plain pointer: they are made again.
  AudioVoiceEpoch::Advance();
  delete _editorMidiPipe.load(std::memory_order_acquire);
  delete _midiPipe.load(std::memory_order_acquire);
}

std::string AudioNode::GetHelpString() const { return ""; }

unsigned AudioNode::GetActiveVoices() const { return _activeVoices.load(std::memory_order_relaxed); }

Array<WeakPtr<AudioInput> >& AudioNode::_GetAsyncInputs() { return _inputs; }

WeakPtr<AudioInput> AudioNode::GetInput(const std::string& name) const {
  for (const WeakPtr<AudioInput>& input : _inputs)
    if (input && input->GetName() == name) return input;
  return WeakPtr<AudioInput>();
}

WeakPtr<AudioOutput> AudioNode::GetOutput(const std::string& name) const {
  for (const WeakPtr<AudioOutput>& output : _outputs)
    if (output && output->GetName() == name) return output;
  return WeakPtr<AudioOutput>();
}

Array<std::string> AudioNode::GetInputNames() const {
  Array<std::string> names;
  for (const WeakPtr<AudioInput>& input : _inputs) names.push_back(input->GetName());
  return names;
}

Array<std::string> AudioNode::GetOutputNames() const {
  Array<std::string> names;
  for (const WeakPtr<AudioOutput>& output : _outputs) names.push_back(output->GetName());
  return names;
}

void AudioNode::ProcessPolyphonic(const StreamInfo& info) {
  unsigned n = GetActiveVoices();
  if (n < 2) {
    Process(info);
    return;
  }
  for (unsigned i = 0; i < n; i++) {
    AudioVoiceScope voice{AudioVoice(i)};
    Process(info);
  }
}

void AudioNode::ProcessPolyphonicWithProfiling(const StreamInfo& info, bool profile,
                                               AudioPublishBatch* batch) {
  AudioBlockScope block;
  Timer timer(profile);
  for (const WeakPtr<AudioInput>& input : _GetAsyncInputs())
    if (AudioInput* in = input.Get()) in->_UpdateQuick();
  ProcessPolyphonic(info);
  if (batch && !profile) {
    _PublishOutputs(*batch, info.frames, false);
  } else {
    AudioPublishBatch own;  // flushed here, inside the timed span
    _PublishOutputs(own, info.frames, false);
  }
  if (profile) _processTime.store(timer.Elapsed(), std::memory_order_relaxed);
}

bool AudioNode::_PublishesFrom(const AudioVoices& t) const {
  unsigned n = GetActiveVoices();
  bool perVoice = n >= 2;
  return t._outputsPerVoice == perVoice && t._outputCount == (perVoice ? n : 1u) &&
         t._outputs.size() == _GetAudioOutputs().size();
}

void AudioNode::_PublishOutputs(AudioPublishBatch& batch, uint32_t frames, bool allLevels) {
  if (_GetAudioOutputs().empty()) return;
  unsigned n = GetActiveVoices();
  bool perVoice = n >= 2;
  // The table the node's own processing just used serves when its outputs
  // sit at the same keys (a node that mixes voices down resolves its inputs
  // for more voices than it has outputs).
  AudioStateKey* base = AudioStateBase::GetCurrentKey();
  const AudioVoices* table = _lastVoices;
  if (!table || _lastVoicesKey != base || table->_epoch != AudioVoiceEpoch::Current() ||
      !_PublishesFrom(*table))
    table = &_GetVoices(perVoice ? n : 1u, perVoice, perVoice);
  _PublishTable(*table, batch, frames, allLevels);
}

void AudioNode::_PublishTable(const AudioVoices& table, AudioPublishBatch& batch, uint32_t frames,
                              bool allLevels) {
  const unsigned voices = table._outputCount;
  for (size_t o = 0; o < table._outputs.size(); o++) {
    AudioOutput* output = table._outputs.data()[o];
    if (!output) continue;
    const bool levels = output->_TakeLevelTurn(frames) || allLevels;
    const unsigned size = table._outputSizes.data()[o];
    for (unsigned v = 0; v < voices; v++) {
      const size_t k = o * voices + v;
      const float* buffer = table._outputBuffers.data()[k];
      auto* p = static_cast<AudioOutput::_Published*>(table._outputPublished.data()[k]);
      p->value.store(size ? buffer[0] : 0.0f, std::memory_order_relaxed);
      if (levels) batch.Add(buffer, size, &p->rms);
    }
  }
}

bool AudioNode::_IsCurrent(const AudioVoices& t, unsigned voices, bool perVoice,
                           bool outputsPerVoice) const {
  if (t._epoch != AudioVoiceEpoch::Current() || t._count != voices || t._perVoice != perVoice ||
      t._outputsPerVoice != outputsPerVoice)
    return false;
  if (t._inputs.size() != _GetAudioInputs().size() || t._outputs.size() != _GetAudioOutputs().size())
    return false;
  // Connections are made by the audio thread at the start of a block and
  // advance the epoch; a source's voice count may change without a
  // schedule (a node whose voices follow what the editing side sets), and
  // a source may die. Both are checked here, once per input and block.
  for (const AudioVoices::_InputSlot& slot : t._inputs) {
    AudioOutput* source = slot.input->GetConnection().Get();
    if (source != slot.source) return false;
    if (source) {
      AudioNode* node = source->_node.Get();
      if ((node ? node->GetActiveVoices() : 1u) != slot.sourceVoices) return false;
    }
  }
  return true;
}

const AudioVoices& AudioNode::_GetVoices(unsigned voices, bool perVoice, bool outputsPerVoice) {
  AudioStateKey* base = AudioStateBase::GetCurrentKey();
  AudioVoices* table = _lastVoices;
  if (!table || base != _lastVoicesKey) {
    table = &_voiceTables[base];
    _lastVoicesKey = base;
    _lastVoices = table;
  }
  if (!_IsCurrent(*table, voices, perVoice, outputsPerVoice))
    _Resolve(*table, base, voices, perVoice, outputsPerVoice);
  return *table;
}

namespace {

// Where a node writes voice v of its outputs when it runs under `base`
// with `voices` voices, or null when it writes no such voice.
AudioStateKey* WriteKey(AudioStateKey* base, unsigned voices, AudioStateKey* readKey, unsigned v,
                        bool perVoice) {
  if (voices < 2) return base;
  if (perVoice && v < voices) return readKey;
  return nullptr;
}

// The entry a reader at `readKey` finds in a producer's per-voice state:
// the entry at the key the producer writes, made now when the producer
// has not written there yet (it has not run since the entries were
// dropped, or runs after the reader in a loop, or the key is new), so the
// reader sees its first write. An entry further up the key tree belongs to
// someone else (the patch run under an outer key): it is read only for a
// voice the producer does not write.
template <typename T>
const T* ReaderEntry(AudioState<T>& state, AudioStateKey* readKey, AudioStateKey* writeKey) {
  if (writeKey) return &state[writeKey];
  if (const T* e = state.FindNearest(readKey)) return e;
  return &state.GetPrototype();
}

}  // namespace

void AudioNode::_Resolve(AudioVoices& t, AudioStateKey* base, unsigned voices, bool perVoice,
                         bool outputsPerVoice) {
  // Read before anything is looked up: a change made meanwhile leaves the
  // table stale, never current.
  t._epoch = AudioVoiceEpoch::Current();
  t._resolves++;
  t._base = base;
  t._count = voices;
  t._perVoice = perVoice;
  t._outputsPerVoice = outputsPerVoice;
  t._keys.resize(voices);
  for (unsigned v = 0; v < voices; v++) t._keys[v] = perVoice ? base->Child(AudioVoice(v)) : base;

  const Array<WeakPtr<AudioInput> >& inputs = _GetAudioInputs();
  t._inputs.resize(inputs.size());
  t._inputBuffers.resize(inputs.size() * voices);
  t._inputConstants.resize(inputs.size() * voices);
  for (size_t i = 0; i < inputs.size(); i++) {
    AudioInput* input = inputs[i].Get();
    AudioOutput* source = input ? input->GetConnection().Get() : nullptr;
    AudioNode* producer = source ? source->_node.Get() : nullptr;
    unsigned sourceVoices = producer ? producer->GetActiveVoices() : 1u;
    t._inputs[i] = AudioVoices::_InputSlot{input, source, sourceVoices};
    for (unsigned v = 0; v < voices; v++) {
      const size_t k = i * voices + v;
      if (!source) {
        t._inputBuffers[k] = input ? input->_GetFallbackBuffer() : nullptr;
        t._inputConstants[k] = nullptr;
        continue;
      }
      AudioStateKey* key = t._keys[v];
      AudioStateKey* write = WriteKey(base, sourceVoices, key, v, perVoice);
      t._inputBuffers[k] = ReaderEntry(source->_bus->_buffers, key, write)->data();
      t._inputConstants[k] = &ReaderEntry(source->_constantInfo, key, write)->isConstant;
    }
  }

  const Array<WeakPtr<AudioOutput> >& outputs = _GetAudioOutputs();
  const unsigned outputVoices = outputsPerVoice ? voices : 1u;
  t._outputCount = outputVoices;
  t._outputs.resize(outputs.size());
  t._outputSizes.resize(outputs.size());
  t._outputBuffers.resize(outputs.size() * outputVoices);
  t._outputConstants.resize(outputs.size() * outputVoices);
  t._outputPublished.resize(outputs.size() * outputVoices);
  for (size_t o = 0; o < outputs.size(); o++) {
    AudioOutput* output = outputs[o].Get();
    t._outputs[o] = output;
    t._outputSizes[o] = 0;
    for (unsigned v = 0; v < outputVoices; v++) {
      const size_t k = o * outputVoices + v;
      if (!output) {
        t._outputBuffers[k] = nullptr;
        t._outputConstants[k] = nullptr;
        t._outputPublished[k] = nullptr;
        continue;
      }
      AudioStateKey* key = outputsPerVoice ? t._keys[v] : base;
      Array<float>& buffer = output->_bus->_buffers[key];
      t._outputBuffers[k] = buffer.data();
      t._outputSizes[o] = unsigned(std::min<size_t>(output->_bus->_bufferSize, buffer.size()));
      t._outputConstants[k] = &output->_constantInfo[key].isConstant;
      t._outputPublished[k] = &output->_published[key];
    }
  }

  t._states.resize(_voiceStates.size());
  t._stateEntries.resize(_voiceStates.size() * voices);
  for (size_t s = 0; s < _voiceStates.size(); s++) {
    t._states[s] = _voiceStates[s].state;
    for (unsigned v = 0; v < voices; v++)
      t._stateEntries[s * voices + v] = _voiceStates[s].entry(_voiceStates[s].state, t._keys[v]);
  }
}

void AudioNode::TestProcess() {
  StreamInfo info = StreamInfo::OneFrame(10);
  AudioBlockScope block;
  _TakeInputFallbacks();
  Process(info);
  _PublishCurrentVoice();
}

void AudioNode::TestProcessPolyphonic() {
  StreamInfo info = StreamInfo::OneFrame(10);
  AudioBlockScope block;
  _TakeInputFallbacks();
  ProcessPolyphonic(info);
  AudioPublishBatch batch;
  _PublishOutputs(batch, info.frames, true);
}

void AudioNode::_TakeInputFallbacks() {
  for (const WeakPtr<AudioInput>& input : _inputs)
    if (AudioInput* in = input.Get()) in->_TakeFallbacks();
}

void AudioNode::_PublishCurrentVoice() {
  AudioPublishBatch batch;
  for (const WeakPtr<AudioOutput>& output : _outputs)
    if (AudioOutput* out = output.Get()) out->_Publish(batch);
}

void AudioNode::_SetBufferSize(unsigned frames) {
  for (const WeakPtr<AudioInput>& input : _GetAudioInputs()) input->_SetBufferSize(frames);
  for (const WeakPtr<AudioOutput>& output : _GetAudioOutputs()) output->_SetBufferSize(frames);
}

void AudioNode::DisconnectInputs() {
  for (const WeakPtr<AudioInput>& input : _inputs) input->Connect(WeakPtr<AudioOutput>());
}

void AudioNode::HandleMidiEvent(const MidiEvent& event) {
  MutexLock lock(_editorMidiMutex);
  LightPipe<MidiEvent>* pipe = _editorMidiPipe.load(std::memory_order_relaxed);
  if (!pipe) {
    pipe = new LightPipe<MidiEvent>(1024);
    _editorMidiPipe.store(pipe, std::memory_order_release);
  }
  pipe->Push(event);  // a full ring drops the event
}

void AudioNode::_QueueMidiEvent(const MidiEvent& event) {
  LightPipe<MidiEvent>* pipe = _midiPipe.load(std::memory_order_acquire);
  if (pipe) pipe->Push(event);  // a full ring drops the event
}

void AudioNode::_SetReceivesMidi() {
  // The ring is there before the patch's fan-out can find the node.
  if (!_midiPipe.load(std::memory_order_relaxed))
    _midiPipe.store(new LightPipe<MidiEvent>(1024), std::memory_order_release);
  _patch->AddMidiNode(AudioNodePtr(this));
}

bool AudioNode::_GetNextMidiEvent(MidiEvent* event) {
  LightPipe<MidiEvent>* own = _midiPipe.load(std::memory_order_acquire);
  if (own && own->Pop(event)) return true;
  LightPipe<MidiEvent>* pipe = _editorMidiPipe.load(std::memory_order_acquire);
  return pipe && pipe->Pop(event);
}

void AudioNode::ScheduleRecursive(unsigned long sequence, Array<WeakPtr<AudioNode> >* schedule) {
  // The mark cuts loops: a node whose visit is under way is not entered
  // again, so the node closing a loop runs first and reads last block's
  // output of the node it depends on.
  if (_scheduleMark == uint32_t(sequence)) return;
  _scheduleMark = uint32_t(sequence);
  unsigned old = GetActiveVoices();
  _SetActiveVoices(1);
  auto follow = [&](const WeakPtr<AudioOutput>& source) {
    AudioOutput* output = source.Get();
    if (!output) return;
    AudioNode* upstream = output->_node.Get();
    if (!upstream) return;
    upstream->ScheduleRecursive(sequence, schedule);
    unsigned voices = upstream->GetActiveVoices();
    if (voices > _activeVoices.load(std::memory_order_relaxed)) _SetActiveVoices(voices);
  };
  for (const WeakPtr<AudioInput>& entry : _GetAsyncInputs()) {
    AudioInput* input = entry.Get();
    if (!input) continue;
    follow(input->GetConnection());
    for (const AudioInput::GhostInfo& ghost : input->_GetGhosts()) follow(ghost.output);
  }
  unsigned now = GetActiveVoices();
  for (const WeakPtr<AudioOutput>& entry : _GetAudioOutputs()) {
    AudioOutput* output = entry.Get();
    if (!output) continue;
    output->SetVoices(now);
    if (now != old) output->ResetIsConstant();
  }
  schedule->push_back(WeakPtr<AudioNode>(this));
}

namespace {
void WriteDotName(std::ostream& stream, const std::string& name) {
  for (char c : name) stream << (c == ' ' ? '_' : c);
}
}  // namespace

void AudioNode::PrintDot(std::ostream& stream, const Map<const AudioNode*, int>& nodeIds, bool editing) const {
  VB_ASSERT(nodeIds.count(this));
  int id = nodeIds.at(this);
  stream << "  node_" << id << " [label=\"{{";
  for (size_t i = 0; i < _inputs.size(); i++) {
    if (i) stream << "|";
    stream << "<";
    WriteDotName(stream, _inputs[i]->GetName());
    stream << "> " << _inputs[i]->GetName();
  }
  stream << "}|{";
  for (size_t i = 0; i < _outputs.size(); i++) {
    if (i) stream << "|";
    stream << "<";
    WriteDotName(stream, _outputs[i]->GetName());
    stream << "> " << _outputs[i]->GetName();
  }
  stream << "}}\"];\n";
  for (const WeakPtr<AudioInput>& entry : _inputs) {
    const AudioInput* input = entry.Get();
    AudioOutput* output = (editing ? input->GetRequestedConnection() : input->GetConnection()).Get();
    if (!output) continue;
    const AudioNode* upstream = output->_node.Get();
    auto it = nodeIds.find(upstream);
    // A node taken out of the patch but still feeding this cable has no
    // number: it shows as a node of its own, named after its object id.
    if (it != nodeIds.end()) {
      stream << "  node_" << it->second << ":";
    } else {
      stream << "  removed_node_" << (upstream ? upstream->GetId() : -1) << ":";
    }
    WriteDotName(stream, output->GetName());
    stream << " -> node_" << id << ":";
    WriteDotName(stream, input->GetName());
    stream << ":w;\n";
  }
}

void AudioNode::_ReserveFrames(unsigned frames) {
  for (const WeakPtr<AudioInput>& input : _inputs)
    if (input) input->_ReserveFrames(frames);
  for (const WeakPtr<AudioInput>& input : _GetAudioInputs())
    if (input) input->_ReserveFrames(frames);
  for (const WeakPtr<AudioOutput>& output : _outputs)
    if (output) output->_ReserveFrames(frames);
  for (const WeakPtr<AudioOutput>& output : _GetAudioOutputs())
    if (output) output->_ReserveFrames(frames);
}

bool AudioNode::_IsSizedFor(unsigned frames) const {
  for (const WeakPtr<AudioInput>& input : _GetAudioInputs())
    if (input && input->_bufferSize != frames) return false;
  for (const WeakPtr<AudioOutput>& output : _GetAudioOutputs())
    if (output && output->GetBus()->GetBufferSize() != frames) return false;
  return true;
}
