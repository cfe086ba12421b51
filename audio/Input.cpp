/*
 * Gives a node its input samples from a connected output, a fallback value or a crossfade between
 * sources. Editing calls change nothing the audio thread is reading: Connect queues an event with
 * the patch, which _MakeConnection carries out, and the fallback setters publish a record that
 * _TakeFallbacks picks up. Once per block _Update applies that record, advances the glide and,
 * while a connection is fading, mixes a buffer for each voice. GetBuffer then chooses between that
 * mix and the direct source.
 */
#include "audio/Input.h"

#include <algorithm>
#include <cmath>

#include "audio/Output.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

namespace {
const float kFadeStep = 0.0001f;  // per sample: a full fade takes 10,000 samples
}

AudioInput::AudioInput(const WeakPtr<AudioNode>& node, const std::string& name, float fallback)
    : _node(node), _name(name), _fallback(fallback), _smoothedFallback(fallback) {
  unsigned n = node->_patch->GetBufferSize();
  _bufferSize = n;
  // Reserving the larger of the two sizes now lets later blocks grow up to it without an
  // allocation.
  const size_t room = std::max(n, node->_patch->GetReservedFrames());
  _fallbackBuffer.reserve(room);
  _fallbackBuffer.assign(n, 0.0f);
  _fadeRoom = room;
  _ghostConnections.reserve(4);
  _requestedFallback.store(fallback, std::memory_order_relaxed);
  if (node->GetInput(name)) ::Fatal("Already have an input named '%'", name);
  node->_inputs.push_back(WeakPtr<AudioInput>(this));
  VecFill(fallback, _fallbackBuffer.data(), n);
  AudioVoiceEpoch::Advance();
}

AudioInput::~AudioInput() {
  AudioVoiceEpoch::Advance();
  // After _Unlist the list no longer holds this port, so the destructor must leave it alone.
  if (_listed)
    if (AudioNode* node = _node.Get()) node->_inputs.Erase(WeakPtr<AudioInput>(this));
}

void AudioInput::_Unlist() {
  if (!_listed) return;
  AudioVoiceEpoch::Advance();
  _listed = false;
  if (AudioNode* node = _node.Get()) node->_inputs.Erase(WeakPtr<AudioInput>(this));
}

void AudioInput::Connect(const WeakPtr<AudioOutput>& output) {
  // A call through a null port handle. The compiler may take `this` as never
  // null and drop a plain check, so the address is read through a volatile.
  const void* volatile self = this;
  if (!self) ::Fatal("Assertion failed: % in % (%:%)", "this", __PRETTY_FUNCTION__, __FILE__, __LINE__);
  RefPtr<AudioNode> node(_node.Get());
  VB_ASSERT(node);
  // Kept apart from _connection so that GetValue outside a block answers with the new output
  // before the audio thread has connected it.
  _requestedConnection = output;
  AudioPatch::_Event event;
  event.type = AudioPatch::kConnect;
  event.input = WeakPtr<AudioInput>(this);
  event.output = output;
  node->_patch->_QueueEvent(event);
}

bool AudioInput::_FadeConnections() const {
  AudioPatch* patch = _node->_patch.Get();
  return patch && patch->GetFadeConnections();
}

void AudioInput::_RequestSchedule() {
  if (AudioPatch* patch = _node->_patch.Get()) patch->_RequestSchedule();
}

void AudioInput::_MakeConnection(const WeakPtr<AudioOutput>& output) {
  AudioNode* node = _node.Get();
  VB_ASSERT(node);
  // Asking for the output already connected must not restart its fade from zero.
  if (output == _connection) return;
  _CleanGhostConnections();
  bool fade = _FadeConnections();
  // The ghost starts at the level the connection had reached, so one replaced at 0.4 fades down
  // from 0.4 instead of jumping to 1. Only an output leaves a ghost: when a connection replaces
  // the fallback, the fallback drops out at once.
  if (_connection && fade) _ghostConnections.push_back(GhostInfo{_connection, _connectionLevel});
  _connection = output;
  AudioVoiceEpoch::Advance();
  if (fade) {
    _connectionLevel = 0.0f;
    _fading = true;
  }
  _RequestSchedule();
}

void AudioInput::_TakeFallbacks() {
  uint32_t seq = _fallbackSeq.load(std::memory_order_acquire);
  // An odd sequence means a writer is in the middle of a record. The audio thread doesn't wait; it
  // keeps its present values and tries again at a later call.
  if (seq == _appliedSeq || (seq & 1)) return;
  float target = _pendingTarget.load(std::memory_order_relaxed);
  float immediate = _pendingImmediate.load(std::memory_order_relaxed);
  uint32_t count = _pendingImmediateCount.load(std::memory_order_relaxed);
  // Keeps the three loads above from moving past the second read of the sequence, which would let
  // a torn record go unnoticed.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (_fallbackSeq.load(std::memory_order_relaxed) != seq) return;  // torn: next time
  _appliedSeq = seq;
  // The count shows that a jump was asked for even if a smoothed value followed it. After
  // SetFallback(1) and SetFallbackSmoothed(2) within one block, the buffer jumps to 1 and then
  // glides towards 2.
  if (count != _appliedImmediateCount) {
    _appliedImmediateCount = count;
    _smoothedFallback = immediate;
    VecFill(immediate, _fallbackBuffer.data(), _fallbackBuffer.size());
  }
  _fallback = target;
}

void AudioInput::SetFallback(float value) { _RequestFallback(value, true); }

void AudioInput::SetFallbackSmoothed(float value) { _RequestFallback(value, false); }

void AudioInput::_RequestFallback(float value, bool immediate) {
  // The sequence is read and then stored in separate steps, which works only with one writer at a
  // time.
  MutexLock lock(_fallbackMutex);
  _requestedFallback.store(value, std::memory_order_relaxed);
  uint32_t seq = _fallbackSeq.load(std::memory_order_relaxed);
  _fallbackSeq.store(seq + 1, std::memory_order_relaxed);
  // Orders the odd sequence before the values below, so a reader that sees any new value also
  // finds the sequence changed.
  std::atomic_thread_fence(std::memory_order_release);
  _pendingTarget.store(value, std::memory_order_relaxed);
  if (immediate) {
    _pendingImmediate.store(value, std::memory_order_relaxed);
    _pendingImmediateCount.fetch_add(1, std::memory_order_relaxed);
  }
  _fallbackSeq.store(seq + 2, std::memory_order_release);
}

void AudioInput::_UpdateFallbackBuffer() {
  float t = _fallback;
  float s = _smoothedFallback;
  if (t == s) return;
  if (!std::isfinite(s)) s = t;  // a glide from a value that is not finite never ends
  // Each step covers only a twentieth of the remaining distance, so the glide needs a cut-off. The
  // loop still runs after the snap and fills the whole block with the target; later blocks can
  // then return early with the right samples in the buffer.
  if (double(std::fabs(s - t)) < 0.001) s = t;
  float* out = _fallbackBuffer.data();
  size_t n = std::min<size_t>(_bufferSize, _fallbackBuffer.size());
  for (size_t i = 0; i < n; i++) {
    float d = t - s;
    // From 0 to a target of 1 the samples are 0.05, 0.0975 and so on.
    s = float(double(s) + double(d) * 0.05);
    out[i] = s;
  }
  _smoothedFallback = s;
}

void AudioInput::_Update() {
  _TakeFallbacks();
  // Must come before the crossfade, which reads the fallback buffer when nothing is connected.
  _UpdateFallbackBuffer();
  if (_connectionLevel < 1.0f || !_ghostConnections.empty()) {
    _UpdateFadeBuffer();
    _CleanGhostConnections();
  } else {
    _fading = false;  // what _UpdateFadeBuffer concludes without a fade
  }
}

void AudioInput::_UpdateFadeBuffer() {
  bool leftover = _connectionLevel < 1.0f || !_ghostConnections.empty();
  if (leftover && _FadeConnections()) {
    _fading = true;
    unsigned n = _node->_activeVoices.load(std::memory_order_relaxed);
    if (n < 2) {
      _UpdateFadeBufferForVoice();
    } else {
      for (unsigned i = 0; i < n; i++) {
        AudioVoiceScope voice{AudioVoice(i)};
        _UpdateFadeBufferForVoice();
      }
    }
    // The levels move on only after all voices are mixed, so each voice ramps from the same
    // starting level. A block of 512 frames moves them by 0.0512.
    float c = float(_bufferSize) * kFadeStep;
    _connectionLevel = std::min(1.0f, _connectionLevel + c);
    for (GhostInfo& ghost : _ghostConnections) ghost.level = std::max(0.0f, ghost.level - c);
    return;
  }
  _fading = false;
  if (leftover) {
    // Fades were switched off mid-fade: the connection sounds at full level
    // from now on and the ghosts are gone, so the input reads directly and
    // reports its source's constancy again.
    _connectionLevel = 1.0f;
    if (!_ghostConnections.empty()) {
      _ghostConnections.clear();
      _RequestSchedule();
    }
  }
}

Array<float>& AudioInput::_SizedFadeBuffer(Array<float>& buffer) {
  if (buffer.size() != _bufferSize) {
    // Reserving the full room at once means that a longer block later, up to _fadeRoom, needs no
    // new memory.
    if (buffer.capacity() < _fadeRoom) buffer.reserve(_fadeRoom);
    buffer.assign(_bufferSize, 0.0f);
  }
  return buffer;
}

void AudioInput::_UpdateFadeBufferForVoice() {
  Array<float>& targetArray = _SizedFadeBuffer(_fadeBuffers.Get());
  float* target = targetArray.data();
  size_t n = std::min<size_t>(_bufferSize, targetArray.size());

  // With no connection the fallback is the source that fades in, so a disconnect is crossfaded as
  // well.
  const float* source = _fallbackBuffer.data();
  size_t sourceSize = _fallbackBuffer.size();
  if (AudioOutput* out = _connection.Get()) {
    const Array<float>& buffer = out->_Buffers().Get();
    source = buffer.data();
    sourceSize = buffer.size();
  }
  float a = _connectionLevel;
  for (size_t i = 0; i < n; i++) {
    // The step comes before the multiplication: a fade from level 0 starts at gain 0.0001, while a
    // ghost leaving level 1 starts at 0.9999.
    a = std::min(1.0f, a + kFadeStep);
    target[i] = i < sourceSize ? source[i] * a : 0.0f;
  }
  for (const GhostInfo& ghost : _ghostConnections) {
    float g = ghost.level;
    if (!(g > 0.0f)) continue;
    AudioOutput* out = ghost.output.Get();
    if (!out) continue;  // its node is gone: the ghost is silent
    const Array<float>& buffer = out->_Buffers().Get();
    size_t m = std::min(n, buffer.size());
    const float* gs = buffer.data();
    for (size_t i = 0; i < m; i++) {
      g = std::max(0.0f, g - kFadeStep);
      target[i] = target[i] + gs[i] * g;
    }
  }
}

void AudioInput::_CleanGhostConnections() {
  size_t before = _ghostConnections.size();
  std::erase_if(_ghostConnections, [](const GhostInfo& g) { return _IsGhostQuiet(g); });
  // A dropped ghost is one output fewer that this input reads, so a new schedule is requested, but
  // only if one really went.
  if (_ghostConnections.size() != before) _RequestSchedule();
}

const float* AudioInput::_Direct() const {
  if (AudioOutput* out = _connection.Get()) return out->GetReadBuffer();
  return _fallbackBuffer.data();
}

const float* AudioInput::GetBuffer() const {
  VB_ASSERT(_node);
  if (!AudioBlockScope::InBlock()) const_cast<AudioInput*>(this)->_TakeFallbacks();
  if (!(_connectionLevel < 1.0f) && _ghostConnections.empty()) return _Direct();
  if (_FadeConnections()) {
    // A voice no crossfade has reached yet reads the connection as it is.
    const Array<float>& fade = _fadeBuffers.Get();
    if (fade.size() >= _bufferSize) return fade.data();
  }
  return _Direct();
}

bool AudioInput::IsConstant() const {
  if (!AudioBlockScope::InBlock()) const_cast<AudioInput*>(this)->_TakeFallbacks();
  // _fading is cleared only once an update finds the level at 1 and no ghosts, or fades switched
  // off. The two assertions below depend on this.
  if (_fading) return false;
  VB_ASSERT_EQ(_connectionLevel, 1.0);
  VB_ASSERT(_ghostConnections.empty());
  if (AudioOutput* out = _connection.Get()) return out->IsConstant();
  return _FallbackIsConstant();
}

float AudioInput::GetValue() const {
  if (AudioBlockScope::InBlock()) {
    if (AudioOutput* out = _connection.Get()) return out->GetValue();
    // During a glide this is the target, not the sample now in the buffer.
    return _fallback;
  }
  if (AudioOutput* out = _requestedConnection.Get()) return out->GetValue();
  return _requestedFallback.load(std::memory_order_relaxed);
}

Array<WeakPtr<AudioOutput> > AudioInput::GetGhostConnections() const {
  Array<WeakPtr<AudioOutput> > outputs;
  for (const GhostInfo& ghost : _ghostConnections) outputs.push_back(ghost.output);
  return outputs;
}

void AudioInput::_SetBufferSize(unsigned frames) {
  _bufferSize = frames;
  AudioVoiceEpoch::Advance();
  _fallbackBuffer.resize(frames);  // keeps its capacity when shorter
  // _smoothedFallback is left alone, so a glide in progress resumes from its own position at the
  // next _Update and overwrites this fill.
  VecFill(_fallback, _fallbackBuffer.data(), frames);
  _fadeBuffers.Clear();
}

void AudioInput::_ReserveFrames(unsigned frames) {
  _fallbackBuffer.reserve(frames);
  _fadeRoom = std::max(_fadeRoom, frames);
  // Buffers made so far; the empty prototype stays empty.
  _fadeBuffers.ForEachStorage([frames](Array<float>& buffer) {
    if (buffer.capacity() > 0) buffer.reserve(frames);
  });
  AudioVoiceEpoch::Advance();
}

void AudioInput::GetVectorBuffer(AudioVoice first, float (*out)[4]) const {
  for (int k = 0; k < 4; k++) {
    AudioVoiceScope voice(first + k);
    const float* buffer = GetBuffer();
    // With first at voice 4, frame 10 of voice 6 goes to out[10][2].
    for (uint32_t i = 0; i < _bufferSize; i++) out[i][k] = buffer[i];
  }
}
