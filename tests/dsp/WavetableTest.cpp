#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ChildProcess.h"
#include "SoundMeasure.h"
#include "dsp/SineOsc.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Block render at a constant frequency and rate, sync held at 0.
std::vector<float> Render(Wavetable& w, float hz, int count) {
  std::vector<float> f(count, hz), sync(count, 0.0f), out(count);
  w.Process(f.data(), sync.data(), out.data(), count);
  return out;
}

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

TEST(Wavetable, SawtoothAt100HzMatchesBaseline) {
  Wavetable w(sawtooth_wave, 512);
  w.SetFrequency(100.0f);
  EXPECT_EQ(w.GetLoIndex(), 2);
  EXPECT_EQ(w.GetHiIndex(), 3);
  EXPECT_NEAR(w.GetCrossfade(), 0.161, 0.001);
  for (int i = 0; i < 64; i++) EXPECT_NEAR(w.Tick(), kBaseline[i], 1e-4) << "tick " << i;
}

TEST(Wavetable, ProcessAgreesWithTick) {
  for (float hz : {0.0f, 30.0f, 100.0f, 440.0f, 3000.0f, 12000.0f}) {
    Wavetable ticked(sawtooth_wave, 512), block(sawtooth_wave, 512);
    ticked.SetFrequency(hz);
    const std::vector<float> out = Render(block, hz, 1000);
    for (int i = 0; i < 1000; i++) ASSERT_NEAR(out[i], ticked.Tick(), 1e-4) << hz << " Hz, " << i;
  }
}

TEST(Wavetable, TablesHalveTheHarmonics) {
  Wavetable w(sawtooth_wave, 512);
  ASSERT_EQ(w.GetTableCount(), 10);
  EXPECT_TRUE(w.GetTable(10).empty());
  EXPECT_TRUE(w.GetTable(-1).empty());
  // Table 0 is the sampled shape itself.
  const Array<float> t0 = w.GetTable(0);
  ASSERT_EQ(t0.size(), 512u);
  double mean = 0;
  for (int i = 0; i < 512; i++) {
    EXPECT_NEAR(t0[i], sawtooth_wave(float(i) * float(2 * M_PI / 512)), 1e-5);
    mean += t0[i] / 512.0;
  }
  // The last table keeps only the mean, doubled.
  for (float v : w.GetTable(9)) EXPECT_NEAR(v, 2 * mean, 1e-6);
  // Table t (from 1 on) holds harmonics below 512 / 2^t and nothing above.
  for (int t = 1; t < 9; t++) {
    const Array<float> table = w.GetTable(t);
    std::vector<float> data(1024);
    for (int i = 0; i < 512; i++) data[2 * i] = table[i];
    ComplexFft(data.data(), 512, -1);
    for (int k = 512 >> t; k <= 256; k++)
      EXPECT_LT(std::hypot(data[2 * k], data[2 * k + 1]), 1e-3) << "table " << t << " bin " << k;
    EXPECT_GT(std::hypot(data[2 * ((512 >> t) - 1)], data[2 * ((512 >> t) - 1) + 1]), 0.5)
        << "table " << t;
  }
}

// Frequencies at the ends of the range, per shape: 0 Hz from the start
// holds the first value of table 0; a quarter of the rate and above
// (100 kHz included) plays the last table, the doubled mean.
TEST(Wavetable, FrequencyExtremes) {
  struct Case {
    WavetableBank::Shape shape;
    float hz;
    float want;
    float tolerance;
  } cases[] = {
      {sawtooth_wave, 0.0f, -1.0f, 1e-6f},   {square_wave, 0.0f, 1.0f, 1e-6f},
      {triangle_wave, 0.0f, 1.0f, 1e-6f},    {sawtooth_wave, 11025.0f, -0.0039f, 1e-4f},
      {square_wave, 11025.0f, 0.0f, 1e-4f},  {triangle_wave, 11025.0f, 0.0f, 1e-4f},
      {sawtooth_wave, 20000.0f, -0.0039f, 1e-4f}, {sawtooth_wave, 100000.0f, -0.0039f, 1e-4f},
      {sawtooth_wave, -50.0f, -1.0f, 1e-6f},
  };
  for (const Case& c : cases) {
    Wavetable w(c.shape, 512);
    for (float v : Render(w, c.hz, 4096)) ASSERT_NEAR(v, c.want, c.tolerance) << c.hz << " Hz";
    if (c.hz >= 11025.0f) EXPECT_EQ(w.GetHiIndex(), 9);
    else EXPECT_EQ(w.GetLoIndex(), 0);
  }
}

// NaN and infinite frequencies read as 0 Hz: the phase stands still, the
// output stays finite, and a normal frequency afterwards plays normally.
TEST(Wavetable, NonFiniteFrequencyReadsAsZero) {
  for (float bad : {kNaN, kInf, -kInf}) {
    Wavetable w(sawtooth_wave, 512);
    Render(w, 440.0f, 37);
    const float phase = w.GetPhase();
    for (float v : Render(w, bad, 300)) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(w.GetPhase(), phase);
    EXPECT_EQ(w.GetIncrement(), 0.0f);
    w.SetFrequency(bad);
    EXPECT_TRUE(std::isfinite(w.Tick()));
    Render(w, 440.0f, 10);
    EXPECT_GT(w.GetIncrement(), 0.0f);
  }
  SineOsc sine;
  std::vector<float> f(300, kNaN), sync(300), out(300);
  f[100] = kInf;
  sine.Generate(f.data(), sync.data(), out.data(), 300);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// A sample rate of 0 must not turn into an infinite step.
TEST(Wavetable, ZeroSampleRateStandsStill) {
  Wavetable w(sawtooth_wave, 512);
  w.SetSampleRate(0);
  for (float v : Render(w, 440.0f, 100)) ASSERT_EQ(v, -1.0f);
  SineOsc sine;
  sine.SetSampleRate(0);
  std::vector<float> f(100, 440.0f), sync(100), out(100);
  sine.Generate(f.data(), sync.data(), out.data(), 100);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(Wavetable, SampleRateActsAtTheNextFrequencyChange) {
  Wavetable w(sawtooth_wave, 512);
  w.SetFrequency(440.0f);
  const float before = w.GetIncrement();
  w.SetSampleRate(22050);
  w.SetFrequency(440.0f);
  EXPECT_EQ(w.GetIncrement(), before);
  w.SetFrequency(441.0f);
  w.SetFrequency(440.0f);
  EXPECT_FLOAT_EQ(w.GetIncrement(), 2 * before);
}

// The two sync rules: the wavetable restarts on a sign change in either
// direction at that sample; the sine restarts on a rising edge only, from
// the next sample.
TEST(Wavetable, SyncRules) {
  const int n = 8;
  const float hz = 2000.0f;
  std::vector<float> f(n, hz), out(n);
  std::vector<float> falling = {1, 1, 1, 1, -1, -1, -1, -1};
  Wavetable w(sawtooth_wave, 512);
  w.Process(f.data(), falling.data(), out.data(), n);
  Wavetable fresh(sawtooth_wave, 512);
  const std::vector<float> start = Render(fresh, hz, 4);
  // The first sample restarts too (previous sync 0, now above 0).
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(out[i], start[i]) << i;
    EXPECT_FLOAT_EQ(out[4 + i], start[i]) << i;
  }

  SineOsc sine;
  std::vector<float> sf(n, 44100.0f / 64), sout(n);
  sine.Generate(sf.data(), falling.data(), sout.data(), n);  // rising at sample 0
  EXPECT_EQ(sout[0], 0.0f);
  EXPECT_EQ(sout[1], 0.0f);  // restarted: the phase stays at 0 one sample
  EXPECT_NEAR(sout[2], std::sin(2 * M_PI / 64), 1e-4);
  EXPECT_NEAR(sout[5], std::sin(2 * M_PI * 4 / 64), 1e-4);  // falling edge: no restart
  std::vector<float> rising = {0, 0, 0, 0, 0, 1, 1, 1};
  SineOsc again;
  again.Generate(sf.data(), rising.data(), sout.data(), n);
  EXPECT_NEAR(sout[5], std::sin(2 * M_PI * 5 / 64), 1e-4);
  EXPECT_EQ(sout[6], 0.0f);
  EXPECT_NEAR(sout[7], std::sin(2 * M_PI / 64), 1e-4);
}

// Four oscillators side by side give each lane, bit for bit, what each one
// alone gives with the same steady frequency and sync: at pitches that pick
// the first table, a crossfade, the last table, the Nyquist frequency and
// beyond, 0 Hz and NaN, with sync restarts at the first sample and varying
// amplitudes, over blocks that wrap the phase many times.
TEST(Wavetable, LanesMatchEachOscillatorAlone) {
  const struct Lanes {
    WavetableBank::Shape shape[4];
    float hz[4];
    float sync[4];
  } rows[] = {
      {{sawtooth_wave, sawtooth_wave, sawtooth_wave, sawtooth_wave}, {55, 56.6f, 58.3f, 60.0f}, {0, 0, 0, 0}},
      {{sawtooth_wave, square_wave, triangle_wave, sawtooth_wave}, {100, 1234.5f, 5000, 11107}, {1, 0, -1, 1}},
      {{square_wave, square_wave, triangle_wave, triangle_wave}, {22050, 30000, 0, kNaN}, {0, 1, 0, 1}},
      {{sawtooth_wave, sawtooth_wave, square_wave, triangle_wave}, {-5, kInf, 441, 19999.9f}, {-1, -1, 1, 1}},
  };
  const int blocks[] = {1, 3, 64, 501};  // 501: four samples at a time, and a tail
  for (const Lanes& row : rows) {
    std::vector<Wavetable> lanes, alone;
    for (int k = 0; k < 4; k++) {
      lanes.emplace_back(row.shape[k], 512);
      alone.emplace_back(row.shape[k], 512);
    }
    Wavetable* w[4] = {&lanes[0], &lanes[1], &lanes[2], &lanes[3]};
    for (int round = 0; round < 12; round++) {
      const int count = blocks[round % 4];
      std::vector<float> gain[4], sync[4], out[4], want(count);
      const float* gains[4];
      const float* syncs[4];
      float* outs[4];
      for (int k = 0; k < 4; k++) {
        for (int i = 0; i < count; i++) gain[k].push_back(0.25f * float(k + 1) + 0.001f * float(i % 7));
        // A sync sign that flips every third block restarts the period.
        sync[k].assign(count, round % 3 == 2 ? -row.sync[k] : row.sync[k]);
        out[k].assign(count, 0.0f);
        gains[k] = gain[k].data(), syncs[k] = sync[k].data(), outs[k] = out[k].data();
      }
      Wavetable::PlayLanes(w, row.hz, syncs, gains, outs, count);
      for (int k = 0; k < 4; k++) {
        const float hz = row.hz[k];
        alone[k].Play([&](int) { return hz; }, true, syncs[k], true, gains[k], want.data(), count);
        for (int i = 0; i < count; i++)
          ASSERT_EQ(std::bit_cast<uint32_t>(out[k][i]), std::bit_cast<uint32_t>(want[i]))
              << "lane " << k << " at " << hz << " Hz, block " << round << ", sample " << i;
        ASSERT_EQ(lanes[k].GetPhase(), alone[k].GetPhase()) << "lane " << k;
      }
    }
  }
}

TEST(SineOsc, TableStepMatchesSine) {
  SineOsc osc;
  const int n = 512;
  std::vector<float> f(n, 44100.0f / 512), sync(n), out(n);
  osc.Generate(f.data(), sync.data(), out.data(), n);
  EXPECT_EQ(out[0], 0.0f);
  for (int i = 0; i < n; i++) ASSERT_NEAR(out[i], std::sin(2 * M_PI * i / n), 1e-4) << i;
  // Above the Nyquist frequency: clamped, so the step is half the table.
  std::fill(f.begin(), f.end(), 88200.0f);
  osc.Generate(f.data(), sync.data(), out.data(), n);
  for (int i = 1; i < n; i++) ASSERT_NEAR(out[i], -out[i - 1], 1e-4);
}

// Banks are built once per shape and size and shared: another oscillator
// of a shape in use allocates no table memory and reads the same tables.
TEST(Wavetable, TablesAreSharedAcrossOscillators) {
  Wavetable first(square_wave, 512);
  const int64_t bytes = ArrayAllocatorBase::GetBytes();
  Wavetable second(square_wave, 512);
  Wavetable copy = second;
  EXPECT_EQ(ArrayAllocatorBase::GetBytes(), bytes);
  EXPECT_EQ(&WavetableBank::Get(square_wave, 512), &WavetableBank::Get(square_wave, 512));
  EXPECT_NE(&WavetableBank::Get(square_wave, 512), &WavetableBank::Get(square_wave, 256));
  // Copies run on independently.
  Render(copy, 1000.0f, 10);
  EXPECT_EQ(second.GetPhase(), 0.0f);
  EXPECT_GT(copy.GetPhase(), 0.0f);
  // The one extra guard past the last table's own.
  const WavetableBank& bank = WavetableBank::Get(square_wave, 512);
  EXPECT_EQ(bank.GetAllTablesSize(), size_t(513 * 10 + 1));
}

// At 11107 Hz (last table) the phase of sample 16672 lies so close to 2 pi
// that its table position rounds up onto the last table's guard point; the
// interpolation then reads the element after it.
TEST(Wavetable, ReadAtTheEndOfTheLastTableStaysInBounds) {
  Wavetable w(sawtooth_wave, 512);
  for (float v : Render(w, 11107.0f, 16680)) ASSERT_NEAR(v, -0.0039f, 1e-4);
}

TEST(WavetableDeathTest, SizeMustBeAPowerOfTwo) {
  ChildResult r = RunInChild([] { WavetableBank bank(sawtooth_wave, 100); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("Wavetable size 100 is not a power of two"), std::string::npos) << r.err;
}

// Measured sound: each waveform at 440 Hz has its fundamental there within
// 0.01 %, and a band-limited sawtooth keeps every partial that is not a
// harmonic (aliasing, interpolation images) 40 dB below the fundamental.
TEST(Wavetable, MeasuredPitchAndAliasing) {
  const double rate = 44100;
  const std::pair<const char*, WavetableBank::Shape> shapes[] = {
      {"saw", sawtooth_wave}, {"square", square_wave}, {"triangle", triangle_wave}};
  for (const auto& [name, shape] : shapes) {
    Wavetable w(shape, 512);
    const double hz = ZeroCrossingFrequency(Render(w, 440.0f, 88200), rate);
    EXPECT_NEAR(hz, 440.0, 440.0 * 1e-4) << name;
  }
  SineOsc sine;
  std::vector<float> f(88200, 440.0f), sync(88200), out(88200);
  sine.Generate(f.data(), sync.data(), out.data(), 88200);
  EXPECT_NEAR(ZeroCrossingFrequency(out, rate), 440.0, 440.0 * 1e-4) << "sine";

  for (float hz : {1000.0f, 3000.0f, 5000.0f}) {
    Wavetable w(sawtooth_wave, 512);
    const PartialReport r = MeasurePartials(Render(w, hz, 65536), hz, rate);
    std::printf("saw %5.0f Hz: loudest non-harmonic partial %.1f dB at %.0f Hz\n", hz,
                r.AliasDb(), r.worstAliasHz);
    EXPECT_LT(r.AliasDb(), -40.0) << hz << " Hz";
  }
}

}  // namespace
