#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "util/Thread.h"
#include "util/Timer.h"

namespace {

class Counter : public Thread {
public:
  using Thread::Thread;
  void Run() override { ++runs; }
  std::atomic<int> runs{0};
};

TEST(Thread, JoinWithoutBeginAndTwice) {
  Counter c;
  c.Join();  // never begun: returns at once
  EXPECT_FALSE(c.IsStarted());
  ASSERT_EQ(c.Begin(), 0);
  EXPECT_TRUE(c.IsStarted());
  c.Join();
  c.Join();
  EXPECT_EQ(c.runs, 1);
  EXPECT_FALSE(c.IsStarted());
}

TEST(Thread, DestroyingAStartedThreadWhoseRunReturnedJoinsIt) {
  std::atomic<int> runs{0};
  {
    Counter c;
    ASSERT_EQ(c.Begin(), 0);
    while (c.runs == 0) std::this_thread::yield();
    runs = c.runs.load();
  }  // destructor joins the finished thread
  EXPECT_EQ(runs, 1);
}

TEST(Thread, LongNameIsCutForTheSystemOnly) {
  struct Named : Thread {
    Named() : Thread("Editor update thread") {}
    char seen[32] = {};
    void Run() override { pthread_getname_np(pthread_self(), seen, sizeof seen); }
  } t;
  ASSERT_EQ(t.Begin(), 0);
  t.Join();
  EXPECT_STREQ(t.seen, "Editor update t");
  EXPECT_EQ(t.GetName(), "Editor update thread");
}

TEST(Mutex, RecursiveLockOnOneThreadAndExclusionAcrossThreads) {
  Mutex m;
  m.Lock();
  m.Lock();
  bool otherGot = true;
  std::thread([&] { otherGot = m.TryLock(); }).join();
  EXPECT_FALSE(otherGot);
  m.Unlock();
  m.Unlock();
  std::thread([&] {
    otherGot = m.TryLock();
    if (otherGot) m.Unlock();
  }).join();
  EXPECT_TRUE(otherGot);

  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) {
        MutexLock lock(m);
        MutexLock again(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

struct Tracked {
  static inline std::atomic<int> live{0};
  int value;
  Tracked(int v = 0) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  ~Tracked() { --live; }
};

TEST(ThreadSpecific, DefaultPerThreadValueAndCellFreedAtExit) {
  ThreadSpecific<int> ts(7);
  EXPECT_EQ(ts.Get(), 7);
  ts.Get() = 3;
  int seenByOther = 0;
  std::thread([&] {
    seenByOther = *ts;
    *ts = 11;
  }).join();
  EXPECT_EQ(seenByOther, 7);
  EXPECT_EQ(ts.Get(), 3);

  ThreadSpecific<Tracked> tracked(Tracked(5));
  int before = Tracked::live;
  int inThread = 0;
  std::thread([&] { inThread = tracked->value; }).join();
  EXPECT_EQ(inThread, 5);
  EXPECT_EQ(Tracked::live, before);  // the thread's cell was freed at exit
}

TEST(Timer, ElapsedBorrowAndReset) {
  EXPECT_NEAR(Timer::Between({10, 900000}, {11, 100000}), 0.2, 1e-12);
  EXPECT_NEAR(Timer::Between({5, 0}, {5, 250000}), 0.25, 1e-12);
  // The stopwatch against the steady clock read around it: it counts from
  // its start or its reset, however long the machine keeps this thread
  // waiting in between (a microsecond either way for its rounding).
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  const auto before = std::chrono::steady_clock::now();
  Timer t;
  double e = t.Elapsed();
  EXPECT_GE(e, 0.0);
  EXPECT_LE(e, since(before) + 1e-6);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  e = t.Elapsed();
  EXPECT_GE(e, 0.029);
  EXPECT_LE(e, since(before) + 1e-6);
  const auto reset = std::chrono::steady_clock::now();
  t.Reset();
  // Read the stopwatch before the clock around it: as two arguments of one
  // check they may be evaluated in either order.
  e = t.Elapsed();
  EXPECT_LE(e, since(reset) + 1e-6);
  EXPECT_NEAR(t.remain(1.0), 0.0, 0.05);
}

}  // namespace

namespace {

// In a child of its own, whose signals are its own: 0 when every check
// held, else the number of the first that failed (or the signal that ended
// it).
int InAChild(int (*checks)()) {
  const pid_t child = fork();
  if (child == 0) _exit(checks());
  int status = 0;
  if (child < 0 || !WaitForChild(child, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Pending(int signalNumber) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signalNumber);
}

}  // namespace

// A write to a pipe whose reader went (a killed connection's socket alike)
// fails with EPIPE while the signals are held, on whatever thread: nothing
// ends the process, nothing stays pending, errno and the mask are as they
// were; a SIGPIPE pending before stays for its owner.
TEST(WriteSignalsHeld, AWriteWithNoReaderFailsWithoutEndingTheProcess) {
  EXPECT_EQ(InAChild([] {
              signal(SIGPIPE, SIG_DFL);
              int ends[2];
              if (pipe(ends) != 0) return 1;
              close(ends[0]);
              int written = 0, error = 0;
              std::thread writer([&] {
                WriteSignalsHeld held;
                written = int(write(ends[1], "x", 1));
                error = errno;
              });
              writer.join();
              if (written != -1 || error != EPIPE) return 2;
              if (Pending(SIGPIPE)) return 3;
              {
                errno = EPIPE;
                WriteSignalsHeld held;
                errno = 0;
              }
              if (errno != 0) return 4;
              sigset_t mask;
              pthread_sigmask(SIG_SETMASK, nullptr, &mask);
              if (sigismember(&mask, SIGPIPE)) return 5;
              // Pending before: kept, blocked by its owner.
              sigset_t pipeSignal;
              sigemptyset(&pipeSignal);
              sigaddset(&pipeSignal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
              raise(SIGPIPE);
              {
                WriteSignalsHeld held;
                if (write(ends[1], "x", 1) != -1) return 6;
              }
              if (!Pending(SIGPIPE)) return 7;
              return 0;
            }),
            0);
}
