/*
 * Moves samples between the outside block buffers and the patch's voice buffers. Each node takes
 * its channel from the patch's count while it is being built and registers in the constructor
 * body. Before a block its buffer, stride and flags must be set, since ProcessVoices reads them as
 * they stand.
 */
#include "audio/InputOutputNodes.h"

#include <cstring>

#include "audio/Patch.h"
#include "platform/VectorMath.h"

namespace {
RefPtr<AudioPatch> Strong(const WeakPtr<AudioPatch>& patch) {
  VB_ASSERT(patch);
  return RefPtr<AudioPatch>(patch.Get());
}
}  // namespace

AudioInputNode::AudioInputNode(WeakPtr<AudioPatch> patch, std::string name)
    : AudioVoiceNode(Strong(patch)), in(AudioNodePtr(this), "in"), _channel(patch->GetInputCount()),
      _name(std::move(name)) {
  // Comes after the count was read, so with two input nodes already there this one gets channel 2.
  patch->AddInputNode(WeakPtr<AudioInputNode>(this));
}

AudioInputNode::~AudioInputNode() = default;

void AudioInputNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceOutput y = voices.Out(in);
  for (unsigned v = 0; v < voices.Count(); v++) {
    // The null test also guards the read of the first sample: no buffer means silence.
    if (_isConstant || !_buffer) {
      y.FillConstant(v, _buffer ? _buffer[0] : 0.0f);
      continue;
    }
    float* buffer = y.Buffer(v);
    size_t n = std::min<size_t>(info.frames, y.Size());
    if (_stride == 1) {
      std::memcpy(buffer, _buffer, n * sizeof(float));
    } else {
      // With stride 2, frames 0, 1, 2 come from samples 0, 2, 4.
      for (size_t i = 0; i < n; i++) buffer[i] = _buffer[i * _stride];
    }
    y.SetConstant(v, false);
  }
}

void AudioInputNode::SetName(std::string name) {
  _name = std::move(name);
  _patch->RenameInputNode(WeakPtr<AudioInputNode>(this));
}

AudioOutputNode::AudioOutputNode(WeakPtr<AudioPatch> patch, std::string name)
    : AudioVoiceNode(Strong(patch)), out(AudioNodePtr(this), "out", 0.0f), _channel(patch->GetOutputCount()),
      _name(std::move(name)) {
  patch->AddOutputNode(WeakPtr<AudioOutputNode>(this));
}

AudioOutputNode::~AudioOutputNode() = default;

void AudioOutputNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(out);
  for (unsigned v = 0; v < voices.Count(); v++) {
    // Recorded before the buffer test, so both stay current with no buffer attached.
    _isConstant = x.IsConstant(v);
    _value = x.Value(v);
    if (!_buffer) continue;
    VB_ASSERT(info.frames <= _bufferSize);
    const float* samples = x.Buffer(v);
    if (_stride == 1)
      std::memcpy(_buffer, samples, info.frames * sizeof(float));
    else
      for (uint32_t i = 0; i < info.frames; i++) _buffer[i * _stride] = samples[i];
  }
}

void AudioOutputNode::SetName(std::string name) {
  // Stored first, so GetName already gives the new name during the patch call.
  _name = std::move(name);
  _patch->RenameOutputNode(WeakPtr<AudioOutputNode>(this));
}
