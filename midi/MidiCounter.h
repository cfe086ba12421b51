// What became of the MIDI events handed to a receiver that queues them for
// another thread: delivered, or dropped (a full queue, nobody to take
// them). Events still queued are neither yet. Each count is bumped by one
// thread and may be read from any; no lock, no allocation.
#pragma once

#include <atomic>
#include <cstdint>

struct MidiCounts {
  uint64_t received = 0;
  uint64_t delivered = 0;
  uint64_t dropped = 0;
};

class MidiCounter {
public:
  void Received() { _received.fetch_add(1, std::memory_order_relaxed); }
  void Delivered() { _delivered.fetch_add(1, std::memory_order_relaxed); }
  void Dropped() { _dropped.fetch_add(1, std::memory_order_relaxed); }
  MidiCounts Get() const {
    return {_received.load(std::memory_order_relaxed), _delivered.load(std::memory_order_relaxed),
            _dropped.load(std::memory_order_relaxed)};
  }

private:
  std::atomic<uint64_t> _received{0};
  std::atomic<uint64_t> _delivered{0};
  std::atomic<uint64_t> _dropped{0};
};
