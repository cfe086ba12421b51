#include "audio/Node.h"

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "util/Timer.h"

constinit thread_local int AudioBlockScope::_depth __attribute__((tls_model("initial-exec"))) = 0;

AudioNode::AudioNode(const RefPtr<AudioPatch>& patch) : _patch(patch) {
  // The ports of the concrete class append themselves; reserving here keeps
  // the lists from moving while a typical node's ports are made.
  _inputs.reserve(8);
  _outputs.reserve(4);
}

AudioNode::~AudioNode() { delete _editorMidiPipe.load(std::memory_order_acquire); }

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
    if (AudioInput* in = input.Get()) in->_Update();
  ProcessPolyphonic(info);
  if (batch && !profile) {
    _PublishOutputs(*batch);
  } else {
    AudioPublishBatch own;  // flushed here, inside the timed span
    _PublishOutputs(own);
  }
  if (profile) _processTime.store(timer.Elapsed(), std::memory_order_relaxed);
}

void AudioNode::_PublishOutputs(AudioPublishBatch& batch) {
  const Array<WeakPtr<AudioOutput> >& outputs = _GetAudioOutputs();
  if (outputs.empty()) return;
  unsigned n = GetActiveVoices();
  if (n < 2) {
    for (const WeakPtr<AudioOutput>& output : outputs)
      if (AudioOutput* out = output.Get()) out->_Publish(batch);
    return;
  }
  for (unsigned i = 0; i < n; i++) {
    AudioVoiceScope voice{AudioVoice(i)};
    for (const WeakPtr<AudioOutput>& output : outputs)
      if (AudioOutput* out = output.Get()) out->_Publish(batch);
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
  _PublishOutputs(batch);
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

void AudioNode::_QueueMidiEvent(const MidiEvent& event) { _midiPipe.Push(event); }

void AudioNode::_SetReceivesMidi() { _patch->AddMidiNode(AudioNodePtr(this)); }

bool AudioNode::_GetNextMidiEvent(MidiEvent* event) {
  if (_midiPipe.Pop(event)) return true;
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

bool AudioNode::_IsSizedFor(unsigned frames) const {
  for (const WeakPtr<AudioInput>& input : _GetAudioInputs())
    if (input && input->_bufferSize != frames) return false;
  for (const WeakPtr<AudioOutput>& output : _GetAudioOutputs())
    if (output && output->GetBus()->GetBufferSize() != frames) return false;
  return true;
}
