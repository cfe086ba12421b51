// The audio thread's mark, and counts of what that thread must not do:
// allocate, free, wait for a lock, or print.
//
// A thread marks itself while it renders (the engine's block entry does it
// with an AudioThreadScope). Mutex::Lock counts a wait when a marked thread
// finds the lock taken, Print and Println (util/Error.h) count every line a
// marked thread prints; a test build that links the counting allocator counts
// every operator new and delete made on a marked thread. The counts are
// process-wide, so a test reads them after its audio thread is done.
#pragma once

#include <cstdint>

// Whether the calling thread is marked as the audio thread. Initial-exec TLS
// keeps the test to one thread-local read where it sits on hot paths.
extern thread_local bool tAudioThreadMark __attribute__((tls_model("initial-exec")));

inline bool IsAudioThread() { return tAudioThreadMark; }

// Marks the calling thread as the audio thread for a scope and restores the
// previous mark when the scope ends, so scopes nest.
class AudioThreadScope {
public:
  explicit AudioThreadScope(bool mark = true) : _previous(tAudioThreadMark) { tAudioThreadMark = mark; }
  ~AudioThreadScope() { tAudioThreadMark = _previous; }
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
  bool _previous;
};

struct AudioThreadCounts {
  uint64_t allocations = 0;
  uint64_t frees = 0;
  uint64_t lockWaits = 0;
  uint64_t prints = 0;

  bool operator==(const AudioThreadCounts&) const = default;
};

// What marked threads did since the last reset.
AudioThreadCounts GetAudioThreadCounts();
void ResetAudioThreadCounts();

// Called by the counting points (Mutex::Lock, Print and Println, the counting
// allocator) when a marked thread does one of these things.
void CountAudioThreadAllocation();
void CountAudioThreadFree();
void CountAudioThreadLockWait();
void CountAudioThreadPrint();
