#include "platform/VectorMath.h"

#include <cmath>

// Plain loops: the compiler vectorises the element-wise ones. The reductions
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
    out[i] = v < lo ? lo : (v > hi ? hi : v);
  }
}

void VecRamp(float start, float step, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = start + float(i) * step;
}

void VecTableLerp(const float* table, const float* pos, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    float p = pos[i];
    long j = long(p);
    float f = p - float(j);
    float a = table[j];
    out[i] = a + f * (table[j + 1] - a);
  }
}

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
