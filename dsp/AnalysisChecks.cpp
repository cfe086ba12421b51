// Self-checks of the spectrum analyser and the pitch tracker, fed a
// band-limited sawtooth at 5000 Hz.
#include <cmath>
#include <complex>
#include <string>

#include "dsp/PitchTracker.h"
#include "dsp/SelfChecks.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"
#include "util/Array.h"
#include "util/Error.h"
#include "util/FileIO.h"
#include "util/TestRegistry.h"

namespace {

// Feeds `count` samples of a 512-point sawtooth at 5000 Hz, times `gain`,
// into `analyzer`, calling `analyze` after every frame.
template <typename Analyze>
void FeedSawtooth(SpectrumAnalyzer& analyzer, int count, float gain, Analyze analyze) {
  Wavetable saw(sawtooth_wave, 512);
  saw.SetFrequency(5000.0f);
  for (int i = 0; i < count; i++) {
    // The samples go straight into the analyser's own buffer, so inputCount must stay below
    // frameSize between rounds; the check below runs after each sample for that reason.
    analyzer.inputBuffer[analyzer.inputCount++] = saw.Tick() * gain;
    if (analyzer.inputCount >= analyzer.frameSize) {
      // The analysis has to come before the callback, which may read the spectrum it leaves. A
      // last frame that is only partly filled is not analysed.
      analyzer._DoAnalysis();
      analyze();
    }
  }
}

// Writes "x y" lines, one per entry.
template <typename X, typename Y>
void WriteColumns(const char* path, size_t count, X x, Y y) {
  std::string text;
  for (size_t i = 0; i < count; i++) text += Format("% %\n", x(i), y(i));
  TestRegistry::WriteOutput(path, text);
}

}  // namespace

void testSpectrumAnalyzer() {
  VB_TRACE();
  SpectrumAnalyzer analyzer;
  FeedSawtooth(analyzer, 44100, 1.0f, [] {});
  const Array<float> frequencies = analyzer.GetFrequencies();
  Println("spectrum size: %", analyzer.spectrum.size());
  Println("max frequency: %", frequencies.back());
  WriteColumns("data.txt", analyzer.spectrum.size(), [&](size_t i) { return frequencies[i]; },
               [&](size_t i) { return std::abs(analyzer.spectrum[i]); });
}

void testPitchTracker() {
  VB_TRACE();
  PitchTracker tracker;
  // FeedSawtooth knows only the SpectrumAnalyzer base, so the tracker's own step has to be passed
  // in as the callback.
  FeedSawtooth(tracker, 44100, 0.5f, [&] { tracker._Analyze(); });
  Println("pitch estimate: %", tracker.GetPitch());
  const float pitch = 5000.0f;
  // The estimate compared here is the one standing after the last full frame. At a sample rate of
  // 44100 Hz a sixth is 7350 Hz, so the bins around 5000 Hz still have a third harmonic and can
  // compete.
  AssertClose(tracker.GetPitch(), pitch);
  const size_t bins = tracker.frequencies.size();
  WriteColumns("data.txt", bins, [&](size_t i) { return tracker.frequencies[i]; },
               [&](size_t i) { return tracker.magnitudes[i]; });
  // The centres are indexed with the tracker's bin count below, so this array must hold at least
  // that many entries.
  const Array<float> centres = tracker.GetFrequencies();
  // The second column is the distance of the estimate from the bin's centre, weighted by
  // magnitude: positive when the estimate lies above the centre, and near 0 for quiet bins, whose
  // phases mean little.
  WriteColumns("testPitchTracker-centerFrequencies.txt", bins, [&](size_t i) { return centres[i]; },
               [&](size_t i) { return tracker.magnitudes[i] * (tracker.frequencies[i] - centres[i]); });
  WriteColumns("testPitchTracker-confidence.txt", bins, [&](size_t i) { return tracker.frequencies[i]; },
               [&](size_t i) { return tracker.products[i]; });
}

namespace {
// Constructing these objects during static initialisation is what registers the checks; no call
// from elsewhere in this file is needed.
TestRegistration spectrumAnalyzerRegistration("testSpectrumAnalyzer", testSpectrumAnalyzer);
TestRegistration pitchTrackerRegistration("testPitchTracker", testPitchTracker);
}  // namespace
