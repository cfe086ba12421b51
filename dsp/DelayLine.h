// A feedback delay line over a ring of samples, with a fractional,
// per-sample delay time read by linear interpolation and a dry/wet mix.
// One DelayLine serves one voice; copying one copies its ring.
#pragma once

#include "util/Array.h"

class DelayLine {
public:
  // One million samples: about 22.7 seconds at 44100 Hz.
  static constexpr unsigned long kDefaultLength = 1000000;

  explicit DelayLine(unsigned long length = kDefaultLength);

  // The delay in samples for a time in seconds: time * rate in single
  // precision, at most the ring's length. Anything shorter than one sample
  // (zero, negative, NaN) reads as one sample, the newest written.
  float DelaySamples(float time, float rate) const {
    float d = time * rate;
    if (d > float(_length)) d = float(_length);
    if (!(d >= 1.0f)) d = 1.0f;
    return d;
  }
  // The read position d samples behind the write position, in [0, length).
  double ReadPosition(float d) const;
  // The ring interpolated at position c: between slot floor(c) and the slot
  // after it, wrapping at the end of the ring.
  float ReadAt(double c) const;

  // For each sample: delayed = the ring read time[i] seconds back,
  // out = in * (1 - mix) + delayed * mix, and the ring takes
  // delayed * feedback + in. When a value written to the ring is NaN or
  // infinite, the whole ring is cleared at the start of the next call.
  void Process(const float* in, const float* mix, const float* time, const float* feedback,
               float* out, int count, float rate);

  unsigned long GetWritePosition() const { return _write; }
  unsigned long GetLength() const { return _length; }
  const Array<float>& GetRing() const { return _ring; }

private:
  unsigned long _length;
  Array<float> _ring;
  unsigned long _write = 0;
  bool _clearPending = false;
};
