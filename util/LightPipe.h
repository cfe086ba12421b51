// A fixed-capacity ring carrying values from exactly one producer thread to
// exactly one consumer thread without locks.
//
// The ring keeps one slot free, so a ring of n slots holds at most n - 1
// values. A full ring refuses a push and an empty ring refuses a pop; there
// is no way to wait. Producers that must not lose a value keep their own
// backlog and retry later instead of spinning.
//
// Each side owns one index: the producer writes `_write`, the consumer
// `_read`. A side touches its slot first and then publishes its index with
// release ordering; it reads the other side's index with acquire ordering.
// A popped slot is reset to a default value, so the ring keeps nothing alive
// that the consumer has taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "util/Error.h"

template <typename T>
class LightPipe {
public:
  explicit LightPipe(int capacity) : _capacity(capacity) {
    VB_ASSERT(capacity >= 1);
    _slots = new T[capacity]();
  }
  ~LightPipe() { delete[] _slots; }

  LightPipe(const LightPipe&) = delete;
  LightPipe& operator=(const LightPipe&) = delete;

  // Producer side only. False when the ring is full (nothing changes).
  bool Push(const T& value) {
    int32_t w = _write.load(std::memory_order_relaxed);
    int32_t next = w + 1 == _capacity ? 0 : w + 1;
    if (next == _readSeen) {
      // Looks full: look at the consumer's index again.
      _readSeen = _read.load(std::memory_order_acquire);
      if (next == _readSeen) return false;
    }
    _slots[w] = value;
    _write.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side only. False when the ring is empty (the target is left
  // unchanged); otherwise moves the oldest value into *value.
  bool Pop(T* value) {
    int32_t r = _read.load(std::memory_order_relaxed);
    if (r == _writeSeen) {
      // Looks empty: look at the producer's index again.
      _writeSeen = _write.load(std::memory_order_acquire);
      if (r == _writeSeen) return false;
    }
    *value = std::move(_slots[r]);
    _slots[r] = T();
    _read.store(r + 1 == _capacity ? 0 : r + 1, std::memory_order_release);
    return true;
  }

  int GetCapacity() const { return _capacity; }

private:
  T* _slots = nullptr;
  // The two indices live on separate cache lines so the two sides do not
  // invalidate each other's line on every operation.
  // Each side also keeps the other side's index as last seen, and reads the
  // shared one only when the ring looks full (producer) or empty (consumer):
  // the other side's index only ever moves towards more room or more values,
  // so a stale copy can only make the ring look fuller or emptier.
  alignas(64) std::atomic<int32_t> _read{0};
  int32_t _writeSeen = 0;  // consumer's copy of _write
  alignas(64) std::atomic<int32_t> _write{0};
  int32_t _readSeen = 0;  // producer's copy of _read
  alignas(64) const int32_t _capacity;
};
