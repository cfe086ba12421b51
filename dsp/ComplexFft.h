// In-place radix-2 complex FFT, single precision.
#pragma once

// Transforms n complex numbers stored as interleaved (real, imaginary) pairs
// at data, in place. n must be a power of two (1 included). sign -1 is the
// forward transform, kernel exp(-2 pi i jk / n); sign +1 the inverse, kernel
// exp(+2 pi i jk / n). Neither direction scales, so a forward transform
// followed by an inverse one multiplies the data by n.
void ComplexFft(float* data, long n, long sign);
