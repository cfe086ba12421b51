// A closed interval of floats [a, b].
#pragma once

#include <ostream>

class Interval {
public:
  // The empty interval: a is the largest finite float, b its negation.
  constexpr Interval() : a(3.4028235e38f), b(-3.4028235e38f) {}
  // Both stored as given; nothing checks a <= b.
  constexpr Interval(float a, float b) : a(a), b(b) {}

  bool operator==(const Interval& o) const { return a == o.a && b == o.b; }

  // (-infinity, +infinity).
  static const Interval RealLine;

  float a;
  float b;
};

// "[1, 2]"
inline std::ostream& operator<<(std::ostream& os, const Interval& i) {
  return os << "[" << i.a << ", " << i.b << "]";
}
