#include <gtest/gtest.h>

#include <limits>

#include "CountingAllocator.h"
#include "dsp/BiQuad.h"
#include "dsp/DelayLine.h"
#include "dsp/SineOsc.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"
#include "util/RealTime.h"

// A new voice's generators are made and run on the audio thread: making the
// oscillators of the three standard shapes and the sine (their tables are
// shared and built at load) and running them, a filter and a delay line,
// with a non-finite delay write in between, allocates, frees and waits for
// nothing.
TEST(DspRealTime, NewVoiceGeneratorsAllocateNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  DelayLine delay(4096);  // a voice's ring comes from its prototype
  const int n = 256;
  float f[n], sync[n] = {}, out[n], mix[n], time[n], feedback[n];
  for (int i = 0; i < n; i++) {
    f[i] = 110.0f + i;
    mix[i] = 0.5f;
    time[i] = 0.001f;
    feedback[i] = 0.5f;
  }
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    Wavetable saw(sawtooth_wave, 512), square(square_wave, 512), triangle(triangle_wave, 512);
    SineOsc sine;
    BiQuad filter;
    for (int block = 0; block < 4; block++) {
      saw.Process(f, sync, out, n);
      square.Process(f, sync, out, n);
      triangle.Process(f, sync, out, n);
      sine.Generate(f, sync, out, n);
      filter.SetLowPass(2000, 0.5f, 48000);
      for (float& x : out) x = filter.Step(x);
      filter.ResetIfNotFinite();
      out[0] = block == 1 ? std::numeric_limits<float>::quiet_NaN() : out[0];
      delay.Process(out, mix, time, feedback, out, n, 48000);
    }
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts{});
}
