/*
 * Reads a ring of past samples at a fractional distance behind the write position and feeds the
 * result back in. For each sample the read comes before the write, so a delay of one sample finds
 * the newest stored value and a delay of the full length finds the slot about to be overwritten.
 */
#include "dsp/DelayLine.h"

#include <cmath>

#include "util/Error.h"

DelayLine::DelayLine(unsigned long length) : _length(length), _ring(length) {
  if (length == 0) Fatal("DelayLine needs a ring of at least one sample");
}

double DelayLine::ReadPosition(float d) const {
  double c = double(_write) - double(d);
  // One addition is enough, as the delay is at most the length. With length 8, write position 2
  // and delay 3.5, c goes from -1.5 to 6.5, and ReadAt averages slots 6 and 7.
  if (c < 0.0) c += double(_length);
  // The delay lies in [1, length], so c already lies in [0, length); this
  // only guards against a caller passing a delay outside that range.
  if (!(c >= 0.0 && c < double(_length))) c = double(_write);
  return c;
}

float DelayLine::ReadAt(double c) const {
  unsigned long k = (unsigned long)c;
  if (k >= _length) k = 0;
  const unsigned long k1 = k + 1 == _length ? 0 : k + 1;
  const float f = float(c - double(k));
  const float* q = _ring.data();
  return float(double(q[k1]) * f + double(q[k]) * (1.0 - double(f)));
}

void DelayLine::Process(const float* in, const float* mix, const float* time,
                        const float* feedback, float* out, int count, float rate) {
  if (_clearPending) {
    std::fill(_ring.begin(), _ring.end(), 0.0f);
    _clearPending = false;
  }
  float* q = _ring.data();
  bool finite = true;
  for (int i = 0; i < count; i++) {
    const float delayed = ReadAt(ReadPosition(DelaySamples(time[i], rate)));
    // in and out must be different buffers: out[i] is stored here before in[i] is read again for
    // the ring.
    out[i] = float(double(in[i]) * (1.0 - double(mix[i])) + double(delayed) * mix[i]);
    const float written = delayed * feedback[i] + in[i];
    q[_write] = written;
    finite = finite && std::isfinite(written);
    _write = _write + 1 == _length ? 0 : _write + 1;
  }
  if (!finite) _clearPending = true;
}
