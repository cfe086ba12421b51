/*
 * Keeps a port's samples per voice and makes its first sample and level readable from outside the
 * audio thread. After a producer has run, _Publish stores the first sample at once and queues the
 * buffer in an AudioPublishBatch, whose Flush stores the level. GetValue and GetRMS read the
 * buffers inside a block and these published atomics outside one. Changes to sizes, voice counts
 * or port lists advance AudioVoiceEpoch, since block plans keep raw pointers and compare epochs
 * before trusting them.
 */
#include "audio/Output.h"

#include <algorithm>
#include <cmath>

#include "audio/Input.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

AudioBus::AudioBus(unsigned long bufferSize, unsigned long reserved)
    : _bufferSize(uint32_t(bufferSize)) {
  _buffers.ResetWith([&](Array<float>& prototype) {
    // Room is taken before the fill: 64 frames with 512 reserved give a size of 64 and a capacity
    // of at least 512. The maximum covers a reserve smaller than the size, such as the default 0.
    prototype.reserve(std::max(bufferSize, reserved));
    prototype.assign(bufferSize, 0.0f);
  });
}

void AudioBus::SetVoices(unsigned voices) {
  // An unchanged count must return here, as going on would drop every voice's samples and make all
  // block plans stale.
  if (voices == _voices) return;
  _voices = voices;
  AudioVoiceEpoch::Advance();
  _buffers.ResetWith([n = _bufferSize](Array<float>& prototype) { prototype.assign(n, 0.0f); });
}

void AudioBus::Resize(unsigned bufferSize) {
  _bufferSize = bufferSize;
  AudioVoiceEpoch::Advance();
  _buffers.ResetWith([bufferSize](Array<float>& prototype) { prototype.assign(bufferSize, 0.0f); });
}

void AudioBus::Reserve(unsigned frames) {
  // Only capacity grows, so unlike Resize this keeps the samples and sizes.
  _buffers.ForEachStorage([frames](Array<float>& buffer) { buffer.reserve(frames); });
  // Voice tables and block plans point into the buffers, which may have moved.
  AudioVoiceEpoch::Advance();
}

AudioOutput::AudioOutput(const AudioNodePtr& node, const std::string& name)
    : _node(node), _name(name) {
  _bus = std::make_shared<AudioBus>(node->_patch->GetBufferSize(), node->_patch->GetReservedFrames());
  // Names are unique within a node's outputs; the check has to run before the port itself joins
  // the list.
  VB_ASSERT(not node->GetOutput(name));
  node->_outputs.push_back(WeakPtr<AudioOutput>(this));
  AudioVoiceEpoch::Advance();
}

AudioOutput::~AudioOutput() {
  AudioVoiceEpoch::Advance();
  // After _Unlist the flag is false, so the list is not touched a second time.
  if (_listed)
    if (AudioNode* node = _node.Get()) node->_outputs.Erase(WeakPtr<AudioOutput>(this));
}

void AudioOutput::_Unlist() {
  if (!_listed) return;
  AudioVoiceEpoch::Advance();
  _listed = false;
  if (AudioNode* node = _node.Get()) node->_outputs.Erase(WeakPtr<AudioOutput>(this));
}

float AudioOutput::_BufferRMS() const {
  const Array<float>& buffer = _Buffers().Get();
  unsigned n = _bus->_bufferSize;
  // Counts no further than the shorter of the bus's size and this voice's buffer. Samples 0.5 and
  // -0.5 sum to 0.5 in squares, giving a level of 0.5.
  if (n > buffer.size()) n = unsigned(buffer.size());
  float sum = VecSumOfSquares(buffer.data(), n);
  return std::sqrt(sum / float(n));
}

float AudioOutput::GetValue() const {
  if (AudioBlockScope::InBlock()) {
    const Array<float>& buffer = _Buffers().Get();
    return buffer.empty() ? 0.0f : buffer.data()[0];
  }
  return _published.Get().value.load(std::memory_order_relaxed);
}

float AudioOutput::GetValueForVoice(AudioVoice voice) const {
  // The voice is current only until the scope ends, and the keyed lookups in GetValue follow it.
  AudioVoiceScope scope(voice);
  return GetValue();
}

float AudioOutput::GetRMS() const {
  if (AudioBlockScope::InBlock()) return _BufferRMS();
  // Asks the audio thread for this output's levels from its next block on.
  if (!_levelRead.load(std::memory_order_relaxed)) _levelRead.store(true, std::memory_order_relaxed);
  // The request is answered by a later block, so this returns the last level stored, which may be
  // old, or 0 before any.
  return _published.Get().rms.load(std::memory_order_relaxed);
}

float AudioOutput::GetRMSForVoice(AudioVoice voice) const {
  AudioVoiceScope scope(voice);
  return GetRMS();
}

void AudioOutput::_Publish(AudioPublishBatch& batch) {
  const Array<float>& buffer = _Buffers().Get();
  _Published& p = _published.Get();
  p.value.store(buffer.empty() ? 0.0f : buffer.data()[0], std::memory_order_relaxed);
  unsigned n = _bus->_bufferSize;
  if (n > buffer.size()) n = unsigned(buffer.size());
  batch.Add(buffer.data(), n, &p.rms);
}

void AudioPublishBatch::Add(const float* buffer, unsigned frames, std::atomic<float>* rms) {
  // Buffers summed together share one frame count, so a different length flushes first. A ninth
  // buffer flushes the eight before it and starts a new batch.
  if (_count == kSize || (_count > 0 && frames != _frames)) Flush();
  _frames = frames;
  _buffers[_count] = buffer;
  _levels[_count] = rms;
  _count++;
}

void AudioPublishBatch::Flush() {
  if (_count == 0) return;
  float sums[kSize];
  VecSumOfSquaresEach(_buffers, size_t(_count), _frames, sums);
  for (int k = 0; k < _count; k++)
    _levels[k]->store(std::sqrt(sums[k] / float(_frames)), std::memory_order_relaxed);
  // Resetting the count lets the destructor flush again after an explicit Flush without storing
  // anything twice.
  _count = 0;
}

unsigned AudioOutput::GetBufferSize() const { return _node->_patch->GetBufferSize(); }

bool AudioOutput::IsPolyphonic() const { return _node->GetActiveVoices() > 1; }

unsigned AudioOutput::GetActiveVoices() const { return _node->GetActiveVoices(); }

void AudioOutput::Clear() {
  Array<float>& buffer = _bus->_buffers.Get();
  size_t n = GetBufferSize();
  // The patch's block size may exceed this voice's buffer, and clearing must stay inside the
  // storage.
  if (n > buffer.size()) n = buffer.size();
  VecClear(buffer.data(), n);
}

void AudioOutput::Connect(const WeakPtr<AudioInput>& input) { input->Connect(WeakPtr<AudioOutput>(this)); }

void AudioOutput::_SetBufferSize(unsigned frames) {
  _bus->Resize(frames);
  // Published values describe the old buffers, so they are dropped along with them.
  _published.Clear();
}

void AudioOutput::_ReserveFrames(unsigned frames) { _bus->Reserve(frames); }

void AudioOutput::SetVoices(unsigned voices) {
  // Checked here as well as in the bus, so an unchanged count also keeps the published values.
  if (voices == _bus->_voices) return;
  _bus->SetVoices(voices);
  _published.Clear();
}

void AudioOutput::ResetIsConstant() {
  AudioVoiceEpoch::Advance();
  _constantInfo.Clear();
}
