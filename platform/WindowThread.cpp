/*
 * Keeps one record, guarded by a mutex, of which thread holds the window role. A thread takes the
 * role through Claim, or EnsureRunning starts one that runs OwnLoop and records it as owner.
 * StopOwn sets a flag that OwnLoop checks between polls, then joins the thread and frees the role.
 */
#include "platform/WindowThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/GLWindow.h"
#include "platform/RunLoop.h"
#include <pthread.h>

namespace {

struct State {
  std::mutex lock;
  std::condition_variable wake;
  bool claimed = false;             // under lock
  std::thread::id owner;            // under lock
  std::thread own;                  // under lock: our thread, when started
  bool stopping = false;            // under lock
  std::function<void()> last;       // under lock
};

// Never deleted, so the mutex stays usable during static destruction and a still joinable
// std::thread is not destroyed, which would end the process.
State& TheState() {
  static State* state = new State;
  return *state;
}

void OwnLoop() {
  State& s = TheState();
  pthread_setname_np(pthread_self(), "Unit windows");
  // Changes nothing here: EnsureRunning holds the lock until it has recorded this thread as owner.
  WindowThread::Claim();
  for (;;) {
    GLWindow::WaitEvents(0.02);
    std::unique_lock<std::mutex> lock(s.lock);
    if (s.stopping) break;
    // Without a window nothing wakes the poll: wait a little here.
    if (GLWindow::Count() == 0) s.wake.wait_for(lock, std::chrono::milliseconds(10));
    if (s.stopping) break;
  }
  RunLoop::Main().RunDue();
  std::function<void()> last;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    last = std::move(s.last);
  }
  // Called without the lock, since last may itself call OnWindowThread, which takes it.
  if (last) last();
  RunLoop::Main().RunDue();
}

}  // namespace

void WindowThread::Claim() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.claimed) return;
  s.claimed = true;
  s.owner = std::this_thread::get_id();
}

bool WindowThread::IsClaimed() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.claimed;
}

bool WindowThread::OnWindowThread() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.lock);
  // StopOwn leaves the old owner id in place, so claimed must be checked too.
  return s.claimed && s.owner == std::this_thread::get_id();
}

bool WindowThread::EnsureRunning() {
  State& s = TheState();
  std::unique_lock<std::mutex> lock(s.lock);
  if (s.claimed) return true;
  s.stopping = false;
  try {
    s.own = std::thread(OwnLoop);
  } catch (const std::system_error&) {
    return false;
  }
  // The thread claims the role itself; until it does, nobody else may.
  s.claimed = true;
  s.owner = s.own.get_id();
  return true;
}

bool WindowThread::OwnRunning() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.own.joinable();
}

void WindowThread::StopOwn(const std::function<void()>& last) {
  State& s = TheState();
  std::thread own;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.own.joinable()) return;
    s.stopping = true;
    s.last = last;
    own = std::move(s.own);
  }
  // The poll ends within its timeout.
  s.wake.notify_all();
  // Joined with the lock released, because OwnLoop needs it to see stopping and fetch last.
  own.join();
  std::lock_guard<std::mutex> lock(s.lock);
  // Freed only after the join, so no other thread can claim the role while OwnLoop still runs
  // tasks.
  s.claimed = false;
  s.stopping = false;
}
