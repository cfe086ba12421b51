// A drawing thread that calls a frame function once per display refresh,
// standing in for the platform's display link. The thread is "Editor
// drawing"; it ticks at the rate given to Begin (60 Hz when that is not a
// positive finite number). While stopped it draws only the frames asked for
// with RequestFrame. End stops the thread: the finish function runs last on
// it, then the thread is joined.
//
// Every function but the two callbacks is called from threads other than
// the drawing thread; the callbacks run only on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "util/Thread.h"

class DisplayLink {
public:
  static constexpr double kFallbackRate = 60.0;
  static constexpr const char* kThreadName = "Editor drawing";

  DisplayLink(std::function<void()> frame, std::function<void()> finish);
  // Ends the thread if it still runs.
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // Starts the thread, not yet ticking. False when the thread could not be
  // made, or it was begun before.
  bool Begin(double rate);
  // Ticking on and off (a link that is not begun only remembers it).
  void Start();
  void Stop();
  bool IsRunning() const;
  // One frame as soon as possible, ticking or not; requests made before
  // the frame starts are served by it.
  void RequestFrame();
  // Stops ticking, runs the finish function on the thread and joins it. The
  // link cannot be begun again.
  void End();

  bool IsBegun() const;
  double Rate() const { return _rate; }
  // Frames drawn so far.
  uint64_t Frames() const;

private:
  class Worker : public Thread {
  public:
    explicit Worker(DisplayLink& link) : Thread(kThreadName), _link(link) {}
    void Run() override { _link._Run(); }

  private:
    DisplayLink& _link;
  };
  void _Run();

  std::function<void()> _frame;
  std::function<void()> _finish;
  Worker _worker{*this};
  double _rate = kFallbackRate;

  mutable std::mutex _lock;
  std::condition_variable _wake;
  bool _begun = false;      // under _lock
  bool _running = false;    // under _lock
  bool _requested = false;  // under _lock
  bool _ending = false;     // under _lock
  uint64_t _frames = 0;     // under _lock
};
