// The practical floor for the standard patch (bench/StandardPatch.h): the same
// signal chain as one plain C++ loop per voice and block, with no graph, ports
// or per-voice lookups. Each run renders a whole span offline and reports
// nanoseconds per voice-sample; bench/engine-compare.sh sets the span through
// VELBRIN_BENCH_SECONDS (60 by default) and compares it with our engine and
// with other systems. The 2-second, 8-voice form also runs under ctest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "StandardPatchRuns.h"

namespace {

using namespace StandardPatch;

constexpr int kTableSize = 512;
constexpr int kTableCount = 9;  // table t keeps 256 >> t harmonics

// One period of a sawtooth per table, each with half the harmonics of the one
// before, plus a guard point for the interpolation.
struct SawTables {
  std::vector<float> data[kTableCount];
  SawTables() {
    for (int t = 0; t < kTableCount; ++t) {
      int harmonics = (kTableSize / 2) >> t;
      data[t].assign(kTableSize + 1, 0);
      for (int i = 0; i < kTableSize; ++i) {
        double x = 2 * M_PI * i / kTableSize, s = 0;
        for (int h = 1; h <= harmonics; ++h) s += std::sin(h * x) / h;
        data[t][i] = float(-2 / M_PI * s);
      }
      data[t][kTableSize] = data[t][0];
    }
  }
};

const SawTables& Tables() {
  static const SawTables tables;
  return tables;
}

struct Voice {
  // Oscillator: two neighbouring tables crossfaded so no harmonic reaches
  // the Nyquist frequency.
  const float* rich = nullptr;
  const float* poor = nullptr;
  float towardsPoor = 0;
  float phase = 0;      // in table points
  float increment = 0;  // table points per sample
  // Low-pass, direct form I.
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Envelope.
  int stage = 4;  // 0 attack, 1 decay, 2 sustain, 3 release, 4 idle
  float level = 0, peak = 0, previousGate = 0;
};

void SetUpVoice(Voice& v, float pitch) {
  const SawTables& tables = Tables();
  // Harmonic h of table t sounds at pitch * h; the rich table is the richest
  // whose top harmonic stays below Nyquist, the crossfade leans towards the
  // next one as the pitch nears that limit.
  float nyquist = kSampleRate / 2.0f;
  int t = 0;
  while (t < kTableCount - 1 && pitch * float((kTableSize / 2) >> t) >= nyquist) ++t;
  int next = t < kTableCount - 1 ? t + 1 : t;
  float top = pitch * float((kTableSize / 2) >> t);
  v.rich = tables.data[t].data();
  v.poor = tables.data[next].data();
  v.towardsPoor = std::fmin(1.0f, std::fmax(0.0f, 2 * top / nyquist - 1));
  v.increment = pitch * kTableSize / kSampleRate;
}

void SetLowPass(Voice& v, float cutoff, float resonance, float rate) {
  float damping = 1 - std::fmin(1.0f, std::fmax(0.0f, resonance));
  float c = 1 / std::tan(float(M_PI) * cutoff / rate);
  float d = c * c;
  float n = 1 / (damping * c + 1 + d);
  v.b0 = n;
  v.b1 = n + n;
  v.b2 = n;
  v.a1 = 2 * (1 - d) * n;
  v.a2 = (1 - damping * c + d) * n;
}

// One block of one voice, added into mix.
void RenderVoice(Voice& v, float* mix, int frames) {
  // Once per block, as a node reads its control inputs.
  SetLowPass(v, kCutoff, kResonance, kSampleRate);
  const float attackStep = 1 / (kSampleRate * kAttack);
  const float decayStep = 1 / (kSampleRate * kDecay);
  const float releaseStep = 1 / (kSampleRate * kRelease);
  const float* rich = v.rich;
  const float* poor = v.poor;
  for (int i = 0; i < frames; ++i) {
    float gate = kGate;
    if (gate > 0.001f && v.previousGate < 0.001f) {
      v.stage = 0;
      v.peak = gate;
    } else if (gate < 0.001f && v.previousGate > 0.001f) {
      v.stage = 3;
    }
    v.previousGate = gate;
    switch (v.stage) {
      case 0:
        v.level += attackStep * v.peak;
        if (v.level >= v.peak) v.level = v.peak, v.stage = 1;
        break;
      case 1:
        v.level -= decayStep * v.peak;
        if (v.peak * kSustain >= v.level) v.level = v.peak * kSustain, v.stage = 2;
        break;
      case 3:
        v.level -= releaseStep * v.peak;
        if (v.level <= 0) v.level = 0, v.stage = 4;
        break;
      default:
        break;
    }

    int k = int(v.phase);
    float f = v.phase - float(k);
    float r = rich[k] + f * (rich[k + 1] - rich[k]);
    float p = poor[k] + f * (poor[k + 1] - poor[k]);
    float saw = r + v.towardsPoor * (p - r);
    v.phase += v.increment;
    if (v.phase >= kTableSize) v.phase -= kTableSize;

    float y = (v.b2 * v.x2 + (v.b0 * saw + v.b1 * v.x1)) - (v.a2 * v.y2 + v.a1 * v.y1);
    v.x2 = v.x1;
    v.x1 = saw;
    v.y2 = v.y1;
    v.y1 = y;

    mix[i] += y * v.level;
  }
}

void RunFloor(benchmark::State& state, int voices, int block, double seconds) {
  std::vector<Voice> voice(voices);
  for (int v = 0; v < voices; ++v) SetUpVoice(voice[v], Pitch(v));
  std::vector<float> mix(block), out(block);
  const float scale = Scale(voices);
  TimeBlocks(state, voices, block, seconds, out.data(), [&] {
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (Voice& v : voice) RenderVoice(v, mix.data(), block);
    for (int i = 0; i < block; ++i) out[i] = mix[i] * scale;
  });
}

const bool kRegistered = [] {
  RegisterRuns("StandardPatchFloor", RunFloor);
  return true;
}();

}  // namespace
