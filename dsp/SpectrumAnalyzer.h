// Short-time spectrum of a sample stream: frames of 1024 samples under a
// Hann window, a new frame after every 256 samples.
#pragma once

#include <complex>
#include <cstdint>

#include "util/Array.h"

class SpectrumAnalyzer {
public:
  static constexpr int kCapacity = 8192;  // floats in each fixed buffer
  static constexpr int kFrameSize = 1024;

  // Frame size 1024, labelled at 44100 Hz; the input holds 768 zeros, so
  // the first frame is analysed after 256 samples.
  SpectrumAnalyzer();

  // The rate the bins are labelled with (and, in a PitchTracker, the rate
  // phase advances are turned into hertz with). Allocates nothing.
  void SetSampleRate(int rate) { sampleRate = rate; }

  // Feeding: the owner writes each new sample to inputBuffer[inputCount],
  // increments inputCount, and calls _DoAnalysis() when inputCount has
  // reached frameSize.

  // Analyses the current frame into spectrum (bins 0 to N/2) and keeps its
  // last three quarters as the start of the next frame.
  void _DoAnalysis();

  // N + 1 values: value i = i * (sampleRate / N), the quotient in double
  // precision rounded to float, the product in float.
  Array<float> GetFrequencies() const;

  int32_t sampleRate = 44100;
  int32_t frameSize = kFrameSize;           // N
  float inputBuffer[kCapacity] = {};        // the first N samples are the current frame
  int32_t inputCount = kFrameSize - kFrameSize / 4;
  Array<std::complex<float> > spectrum;     // N + 1 entries; 0 to N/2 hold the last frame's bins
  float window[kCapacity] = {};             // Hann window over the first N
  float fftBuffer[kCapacity] = {};          // N complex values, real and imaginary interleaved
};
