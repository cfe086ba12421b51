// Throughput of the lock-free ring between two threads against a
// mutex-guarded std::deque doing the same hand-over, for an int and for a
// 32-byte record. Items per second are reported; compare the pairs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "util/LightPipe.h"

namespace {

// An iteration hands over 1,048,576 values, so starting and joining the producer thread, which is
// timed too, adds little to each item.
constexpr int kItems = 1 << 20;

struct Record32 {
  std::array<int64_t, 4> v{};
};
static_assert(sizeof(Record32) == 32);

template <typename T>
T Make(int64_t i) {
  // The branch must be if constexpr: the one not taken is discarded for each T, so int(i) and the
  // Record32 braces never have to compile for the other type.
  if constexpr (std::is_same_v<T, int>) return int(i);
  else return Record32{{i, i, i, i}};
}

template <typename T>
int64_t Key(const T& t) {
  if constexpr (std::is_same_v<T, int>) return t;
  else return t.v[0];
}

// The bounded deque mirrors the ring: at most 1023 queued values.
template <typename T>
class LockedDeque {
public:
  bool Push(const T& value) {
    std::lock_guard<std::mutex> lock(_m);
    // A full queue refuses the value and leaves it with the caller, which yields and tries again,
    // so nothing is dropped.
    if (_q.size() >= 1023) return false;
    _q.push_back(value);
    return true;
  }
  bool Pop(T* value) {
    std::lock_guard<std::mutex> lock(_m);
    if (_q.empty()) return false;
    *value = _q.front();
    _q.pop_front();
    return true;
  }

private:
  std::mutex _m;
  std::deque<T> _q;
};

template <typename Queue, typename T>
void Transfer(benchmark::State& state) {
  for (auto _ : state) {
    Queue q;
    std::thread producer([&] {
      for (int64_t i = 0; i < kItems; ++i)
        while (!q.Push(Make<T>(i))) std::this_thread::yield();
    });
    int64_t sum = 0;
    T value{};
    // Both loops count to kItems and retry on failure, so the consumer takes exactly what the
    // producer pushes and no stop signal is needed. The sum of 0 to 1,048,575 is 549,755,289,600,
    // which is why it is 64-bit even for int items.
    for (int64_t i = 0; i < kItems; ++i) {
      while (!q.Pop(&value)) std::this_thread::yield();
      sum += Key(value);
    }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Transfer default-constructs its queue, so this wrapper supplies the ring's size.
template <typename T>
struct Ring : LightPipe<T> {
  Ring() : LightPipe<T>(1024) {}
};

void BM_LightPipe_Int(benchmark::State& s) { Transfer<Ring<int>, int>(s); }
void BM_LockedDeque_Int(benchmark::State& s) { Transfer<LockedDeque<int>, int>(s); }
void BM_LightPipe_Record32(benchmark::State& s) { Transfer<Ring<Record32>, Record32>(s); }
void BM_LockedDeque_Record32(benchmark::State& s) { Transfer<LockedDeque<Record32>, Record32>(s); }

// Wall-clock time is used because the work is split over two threads, and the main thread's CPU
// time would leave out the producer's share.
BENCHMARK(BM_LightPipe_Int)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LockedDeque_Int)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LightPipe_Record32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LockedDeque_Record32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
