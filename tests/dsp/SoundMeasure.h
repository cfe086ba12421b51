// Measuring rendered sound in tests: magnitude spectra and frequency.
#pragma once

#include <cmath>
#include <vector>

#include "dsp/ComplexFft.h"

// Magnitudes of bins 0 to n/2 of the signal under a four-term
// Blackman-Harris window (side lobes below -92 dB, so a strong partial's
// leakage does not pass for a weak one); n is the signal's length, a power
// of two.
inline std::vector<double> WindowedSpectrum(const std::vector<float>& signal) {
  const long n = long(signal.size());
  std::vector<float> data(2 * n);
  for (long i = 0; i < n; i++) {
    const double x = 2.0 * M_PI * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
                     0.01168 * std::cos(3 * x);
    data[2 * i] = float(signal[i] * w);
  }
  ComplexFft(data.data(), n, -1);
  std::vector<double> mags(n / 2 + 1);
  for (long k = 0; k <= n / 2; k++) mags[k] = std::hypot(data[2 * k], data[2 * k + 1]);
  return mags;
}

struct PartialReport {
  double fundamental = 0;  // magnitude of the loudest bin near f0
  double worstAlias = 0;   // magnitude of the loudest bin away from every harmonic
  double worstAliasHz = 0;
  double AliasDb() const { return 20.0 * std::log10(worstAlias / fundamental); }
};

// Splits the spectrum of a periodic signal at f0 into the harmonics
// (bins within `guard` of a multiple of f0, DC included) and the rest.
inline PartialReport MeasurePartials(const std::vector<float>& signal, double f0, double rate,
                                     long guard = 8) {
  const std::vector<double> mags = WindowedSpectrum(signal);
  const double binHz = rate / double(signal.size());
  PartialReport r;
  for (long k = 0; k < long(mags.size()); k++) {
    const double hz = k * binHz;
    const double harmonic = std::round(hz / f0);
    const double distance = std::fabs(hz - harmonic * f0) / binHz;
    if (distance <= guard) {
      if (harmonic == 1) r.fundamental = std::max(r.fundamental, mags[k]);
    } else if (mags[k] > r.worstAlias) {
      r.worstAlias = mags[k];
      r.worstAliasHz = hz;
    }
  }
  return r;
}

// The frequency of a periodic signal from its upward zero crossings (with
// linear interpolation), over the whole signal.
inline double ZeroCrossingFrequency(const std::vector<float>& signal, double rate) {
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t i = 1; i < signal.size(); i++) {
    if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
      const double t = double(i - 1) + signal[i - 1] / double(signal[i - 1] - signal[i]);
      if (first < 0) first = t;
      last = t;
      crossings++;
    }
  }
  if (crossings < 2) return 0.0;
  return double(crossings - 1) * rate / (last - first);
}

// The RMS of x[from, to).
inline double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; i++) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}
