#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/DelayLine.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Feeds the ramp 1, 2, 3, ... through a line at rate 1 (so times are in
// samples) with constant mix, time and feedback.
std::vector<float> Ramp(DelayLine& line, int count, float mix, float time, float feedback,
                        int first = 1) {
  std::vector<float> in(count), m(count, mix), t(count, time), fb(count, feedback), out(count);
  for (int i = 0; i < count; i++) in[i] = float(first + i);
  line.Process(in.data(), m.data(), t.data(), fb.data(), out.data(), count, 1.0f);
  return out;
}

// Wet output for a ramp after 40 samples, for delay times of every kind:
// anything under one sample (NaN included) reads the previous sample,
// fractions interpolate, and the longest delay is the ring's length.
TEST(DelayLine, DelayTimes) {
  struct Case {
    float time;
    float want;  // output at sample 40 (input 41)
  } cases[] = {
      {0, 40},       {0.25f, 40},   {-5, 40},     {kNaN, 40},  {-kInf, 40}, {1, 40},
      {3, 38},       {2.5f, 38.5f}, {16, 25},     {64, 25},    {kInf, 25},  {15.75f, 25.25f},
  };
  for (const Case& c : cases) {
    DelayLine line(16);
    const std::vector<float> out = Ramp(line, 41, 1, c.time, 0);
    EXPECT_FLOAT_EQ(out[40], c.want) << "time " << c.time;
  }
}

TEST(DelayLine, MixAndFeedback) {
  DelayLine dry(64);
  const std::vector<float> out = Ramp(dry, 20, 0, 3, 0.5f);
  for (int i = 0; i < 20; i++) EXPECT_EQ(out[i], float(i + 1));

  // An impulse with feedback 0.5 and a delay of 4 echoes at 4, 8, 12, ...
  // with halving amplitude; mix 0.5 halves the dry and the wet part.
  DelayLine echo(64);
  std::vector<float> in(16, 0.0f), mix(16, 0.5f), time(16, 4.0f), fb(16, 0.5f), o(16);
  in[0] = 1;
  echo.Process(in.data(), mix.data(), time.data(), fb.data(), o.data(), 16, 1.0f);
  const std::vector<float> want = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f, 0, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(o[i], want[i]) << i;
}

// 441.5 samples at 44100 Hz reads the mean of the inputs 441 and 442 back.
TEST(DelayLine, FractionalReadAtAudioRate) {
  DelayLine line;
  const int n = 1000;
  std::vector<float> in(n), mix(n, 1.0f), time(n, 441.5f / 44100.0f), fb(n, 0.0f), out(n);
  for (int i = 0; i < n; i++) in[i] = std::sin(0.01f * i);
  line.Process(in.data(), mix.data(), time.data(), fb.data(), out.data(), n, 44100.0f);
  for (int i = 442; i < n; i++) ASSERT_NEAR(out[i], 0.5f * (in[i - 441] + in[i - 442]), 1e-6) << i;
  EXPECT_EQ(line.GetWritePosition(), unsigned(n));
}

// Positions wrap around the ring across blocks, and copies (one per voice)
// keep their own rings and write positions.
TEST(DelayLine, WrapsAndCopiesAreIndependent) {
  DelayLine a(8);
  Ramp(a, 13, 1, 3, 0);
  DelayLine b = a;
  EXPECT_EQ(b.GetWritePosition(), 5u);
  const std::vector<float> fromA = Ramp(a, 4, 1, 3, 0, 14);
  EXPECT_EQ(fromA[0], 11.0f);
  EXPECT_EQ(fromA[3], 14.0f);
  Ramp(b, 4, 1, 3, 0, 100);
  EXPECT_EQ(Ramp(b, 1, 1, 1, 0, 0)[0], 103.0f);
  EXPECT_EQ(Ramp(a, 1, 1, 1, 0, 0)[0], 17.0f);
}

// A non-finite value written into the ring clears the ring at the next
// block, so one bad sample cannot echo for ever.
TEST(DelayLine, NonFiniteRingClearsAtTheNextBlock) {
  DelayLine line(32);
  std::vector<float> in = {1, kNaN, 1, 1}, mix(4, 1.0f), time(4, 2.0f), fb(4, 0.9f), out(4);
  line.Process(in.data(), mix.data(), time.data(), fb.data(), out.data(), 4, 1.0f);
  EXPECT_TRUE(std::isnan(out[3]));
  for (float v : Ramp(line, 40, 1, 2, 0.9f, 0)) ASSERT_TRUE(std::isfinite(v));
  for (float v : line.GetRing()) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
