#include "dsp/WaveShapes.h"

#include <cmath>

#include "dsp/Wavetable.h"

namespace {
constexpr double kPi = 3.141592653589793;
const float kTwoPiF = float(2.0 * kPi);

// The phase reduced to one period.
inline float Wrap(float x) { return std::fmod(x, kTwoPiF); }
}  // namespace

float sawtooth_wave(float x) { return float(double(Wrap(x)) / kPi - 1.0); }

float square_wave(float x) { return double(Wrap(x)) < kPi ? 1.0f : -1.0f; }

float triangle_wave(float x) {
  const float s = float(double(Wrap(x)) / kPi - 1.0);
  return float(2.0 * std::fabs(double(s)) - 1.0);
}

// The oscillator's banks are built while the library loads, so the first
// voice that plays one finds it ready and allocates nothing.
namespace {
[[maybe_unused]] const bool gBanksBuilt = [] {
  for (WavetableBank::Shape shape : {sawtooth_wave, square_wave, triangle_wave})
    WavetableBank::Get(shape, 512);
  return true;
}();
}  // namespace
