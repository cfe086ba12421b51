/*
 * Measures elapsed seconds from a stored start to a fresh reading of the monotonic clock.
 */
#include "util/Timer.h"

#include <time.h>

#include "util/Error.h"

Timer::Timer(bool start) {
  if (start) Reset();
}

Timer::Time Timer::Now() {
  timespec ts;
  VB_ASSERT(clock_gettime(CLOCK_MONOTONIC, &ts) != -1);
  return Time{int64_t(ts.tv_sec), int64_t(ts.tv_nsec / 1000)};
}

void Timer::Reset() { _start = Now(); }

double Timer::Elapsed() const { return Between(_start, Now()); }

// With x the fraction done, 10 seconds at 0.25 give 30 left.
double Timer::remain(double x) const {
  double e = Elapsed();
  return e / x - e;
}
