// The numerals of formulas, read without the parser library's real-number
// parser: that one loses precision on long numerals and stops the program
// on some (a fraction of about 615 digits). Here a numeral of any length
// reads as the nearest double.
#pragma once

#include <cstddef>

namespace audio_expr {

// Reads the numeral at the start of [first, last) and returns its length,
// or 0 when no numeral starts there. A numeral is an optional sign "+" or
// "-", then digits with an optional point and more digits, or a point and
// digits (5, 5., 5.25 and .25), then an optional exponent: "e" or "E", an
// optional sign and digits. An "e" that does not start a whole exponent
// makes the whole numeral fail (2e and 2ex are no numerals). The words nan
// (with an optional tail in parentheses, up to the first ")"; an unclosed
// tail makes it fail), inf and infinity, in any case, with the optional
// sign, are numerals too.
//
// The value is the nearest double, ties to even, however many digits the
// mantissa and the exponent hold; a value below the smallest double reads
// as zero with the numeral's sign. A value beyond the largest double is no
// numeral (0 is returned).
size_t ReadNumeral(const char* first, const char* last, double* value);

}  // namespace audio_expr
