// Free helpers of the math types: Rotate2d, Clamp, Close.
#pragma once

#include <cmath>

#include "math/Mat.h"
#include "math/Vec.h"
#include "math/quat.h"

// v turned counter-clockwise by angle radians; sine and cosine in double,
// rounded to float.
inline Vec2 Rotate2d(const Vec2& v, double angle) {
  float s = float(std::sin(angle));
  float c = float(std::cos(angle));
  return Vec2(c * v.x - s * v.y, s * v.x + c * v.y);
}

// lo when x < lo, else hi when hi < x, else x: lo wins when lo > hi and
// x < lo, and a NaN x comes back unchanged.
inline double Clamp(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (hi < x) return hi;
  return x;
}

// Closeness of two numbers: within 1e-4.
inline bool Close(double a, double b) { return std::fabs(a - b) < 1e-4; }
