#include "audio/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "util/Error.h"
#include "util/RealTime.h"

namespace {

// Flushes denormal results and inputs to zero for a scope and restores the
// caller's floating-point mode afterwards.
class DenormalFlushScope {
public:
  DenormalFlushScope() {
#if defined(__SSE__) || defined(__x86_64__)
    _saved = _mm_getcsr();
    _mm_setcsr(_saved | 0x8040u);  // flush-to-zero (bit 15), denormals-are-zero (bit 6)
#elif defined(__aarch64__)
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(_saved));
    uint64_t mode = _saved | (uint64_t(1) << 24);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(mode));
#endif
  }
  ~DenormalFlushScope() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_saved);
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(_saved));
#endif
  }
  DenormalFlushScope(const DenormalFlushScope&) = delete;
  DenormalFlushScope& operator=(const DenormalFlushScope&) = delete;

private:
#if defined(__aarch64__)
  uint64_t _saved = 0;
#else
  unsigned _saved = 0;
#endif
};

// NaN, infinities and subnormals become 0; everything else is clamped to
// [-1, 1]. A subnormal passed through (a patch wiring its input straight to
// its output) would cost the host's own processing after us.
float SanitizeOne(float v) {
  const float clamped = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  const float magnitude = std::fabs(v);
  return magnitude <= std::numeric_limits<float>::max() &&
                 magnitude >= std::numeric_limits<float>::min()
             ? clamped
             : 0.0f;
}

// The same four samples at a time, without branches.
void SanitizeAll(float* x, size_t n) {
  typedef float Floats __attribute__((vector_size(16)));
  typedef int32_t Ints __attribute__((vector_size(16)));
  const Floats low = {-1.0f, -1.0f, -1.0f, -1.0f}, high = {1.0f, 1.0f, 1.0f, 1.0f};
  const float big = std::numeric_limits<float>::max(), small = std::numeric_limits<float>::min();
  const Floats finite = {big, big, big, big}, normal = {small, small, small, small};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Floats v;
    std::memcpy(&v, x + i, sizeof v);
    const Floats clamped = v < low ? low : (v > high ? high : v);
    const Floats magnitude = Floats(Ints(v) & 0x7fffffff);
    const Floats zero = {};
    const Floats result = (magnitude <= finite) & (magnitude >= normal) ? clamped : zero;
    std::memcpy(x + i, &result, sizeof result);
  }
  for (; i < n; ++i) x[i] = SanitizeOne(x[i]);
}

}  // namespace

AudioEngineListener::~AudioEngineListener() = default;

AudioEngine::AudioEngine() = default;

AudioEngine::~AudioEngine() {
  VB_TRACE();
  _listeners.clear();
  Array<GhostInfo> ghosts;
  Array<RefPtr<AudioPatch> > dropped;
  {
    MutexLock lock(_mutex);
    // Stop following every patch first, so none that dies below calls back
    // into an engine that is going away.
    for (const WeakPtr<AudioPatch>& followed : _followed)
      if (AudioPatch* patch = followed.Get()) {
        patch->RemoveListener(this);
        patch->_SetPlayed(false);
      }
    _followed.clear();
    _currentPatch = WeakPtr<AudioPatch>();
    ghosts.swap(_ghosts);
    dropped.swap(_dropped);
  }
  // The ghost patches (and dropped ones) are released here, outside the lock.
}

void AudioEngine::PatchWillDestruct(const WeakPtr<AudioPatch>& patch) {
  VB_TRACE();
  MutexLock lock(_mutex);
  if (patch.GetRemnant() && patch == _currentPatch) _currentPatch = WeakPtr<AudioPatch>();
  // A dying patch takes its listener list with it.
  for (size_t i = 0; i < _followed.size(); ++i) {
    if (_followed[i] == patch) {
      _followed.erase(_followed.begin() + long(i));
      break;
    }
  }
}

void AudioEngine::InputNodeRenamed(WeakPtr<AudioInputNode>) {}
void AudioEngine::OutputNodeRenamed(WeakPtr<AudioOutputNode>) {}

bool AudioEngine::_Plays(const AudioPatch* patch) const {
  if (_currentPatch.Get() == patch) return true;
  for (const GhostInfo& ghost : _ghosts)
    if (ghost.patch.get() == patch) return true;
  return false;
}

void AudioEngine::SetMaxBlockSize(unsigned frames) {
  VB_TRACE();
  frames = std::clamp(frames, 1u, kMaxBlockSize);
  // Under the lock: no block runs while the patches make room.
  MutexLock lock(_mutex);
  _maxBlockSize.store(frames, std::memory_order_relaxed);
  if (AudioPatch* patch = _currentPatch.Get()) patch->ReserveFrames(frames);
  for (const GhostInfo& ghost : _ghosts) ghost.patch->ReserveFrames(frames);
  _SizeScratch(0);
}

void AudioEngine::PrepareSampleRate(uint32_t rate) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _preparedRate.store(rate, std::memory_order_relaxed);
  if (AudioPatch* patch = _currentPatch.Get()) patch->PrepareRate(rate);
  for (const GhostInfo& ghost : _ghosts) ghost.patch->PrepareRate(rate);
}

void AudioEngine::_SizeScratch(size_t samples) {
  size_t channels = 0;
  try {
    channels = GetOutputChannels();
  } catch (...) {
    // No stream yet: the host's set-up sizes it later.
  }
  samples = std::max(samples, size_t(GetMaxBlockSize()) * channels);
  if (_scratch.size() < samples) _scratch.resize(samples);
}

void AudioEngine::SetPatch(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  // Before the audio thread can reach it: a patch the engine plays (a
  // ghost taken back) has the room already.
  if (patch) {
    patch->ReserveFrames(GetMaxBlockSize());
    patch->PrepareRate(_preparedRate.load(std::memory_order_relaxed));
  }
  {
    MutexLock lock(_mutex);
    AudioPatch* old = _currentPatch.Get();
    if (patch.get() == old) return;

    // A patch still fading out as a ghost comes back from the level it had
    // reached, and is no longer a ghost: it must not sound twice.
    float startGain = 0.0f;
    if (patch) {
      for (size_t i = 0; i < _ghosts.size(); ++i) {
        if (_ghosts[i].patch == patch) {
          startGain = std::fmax(_ghosts[i].gain, 0.0f);
          _ghosts.erase(_ghosts.begin() + long(i));
          break;
        }
      }
    }

    if (old && _crossfade) {
      // A finished fade-in can leave the gain a little above 1; the ghost
      // starts from the level actually heard, so the switch makes no step.
      _ghosts.push_back(GhostInfo{RefPtr<AudioPatch>(old), std::fmin(_fadeInGain, 1.0f)});
      // Every ghost may be dropped by the audio thread, which must not grow
      // the list it hands them back in.
      _dropped.reserve(_dropped.size() + _ghosts.size());
      _SizeScratch(_lastBlockSamples);
    }

    _currentPatch = WeakPtr<AudioPatch>(patch);
    _fadeInGain = startGain;

    if (patch) {
      bool followed = false;
      for (const WeakPtr<AudioPatch>& f : _followed) followed = followed || f == patch;
      if (!followed) {
        patch->AddListener(this);
        patch->_SetPlayed(true);
        _followed.push_back(WeakPtr<AudioPatch>(patch));
      }
    }
  }
  CollectDroppedPatches();
}

void AudioEngine::CollectDroppedPatches() {
  VB_TRACE();
  Array<RefPtr<AudioPatch> > released;
  {
    MutexLock lock(_mutex);
    if (_dropped.empty()) return;
    // Keep the capacity: the audio thread relies on it.
    released.reserve(_dropped.size());
    for (RefPtr<AudioPatch>& patch : _dropped) released.push_back(std::move(patch));
    _dropped.clear();
    for (const RefPtr<AudioPatch>& patch : released) {
      if (_Plays(patch.get())) continue;
      for (size_t i = 0; i < _followed.size(); ++i) {
        if (_followed[i] == patch) {
          patch->RemoveListener(this);
          patch->_SetPlayed(false);
          _followed.erase(_followed.begin() + long(i));
          break;
        }
      }
    }
  }
  // A patch whose last reference was here dies now, on the editing side.
}

void AudioEngine::FinishFades() {
  VB_TRACE();
  {
    MutexLock lock(_mutex);
    if (_fadeInGain < 1.0f) _fadeInGain = 1.0f;
    for (GhostInfo& ghost : _ghosts) _dropped.push_back(std::move(ghost.patch));
    _ghosts.clear();
  }
  CollectDroppedPatches();
}

size_t AudioEngine::_GetGhostCount() {
  MutexLock lock(_mutex);
  return _ghosts.size();
}

void AudioEngine::_ProcessPatch(AudioPatch& patch, const float* input, unsigned long inputChannels,
                                float* output, unsigned long outputChannels,
                                const AudioNode::StreamInfo& info) {
  patch.ProcessSamples(input, inputChannels, output, outputChannels, info);
}

void AudioEngine::ProcessSamples(const float* input, float* output,
                                 const AudioNode::StreamInfo& info) {
  const uint32_t longest = GetMaxBlockSize();
  if (info.frames <= longest) {
    _ProcessBlock(input, output, info);
    return;
  }
  // Longer than the host announced: pieces the patches have room for.
  const size_t inputChannels = GetInputChannels(), outputChannels = GetOutputChannels();
  AudioNode::StreamInfo piece = info;
  for (uint32_t done = 0; done < info.frames; done += piece.frames) {
    piece.frames = std::min(info.frames - done, longest);
    _ProcessBlock(input ? input + size_t(done) * inputChannels : nullptr,
                  output + size_t(done) * outputChannels, piece);
  }
}

void AudioEngine::_ProcessBlock(const float* input, float* output,
                                const AudioNode::StreamInfo& info) {
  AudioThreadScope audioThread;
  DenormalFlushScope denormals;

  const uint32_t frames = info.frames;
  if (info.sampleRate != 0) {
    _sampleRate.store(info.sampleRate, std::memory_order_relaxed);
    _time.store(_time.load(std::memory_order_relaxed) + double(frames) / double(info.sampleRate),
                std::memory_order_relaxed);
  }

  const bool playing = _playing.load(std::memory_order_relaxed);
  AudioNode::StreamInfo patchInfo = info;
  patchInfo.playhead = _playhead.load(std::memory_order_relaxed);
  patchInfo.playRate = playing ? 1.0 : 0.0;

  const unsigned long channels = GetOutputChannels();
  const size_t samples = size_t(frames) * channels;
  if (samples) std::memset(output, 0, samples * sizeof(float));

  MutexLock lock(_mutex);
  _lastBlockSamples = samples;

  // Queued MIDI goes to the patch that plays this block (dropped without
  // one); the patch hands it to its receivers as the block starts.
  {
    AudioPatch* target = _currentPatch.Get();
    MidiEvent event;
    while (_midiIntake.Pop(&event)) {
      if (target && target->HandleMidiEvent(event))
        _midiCounter.Delivered();
      else
        _midiCounter.Dropped();
    }
  }

  if (AudioPatch* patch = _currentPatch.Get()) {
    _ProcessPatch(*patch, input, GetInputChannels(), output, channels, patchInfo);
    SanitizeAll(output, samples);
    if (_fadeInGain < 1.0f) {
      float gain = _fadeInGain;
      for (uint32_t f = 0; f < frames; ++f) {
        float* frame = output + size_t(f) * channels;
        // The gain runs on past 1 in the fade's last block; what is heard
        // stops at 1, so the fade ends without a step.
        const float heard = std::fmin(gain, 1.0f);
        for (unsigned long c = 0; c < channels; ++c) frame[c] *= heard;
        gain += kFadeStep;
      }
      _fadeInGain = gain;
    }
  }

  const bool mixedGhosts = !_ghosts.empty();
  if (mixedGhosts) {
    if (_scratch.size() < samples) _scratch.resize(samples);
    float* scratch = _scratch.data();
    size_t kept = 0;
    for (size_t g = 0; g < _ghosts.size(); ++g) {
      GhostInfo& ghost = _ghosts[g];
      if (samples) std::memset(scratch, 0, samples * sizeof(float));
      _ProcessPatch(*ghost.patch, input, GetInputChannels(), scratch, channels, patchInfo);
      float gain = ghost.gain;
      for (uint32_t f = 0; f < frames; ++f) {
        float* frame = output + size_t(f) * channels;
        const float* from = scratch + size_t(f) * channels;
        // Below 0 the ghost is silent (not inverted) until its block ends.
        const float heard = std::fmax(gain, 0.0f);
        for (unsigned long c = 0; c < channels; ++c) {
          float x = from[c];
          if (std::isfinite(x)) frame[c] += heard * x;
        }
        gain -= kFadeStep;
      }
      ghost.gain = gain;
      if (double(gain) > kGhostFloor) {
        if (kept != g) _ghosts[kept] = std::move(ghost);
        ++kept;
      } else {
        // Handed back to the editing side, never destroyed here.
        _dropped.push_back(std::move(ghost.patch));
      }
    }
    _ghosts.resize(kept);
  }

  // Ghosts are mixed in before the clamp: the host gets [-1, 1] only. The
  // patch's own output (or the silence without one) is already in range,
  // and the fade-in's gain never exceeds 1.
  if (mixedGhosts) SanitizeAll(output, samples);

  if (playing) _playhead.store(_playhead.load(std::memory_order_relaxed) + frames,
                               std::memory_order_relaxed);
}

void AudioEngine::SetPlayhead(double seconds) {
  double samples = seconds * double(GetSampleRate());
  int64_t whole = std::isfinite(samples) && std::fabs(samples) < 9.2e18 ? int64_t(samples) : 0;
  _playhead.store(uint32_t(uint64_t(whole)), std::memory_order_relaxed);
}

double AudioEngine::GetPlayhead() const {
  return double(_playhead.load(std::memory_order_relaxed)) / double(GetSampleRate());
}

void AudioEngine::AddListener(AudioEngineListener* listener) {
  VB_ASSERT(listener);
  _listeners.push_back(listener);
}

void AudioEngine::RemoveListener(AudioEngineListener* listener) {
  VB_ASSERT(listener);
  for (size_t i = 0; i < _listeners.size(); ++i) {
    if (_listeners[i] == listener) {
      _listeners.erase(_listeners.begin() + long(i));
      return;
    }
  }
}

bool Engine_Alive(const WeakPtr<AudioEngine>& engine) { return engine.IsAlive(); }
