#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "CountingAllocator.h"
#include "dsp/PVAnalyzer.h"
#include "dsp/PitchTracker.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"
#include "util/RealTime.h"

namespace {

// Feeds samples signal(t), t counted from `start`, the way every owner does;
// calls after() once per analysed frame.
void Feed(SpectrumAnalyzer& analyzer, long start, long count, const std::function<float(long)>& signal,
          const std::function<void()>& after = [] {}) {
  for (long t = start; t < start + count; t++) {
    analyzer.inputBuffer[analyzer.inputCount++] = signal(t);
    if (analyzer.inputCount >= analyzer.frameSize) {
      analyzer._DoAnalysis();
      after();
    }
  }
}

std::function<float(long)> Sine(double hz, double rate, double amplitude = 0.5) {
  return [=](long t) { return float(amplitude * std::sin(2.0 * M_PI * hz * double(t) / rate)); };
}

size_t LoudestBin(const Array<float>& magnitudes) {
  size_t best = 0;
  for (size_t k = 1; k < magnitudes.size(); k++)
    if (magnitudes[k] > magnitudes[best]) best = k;
  return best;
}

}  // namespace

TEST(SpectrumAnalyzer, LabelsBinsAtItsSampleRate) {
  SpectrumAnalyzer analyzer;
  for (auto [rate, step] : {std::pair{44100, 43.06640625f}, {48000, 46.875f}}) {
    analyzer.SetSampleRate(rate);
    const Array<float> f = analyzer.GetFrequencies();
    ASSERT_EQ(f.size(), 1025u);
    for (size_t i = 0; i < f.size(); i++) ASSERT_EQ(f[i], float(i) * step) << rate << " " << i;
    EXPECT_EQ(f.back(), float(rate));
  }
}

// The first frame is analysed after 256 samples and holds 768 zeros ahead
// of them; after that, one frame per 256 samples.
TEST(SpectrumAnalyzer, FramesOverlapByThreeQuarters) {
  SpectrumAnalyzer analyzer;
  EXPECT_EQ(analyzer.inputCount, 768);
  for (int i = 0; i < 768; i++) ASSERT_EQ(analyzer.inputBuffer[i], 0.0f);
  std::vector<long> frames;
  long t = 0;
  Feed(analyzer, 0, 1024, [&](long s) { t = s; return 1.0f; }, [&] { frames.push_back(t); });
  EXPECT_EQ(frames, (std::vector<long>{255, 511, 767, 1023}));
  // A constant 1 over the whole frame: bin 0 is the window's sum, 512.
  EXPECT_NEAR(analyzer.spectrum[0].real(), 512.0f, 1e-2f);
  EXPECT_NEAR(std::abs(analyzer.spectrum[1]), 256.0f, 1e-2f);
  EXPECT_NEAR(std::abs(analyzer.spectrum[2]), 0.0f, 1e-2f);
  EXPECT_EQ(analyzer.spectrum[513], std::complex<float>(0.0f));
}

// The phase advance over a hop refines a sine's frequency far below the bin
// spacing, at the rate the spectrum was taken at.
TEST(PVAnalyzer, EstimatesSinesWithinOneHundredthOfAHertz) {
  for (double rate : {44100.0, 48000.0}) {
    for (double hz : {440.0, 1000.0, 5000.0}) {
      SpectrumAnalyzer analyzer;
      PVAnalyzer pv;
      // Without a rate the analysis assumes 44100.
      Feed(analyzer, 0, 4096, Sine(hz, rate), [&] {
        if (rate == 44100.0) pv.Analyze(analyzer.spectrum);
        else pv.Analyze(analyzer.spectrum, float(rate));
      });
      ASSERT_EQ(pv.frequencies.size(), 513u);
      const size_t peak = LoudestBin(pv.magnitudes);
      EXPECT_NEAR(pv.frequencies[peak], hz, 0.01) << rate << " Hz rate, bin " << peak;
      // Twice the modulus: a sine of amplitude a under a Hann window of 1024
      // peaks near a x 512.
      EXPECT_NEAR(pv.magnitudes[peak], 0.5 * 512, 0.5 * 512 * 0.16);
    }
  }
}

// The arrays take the spectrum's size on the first analysis; an empty
// spectrum changes nothing.
TEST(PVAnalyzer, SizesItsArraysFromTheSpectrum) {
  PVAnalyzer pv;
  EXPECT_TRUE(pv.frequencies.empty());
  pv.Analyze(Array<std::complex<float> >());
  EXPECT_TRUE(pv.frequencies.empty());
  pv.Analyze(Array<std::complex<float> >(257));
  EXPECT_EQ(pv.frequencies.size(), 129u);
  EXPECT_EQ(pv.magnitudes.size(), 129u);
  EXPECT_EQ(pv.lastPhases.size(), 129u);
  for (float f : pv.frequencies) EXPECT_TRUE(std::isfinite(f));
}

TEST(PitchTracker, TracksPureAndRichTones) {
  struct Case {
    const char* what;
    double rate;
    double hz;
    std::function<float(long)> signal;
  };
  const auto saw = [](double hz, double rate) {
    return [=](long t) {  // the first six partials of a sawtooth
      double x = 0;
      for (int h = 1; h <= 6; h++) x += std::sin(2.0 * M_PI * h * hz * double(t) / rate) / h;
      return float(0.3 * x);
    };
  };
  const Case cases[] = {
      {"sine", 44100, 1000, Sine(1000, 44100)},   {"sine", 48000, 220, Sine(220, 48000)},
      {"sine", 44100, 7000, Sine(7000, 44100)},   {"sawtooth", 44100, 440, saw(440, 44100)},
      {"sawtooth", 48000, 155, saw(155, 48000)},  {"sawtooth", 44100, 3000, saw(3000, 44100)},
  };
  for (const Case& c : cases) {
    PitchTracker tracker;
    tracker.SetSampleRate(int(c.rate));
    Feed(tracker, 0, 8192, c.signal, [&] { tracker._Analyze(); });
    EXPECT_NEAR(tracker.GetPitch(), c.hz, c.hz * 0.001) << c.what << " at " << c.hz << ", rate " << c.rate;
    EXPECT_GT(tracker.GetConfidence(), 0.0f);
  }
}

// The self-check's tone: a 512-point band-limited sawtooth at 5000 Hz, half
// level, is read from bin 116 within 1e-4 Hz.
TEST(PitchTracker, ReadsTheWavetableSawtoothFromBin116) {
  PitchTracker tracker;
  Wavetable saw(sawtooth_wave, 512);
  saw.SetFrequency(5000.0f);
  Feed(tracker, 0, 44100, [&](long) { return saw.Tick() * 0.5f; }, [&] { tracker._Analyze(); });
  EXPECT_NEAR(tracker.GetPitch(), 5000.0, 1e-4);
  EXPECT_EQ(tracker.GetPitch(), tracker.frequencies[116]);
  EXPECT_EQ(tracker.GetConfidence(), tracker.products[116]);
}

// Only bins whose third harmonic has a bin compete: a sixth of the rate is
// the highest pitch reported, and a tone above it is read by a lower bin.
TEST(PitchTracker, ProductsCoverTheBinsWithAThirdHarmonic) {
  PitchTracker tracker;
  Feed(tracker, 0, 4096, Sine(1000, 44100), [&] { tracker._Analyze(); });
  ASSERT_EQ(tracker.products.size(), 513u);
  EXPECT_EQ(tracker.products[0], 0.0f);
  EXPECT_GT(tracker.products[170], 0.0f);
  for (size_t i = 171; i < 513; i++) ASSERT_EQ(tracker.products[i], 0.0f) << i;
  // Bin 23 (990.5 Hz) holds the tone; with bins 46 and 69 at the floor its
  // product is 0.09 times its cube.
  const float m = tracker.magnitudes[23];
  EXPECT_FLOAT_EQ(tracker.products[23], m * (0.3f * m) * (0.3f * m));
  EXPECT_FLOAT_EQ(tracker.GetConfidence(), tracker.products[23]);
}

// Silence keeps the last estimate and confidence; a NaN in the input leaves
// them as they were while it is in the frame, and the tracker recovers.
TEST(PitchTracker, SilenceAndNonFiniteInputKeepTheLastEstimate) {
  PitchTracker tracker;
  long t = 0;
  Feed(tracker, t, 4096, Sine(440, 44100), [&] { tracker._Analyze(); });
  t += 4096;
  EXPECT_NEAR(tracker.GetPitch(), 440.0f, 0.5f);
  // From the 1024th zero on the frames hold nothing else.
  const auto zero = [](long) { return 0.0f; };
  Feed(tracker, t, 1024, zero, [&] { tracker._Analyze(); });
  t += 1024;
  const float pitch = tracker.GetPitch(), confidence = tracker.GetConfidence();
  Feed(tracker, t, 2048, zero, [&] { tracker._Analyze(); });
  t += 2048;
  EXPECT_EQ(tracker.GetPitch(), pitch);
  EXPECT_EQ(tracker.GetConfidence(), confidence);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    Feed(tracker, t, 1024, [&](long s) { return s % 100 == 0 ? bad : Sine(660, 44100)(s); },
         [&] { tracker._Analyze(); ASSERT_TRUE(std::isfinite(tracker.GetPitch())); });
    t += 1024;
    Feed(tracker, t, 4096, Sine(880, 44100), [&] {
      tracker._Analyze();
      ASSERT_TRUE(std::isfinite(tracker.GetPitch()));
      for (float f : tracker.frequencies) ASSERT_TRUE(std::isfinite(f));
    });
    t += 4096;
    EXPECT_NEAR(tracker.GetPitch(), 880.0f, 0.5f) << bad;
  }
}

// The arrays are sized when the tracker is made: feeding and analysing,
// the first frame included, allocate nothing.
TEST(PitchTracker, AnalysisAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  PitchTracker tracker;
  const std::function<float(long)> tone = Sine(300, 44100);
  const std::function<void()> analyze = [&] { tracker._Analyze(); };
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    Feed(tracker, 0, 2048, tone, analyze);
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts{});
  EXPECT_NEAR(tracker.GetPitch(), 300.0f, 0.5f);
}
