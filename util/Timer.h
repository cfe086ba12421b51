// A stopwatch in seconds. It reads a monotonic clock, so changes of the
// system time do not show up in elapsed times.
#pragma once

#include <cstdint>

class Timer {
public:
  struct Time {
    int64_t seconds = 0;
    int64_t microseconds = 0;
  };

  explicit Timer(bool start = true);
  void Reset();
  double Elapsed() const;
  double remain(double x) const;

  static Time Now();
  // Seconds from start to current: whole seconds first, then each
  // microsecond count divided by one million, so no borrow is needed.
  static double Between(const Time& start, const Time& current) {
    return double(current.seconds - start.seconds) + current.microseconds / 1000000.0 -
           start.microseconds / 1000000.0;
  }

private:
  Time _start;
};
