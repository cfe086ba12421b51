// Pitch tracking: a SpectrumAnalyzer whose every frame also runs a phase
// vocoder and a harmonic product over the bins, giving one pitch estimate and
// a confidence value per frame.
#pragma once

#include "dsp/PVAnalyzer.h"
#include "dsp/SpectrumAnalyzer.h"
#include "util/Array.h"

// Each candidate bin i multiplies three factors: its own magnitude and the
// magnitudes of bins 2i and 3i, each harmonic factor floored at 0.3 times
// the bin's own magnitude. Every candidate thus weighs the same number of
// factors, and a missing harmonic costs all of them alike, so a pure tone is
// tracked as well as a rich one. Only bins whose third harmonic has a bin
// compete: the tracker reaches a sixth of the sample rate. The pitch is the
// phase-vocoder frequency of the bin with the largest product (the lowest
// such bin on a tie), the confidence that product; a frame in which no
// product is above 0 (silence) keeps both.
//
// The arrays are sized at construction: feeding and analysing never
// allocate.
class PitchTracker : public SpectrumAnalyzer, public PVAnalyzer {
public:
  static constexpr float kHarmonicFloor = 0.3f;

  PitchTracker();

  // Runs right after _DoAnalysis(): the phase vocoder on the new spectrum at
  // sampleRate, then the harmonic product.
  void _Analyze();

  float GetPitch() const { return pitch; }
  float GetConfidence() const { return confidence; }

  Array<float> products;    // each bin's harmonic product; 0 where a bin does not compete
  float pitch = 0.0f;       // hertz
  float confidence = 0.0f;  // the product of the bin that gave pitch
};
