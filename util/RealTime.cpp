#include "util/RealTime.h"

#include <atomic>

thread_local bool tAudioThreadMark __attribute__((tls_model("initial-exec"))) = false;

namespace {

// Constant-initialised, so the allocator may count before any static
// constructor of this library has run.
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
std::atomic<uint64_t> gLockWaits{0};
std::atomic<uint64_t> gPrints{0};

}  // namespace

AudioThreadCounts GetAudioThreadCounts() {
  AudioThreadCounts c;
  c.allocations = gAllocations.load(std::memory_order_relaxed);
  c.frees = gFrees.load(std::memory_order_relaxed);
  c.lockWaits = gLockWaits.load(std::memory_order_relaxed);
  c.prints = gPrints.load(std::memory_order_relaxed);
  return c;
}

void ResetAudioThreadCounts() {
  gAllocations.store(0, std::memory_order_relaxed);
  gFrees.store(0, std::memory_order_relaxed);
  gLockWaits.store(0, std::memory_order_relaxed);
  gPrints.store(0, std::memory_order_relaxed);
}

void CountAudioThreadAllocation() { gAllocations.fetch_add(1, std::memory_order_relaxed); }
void CountAudioThreadFree() { gFrees.fetch_add(1, std::memory_order_relaxed); }
void CountAudioThreadLockWait() { gLockWaits.fetch_add(1, std::memory_order_relaxed); }
void CountAudioThreadPrint() { gPrints.fetch_add(1, std::memory_order_relaxed); }
