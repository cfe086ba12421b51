#include "platform/DisplayLink.h"

#include <cmath>

DisplayLink::DisplayLink(std::function<void()> frame, std::function<void()> finish)
    : _frame(std::move(frame)), _finish(std::move(finish)) {}

DisplayLink::~DisplayLink() { End(); }

bool DisplayLink::Begin(double rate) {
  std::unique_lock<std::mutex> lock(_lock);
  if (_begun || _ending) return false;
  _rate = (std::isfinite(rate) && rate > 0.0) ? rate : kFallbackRate;
  _begun = true;
  lock.unlock();
  if (_worker.Begin() != 0) {
    lock.lock();
    _begun = false;
    return false;
  }
  return true;
}

void DisplayLink::Start() {
  std::lock_guard<std::mutex> lock(_lock);
  _running = true;
  _wake.notify_all();
}

void DisplayLink::Stop() {
  std::lock_guard<std::mutex> lock(_lock);
  _running = false;
  _wake.notify_all();
}

bool DisplayLink::IsRunning() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _running;
}

bool DisplayLink::IsBegun() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _begun && !_ending;
}

uint64_t DisplayLink::Frames() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _frames;
}

void DisplayLink::RequestFrame() {
  std::lock_guard<std::mutex> lock(_lock);
  _requested = true;
  _wake.notify_all();
}

void DisplayLink::End() {
  {
    std::lock_guard<std::mutex> lock(_lock);
    if (_ending) return;
    _ending = true;
    _running = false;
    _wake.notify_all();
  }
  _worker.Join();
}

void DisplayLink::_Run() {
  // Frames go to the X server: a connection killed mid-write is an error
  // the frame meets, never a signal that ends the process.
  WriteSignalsHeld held;
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / _rate));
  Clock::time_point next = Clock::now();
  std::unique_lock<std::mutex> lock(_lock);
  for (;;) {
    if (_ending) break;
    if (_requested) {
      // A frame asked for: drawn now, ticking or not.
    } else if (_running) {
      if (Clock::now() < next) {
        _wake.wait_until(lock, next);
        continue;  // woken early: look again
      }
    } else {
      _wake.wait(lock);
      next = Clock::now();
      continue;
    }
    _requested = false;
    lock.unlock();
    _frame();
    lock.lock();
    ++_frames;
    // The next tick is the next slot of the grid of periods: a late frame
    // skips the slots it missed rather than making the following ones
    // come faster.
    next += period;
    const Clock::time_point now = Clock::now();
    if (next <= now) next += period * ((now - next) / period + 1);
  }
  lock.unlock();
  if (_finish) _finish();
}
