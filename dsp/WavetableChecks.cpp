// Self-checks of the wavetable oscillator, the sine oscillator and the
// impulse-train sawtooth used as a reference for both.
#include <stk/SineWave.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "dsp/SelfChecks.h"
#include "dsp/SineOsc.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"
#include "util/Array.h"
#include "util/Error.h"
#include "util/FileIO.h"
#include "util/TestRegistry.h"
#include "util/Timer.h"

namespace {

typedef float Lanes __attribute__((vector_size(16)));

constexpr float kPiF = 3.14159274f;
// At 0.995 per sample an offset in the integral fades to about 37% after 200 samples.
constexpr float kLeak = 0.995f;
// Below this the sine counts as zero and the impulse takes its limit value.
constexpr float kTiny = 1.1920929e-7f;

// A sawtooth made as a leaky integral of a band-limited impulse train:
// period P samples, M = floor(P / 2) harmonics, phase stepping by pi / P.
struct BlitSaw {
  float phase = 0.0f;
  float y = 0.0f;

  float Step(float period) {
    // 2M + 1, which is odd: a period of 1960 samples gives M = 980 and 1961 here.
    const float harmonics = 2.0f * std::floor(period * 0.5f) + 1.0f;
    const float s = std::sin(phase);
    // At phase 0 the quotient would be 0 / 0. Its limit is harmonics / period, for instance 1961 /
    // 1960.
    const float impulse = std::fabs(s) <= kTiny ? harmonics / period
                                                : std::sin(harmonics * phase) / (period * s);
    // The impulses average 1 / period, so that mean is taken out before integrating. Left in, it
    // would raise the level by 199 / period, since 0.995 / 0.005 = 199.
    y = (y - 1.0f / period + impulse) * kLeak;
    // The phase advances by pi per period, not 2 pi: with an odd harmonic count both sines change
    // sign together after pi, so their quotient repeats.
    phase += kPiF / period;
    if (phase >= kPiF) phase -= kPiF;
    return y;
  }
};

// Four such sawtooths in four-float vectors.
struct BlitSaw4 {
  Lanes phase = {0, 0, 0, 0};
  Lanes y = {0, 0, 0, 0};

  // Follows BlitSaw::Step term by term, with the floor and the sines taken lane by lane.
  // testSawtooth compares the two, so a change to one formula belongs in the other as well.
  Lanes Step(Lanes period) {
    const Lanes half = {0.5f, 0.5f, 0.5f, 0.5f};
    Lanes harmonics, s, sh;
    Lanes scaled = period * half;
    for (int k = 0; k < 4; k++) harmonics[k] = 2.0f * std::floor(scaled[k]) + 1.0f;
    const Lanes angle = harmonics * phase;
    for (int k = 0; k < 4; k++) {
      s[k] = std::sin(phase[k]);
      sh[k] = std::sin(angle[k]);
    }
    // Computed for every lane, even where the sine is 0. The NaN that gives is dropped by the
    // selection below.
    const Lanes ratio = sh / (period * s);
    const Lanes peak = harmonics / period;
    Lanes impulse;
    for (int k = 0; k < 4; k++) impulse[k] = std::fabs(s[k]) <= kTiny ? peak[k] : ratio[k];
    const Lanes one = {1, 1, 1, 1};
    const Lanes leak = {kLeak, kLeak, kLeak, kLeak};
    y = (y - one / period + impulse) * leak;
    const Lanes pi = {kPiF, kPiF, kPiF, kPiF};
    phase = phase + pi / period;
    // Lanes with different periods wrap at different samples, so each is tested by itself.
    for (int k = 0; k < 4; k++)
      if (phase[k] >= kPiF) phase[k] -= kPiF;
    return y;
  }
};

// The first 64 ticks of a 512-point sawtooth at 100 Hz and 44100.
const float kBaseline[64] = {
    -0.459751f, -1.070140f, -1.061950f, -0.952113f, -1.005940f, -1.023310f, -0.932000f,
    -0.929091f, -0.986841f, -0.973313f, -0.944317f, -0.966412f, -0.966343f, -0.920401f,
    -0.921239f, -0.946609f, -0.933634f, -0.917079f, -0.931877f, -0.926694f, -0.896228f,
    -0.897647f, -0.911634f, -0.898793f, -0.887070f, -0.898367f, -0.890057f, -0.868069f,
    -0.869966f, -0.878312f, -0.865436f, -0.856143f, -0.864386f, -0.855472f, -0.838298f,
    -0.840621f, -0.845717f, -0.832729f, -0.826344f, -0.831329f, -0.821878f, -0.807719f,
    -0.810433f, -0.813507f, -0.800845f, -0.796050f, -0.798783f, -0.788843f, -0.776678f,
    -0.779756f, -0.780923f, -0.769146f, -0.765368f, -0.766550f, -0.756158f, -0.745348f,
    -0.748709f, -0.747772f, -0.737360f, -0.734429f, -0.734523f, -0.723706f, -0.713824f,
    -0.717172f};

// One line per value, its index from 0 and then the value, handed over as a single text.
void WriteLines(const Array<float>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); i++) text += Format("% %\n", i, values[i]);
  TestRegistry::WriteOutput("data.txt", text);
}

// One second at 44100 made four ways; prints how long each took.
void testPerformance() {
  const int count = 44100;
  Array<float> frequency(count), sync(count), out(count);
  // A sweep from 100 to 44199 Hz that changes at every sample, so the wavetable's octave search
  // runs each time. Above 22050 Hz the wavetable plays the Nyquist frequency.
  for (int i = 0; i < count; i++) frequency[i] = float(100 + i);

  {
    Wavetable w(sawtooth_wave, 512);
    Timer timer;
    for (int i = 0; i < count; i++) {
      w.SetFrequency(frequency[i]);
      out[i] = w.Tick();
    }
    Println("scalar elapsed time: %", timer.Elapsed());
  }
  {
    Wavetable w(sawtooth_wave, 512);
    Timer timer;
    w.Process(frequency.data(), sync.data(), out.data(), count);
    Println("vector elapsed time: %", timer.Elapsed());
  }
  {
    BlitSaw saw;
    // Printing the sum makes the loop's result count, so it can't be optimised away.
    float sum = 0.0f;
    Timer timer;
    for (int i = 0; i < count; i++) sum += saw.Step(44100.0f / frequency[i]);
    Println("sawtooth elapsed time: %, sum %", timer.Elapsed(), sum);
  }
  {
    BlitSaw4 saw;
    Lanes sum = {0, 0, 0, 0};
    Timer timer;
    // 11025 steps cover the same 44100 frequencies, but each lane sees only every fourth one. The
    // phases therefore differ from the scalar run, and the two sums are not comparable.
    for (int i = 0; i < count / 4; i++) {
      const float* f = frequency.data() + 4 * i;
      const Lanes period = {44100.0f / f[0], 44100.0f / f[1], 44100.0f / f[2], 44100.0f / f[3]};
      sum += saw.Step(period);
    }
    Println("Vector sawtooth elapsed time: %, sum %", timer.Elapsed(),
            sum[0] + sum[1] + sum[2] + sum[3]);
  }
}

// Far above the Nyquist frequency the oscillator stays on its last table.
void testHighFrequency() {
  // 100000 Hz is clamped to 22050, an increment of about pi, which selects table 9 of 0 to 9 with
  // no crossfade. Process then carries on from the phase the ticks left, with the same frequency
  // already applied.
  Wavetable w(sawtooth_wave, 512);
  w.SetFrequency(100000.0f);
  for (int i = 0; i < 100; i++) w.Tick();
  const int count = 44100;
  Array<float> frequency(count, 100000.0f), sync(count), out(count);
  w.Process(frequency.data(), sync.data(), out.data(), count);
}

// An absolute tolerance. A NaN compares false and so fails the check.
bool Close(float a, double b) { return std::fabs(double(a) - b) < 1e-4; }

}  // namespace

// Each block makes its own oscillator, so its phase starts at 0 and no state passes from one check
// to the next.
void testWavetable() {
  VB_TRACE();
  {
    Wavetable w(sawtooth_wave, 512);
    // The increment is about 1.425, between pi / 4 and pi / 2, so tables 8 and 9 are mixed with a
    // crossfade near 0.81. The later 22000 Hz moves to table 9 alone in mid-period.
    w.SetFrequency(10000.0f);
    Array<float> ticks;
    for (int i = 0; i < 100; i++) ticks.push_back(w.Tick());
    WriteLines(ticks);
    w.SetFrequency(22000.0f);
    w.Tick();
  }
  {
    Wavetable scalar(sawtooth_wave, 512);
    scalar.SetFrequency(100.0f);
    float baseline[10];
    for (int i = 0; i < 10; i++) baseline[i] = scalar.Tick();
    Wavetable block(sawtooth_wave, 512);
    float frequency[10], sync[10] = {}, vectorized[10];
    for (float& f : frequency) f = 100.0f;
    block.Process(frequency, sync, vectorized, 10);
    // Close, not equal: Tick wraps its indices and weights both points, while Process interpolates
    // through the guard points in another order of operations.
    for (int i = 0; i < 10; i++) AssertClose(baseline[i], vectorized[i]);
  }
  for (int round = 0; round < 10; round++) testPerformance();
  {
    Wavetable w(sawtooth_wave, 512);
    // Uses tables 2 and 3 with a crossfade near 0.16, so the stored values depend on the bank's
    // contents, the octave search and the interpolation together.
    w.SetFrequency(100.0f);
    const float* baseline = kBaseline;
    for (int i = 0; i < 64; i++) {
      const float y = w.Tick();
      AssertClose(baseline[i], y);
    }
  }
  {
    Wavetable w(sawtooth_wave, 512);
    for (int t = 0; t < w.GetTableCount(); t++) WriteLines(w.GetTable(t));
  }
  testHighFrequency();
}

void testSineOsc() {
  VB_TRACE();
  SineOsc osc;
  const int n = 512;
  // One period in 512 samples, or 4 table positions per sample, so sample i must be sin(2 pi i /
  // 512).
  Array<float> frequency(n, 44100.0f / 512.0f), sync(n), out(n);
  osc.Generate(frequency.data(), sync.data(), out.data(), n);
  for (int i = 0; i < n; i++) {
    const float t = out[i];
    const double s = std::sin(2.0 * M_PI * i / n);
    VB_ASSERT(Close(t, s));
  }
  // Twice the sample rate, clamped to Nyquist; the phase continues from the block before.
  std::fill(frequency.begin(), frequency.end(), 88200.0f);
  osc.Generate(frequency.data(), sync.data(), out.data(), n);

  // A million blocks of 128 samples for each of the three contenders.
  const long total = 128000000;
  const int block = 128;
  float f[block], s[block] = {}, o[block];
  for (float& x : f) x = 440.0f;
  {
    SineOsc sine;
    float sum = 0.0f;
    Timer timer;
    for (long done = 0; done < total; done += block) {
      sine.Generate(f, s, o, block);
      sum += o[block - 1];
    }
    Println("SineOsc elapsed time: %", timer.Elapsed());
    if (sum == 12345.0f) Println("%", sum);  // keeps the loop from being dropped
  }
  {
    float sum = 0.0f;
    Timer timer;
    for (long done = 0; done < total; done += block) {
      // Restarting at every block keeps the argument below 0.0128, so this times the library sine
      // for small arguments only.
      float phase = 0.0f;
      for (int i = 0; i < block; i++) {
        sum += std::sin(phase);
        phase += 0.0001f;
      }
    }
    Println("sinf elapsed time: %", timer.Elapsed());
    if (sum == 12345.0f) Println("%", sum);
  }
  {
    // The rate is global to the library and must be set before setFrequency, which uses it to work
    // out the table step.
    stk::Stk::setSampleRate(44100.0);
    stk::SineWave sine;
    sine.setFrequency(440.0);
    double sum = 0.0;
    Timer timer;
    for (long i = 0; i < total; i++) sum += sine.tick();
    Println("stk elapsed time: %", timer.Elapsed());
    if (sum == 12345.0) Println("%", sum);
  }
}

// Checks the vector sawtooth against the scalar one, then times both on the same four periods.
void testSawtooth() {
  VB_TRACE();
  const float period = 44100.0f / 22.5f;  // 1960 samples
  BlitSaw scalar;
  BlitSaw4 vector;
  const Lanes periods = {period, period, period, period};
  std::string lines;
  // 4410 samples are 2.25 periods, so the comparison passes through two phase wraps.
  for (int i = 0; i < 4410; i++) {
    const float x = scalar.Step(period);
    Lanes v = vector.Step(periods);
    lines += Format("% %\n", i, x);
    // Reads lane 0, which lies at the lowest address; the four lanes run with equal periods here.
    AssertClose(x, *(float*)&v);
  }
  // Printed after the loop, so a failed comparison ends the process before any of these lines
  // appear.
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);

  const long steps = 4410000;
  const float base[4] = {period, period / 2, period / 3, period / 4};
  {
    BlitSaw saws[4];
    float sum = 0.0f;
    Timer timer;
    for (long i = 0; i < steps; i++)
      for (int k = 0; k < 4; k++) sum += saws[k].Step(base[k]);
    Println("scalar elapsed time: %, sum %", timer.Elapsed(), sum);
  }
  {
    BlitSaw4 saws;
    const Lanes p = {base[0], base[1], base[2], base[3]};
    // Four running sums round differently from the single scalar one, so the printed totals may
    // differ slightly.
    Lanes sum = {0, 0, 0, 0};
    Timer timer;
    for (long i = 0; i < steps; i++) sum += saws.Step(p);
    Println("vector elapsed time: %, sum %", timer.Elapsed(), sum[0] + sum[1] + sum[2] + sum[3]);
  }
}

namespace {
// Constructed during static initialisation, each pairing a name with its function.
TestRegistration wavetableRegistration("testWavetable", testWavetable);
TestRegistration sineOscRegistration("testSineOsc", testSineOsc);
TestRegistration sawtoothRegistration("testSawtooth", testSawtooth);
}  // namespace
