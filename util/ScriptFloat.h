// Numbers scripts hand the engine as values it keeps in single precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "util/Format.h"

// The magnitude from which a double rounds to an infinity as a float:
// halfway between the largest float and 2^128, where a tie rounds to even,
// the infinity. Every number below it rounds to a finite float.
constexpr double kFloatRoundsToInfinity = (double(std::numeric_limits<float>::max()) + 0x1p128) / 2;
static_assert(kFloatRoundsToInfinity == 3.4028235677973366e38);

// `value` as a float (an input's fallback, a curve's knot) when it rounds
// to a finite one: its magnitude below kFloatRoundsToInfinity. So
// 3.4028235e+38, the largest float as tools print it, is taken, as the
// largest float. Anything else throws std::invalid_argument ("<what>: the
// value must be a finite number within single precision"), which the
// binding raises as a Lua error: an infinity, or a number that would become
// one, plays as silence, and a glide towards one never ends. A saved
// patch's values are held to the same range when it is read.
inline float ScriptFloatValue(double value, const char* what) {
  // NaN fails the comparison.
  if (!(std::fabs(value) < kFloatRoundsToInfinity))
    throw std::invalid_argument(Format("%: the value must be a finite number within single precision", what));
  // Beyond the largest float the number rounds to it: taken as that, so
  // the conversion stays within the float's range.
  const double largest = std::numeric_limits<float>::max();
  return float(std::clamp(value, -largest, largest));
}
