/*
 * Turns a sample stream into overlapping windowed spectra. Once the owner has filled a frame,
 * _DoAnalysis windows it into fftBuffer, transforms it there and copies the lower bins to
 * spectrum. Reading spectrum is meaningful only between analyses.
 */
#include "dsp/SpectrumAnalyzer.h"

#include <cmath>
#include <cstring>

#include "dsp/ComplexFft.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer() : spectrum(size_t(kFrameSize) + 1) {
  for (int i = 0; i < frameSize; i++)
    window[i] = float(0.5 - 0.5 * std::cos(kTwoPi * double(i) / double(frameSize)));
}

void SpectrumAnalyzer::_DoAnalysis() {
  const int n = frameSize;
  for (int i = 0; i < n; i++) {
    fftBuffer[2 * i] = inputBuffer[i] * window[i];
    fftBuffer[2 * i + 1] = 0.0f;
  }
  ComplexFft(fftBuffer, n, -1);
  std::complex<float>* bins = spectrum.data();
  for (int k = 0; k <= n / 2; k++) bins[k] = std::complex<float>(fftBuffer[2 * k], fftBuffer[2 * k + 1]);
  const int hop = n / 4;
  // memmove, because the ranges overlap: samples 256 to 1023 move to 0 to 767.
  std::memmove(inputBuffer, inputBuffer + hop, sizeof(float) * size_t(n - hop));
  inputCount = n - hop;
}

Array<float> SpectrumAnalyzer::GetFrequencies() const {
  const float step = float(double(sampleRate) / double(frameSize));
  Array<float> frequencies(size_t(frameSize) + 1);
  for (int i = 0; i <= frameSize; i++) frequencies[i] = float(i) * step;
  return frequencies;
}
