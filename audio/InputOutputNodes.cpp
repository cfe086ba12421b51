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
    : AudioNode(Strong(patch)), in(AudioNodePtr(this), "in"), _channel(patch->GetInputCount()),
      _name(std::move(name)) {
  patch->AddInputNode(WeakPtr<AudioInputNode>(this));
}

AudioInputNode::~AudioInputNode() = default;

void AudioInputNode::Process(const StreamInfo& info) {
  Array<float>& buffer = in.GetBufferArray();
  if (_isConstant) {
    VecFill(_buffer ? _buffer[0] : 0.0f, buffer.data(), buffer.size());
    in.SetConstant(true);
  } else if (_buffer) {
    size_t n = std::min<size_t>(info.frames, buffer.size());
    if (_stride == 1) {
      std::memcpy(buffer.data(), _buffer, n * sizeof(float));
    } else {
      for (size_t i = 0; i < n; i++) buffer[i] = _buffer[i * _stride];
    }
    in.SetConstant(false);
  } else {
    VecFill(0.0f, buffer.data(), buffer.size());
    in.SetConstant(true);
  }
}

void AudioInputNode::SetName(std::string name) {
  _name = std::move(name);
  _patch->RenameInputNode(WeakPtr<AudioInputNode>(this));
}

AudioOutputNode::AudioOutputNode(WeakPtr<AudioPatch> patch, std::string name)
    : AudioNode(Strong(patch)), out(AudioNodePtr(this), "out", 0.0f), _channel(patch->GetOutputCount()),
      _name(std::move(name)) {
  patch->AddOutputNode(WeakPtr<AudioOutputNode>(this));
}

AudioOutputNode::~AudioOutputNode() = default;

void AudioOutputNode::Process(const StreamInfo& info) {
  _isConstant = out.IsConstant();
  if (AudioOutput* source = out.GetConnection().Get()) {
    const float* b = source->GetReadBuffer();
    _value = b ? b[0] : 0.0f;
  } else {
    _value = out.GetFallback();
  }
  const float* samples = out.GetBuffer();
  if (!_buffer) return;
  VB_ASSERT(info.frames <= _bufferSize);
  for (uint32_t i = 0; i < info.frames; i++) _buffer[i * _stride] = samples[i];
}

void AudioOutputNode::SetName(std::string name) {
  _name = std::move(name);
  _patch->RenameOutputNode(WeakPtr<AudioOutputNode>(this));
}
