#include "audio/Node.h"

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "util/Timer.h"

thread_local int AudioBlockScope::_depth = 0;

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

void AudioNode::ProcessPolyphonicWithProfiling(const StreamInfo& info, bool profile) {
  AudioBlockScope block;
  Timer timer(profile);
  for (const WeakPtr<AudioInput>& input : _GetAsyncInputs())
    if (AudioInput* in = input.Get()) in->_Update();
  ProcessPolyphonic(info);
  _PublishOutputs();
  if (profile) _processTime.store(timer.Elapsed(), std::memory_order_relaxed);
}

void AudioNode::_PublishOutputs() {
  if (_outputs.empty()) return;
  unsigned n = GetActiveVoices();
  if (n < 2) {
    for (const WeakPtr<AudioOutput>& output : _outputs)
      if (AudioOutput* out = output.Get()) out->_Publish();
    return;
  }
  for (unsigned i = 0; i < n; i++) {
    AudioVoiceScope voice{AudioVoice(i)};
    for (const WeakPtr<AudioOutput>& output : _outputs)
      if (AudioOutput* out = output.Get()) out->_Publish();
  }
}

void AudioNode::TestProcess() {
  StreamInfo info;
  info.frames = 1;
  info.sampleRate = 10;
  AudioBlockScope block;
  Process(info);
}

void AudioNode::TestProcessPolyphonic() {
  StreamInfo info;
  info.frames = 1;
  info.sampleRate = 10;
  AudioBlockScope block;
  ProcessPolyphonic(info);
}

void AudioNode::_SetBufferSize(unsigned frames) {
  for (const WeakPtr<AudioInput>& input : _inputs) input->_SetBufferSize(frames);
  for (const WeakPtr<AudioOutput>& output : _outputs) output->_SetBufferSize(frames);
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
