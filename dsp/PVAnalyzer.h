// Phase-vocoder analysis: from two successive spectra a quarter frame apart,
// each bin's phase advance gives a frequency estimate finer than the bin
// spacing.
#pragma once

#include <complex>

#include "util/Array.h"

class PVAnalyzer {
public:
  // Updates the three arrays from a spectrum of M + 1 entries (bins 0 to M/2
  // are read), taken M/4 samples after the previous one at sampleRate hertz.
  // The arrays are resized to M/2 + 1 entries first (new entries 0): a
  // no-op once they have that size, so an owner that sizes them ahead
  // keeps this call free of allocation. A bin whose phase advance is not
  // finite (the spectrum or the previous one held NaN or infinities) reads
  // as its centre frequency.
  void Analyze(const Array<std::complex<float> >& spectrum, float sampleRate = 44100.0f);

  // Sizes the arrays for spectra of M + 1 entries, as the first Analyze
  // would.
  void Resize(size_t m);

  Array<float> frequencies;  // estimated hertz of bins 0 to M/2
  Array<float> magnitudes;   // twice each bin's modulus
  Array<float> lastPhases;   // each bin's phase in the previous spectrum (0 before the first)
};
