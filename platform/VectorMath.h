// Block arithmetic on float vectors: the few loops the audio engine and the
// node library run over whole blocks of samples.
//
// Argument order, the same for every function here:
//   inputs first, in the order they appear in the formula,
//   then the output, then the number of elements n.
// For example VecSub(a, b, out, n) computes out[i] = a[i] - b[i].
//
// Every function accepts n = 0 (it then touches nothing) and may be called
// in place: the output may be the very same array as any input (exactly the
// same pointer; partially overlapping arrays are not supported), except the
// table of VecTableLerp. Each element
// is computed on its own by the scalar formula given with the function, in
// single precision, so results are bit-for-bit those of the plain loop.
// The build never contracts a * b + c into a fused multiply-add.
#pragma once

#include <cstddef>

// out[i] = value
void VecFill(float value, float* out, size_t n);
// out[i] = 0
void VecClear(float* out, size_t n);
// out[i] = a[i]
void VecCopy(const float* a, float* out, size_t n);
// out[i] = a[i] + b[i]
void VecAdd(const float* a, const float* b, float* out, size_t n);
// out[i] = a[i] - b[i]
void VecSub(const float* a, const float* b, float* out, size_t n);
// out[i] = a[i] * b[i]
void VecMul(const float* a, const float* b, float* out, size_t n);
// out[i] = a[i] / b[i]
void VecDiv(const float* a, const float* b, float* out, size_t n);
// out[i] = a[i] * s
void VecScale(const float* a, float s, float* out, size_t n);
// out[i] = a[i] + s
void VecOffset(const float* a, float s, float* out, size_t n);
// out[i] = sinf(a[i])
void VecSin(const float* a, float* out, size_t n);
// out[i] = expf(a[i])
void VecExp(const float* a, float* out, size_t n);
// out[i] = a[i] clamped to [lo, hi] (a NaN stays NaN)
void VecClip(const float* a, float lo, float hi, float* out, size_t n);
// out[i] = start + float(i) * step
void VecRamp(float start, float step, float* out, size_t n);
// Linear interpolation of a table at fractional positions:
//   j = (long) pos[i] (truncated), f = pos[i] - (float) j,
//   out[i] = table[j] + f * (table[j + 1] - table[j]).
// No position is clamped: the caller guarantees that table[j + 1] exists
// for every position (a wavetable reads across the tables it concatenates).
void VecTableLerp(const float* table, const float* pos, float* out, size_t n);
// Returns a[0] + a[1] + ... accumulated in single precision in index order.
float VecSum(const float* a, size_t n);
// Returns a[0]^2 + a[1]^2 + ... accumulated in single precision in index order.
float VecSumOfSquares(const float* a, size_t n);
// out[k] = VecSumOfSquares(a[k], n) for k < count, bit for bit: each sum
// still runs in index order, but several run side by side, so the cost is
// the additions themselves rather than one long chain of them.
void VecSumOfSquaresEach(const float* const* a, size_t count, size_t n, float* out);

// Element-wise float functions of the C library: each out[i] equals the
// named single-precision function of the C library (sinf, powf, fmodf, ...)
// applied to the inputs' elements i, bit for bit. VecSin and VecExp above
// are two more of the kind.
// out[i] = cosf(a[i])
void VecCos(const float* a, float* out, size_t n);
// out[i] = tanf(a[i])
void VecTan(const float* a, float* out, size_t n);
// out[i] = asinf(a[i])
void VecAsin(const float* a, float* out, size_t n);
// out[i] = acosf(a[i])
void VecAcos(const float* a, float* out, size_t n);
// out[i] = atanf(a[i])
void VecAtan(const float* a, float* out, size_t n);
// out[i] = sinhf(a[i])
void VecSinh(const float* a, float* out, size_t n);
// out[i] = coshf(a[i])
void VecCosh(const float* a, float* out, size_t n);
// out[i] = tanhf(a[i])
void VecTanh(const float* a, float* out, size_t n);
// out[i] = asinhf(a[i])
void VecAsinh(const float* a, float* out, size_t n);
// out[i] = acoshf(a[i])
void VecAcosh(const float* a, float* out, size_t n);
// out[i] = atanhf(a[i])
void VecAtanh(const float* a, float* out, size_t n);
// out[i] = exp2f(a[i])
void VecExp2(const float* a, float* out, size_t n);
// out[i] = logf(a[i]), the natural logarithm
void VecLog(const float* a, float* out, size_t n);
// out[i] = log10f(a[i])
void VecLog10(const float* a, float* out, size_t n);
// out[i] = log2f(a[i])
void VecLog2(const float* a, float* out, size_t n);
// out[i] = powf(base[i], exponent[i])
void VecPow(const float* base, const float* exponent, float* out, size_t n);
// out[i] = sqrtf(a[i])
void VecSqrt(const float* a, float* out, size_t n);
// out[i] = floorf(a[i])
void VecFloor(const float* a, float* out, size_t n);
// out[i] = ceilf(a[i])
void VecCeil(const float* a, float* out, size_t n);
// out[i] = fabsf(a[i])
void VecAbs(const float* a, float* out, size_t n);
// out[i] = fmodf(dividend[i], divisor[i]): the remainder with the sign of the
// dividend (NaN when the divisor is 0)
void VecMod(const float* dividend, const float* divisor, float* out, size_t n);
