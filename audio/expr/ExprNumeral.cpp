#include "audio/expr/ExprNumeral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace audio_expr {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether [at, last) starts with `word` (lower case), in any case.
bool StartsWith(const char* at, const char* last, const char* word) {
  for (; *word; ++word, ++at)
    if (at == last || Lower(*at) != *word) return false;
  return true;
}

const char* SkipDigits(const char* at, const char* last) {
  while (at != last && IsDigit(*at)) ++at;
  return at;
}

// Significant digits kept for the conversion. Deciding the rounding of a
// double never needs more than 768 of them, provided a nonzero digit stands
// for any nonzero digits dropped after them (so that a value just past a
// halfway point never looks exactly halfway).
constexpr size_t kKeptDigits = 800;

// Powers of ten past which every nonzero value overflows or underflows
// whatever its digits.
constexpr int64_t kExponentBound = 1000;
// Where a long exponent stops counting: far beyond any digit count, so that
// no run of leading zeros can bring the value back into range.
constexpr int64_t kExponentClamp = int64_t(1) << 52;

// The value of the digits of [intFirst, intLast) and [fracFirst, fracLast)
// times ten to the exponent whose digits are [expFirst, expLast) (negative
// when expNegative). False on an overflow.
bool Convert(const char* intFirst, const char* intLast, const char* fracFirst,
             const char* fracLast, bool expNegative, const char* expFirst, const char* expLast,
             double* value) {
  // The digits as one run, the point after the integer digits: find the
  // first nonzero digit and the power of ten just above it, so that the
  // value is 0.d1d2d3... times 10^point.
  const size_t intCount = size_t(intLast - intFirst), fracCount = size_t(fracLast - fracFirst);
  auto digitAt = [&](size_t i) { return i < intCount ? intFirst[i] : fracFirst[i - intCount]; };
  const size_t count = intCount + fracCount;
  size_t lead = 0;
  while (lead < count && digitAt(lead) == '0') ++lead;
  if (lead == count) {
    *value = 0.0;
    return true;
  }
  int64_t point = int64_t(intCount) - int64_t(lead);
  int64_t exponent = 0;
  for (const char* at = expFirst; at != expLast; ++at)
    exponent = std::min(exponent * 10 + (*at - '0'), kExponentClamp);
  point += expNegative ? -exponent : exponent;
  if (point > kExponentBound) return false;
  if (point < -kExponentBound) {
    *value = 0.0;
    return true;
  }
  // A bounded copy: "0.", the significant digits (the dropped ones as one
  // sticky "1"), "e" and the power.
  char text[kKeptDigits + 32];
  char* out = text;
  *out++ = '0';
  *out++ = '.';
  size_t kept = 0;
  size_t i = lead;
  for (; i < count && kept < kKeptDigits; ++i, ++kept) *out++ = digitAt(i);
  for (; i < count; ++i)
    if (digitAt(i) != '0') {
      *out++ = '1';
      break;
    }
  *out++ = 'e';
  std::to_chars_result written = std::to_chars(out, text + sizeof text, point);
  out = written.ptr;
  double parsed = 0.0;
  std::from_chars_result read = std::from_chars(text, out, parsed);
  if (read.ec == std::errc() && !std::isinf(parsed)) {
    *value = parsed;
    return true;
  }
  // Out of range, one way or the other: 0.1 times 10^point is the least the
  // value can be, and 10^point the most.
  if (point > 0) return false;
  *value = 0.0;
  return true;
}

}  // namespace

size_t ReadNumeral(const char* first, const char* last, double* value) {
  const char* at = first;
  bool negative = false;
  if (at != last && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  const double sign = negative ? -1.0 : 1.0;
  // The words.
  if (StartsWith(at, last, "nan")) {
    at += 3;
    if (at != last && *at == '(') {
      const char* close = at + 1;
      while (close != last && *close != ')') ++close;
      if (close == last) return 0;
      at = close + 1;
    }
    *value = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    return size_t(at - first);
  }
  if (StartsWith(at, last, "inf")) {
    at += 3;
    if (StartsWith(at, last, "inity")) at += 5;
    *value = sign * std::numeric_limits<double>::infinity();
    return size_t(at - first);
  }
  // Digits, a point, digits.
  const char* intFirst = at;
  const char* intLast = SkipDigits(at, last);
  const char* fracFirst = intLast;
  const char* fracLast = intLast;
  at = intLast;
  if (at != last && *at == '.') {
    fracFirst = at + 1;
    fracLast = SkipDigits(fracFirst, last);
    at = fracLast;
  }
  if (intFirst == intLast && fracFirst == fracLast) return 0;
  // The exponent, whole or not at all.
  bool expNegative = false;
  const char* expFirst = at;
  const char* expLast = at;
  if (at != last && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at != last && (*at == '+' || *at == '-')) {
      expNegative = *at == '-';
      ++at;
    }
    expFirst = at;
    expLast = SkipDigits(at, last);
    if (expFirst == expLast) return 0;
    at = expLast;
  }
  double magnitude = 0.0;
  if (!Convert(intFirst, intLast, fracFirst, fracLast, expNegative, expFirst, expLast, &magnitude))
    return 0;
  *value = std::copysign(magnitude, sign);
  return size_t(at - first);
}

}  // namespace audio_expr
