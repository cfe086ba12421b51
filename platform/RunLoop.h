// The window thread's run loop: work posted from any thread and timers,
// both run on the window thread when it polls its events (GLWindow's
// WaitEvents runs them, and waits no longer than the next timer). It stands
// in for the platform's main run loop: delayed calls, and requests that
// other threads hand to the window thread.
//
// Every task carries an owner (any address, or null); Cancel(owner) drops
// the owner's pending tasks, so an object cancels its own before it goes.
// Tasks run in the order of their due times, posts (due at once) in the
// order posted. A task may post, schedule and cancel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class RunLoop {
public:
  using Clock = std::chrono::steady_clock;

  // The process's window-thread loop; never destroyed.
  static RunLoop& Main();

  // Any thread: run task on the window thread as soon as it polls.
  void Post(const void* owner, std::function<void()> task);
  // Any thread: run task after the delay (seconds, clamped to 0 and up).
  void After(const void* owner, double seconds, std::function<void()> task);
  // Any thread: drop every pending task of the owner (null drops none).
  void Cancel(const void* owner);
  // Whether the owner has a pending task.
  bool HasPending(const void* owner) const;

  // Window thread: runs every task due by now (tasks made due while it runs
  // wait for the next call); the number run.
  int RunDue();
  // Seconds until the next task is due (0 when one is due), or none.
  std::optional<double> SecondsToNext() const;

  // Called (any thread) whenever a task is added, so that a waiting window
  // thread wakes up; GLWindow installs its own.
  void SetWaker(std::function<void()> waker);

private:
  struct Task {
    Clock::time_point due;
    uint64_t order;
    const void* owner;
    std::function<void()> run;
  };
  void _Add(const void* owner, Clock::time_point due, std::function<void()> task);

  mutable std::mutex _lock;
  std::vector<Task> _tasks;  // under _lock
  uint64_t _next = 0;        // under _lock
  std::function<void()> _waker;
};
