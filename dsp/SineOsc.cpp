/*
 * Fills blocks with a sine at a per-sample frequency. Generate works in chunks: it first turns
 * frequency and sync into table positions on the stack, then has VecTableLerp read the shared
 * table at them. Phase and last sync value are written back at the end, so successive calls join
 * without a break.
 */
#include "dsp/SineOsc.h"

#include <cmath>

#include "platform/VectorMath.h"

namespace {

struct SineTable {
  alignas(16) float values[SineOsc::kTableSize + 1];
  SineTable() {
    for (int i = 0; i < SineOsc::kTableSize; i++) {
      const float x = float(i) * 0.00048828125f;  // i / 2048, exact
      values[i] = std::sin(float(double(x) * 2.0 * 3.141592653589793));
    }
    // Exactly 0, so a position above 2047 has a right-hand neighbour to interpolate towards.
    values[SineOsc::kTableSize] = 0.0f;
  }
};

constexpr int kChunk = 256;

}  // namespace

const float* SineOsc::GetTable() {
  static const SineTable table;  // built on first use, never freed
  return table.values;
}

SineOsc::SineOsc() : _table(GetTable()) {}

void SineOsc::Generate(const float* frequency, const float* sync, float* out, int count) {
  float pos[kChunk];
  const float top = float(kTableSize);
  // Locals through the loop: the input arrays could alias members.
  float phase = _phase;
  float lastSync = _lastSync;
  const float nyquist = _nyquist;
  const float stepPerHz = _stepPerHz;
  for (int start = 0; start < count; start += kChunk) {
    const int m = count - start < kChunk ? count - start : kChunk;
    for (int i = 0; i < m; i++) {
      pos[i] = phase;
      const float s = sync[start + i];
      if (lastSync <= 0.0f && s > 0.0f) {
        phase = 0.0f;
      } else {
        float f = frequency[start + i];
        if (!(f > 0.0f) || f == INFINITY) f = 0.0f;  // negative, NaN or infinite
        else if (f > nyquist) f = nyquist;
        phase += f * stepPerHz;
        // One subtraction is enough: at the Nyquist frequency a step is about 1024 positions, half
        // the table.
        if (phase >= top) phase -= top;
      }
      lastSync = s;
    }
    VecTableLerp(_table, pos, out + start, m);
  }
  _phase = phase;
  _lastSync = lastSync;
}
