// Numbers scripts hand the engine as values it keeps in single precision.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>

#include "util/Format.h"

// `value` as a float (an input's fallback, a curve's knot) when it is a
// finite number within the largest float. Anything else throws
// std::invalid_argument ("<what>: the value must be a finite number within
// single precision"), which the binding raises as a Lua error: an infinity,
// or a number beyond the largest float that would become one, plays as
// silence, and a glide towards one never ends. A saved patch's values are
// held to the same range when it is read.
inline float ScriptFloatValue(double value, const char* what) {
  // NaN fails the comparison.
  if (!(std::fabs(value) <= double(std::numeric_limits<float>::max())))
    throw std::invalid_argument(Format("%: the value must be a finite number within single precision", what));
  return float(value);
}
