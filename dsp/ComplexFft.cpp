#include "dsp/ComplexFft.h"

#include <cmath>
#include <utility>

// Iterative decimation in time. Indices below count floats, so complex
// element k sits at float index 2k.
void ComplexFft(float* data, long n, long sign) {
  const long floats = 2 * n;

  // Bit-reversal permutation. Element 0 and element n - 1 map onto
  // themselves, so the loop skips them.
  for (long i = 2; i < floats - 2; i += 2) {
    long j = 0;
    for (long mask = 2; mask < floats; mask <<= 1) {
      if (i & mask) j++;
      j <<= 1;
    }
    if (i < j) {
      std::swap(data[i], data[j]);
      std::swap(data[i + 1], data[j + 1]);
    }
  }

  // Butterfly stages; stage s combines spans of 2^s complex elements.
  const long stages = long(std::log(double(n)) / std::log(2.0) + 0.5);
  long le = 2;
  for (long s = 1; s <= stages; s++) {
    le <<= 1;
    const long le2 = le >> 1;
    const float angle = float(M_PI / double(le2 / 2));
    const float wr = std::cos(angle);
    const float wi = float(sign) * std::sin(angle);
    float ur = 1.0f;
    float ui = 0.0f;
    for (long j = 0; j < le2; j += 2) {
      for (long i = j; i < floats; i += le) {
        float* a = data + i;
        float* b = data + i + le2;
        const float tr = ur * b[0] - ui * b[1];
        const float ti = ur * b[1] + ui * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] = a[0] + tr;
        a[1] = a[1] + ti;
      }
      const float next = ur * wr - ui * wi;
      ui = ur * wi + ui * wr;
      ur = next;
    }
  }
}
