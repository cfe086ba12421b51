/*
 * Applies arithmetic and C library functions to whole float arrays, and adds up samples or their
 * squares. In the element-wise loops, apart from the table of VecTableLerp, inputs are read at
 * index i before out[i] is written, so out may be one of them. VecSumOfSquaresEach shares its
 * arrays out among helpers for eight, four and two arrays, then VecSumOfSquares; each array has
 * its own accumulator throughout, so the grouping does not alter its sum. No state is kept between
 * calls, and pointers and lengths are not checked.
 */
#include "platform/VectorMath.h"

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Plain loops: the compiler vectorises the element-wise ones (this file is
// built with the dynamic vectoriser cost model, see CMakeLists.txt). The reductions
// keep their sequential order on purpose (a vectorised sum would round
// differently), which -O2 without fast-math guarantees.

void VecFill(float value, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = value;
}

void VecClear(float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = 0.0f;
}

void VecCopy(const float* a, float* out, size_t n) {
  if (a == out) return;
  for (size_t i = 0; i < n; i++) out[i] = a[i];
}

void VecAdd(const float* a, const float* b, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = a[i] + b[i];
}

void VecSub(const float* a, const float* b, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = a[i] - b[i];
}

void VecMul(const float* a, const float* b, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = a[i] * b[i];
}

void VecDiv(const float* a, const float* b, float* out, size_t n) {
  // Zero divisors are not filtered out: with IEEE floats 1 / 0 puts infinity into out, and 0 / 0
  // puts NaN.
  for (size_t i = 0; i < n; i++) out[i] = a[i] / b[i];
}

void VecScale(const float* a, float s, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = a[i] * s;
}

void VecOffset(const float* a, float s, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = a[i] + s;
}

void VecSin(const float* a, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = std::sin(a[i]);
}

void VecExp(const float* a, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = std::exp(a[i]);
}

void VecClip(const float* a, float lo, float hi, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    float v = a[i];
    // Both comparisons are false for NaN, so it falls through to v. The lower bound is tested
    // first: should lo exceed hi, a v below lo still gives lo.
    out[i] = v < lo ? lo : (v > hi ? hi : v);
  }
}

void VecRamp(float start, float step, float* out, size_t n) {
  // Computed from the index rather than by repeated addition, so rounding errors do not build up
  // along the block. With start 1 and step 0.5, element 3 is 2.5.
  for (size_t i = 0; i < n; i++) out[i] = start + float(i) * step;
}

void VecTableLerp(const float* table, const float* pos, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    float p = pos[i];
    // Truncation goes toward zero: position 2.25 gives j = 2 and f = 0.25, so entries 10 and 14 at
    // 2 and 3 yield 11. Position -0.5 gives j = 0 and f = -0.5, which extrapolates below the first
    // entry. A whole position still reads table[j + 1], although f is 0.
    long j = long(p);
    float f = p - float(j);
    float a = table[j];
    out[i] = a + f * (table[j + 1] - a);
  }
}

// The order shows in the result: 1e8, 1, -1e8 sums to 0, because 1e8 + 1 rounds back to 1e8, while
// adding the two large values first would give 1. An empty array gives 0.
float VecSum(const float* a, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; i++) sum += a[i];
  return sum;
}

float VecSumOfSquares(const float* a, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; i++) sum += a[i] * a[i];
  return sum;
}

namespace {
#if defined(__SSE__)
// Eight chains in two vectors of four lanes. Four samples of four arrays are
// loaded as rows and transposed, so that column j holds sample i + j of
// every array; adding the columns' squares in column order keeps each lane's
// sum in index order.
void SumOfSquares8(const float* const* a, size_t n, float* out) {
  // Lanes of lo hold the sums of arrays 0 to 3, those of hi arrays 4 to 7.
  __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
  size_t i = 0;
  // Written as i + 4 <= n because n - 4 would wrap round for an unsigned n below 4. With n = 10
  // the blocks start at 0 and 4, leaving samples 8 and 9 to the tail loop.
  for (; i + 4 <= n; i += 4) {
    // Unaligned loads, so the arrays may start at any float.
    __m128 r0 = _mm_loadu_ps(a[0] + i), r1 = _mm_loadu_ps(a[1] + i);
    __m128 r2 = _mm_loadu_ps(a[2] + i), r3 = _mm_loadu_ps(a[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    __m128 r4 = _mm_loadu_ps(a[4] + i), r5 = _mm_loadu_ps(a[5] + i);
    __m128 r6 = _mm_loadu_ps(a[6] + i), r7 = _mm_loadu_ps(a[7] + i);
    _MM_TRANSPOSE4_PS(r4, r5, r6, r7);
    // Within lo, and within hi, the rows must be added in the order of their samples; the two
    // registers are independent, so their additions can alternate.
    lo = _mm_add_ps(lo, _mm_mul_ps(r0, r0));
    hi = _mm_add_ps(hi, _mm_mul_ps(r4, r4));
    lo = _mm_add_ps(lo, _mm_mul_ps(r1, r1));
    hi = _mm_add_ps(hi, _mm_mul_ps(r5, r5));
    lo = _mm_add_ps(lo, _mm_mul_ps(r2, r2));
    hi = _mm_add_ps(hi, _mm_mul_ps(r6, r6));
    lo = _mm_add_ps(lo, _mm_mul_ps(r3, r3));
    hi = _mm_add_ps(hi, _mm_mul_ps(r7, r7));
  }
  // _mm_store_ps needs 16-byte alignment; sum + 4 lies 16 bytes further on and so has it too.
  alignas(16) float sum[8];
  _mm_store_ps(sum, lo);
  _mm_store_ps(sum + 4, hi);
  // Up to three samples remain. They are added to the sums so far, not summed apart, to keep index
  // order.
  for (; i < n; i++)
    for (int k = 0; k < 8; k++) sum[k] += a[k][i] * a[k][i];
  for (int k = 0; k < 8; k++) out[k] = sum[k];
}
#else
// Independent chains, each in index order, written out so that every
// accumulator stays in a register.
void SumOfSquares8(const float* const* a, size_t n, float* out) {
  const float *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
  const float *a4 = a[4], *a5 = a[5], *a6 = a[6], *a7 = a[7];
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f, s7 = 0.0f;
  for (size_t i = 0; i < n; i++) {
    s0 += a0[i] * a0[i];
    s1 += a1[i] * a1[i];
    s2 += a2[i] * a2[i];
    s3 += a3[i] * a3[i];
    s4 += a4[i] * a4[i];
    s5 += a5[i] * a5[i];
    s6 += a6[i] * a6[i];
    s7 += a7[i] * a7[i];
  }
  out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
  out[4] = s4, out[5] = s5, out[6] = s6, out[7] = s7;
}
#endif

void SumOfSquares4(const float* const* a, size_t n, float* out) {
  const float *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (size_t i = 0; i < n; i++) {
    s0 += a0[i] * a0[i];
    s1 += a1[i] * a1[i];
    s2 += a2[i] * a2[i];
    s3 += a3[i] * a3[i];
  }
  out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

void SumOfSquares2(const float* const* a, size_t n, float* out) {
  const float *a0 = a[0], *a1 = a[1];
  float s0 = 0.0f, s1 = 0.0f;
  for (size_t i = 0; i < n; i++) {
    s0 += a0[i] * a0[i];
    s1 += a1[i] * a1[i];
  }
  out[0] = s0, out[1] = s1;
}
}  // namespace

// After the loop at most seven arrays are left, so each smaller step runs at most once: 15 arrays
// go as 8, 4, 2 and 1. With n = 0 the count results are still written, as 0.
void VecSumOfSquaresEach(const float* const* a, size_t count, size_t n, float* out) {
  size_t k = 0;
  for (; k + 8 <= count; k += 8) SumOfSquares8(a + k, n, out + k);
  if (k + 4 <= count) {
    SumOfSquares4(a + k, n, out + k);
    k += 4;
  }
  if (k + 2 <= count) {
    SumOfSquares2(a + k, n, out + k);
    k += 2;
  }
  if (k < count) out[k] = VecSumOfSquares(a[k], n);
}

// The C library's float functions, element by element. The loops stay scalar
// calls (no vector variants are used), so each element is exactly the
// library's result.
namespace {
// F is a template argument of type float(float), so each wrapper names its single-precision
// function at compile time and nothing passes through double.
template <float (*F)(float)>
inline void Each(const float* a, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = F(a[i]);
}
}  // namespace

void VecCos(const float* a, float* out, size_t n) { Each<cosf>(a, out, n); }
void VecTan(const float* a, float* out, size_t n) { Each<tanf>(a, out, n); }
void VecAsin(const float* a, float* out, size_t n) { Each<asinf>(a, out, n); }
void VecAcos(const float* a, float* out, size_t n) { Each<acosf>(a, out, n); }
void VecAtan(const float* a, float* out, size_t n) { Each<atanf>(a, out, n); }
void VecSinh(const float* a, float* out, size_t n) { Each<sinhf>(a, out, n); }
void VecCosh(const float* a, float* out, size_t n) { Each<coshf>(a, out, n); }
void VecTanh(const float* a, float* out, size_t n) { Each<tanhf>(a, out, n); }
void VecAsinh(const float* a, float* out, size_t n) { Each<asinhf>(a, out, n); }
void VecAcosh(const float* a, float* out, size_t n) { Each<acoshf>(a, out, n); }
void VecAtanh(const float* a, float* out, size_t n) { Each<atanhf>(a, out, n); }
void VecExp2(const float* a, float* out, size_t n) { Each<exp2f>(a, out, n); }
// Inputs outside a function's domain are passed on unchecked, here and in the other wrappers; the
// logarithm of -1, for one, is NaN.
void VecLog(const float* a, float* out, size_t n) { Each<logf>(a, out, n); }
void VecLog10(const float* a, float* out, size_t n) { Each<log10f>(a, out, n); }
void VecLog2(const float* a, float* out, size_t n) { Each<log2f>(a, out, n); }
void VecSqrt(const float* a, float* out, size_t n) { Each<sqrtf>(a, out, n); }
// Rounds toward minus infinity, unlike the truncation in VecTableLerp: -0.5 gives -1 here but
// index 0 there.
void VecFloor(const float* a, float* out, size_t n) { Each<floorf>(a, out, n); }
void VecCeil(const float* a, float* out, size_t n) { Each<ceilf>(a, out, n); }
void VecAbs(const float* a, float* out, size_t n) { Each<fabsf>(a, out, n); }

// Two inputs do not fit the one-argument template Each, so this and VecMod have loops of their
// own.
void VecPow(const float* base, const float* exponent, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = powf(base[i], exponent[i]);
}

void VecMod(const float* dividend, const float* divisor, float* out, size_t n) {
  // The quotient is truncated toward zero, so -7 with divisor 3 gives -1, not 2.
  for (size_t i = 0; i < n; i++) out[i] = fmodf(dividend[i], divisor[i]);
}
