/*
 * Scores the bins of a finished frame by their harmonic product and keeps the frequency of the
 * best one. The vocoder step has to run first, since it fills the magnitudes and frequencies that
 * the scoring reads.
 */
#include "dsp/PitchTracker.h"

#include <algorithm>

PitchTracker::PitchTracker() {
  Resize(size_t(frameSize));
  products.resize(magnitudes.size(), 0.0f);
}

void PitchTracker::_Analyze() {
  Analyze(spectrum, float(sampleRate));
  products.resize(magnitudes.size(), 0.0f);
  const size_t size = magnitudes.size();
  if (size == 0) return;
  float* product = products.data();
  const float* mag = magnitudes.data();
  product[0] = 0.0f;
  if (size < 2) return;
  float best = 0.0f;
  for (size_t i = 1; i < size; i++) {
    // Also keeps the index 3 * i inside the array: with 513 bins, bin 170 still competes (510) and
    // bin 171 does not (513).
    if (3 * i >= size) {
      product[i] = 0.0f;
      continue;
    }
    const float own = mag[i];
    const float least = kHarmonicFloor * own;
    const float p = own * std::max(mag[2 * i], least) * std::max(mag[3 * i], least);
    product[i] = p;
    if (p > best) {
      pitch = frequencies[i];
      confidence = p;
      best = p;
    }
  }
}
