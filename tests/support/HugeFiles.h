// Files named by mistake, for the readers' bounds: a sparse file whose size
// says 8 GiB (its blocks hold nothing but the text it starts with) and a
// link to /dev/zero, a device that never ends. Both are made in the working
// directory, which every test has to itself. And the processor time a
// reader takes to refuse them.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

namespace test_huge {

constexpr off_t kSparseBytes = off_t(8) << 30;

// The file starts with `head` and is then extended to 8 GiB without
// writing anything more. True when it was made.
inline bool MakeSparse(const std::string& path, const std::string& head = "") {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << head; }
  return truncate(path.c_str(), kSparseBytes) == 0;
}

// A symbolic link to /dev/zero. True when it was made.
inline bool LinkToZero(const std::string& path) {
  unlink(path.c_str());
  return symlink("/dev/zero", path.c_str()) == 0;
}

// The time of `clock` (one of processor time) the call took, in seconds.
template <typename F>
double SecondsOf(clockid_t clock, F&& f) {
  auto now = [clock] {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  f();
  return now() - start;
}

// The processor time the call took on the calling thread, in seconds. A
// bound on it holds on a loaded machine, where a read waits longer but does
// not work longer; a read that waits for ever is left to the test's
// timeout.
template <typename F>
double ProcessorSeconds(F&& f) {
  return SecondsOf(CLOCK_THREAD_CPUTIME_ID, std::forward<F>(f));
}

// The same for the whole process, its other threads (a replay's) too.
template <typename F>
double ProcessSeconds(F&& f) {
  return SecondsOf(CLOCK_PROCESS_CPUTIME_ID, std::forward<F>(f));
}

// The same for child processes the call started and waited for.
template <typename F>
double ChildProcessorSeconds(F&& f) {
  auto now = [] {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  };
  const double start = now();
  f();
  return now() - start;
}

}  // namespace test_huge
