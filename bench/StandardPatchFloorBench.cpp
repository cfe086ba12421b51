// The floor for the standard patch (bench/StandardPatch.h): the fastest plain
// loop we know for the arithmetic our engine does on it, with no graph,
// ports, per-voice lookups or buffers between nodes. Per sample and voice it
// reads the band-limited sawtooth's two tables and crossfades them, filters
// with the low-pass, applies the envelope and adds the voice into the mix,
// all in one pass with every voice's state in locals (in registers), four
// voices side by side in vector lanes; the mix is then scaled and clamped as
// the engine's output is.
//
// It computes what the engine computes, in the same order and precision, so
// its output has the same bits: before timing, each run renders half a
// second with the floor and with our engine (StandardPatchEngine.h) and fails
// unless every sample is identical. What it leaves out is what cannot change
// a sample: the multiply by the oscillator's amplitude of 1, and the
// envelope's gate tests once the note has started (the gate is held).
//
// Each run renders a whole span offline and reports nanoseconds per
// voice-sample; bench/engine-compare.sh sets the span through
// VELBRIN_BENCH_SECONDS (60 by default) and compares it with our engine and
// with other systems. The 2-second, 8-voice form also runs under ctest.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "StandardPatchEngine.h"
#include "StandardPatchRuns.h"
#include "dsp/BiQuad.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"

namespace {

using namespace StandardPatch;

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int64_t L2 __attribute__((vector_size(16)));

constexpr int kTableSize = 512;
constexpr double kTwoPi = 6.283185307179586;

// Flushes denormals for a scope, as the engine does around every block.
class FlushDenormals {
public:
  FlushDenormals() {
#if defined(__SSE__) || defined(__x86_64__)
    _saved = _mm_getcsr();
    _mm_setcsr(_saved | 0x8040u);
#endif
  }
  ~FlushDenormals() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_saved);
#endif
  }

private:
  unsigned _saved = 0;
};

// The engine's envelope stages.
enum Stage { kAttackStage, kDecayStage, kSustainStage };

// What a voice keeps from block to block. Only the loops below touch it,
// and they copy it into locals first.
struct Voice {
  // Oscillator: positions of its two tables in the shared bank, the
  // crossfade between them, the phase in radians and its step.
  float loBase = 0, hiBase = 0, crossfade = 0, increment = 0, phase = 0;
  // Low-pass history (direct form I).
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Envelope.
  int stage = kAttackStage;
  float level = 0;
};

// What every voice shares: the bank, the filter's coefficients and the
// envelope's steps, worked out as the nodes work them out.
struct Shared {
  const float* tables = nullptr;
  float tableScale = 0;
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float attackStep = 0, decayStep = 0, sustain = 0, peak = 0;
};

Shared MakeShared() {
  Shared s;
  const WavetableBank& bank = WavetableBank::Get(sawtooth_wave, kTableSize);
  s.tables = bank.GetAllTables();
  s.tableScale = float(kTableSize / kTwoPi);
  BiQuad q;
  q.SetLowPass(kCutoff, kResonance, float(kSampleRate));
  s.b0 = q.b0, s.b1 = q.b1, s.b2 = q.b2, s.a1 = q.a1, s.a2 = q.a2;
  const float rate = float(kSampleRate);
  s.attackStep = 1.0f / (rate * kAttack);
  s.decayStep = 1.0f / (rate * kDecay);
  s.sustain = kSustain;
  s.peak = kGate;  // the held note's velocity: its rising edge is the first sample
  return s;
}

Voice MakeVoice(float pitch) {
  // The table choice, crossfade and step the oscillator works out for this
  // pitch (a set-up step, not timed).
  Wavetable w(sawtooth_wave, kTableSize);
  w.SetSampleRate(kSampleRate);
  w.SetFrequency(pitch);
  Voice v;
  const float stride = float(kTableSize + 1);
  v.loBase = float(w.GetLoIndex()) * stride;
  v.hiBase = float(w.GetHiIndex()) * stride;
  v.crossfade = w.GetCrossfade();
  v.increment = w.GetIncrement();
  return v;
}

// The envelope of one voice over a block into levels, from its state.
void Envelope(const Shared& s, Voice& v, float* levels, int n) {
  int stage = v.stage;
  float level = v.level;
  for (int i = 0; i < n; i++) {
    if (stage == kAttackStage) {
      level += s.attackStep * s.peak;
      if (level >= s.peak) level = s.peak, stage = kDecayStage;
    } else if (stage == kDecayStage) {
      level -= s.decayStep * s.peak;
      if (s.peak * s.sustain >= level) level = s.peak * s.sustain, stage = kSustainStage;
    }
    levels[i] = level;
  }
  v.stage = stage;
  v.level = level;
}

// One voice alone over a block, added into mix.
template <bool kSteadyLevel>
void RunOne(const Shared& s, Voice& v, const float* levels, float* mix, int n) {
  const float* t = s.tables;
  const float tableScale = s.tableScale, loBase = v.loBase, hiBase = v.hiBase;
  const float crossfade = v.crossfade, increment = v.increment;
  const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
  const float steady = v.level;
  float phase = v.phase, x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2;
  for (int i = 0; i < n; i++) {
    const float offset = phase * tableScale;
    const float pl = loBase + offset, ph = hiBase + offset;
    const long jl = long(pl), jh = long(ph);
    const float fl = pl - float(jl), fh = ph - float(jh);
    const float lo = t[jl] + fl * (t[jl + 1] - t[jl]);
    const float hi = t[jh] + fh * (t[jh + 1] - t[jh]);
    const float saw = lo + (hi - lo) * crossfade;
    phase = phase + increment;
    if (double(phase) >= kTwoPi) phase = float(double(phase) - kTwoPi);
    const float y = (b2 * x2 + (b0 * saw + b1 * x1)) - (a2 * y2 + a1 * y1);
    x2 = x1, x1 = saw, y2 = y1, y1 = y;
    mix[i] = mix[i] + (kSteadyLevel ? steady : levels[i]) * y;
  }
  v.phase = phase, v.x1 = x1, v.x2 = x2, v.y1 = y1, v.y2 = y2;
}

// The table points each lane interpolates between: a = t[j[k]] and
// b = t[j[k] + 1] for the four lanes k; on SSE2 each lane's pair is one
// 8-byte load.
inline __attribute__((always_inline)) void Points(const float* t, const I4 j, F4& a, F4& b) {
#if defined(__SSE2__)
  auto pair = [t](int k) {
    int64_t bits;
    std::memcpy(&bits, t + k, sizeof bits);
    return _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
  };
  const __m128 low = _mm_unpacklo_ps(pair(j[0]), pair(j[1]));   // a0 a1 b0 b1
  const __m128 high = _mm_unpacklo_ps(pair(j[2]), pair(j[3]));  // a2 a3 b2 b3
  a = F4(_mm_movelh_ps(low, high));
  b = F4(_mm_movehl_ps(high, low));
#else
  a = F4{t[j[0]], t[j[1]], t[j[2]], t[j[3]]};
  b = F4{t[j[0] + 1], t[j[1] + 1], t[j[2] + 1], t[j[3] + 1]};
#endif
}

// Four voices side by side, lane k voice k: the same operations as RunOne
// in the same order, so each lane's samples are RunOne's; they are added
// into mix in voice order.
template <bool kSteadyLevel>
void RunFour(const Shared& s, Voice* const v[4], const float* const levels[4], float* mix, int n) {
  const float* t = s.tables;
  const F4 tableScale = F4{} + s.tableScale;
  const F4 loBase = {v[0]->loBase, v[1]->loBase, v[2]->loBase, v[3]->loBase};
  const F4 hiBase = {v[0]->hiBase, v[1]->hiBase, v[2]->hiBase, v[3]->hiBase};
  const F4 crossfade = {v[0]->crossfade, v[1]->crossfade, v[2]->crossfade, v[3]->crossfade};
  const F4 increment = {v[0]->increment, v[1]->increment, v[2]->increment, v[3]->increment};
  const F4 b0 = F4{} + s.b0, b1 = F4{} + s.b1, b2 = F4{} + s.b2, a1 = F4{} + s.a1, a2 = F4{} + s.a2;
  const F4 steady = {v[0]->level, v[1]->level, v[2]->level, v[3]->level};
  F4 phase = {v[0]->phase, v[1]->phase, v[2]->phase, v[3]->phase};
  F4 x1 = {v[0]->x1, v[1]->x1, v[2]->x1, v[3]->x1};
  F4 x2 = {v[0]->x2, v[1]->x2, v[2]->x2, v[3]->x2};
  F4 y1 = {v[0]->y1, v[1]->y1, v[2]->y1, v[3]->y1};
  F4 y2 = {v[0]->y2, v[1]->y2, v[2]->y2, v[3]->y2};
  // A phase at or below the float just under 2 pi never wraps, so only a
  // block of lanes with one above it needs the double-precision test.
  const F4 guard = F4{} + std::nextafter(float(kTwoPi), 0.0f);
  for (int i = 0; i < n; i++) {
    const F4 offset = phase * tableScale;
    const F4 pl = loBase + offset, ph = hiBase + offset;
    const I4 jl = __builtin_convertvector(pl, I4), jh = __builtin_convertvector(ph, I4);
    const F4 fl = pl - __builtin_convertvector(jl, F4), fh = ph - __builtin_convertvector(jh, F4);
    F4 al, bl, ah, bh;
    Points(t, jl, al, bl);
    Points(t, jh, ah, bh);
    const F4 lo = al + fl * (bl - al);
    const F4 hi = ah + fh * (bh - ah);
    const F4 saw = lo + (hi - lo) * crossfade;
    phase = phase + increment;
    const L2 wraps = (L2)(phase > guard);
    if (__builtin_expect((wraps[0] | wraps[1]) != 0, 0))
      for (int k = 0; k < 4; k++)
        if (double(phase[k]) >= kTwoPi) phase[k] = float(double(phase[k]) - kTwoPi);
    const F4 y = (b2 * x2 + (b0 * saw + b1 * x1)) - (a2 * y2 + a1 * y1);
    x2 = x1, x1 = saw, y2 = y1, y1 = y;
    F4 level;
    if constexpr (kSteadyLevel)
      level = steady;
    else
      level = F4{levels[0][i], levels[1][i], levels[2][i], levels[3][i]};
    const F4 out = level * y;
    mix[i] = (((mix[i] + out[0]) + out[1]) + out[2]) + out[3];
  }
  for (int k = 0; k < 4; k++) {
    v[k]->phase = phase[k];
    v[k]->x1 = x1[k], v[k]->x2 = x2[k], v[k]->y1 = y1[k], v[k]->y2 = y2[k];
  }
}

// The engine's output stage: out = mix * scale, clamped to [-1, 1], with
// anything not a normal finite number made 0.
void Output(const float* mix, float scale, float* out, int n) {
  const float big = std::numeric_limits<float>::max(), small = std::numeric_limits<float>::min();
  for (int i = 0; i < n; i++) {
    const float v = mix[i] * scale;
    const float clamped = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    const float magnitude = std::fabs(v);
    out[i] = magnitude <= big && magnitude >= small ? clamped : 0.0f;
  }
}

// Every voice of the patch and the block loop over them.
class Floor {
public:
  Floor(int voices, int block) : _shared(MakeShared()), _mix(size_t(block)), _levels(4 * size_t(block)) {
    for (int v = 0; v < voices; v++) _voices.push_back(MakeVoice(Pitch(v)));
    _scale = Scale(voices);
  }

  void Render(float* out, int n) {
    std::fill(_mix.begin(), _mix.begin() + n, 0.0f);
    float* mix = _mix.data();
    const size_t count = _voices.size();
    size_t v = 0;
    for (; v + 4 <= count; v += 4) {
      Voice* const four[4] = {&_voices[v], &_voices[v + 1], &_voices[v + 2], &_voices[v + 3]};
      if (Steady(four, 4)) {
        RunFour<true>(_shared, four, nullptr, mix, n);
      } else {
        const float* levels[4];
        for (int k = 0; k < 4; k++) {
          float* l = _levels.data() + size_t(k) * _mix.size();
          Envelope(_shared, *four[k], l, n);
          levels[k] = l;
        }
        RunFour<false>(_shared, four, levels, mix, n);
      }
    }
    for (; v < count; v++) {
      Voice* one = &_voices[v];
      if (Steady(&one, 1)) {
        RunOne<true>(_shared, *one, nullptr, mix, n);
      } else {
        Envelope(_shared, *one, _levels.data(), n);
        RunOne<false>(_shared, *one, _levels.data(), mix, n);
      }
    }
    Output(mix, _scale, out, n);
  }

private:
  static bool Steady(Voice* const* v, int n) {
    for (int k = 0; k < n; k++)
      if (v[k]->stage != kSustainStage) return false;
    return true;
  }

  Shared _shared;
  std::vector<Voice> _voices;
  std::vector<float> _mix, _levels;
  float _scale = 1;
};

// Renders half a second with the floor and with our engine from the start
// and compares every sample's bits; an empty string when they agree, else
// where they first differ.
std::string CompareWithEngine(int voices, int block) {
  EnginePatch p = MakeEnginePatch(voices);
  if (!p) return p.error;
  Floor floor(voices, block);
  std::vector<float> ours(static_cast<size_t>(block)), plain(static_cast<size_t>(block));
  AudioNode::StreamInfo info;
  info.frames = uint32_t(block);
  info.sampleRate = kSampleRate;
  FlushDenormals flush;
  const long blocks = (kSampleRate / 2 + block - 1) / block;
  for (long b = 0; b < blocks; b++) {
    p.engine->ProcessSamples(nullptr, ours.data(), info);
    floor.Render(plain.data(), block);
    if (std::memcmp(ours.data(), plain.data(), sizeof(float) * size_t(block)) != 0)
      for (int i = 0; i < block; i++)
        if (std::memcmp(&ours[size_t(i)], &plain[size_t(i)], sizeof(float)) != 0)
          return "the floor's output differs from our engine's at sample " + std::to_string(b * block + i) +
                 ": " + std::to_string(plain[size_t(i)]) + " against " + std::to_string(ours[size_t(i)]);
  }
  return "";
}

void RunFloor(benchmark::State& state, int voices, int block, double seconds) {
  const std::string differs = CompareWithEngine(voices, block);
  if (!differs.empty()) {
    state.SkipWithError(differs.c_str());
    return;
  }
  Floor floor(voices, block);
  std::vector<float> out(static_cast<size_t>(block));
  FlushDenormals flush;
  TimeBlocks(state, voices, block, seconds, out.data(), [&] { floor.Render(out.data(), block); });
}

const bool kRegistered = [] {
  RegisterRuns("StandardPatchFloor", RunFloor);
  return true;
}();

}  // namespace
