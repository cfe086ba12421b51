#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SoundMeasure.h"
#include "dsp/PitchShifter.h"

namespace {

std::vector<float> SineWave(double hz, double rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; i++) x[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
  return x;
}

// The shifter is large: keep it off the stack.
std::vector<float> Shifted(const std::vector<float>& in, float factor, float rate = 44100, long block = 512) {
  auto shifter = std::make_unique<PitchShifter>();
  std::vector<float> out(in.size());
  for (size_t at = 0; at < in.size(); at += size_t(block)) {
    const long n = std::min<long>(block, long(in.size() - at));
    shifter->Shift(factor, n, 4, rate, in.data() + at, out.data() + at);
  }
  return out;
}

}  // namespace

TEST(PitchShifter, ImpulseComesOutOneFrameLaterAtOneAndAHalf) {
  std::vector<float> in(4096, 0.0f);
  in[100] = 1.0f;
  const std::vector<float> out = Shifted(in, 1.0f);
  size_t peak = 0;
  for (size_t i = 0; i < out.size(); i++)
    if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
  EXPECT_EQ(peak, 1124u);
  EXPECT_NEAR(out[peak], 1.5, 0.05);
  for (size_t i = 0; i < 256; i++) ASSERT_EQ(out[i], 0.0f) << i;
}

// A shift of 1 gives the input delayed by 1024 samples and scaled by 1.5;
// 0 and factors that are not finite act as 1, whatever the block size.
TEST(PitchShifter, UnitShiftDelaysAndScales) {
  const std::vector<float> in = SineWave(440, 44100, 8192);
  const std::vector<float> unit = Shifted(in, 1.0f);
  for (size_t i = 2048; i < in.size(); i++) ASSERT_NEAR(unit[i], 1.5f * in[i - 1024], 2e-3f) << i;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float factor : {0.0f, -0.0f, nan, inf, -inf}) EXPECT_EQ(Shifted(in, factor), unit) << factor;
  for (long block : {1L, 64L, 1000L}) EXPECT_EQ(Shifted(in, 1.0f, 44100, block), unit) << block;
}

// Whatever the factor, every bin index stays inside the arrays (the
// sanitizer build watches) and the output stays finite.
TEST(PitchShifter, ExtremeFactorsStayInsideTheArrays) {
  const std::vector<float> in = SineWave(1000, 44100, 4096);
  for (float factor : {1e-30f, 1e-3f, 0.999f, 1.001f, 511.9f, 512.0f, 513.0f, 1e9f, 3e38f, -1.0f, -1e30f}) {
    const std::vector<float> out = Shifted(in, factor);
    for (float x : out) ASSERT_TRUE(std::isfinite(x)) << factor;
  }
}

// A NaN in the input spoils the output only while it is in the frames.
TEST(PitchShifter, RecoversFromANonFiniteInput) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> in = SineWave(500, 44100, 16384);
    in[3000] = bad;
    const std::vector<float> out = Shifted(in, 1.5f);
    for (size_t i = 3000 + 3 * 1024; i < out.size(); i++) ASSERT_TRUE(std::isfinite(out[i])) << bad << " " << i;
    EXPECT_NEAR(Rms(out, 12000, 16384), Rms(out, 1024 * 2, 3000), 0.05);
  }
}

// The free function runs the same algorithm on its own state: at a frame of
// 1024 it gives the same samples.
TEST(PitchShifter, StftPitchShiftMatchesTheShifter) {
  const std::vector<float> in = SineWave(330, 44100, 6000);
  const std::vector<float> expected = Shifted(in, 1.5f, 44100, 300);
  std::vector<float> out(in.size());
  for (size_t at = 0; at < in.size(); at += 300)
    StftPitchShift(1.5f, long(std::min<size_t>(300, in.size() - at)), 1024, 4, 44100, in.data() + at,
                   out.data() + at);
  EXPECT_EQ(out, expected);
}

// Sines from 200 Hz to 2 kHz shifted by 0.5, 1.5 and 2 land within 0.1 % of
// their target, at 44.1 and 48 kHz.
TEST(PitchShifter, ShiftedSinesLandOnTheirTarget) {
  double worst = 0;
  for (float rate : {44100.0f, 48000.0f}) {
    for (double hz : {200.0, 566.0, 1131.0, 2000.0}) {
      const std::vector<float> in = SineWave(hz, rate, 12288);
      for (float factor : {0.5f, 1.5f, 2.0f}) {
        const std::vector<float> out = Shifted(in, factor, rate);
        const std::vector<float> settled(out.begin() + 4096, out.end());
        const double measured = ZeroCrossingFrequency(settled, rate);
        const double error = std::fabs(measured / (hz * factor) - 1.0);
        worst = std::max(worst, error);
        EXPECT_LT(error, 0.001) << hz << " Hz x " << factor << " at " << rate << ": " << measured;
      }
    }
  }
  std::printf("PitchShifter: worst frequency error %.5f %%\n", worst * 100);
}

// The synthesis phase is kept wrapped: after two minutes a shifted sine's
// level at its target is that of its first seconds (two minutes of sound
// take under two seconds to shift in the optimised build).
TEST(PitchShifter, LevelHoldsOverTwoMinutes) {
  const double rate = 44100, hz = 1000, factor = 1.5;
  auto shifter = std::make_unique<PitchShifter>();
  const long block = 512;
  std::vector<float> in(block), out(block);
  std::vector<float> early, late;
  const long total = long(120 * rate);
  double phase = 0;
  for (long at = 0; at < total; at += block) {
    for (long i = 0; i < block; i++) {
      in[i] = float(0.5 * std::sin(phase));
      phase = std::fmod(phase + 2.0 * M_PI * hz / rate, 2.0 * M_PI);
    }
    shifter->Shift(float(factor), block, 4, float(rate), in.data(), out.data());
    if (at >= 8192 && early.size() < 16384) early.insert(early.end(), out.begin(), out.end());
    if (at >= total - 16384 - block) late.insert(late.end(), out.begin(), out.end());
  }
  early.resize(16384);
  late.resize(16384);
  const auto level = [&](const std::vector<float>& x) {
    const std::vector<double> mags = WindowedSpectrum(x);
    const size_t bin = size_t(std::lround(hz * factor * double(x.size()) / rate));
    double peak = 0;
    for (size_t k = bin - 3; k <= bin + 3; k++) peak = std::max(peak, mags[k]);
    return 20.0 * std::log10(peak);
  };
  const double drift = level(late) - level(early);
  std::printf("PitchShifter: level at the target after 2 minutes %+.3f dB\n", drift);
  EXPECT_LT(std::fabs(drift), 0.5);
}

TEST(SafeAtan2, AxesAndQuadrants) {
  struct Case {
    double x, y, expected;
  } cases[] = {{0, 0, 0},        {0, -1, 0},           {0, 5, 0},        {1, 0, M_PI / 2},
               {-1, 0, -M_PI / 2}, {1, 1, M_PI / 4}, {1, -1, 3 * M_PI / 4}, {-1, -1, -3 * M_PI / 4}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SafeAtan2(c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(AudioWindow, SquareRootHannWithTwoBuffers) {
  testing::internal::CaptureStdout();
  AudioWindow w(8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AudioWindow 8\n");
  EXPECT_EQ(w._size, 8u);
  EXPECT_EQ(w._hop, 4u);
  EXPECT_EQ(w._mark, -1);
  EXPECT_EQ(w._position, 0u);
  ASSERT_EQ(w._bufferA.size(), 8u);
  for (float x : w._bufferA) EXPECT_EQ(x, 0.0f);
  for (float x : w._bufferB) EXPECT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(w._window[0], 0.0f);
  EXPECT_NEAR(w._window[3], std::sqrt((1 - std::cos(2 * M_PI * 3 / 7)) / 2), 1e-6);
  EXPECT_NEAR(w._window[7], 0.0f, 1e-3f);
}
