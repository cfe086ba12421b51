#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/DisplayLink.h"
#include "platform/InputRecord.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

TEST(ClickCounter, CountsQuickPressesNearTheLastOne) {
  using R = InputRecord;
  struct Press {
    R::Button button;
    double x, y, time;
    int count;
  } presses[] = {
      {R::kLeft, 10, 10, 0.0, 1},
      {R::kLeft, 13, 12, 0.3, 2},   // 3.6 points away, 0.3 s later
      {R::kLeft, 13, 12, 0.75, 3},  // 0.45 s after the second
      {R::kLeft, 13, 12, 1.3, 1},   // too late
      {R::kLeft, 17.1, 12, 1.4, 1}, // too far
      {R::kRight, 17.1, 12, 1.5, 1},// another button
      {R::kLeft, 17.1, 12, 1.6, 1},
      {R::kLeft, 17.1, 16, 2.1, 2}, // exactly 4 points and 0.5 s
  };
  ClickCounter counter;
  for (const Press& p : presses) {
    SCOPED_TRACE(p.time);
    EXPECT_EQ(counter.Press(p.button, p.x, p.y, p.time), p.count);
  }
}

TEST(DisplayLink, TicksWhileRunningAndServesRequestsWhileStopped) {
  std::atomic<int> frames{0};
  std::atomic<bool> finishedOnIt{false};
  pthread_t drawing{};
  char name[16] = {};
  DisplayLink link(
      [&] {
        // The thread and its name are written before the frame is counted:
        // whoever sees the count sees them whole.
        if (frames.load() == 0) {
          drawing = pthread_self();
          pthread_getname_np(pthread_self(), name, sizeof name);
        }
        ++frames;
      },
      [&] { finishedOnIt = pthread_equal(pthread_self(), drawing); });
  auto waitFor = [&](int n) {
    for (int i = 0; i < 2000 && frames < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return frames >= n;
  };
  ASSERT_TRUE(link.Begin(0.0));
  EXPECT_FALSE(link.Begin(120.0));  // once only
  EXPECT_EQ(link.Rate(), DisplayLink::kFallbackRate);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(frames, 0);  // begun, not started
  link.RequestFrame();
  EXPECT_TRUE(waitFor(1));
  EXPECT_STREQ(name, "Editor drawing");
  link.Start();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor(7));
  // Six ticks: the first at once, then five periods of 1/60 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  link.Stop();
  // A tick already under way when Stop returns may still land, however late
  // the loaded machine runs it; a link still ticking would add about ten in
  // this time.
  const int stopped = frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(160));
  EXPECT_LE(frames - stopped, 1);
  link.End();
  EXPECT_TRUE(finishedOnIt);
  link.End();  // twice is harmless
}

TEST(NotificationCenter, ObserversComeAndGoSafely) {
  NotificationCenter center;
  int a = 0, b = 0;
  NotificationCenter::Registration ra = center.Observe("x", [&] { ++a; });
  NotificationCenter::Registration rb = center.Observe("y", [&] { ++b; });
  center.Post("x");
  center.Post("z");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  ra.Reset();
  center.Post("x");
  EXPECT_EQ(a, 1);

  // An observer may drop its own registration while it is called.
  NotificationCenter::Registration self;
  int calls = 0;
  self = center.Observe("y", [&] {
    ++calls;
    self.Reset();
  });
  center.Post("y");
  center.Post("y");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b, 2);

  // Dropping a registration waits for its call in flight on another thread.
  std::atomic<bool> inside{false}, release{false}, done{false};
  NotificationCenter::Registration slow = center.Observe("slow", [&] {
    inside = true;
    while (!release) std::this_thread::yield();
    done = true;
  });
  std::thread poster([&] { center.Post("slow"); });
  while (!inside) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release = true;
  });
  slow.Reset();
  EXPECT_TRUE(done);
  poster.join();
  releaser.join();
}

TEST(Settings, KindsAreKeptApartAndChangesArePosted) {
  MemorySettings s;
  int posted = 0;
  auto r = NotificationCenter::Default().Observe(notifications::kSettingsDidChange,
                                                 [&] { ++posted; });
  EXPECT_FALSE(s.GetString("theme"));
  s.SetString("theme", "Night");
  s.SetString("theme", "Night");  // no change, no post
  EXPECT_EQ(s.GetString("theme"), "Night");
  EXPECT_FALSE(s.GetBool("theme"));
  s.SetBool("gpuEffects", true);
  EXPECT_EQ(s.GetBool("gpuEffects"), true);
  EXPECT_FALSE(s.GetString("gpuEffects"));
  s.Remove("theme");
  s.Remove("theme");
  EXPECT_FALSE(s.GetString("theme"));
  EXPECT_EQ(posted, 3);
}
