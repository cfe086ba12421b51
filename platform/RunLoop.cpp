/*
 * Posts and timers go through _Add into one unsorted vector under a mutex, and RunDue searches it
 * for the earliest due task before each run. The waker and the tasks are called with the mutex
 * released, so they may call back into the loop. A task leaves the vector before it runs, so from
 * then on HasPending does not count it and Cancel neither stops it nor waits for it.
 */
#include "platform/RunLoop.h"

#include <algorithm>
#include <cmath>

RunLoop& RunLoop::Main() {
  static RunLoop* loop = new RunLoop();
  return *loop;
}

void RunLoop::Post(const void* owner, std::function<void()> task) {
  _Add(owner, Clock::now(), std::move(task));
}

void RunLoop::After(const void* owner, double seconds, std::function<void()> task) {
  if (!(seconds > 0.0)) seconds = 0.0;                // NaN and negatives: now
  seconds = std::min(seconds, 365.0 * 24 * 3600);  // no overflow of the clock
  auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  _Add(owner, Clock::now() + delay, std::move(task));
}

void RunLoop::_Add(const void* owner, Clock::time_point due, std::function<void()> task) {
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> lock(_lock);
    _tasks.push_back(Task{due, _next++, owner, std::move(task)});
    // Copied here and called after the unlock, so a waker that SetWaker replaces from another
    // thread may still be called after SetWaker returns.
    waker = _waker;
  }
  if (waker) waker();
}

void RunLoop::Cancel(const void* owner) {
  if (!owner) return;
  // Captured objects may call the loop from their destructors, and the mutex is not recursive.
  std::vector<Task> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(_lock);
  auto keep = std::stable_partition(_tasks.begin(), _tasks.end(),
                                    [owner](const Task& t) { return t.owner != owner; });
  dropped.assign(std::make_move_iterator(keep), std::make_move_iterator(_tasks.end()));
  _tasks.erase(keep, _tasks.end());
}

bool RunLoop::HasPending(const void* owner) const {
  std::lock_guard<std::mutex> lock(_lock);
  return std::any_of(_tasks.begin(), _tasks.end(), [owner](const Task& t) { return t.owner == owner; });
}

int RunLoop::RunDue() {
  // Read once, so a task that keeps posting itself does not hold this call as the clock advances.
  const Clock::time_point now = Clock::now();
  int ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(_lock);
      auto first = _tasks.end();
      for (auto it = _tasks.begin(); it != _tasks.end(); ++it) {
        if (it->due > now) continue;
        // Equal due times fall back to posting order: of orders 7 and 4, 4 runs first.
        if (first == _tasks.end() || it->due < first->due ||
            (it->due == first->due && it->order < first->order))
          first = it;
      }
      if (first == _tasks.end()) return ran;
      task = std::move(*first);
      _tasks.erase(first);
    }
    ++ran;
    task.run();
  }
}

std::optional<double> RunLoop::SecondsToNext() const {
  std::lock_guard<std::mutex> lock(_lock);
  if (_tasks.empty()) return std::nullopt;
  Clock::time_point next = _tasks.front().due;
  for (const Task& t : _tasks) next = std::min(next, t.due);
  double s = std::chrono::duration<double>(next - Clock::now()).count();
  return s > 0.0 ? s : 0.0;
}

void RunLoop::SetWaker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(_lock);
  _waker = std::move(waker);
}
