/*
 * Exercises the ring through Push and Pop, both of which return false rather than wait when the
 * ring is full or empty. The single-threaded tests cover capacity limits, order across wraps and
 * the lifetime of stored values. The last test runs one producer thread against the test thread as
 * consumer, each yielding and retrying on refusal.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

#include "util/LightPipe.h"
#include "util/Thread.h"

namespace {

TEST(LightPipe, FreshRingIsEmptyAndLeavesTargetAlone) {
  LightPipe<int> pipe(1024);
  int v = 77;
  EXPECT_FALSE(pipe.Pop(&v));
  EXPECT_EQ(v, 77);
}

TEST(LightPipe, HoldsOneLessThanItsSlots) {
  LightPipe<int> pipe(1024);
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(pipe.Push(i)) << i;
  EXPECT_FALSE(pipe.Push(1023));  // full: refused, nothing changes
  int v = -1;
  ASSERT_TRUE(pipe.Pop(&v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(pipe.Push(1023));  // one slot freed
  EXPECT_FALSE(pipe.Push(1024));
  for (int i = 1; i <= 1023; ++i) {
    ASSERT_TRUE(pipe.Pop(&v));
    ASSERT_EQ(v, i);
  }
  EXPECT_FALSE(pipe.Pop(&v));
  EXPECT_EQ(v, 1023);
}

TEST(LightPipe, KeepsOrderAcrossWrapAround) {
  // A small ring wraps many times; the order survives every wrap.
  for (int capacity : {2, 3, 5, 8}) {
    LightPipe<int> pipe(capacity);
    int next = 0, expected = 0;
    for (int round = 0; round < 50; ++round) {
      // Stays within the capacity - 1 usable slots: capacity 5 gives batches of 1, 2, 3, 4, then 1
      // again, so the largest fills the ring.
      int batch = 1 + round % (capacity - 1);
      for (int k = 0; k < batch; ++k) ASSERT_TRUE(pipe.Push(next++));
      for (int k = 0; k < batch; ++k) {
        int v;
        ASSERT_TRUE(pipe.Pop(&v));
        ASSERT_EQ(v, expected++) << "capacity " << capacity;
      }
      int v;
      ASSERT_FALSE(pipe.Pop(&v));
    }
  }
}

TEST(LightPipe, CapacityOneIsAlwaysFull) {
  LightPipe<int> pipe(1);
  EXPECT_FALSE(pipe.Push(1));
  int v = 5;
  EXPECT_FALSE(pipe.Pop(&v));
  EXPECT_EQ(v, 5);
}

TEST(LightPipe, PoppedSlotKeepsNothingAlive) {
  LightPipe<std::shared_ptr<int>> pipe(4);
  auto p = std::make_shared<int>(3);
  ASSERT_TRUE(pipe.Push(p));
  EXPECT_EQ(p.use_count(), 2);
  std::shared_ptr<int> out;
  ASSERT_TRUE(pipe.Pop(&out));
  EXPECT_EQ(out.get(), p.get());
  // Must go first, since out holds a reference of its own that would hide whether the slot still
  // has one.
  out.reset();
  EXPECT_EQ(p.use_count(), 1);  // the ring dropped its copy
}

TEST(LightPipe, QueuedValuesAreDestroyedWithTheRing) {
  auto p = std::make_shared<int>(3);
  {
    LightPipe<std::shared_ptr<int>> pipe(4);
    pipe.Push(p);
    pipe.Push(p);
    EXPECT_EQ(p.use_count(), 3);
  }
  EXPECT_EQ(p.use_count(), 1);
}

// Two threads pass consecutive records under load; every record arrives
// exactly once, whole and in order. A 32-byte record would show a torn copy.
struct Record {
  std::array<int64_t, 4> v{};
};

TEST(LightPipe, TwoThreadsDeliverEveryValueInOrder) {
  constexpr int kCount = 100000;
  LightPipe<Record> pipe(1024);
  struct Producer : Thread {
    LightPipe<Record>* pipe;
    void Run() override {
      for (int64_t i = 0; i < kCount; ++i) {
        // All four words derive from i, so mixed records show up: i = 2 gives 2, -2, 6, 0x5a58.
        Record r{{i, -i, i * 3, i ^ 0x5a5a}};
        while (!pipe->Push(r)) std::this_thread::yield();
      }
    }
  } producer;
  // Set before Begin, because Run reads it on the new thread.
  producer.pipe = &pipe;
  ASSERT_EQ(producer.Begin(), 0);
  // Mismatches are noted, not asserted, because an ASSERT would return before Join while the
  // producer still uses pipe.
  int64_t bad = -1;
  for (int64_t i = 0; i < kCount; ++i) {
    Record r;
    while (!pipe.Pop(&r)) std::this_thread::yield();
    if (bad < 0 && (r.v[0] != i || r.v[1] != -i || r.v[2] != i * 3 || r.v[3] != (i ^ 0x5a5a)))
      bad = i;
  }
  producer.Join();
  EXPECT_EQ(bad, -1) << "first wrong record";
  Record r;
  // The producer has finished, so a leftover record here would be a surplus one.
  EXPECT_FALSE(pipe.Pop(&r));
}

}  // namespace
