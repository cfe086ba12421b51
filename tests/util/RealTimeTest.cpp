#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "CountingAllocator.h"
#include "util/Error.h"
#include "util/RealTime.h"
#include "util/Thread.h"

namespace {

// Runs body on a fresh thread and waits for it.
template <typename F>
void OnThread(F body) {
  std::thread t(body);
  t.join();
}

TEST(AudioThreadMark, ScopesNestAndStayOnTheirThread) {
  ASSERT_FALSE(IsAudioThread());
  {
    AudioThreadScope audio;
    EXPECT_TRUE(IsAudioThread());
    bool other = true;
    OnThread([&] { other = IsAudioThread(); });
    EXPECT_FALSE(other);
    {
      AudioThreadScope editing(false);
      EXPECT_FALSE(IsAudioThread());
    }
    EXPECT_TRUE(IsAudioThread());
  }
  EXPECT_FALSE(IsAudioThread());
}

// Hands a pointer to code the compiler cannot see into.
template <typename T>
T* Escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

TEST(CountingAllocator, CountsEveryFormOnlyOnTheMarkedThread) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  ResetAudioThreadCounts();
  // Every pointer passes through Escape, so the optimiser cannot pair a new
  // with its delete and drop both.
  auto everyForm = [] {
    delete Escape(new int(1));
    delete[] Escape(new char[10]);
    delete Escape(new (std::nothrow) int(2));
    delete[] Escape(new (std::nothrow) char[3]);
    struct alignas(64) Wide { char bytes[64]; };
    auto* wide = Escape(new Wide);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    delete wide;
    delete[] Escape(new Wide[2]);
    ::operator delete(Escape(::operator new(0)));
    delete static_cast<int*>(nullptr);  // a null delete frees nothing
  };
  everyForm();  // unmarked: nothing counted
  OnThread(everyForm);
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts{});

  OnThread([&] {
    AudioThreadScope audio;
    everyForm();
  });
  AudioThreadCounts c = GetAudioThreadCounts();
  EXPECT_EQ(c.allocations, 7u);
  EXPECT_EQ(c.frees, 7u);
  EXPECT_EQ(c.lockWaits, 0u);

  // Freeing on the audio thread what another thread allocated counts as a
  // free there; growing a vector counts its reallocations.
  ResetAudioThreadCounts();
  auto* handedOver = new std::vector<int>(100);
  OnThread([&] {
    AudioThreadScope audio;
    delete handedOver;  // the vector's buffer and the vector itself
    std::vector<int> grown;
    grown.reserve(1);
    grown.resize(1000);
  });
  c = GetAudioThreadCounts();
  EXPECT_EQ(c.frees, 4u);
  EXPECT_EQ(c.allocations, 2u);
}

TEST(CountingAllocator, ZeroSizeAllocationsAreDistinct) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

// A holder thread takes the mutex and keeps it until told to let go.
class Holder : public Thread {
public:
  explicit Holder(Mutex& m) : _m(m) {}
  void Run() override {
    _m.Lock();
    holding = true;
    while (!release) std::this_thread::yield();
    _m.Unlock();
  }
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};

private:
  Mutex& _m;
};

TEST(LockWaits, CountedOnlyWhenTheMarkedThreadMustWait) {
  Mutex m;
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    m.Lock();  // free: taken at once
    m.Lock();  // recursive: taken at once
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    m.Unlock();
    m.Unlock();
  }
  EXPECT_EQ(GetAudioThreadCounts().lockWaits, 0u);

  // Contended, marked: counted once, and the lock is still taken.
  for (bool marked : {false, true}) {
    ResetAudioThreadCounts();
    Holder holder(m);
    ASSERT_EQ(holder.Begin(), 0);
    while (!holder.holding) std::this_thread::yield();
    std::atomic<bool> trying{false}, locked{false};
    std::thread waiter([&] {
      AudioThreadScope audio(marked);
      EXPECT_FALSE(m.TryLock());  // a failed try-lock is not a wait
      trying = true;
      MutexLock lock(m);
      locked = true;
    });
    // Give the waiter time to block (and, marked, to count), bounded so a
    // missing count fails rather than hangs.
    while (!trying) std::this_thread::yield();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(marked ? 5 : 0);
    while (GetAudioThreadCounts().lockWaits == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(locked);
    holder.release = true;
    waiter.join();
    holder.Join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(GetAudioThreadCounts().lockWaits, marked ? 1u : 0u) << "marked " << marked;
  }
}

// Every line printed on the marked thread counts, through any of the print
// forms; lines printed elsewhere do not.
TEST(Prints, CountedOnlyOnTheMarkedThread) {
  auto printEveryForm = [] {
    Println("one");
    Println("two %", 2);
    Print("three\n");
    LogError("four %", 4);
    VB_STATUS("five");
  };
  testing::internal::CaptureStdout();
  ResetAudioThreadCounts();
  printEveryForm();
  OnThread(printEveryForm);
  EXPECT_EQ(GetAudioThreadCounts().prints, 0u);
  OnThread([&] {
    AudioThreadScope audio;
    printEveryForm();
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetAudioThreadCounts().prints, 5u);
}

}  // namespace
