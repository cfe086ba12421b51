// Phase-vocoder pitch shifting: frames under a Hann window, each bin's true
// frequency from its phase advance, bins moved to the shifted frequency and
// resynthesised with overlap-add.
#pragma once

#include <cstdint>

#include "util/Array.h"

// The storage one shifting stream needs, for frames of up to kMaxFrame
// samples.
struct PitchShiftBuffers {
  static constexpr int kMaxFrame = 8192;

  float inFifo[kMaxFrame];
  float outFifo[kMaxFrame];
  float workspace[2 * kMaxFrame];  // one frame of complex values, (real, imaginary)
  float lastPhase[kMaxFrame / 2 + 1];
  float sumPhase[kMaxFrame / 2 + 1];
  float outputAccum[2 * kMaxFrame];
  float anaFreq[kMaxFrame];
  float anaMagn[kMaxFrame];
  float synFreq[kMaxFrame];
  float synMagn[kMaxFrame];
  int32_t rover = 0;  // write position in inFifo; 0 until the first call

  // Zeroes everything up to anaMagn and the position.
  void Clear();
};

// A shifter with a frame of 1024 samples and all its storage inside.
//
// Shift moves every frequency of the input by `factor`; the output lags the
// input by one frame and, at four-fold overlap, has 1.5 times its level
// (the sum of the squared windows). A factor of 0, or one that is not
// finite, acts as 1; a negative factor sends every bin but the lowest out
// of range. A NaN or infinity in the input spoils the output for as long
// as it stays in the frames; no state keeps it after that.
class PitchShifter {
public:
  PitchShifter();

  // count samples from in to out (which may be the same buffer); the hop is
  // the frame size over `oversampling`, at least 1.
  void Shift(float factor, long count, long oversampling, float sampleRate, const float* in, float* out);

  uint32_t _frameSize = 1024;
  PitchShiftBuffers _buffers;
  float _window[2 * PitchShiftBuffers::kMaxFrame];  // the first _frameSize hold the Hann window
};

// The same algorithm on one process-wide state, with the frame length given
// per call (a power of two up to 8192; anything else is a programming
// error) and the window computed anew for every frame. Not safe for two
// threads or two signals at once.
void StftPitchShift(float factor, long count, long frameLength, long oversampling, float sampleRate,
                    const float* in, float* out);

// atan2(x, y) with the axes handled apart: 0 when x is 0; when y is 0,
// pi / 2 for x above 0 and -pi / 2 otherwise.
double SafeAtan2(double x, double y);

// A square-root Hann window of N points with two zeroed buffers of N
// floats; its construction prints "AudioWindow N".
class AudioWindow {
public:
  explicit AudioWindow(unsigned N);

  unsigned _size;
  Array<float> _bufferA;
  Array<float> _bufferB;
  unsigned _position = 0;
  unsigned _hop;
  int _mark = -1;
  Array<float> _window;
};
