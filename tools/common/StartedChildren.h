// The children a program started and has not yet reaped, noted so that
// the handler of its ending signals can end them before it ends: a child
// that leads a process group of its own never sees the Ctrl+C of the
// terminal the program runs at, and one that leads none never sees a
// signal sent to the program alone. Header only, with nothing a signal
// handler may not call in EndAll; a program that takes no ending signals
// notes its children for nothing.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace started_children {

constexpr int kMost = 256;
inline std::atomic<pid_t> gNoted[kMost];

// Notes a child just started, in the parent once the child's group is set
// (a child past kMost living ones is not noted).
inline void Note(pid_t pid) {
  if (pid <= 0) return;
  for (std::atomic<pid_t>& slot : gNoted) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

// Forgets a child once it is reaped, so that no later process given its
// number is taken for it.
inline void Forget(pid_t pid) {
  if (pid <= 0) return;
  for (std::atomic<pid_t>& slot : gNoted) {
    pid_t noted = pid;
    if (slot.compare_exchange_strong(noted, 0)) return;
  }
}

// Sends `signal` to the child, and to its group where it leads one.
inline void Send(pid_t pid, bool leads, int signal) {
  if (leads) kill(-pid, signal);
  kill(pid, signal);
}

// Whether the child, with its group where it leads one, is gone: reaped
// here if it has ended (the program is ending; no wait of its own will
// need the status).
inline bool Gone(pid_t pid, bool leads) {
  waitpid(pid, nullptr, WNOHANG);
  if (leads && (kill(-pid, 0) == 0 || errno != ESRCH)) return false;
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// Ends every child noted, as a group where it leads one: asked first
// (SIGTERM), so that a server removes what it registered, then made
// (SIGKILL) where anything of it is left after `graceMs` milliseconds. A
// child another thread notes meanwhile is ended too: the noted ones are
// taken again every 20 milliseconds until none is left, one noted after
// the grace made at once, and the whole takes `graceMs` and a second at
// most. Forgets them all. Safe in a signal handler.
inline void EndAll(int graceMs = 5000) {
  pid_t pids[kMost];
  bool leads[kMost];
  int n = 0;  // taken and not yet gone
  const timespec pause{0, 20 * 1000 * 1000};
  for (int waited = 0;; waited += 20) {
    const bool made = waited >= graceMs;
    bool noted = false;
    for (std::atomic<pid_t>& slot : gNoted) {
      if (n == kMost) break;
      const pid_t pid = slot.exchange(0);
      if (pid <= 0) continue;
      pids[n] = pid;
      leads[n] = getpgid(pid) == pid;
      Send(pid, leads[n], made ? SIGKILL : SIGTERM);
      ++n;
      noted = true;
    }
    for (int i = 0; i < n;) {
      if (Gone(pids[i], leads[i])) {
        --n;
        pids[i] = pids[n];
        leads[i] = leads[n];
      } else {
        ++i;
      }
    }
    if (n == 0 && !noted) return;
    if (waited >= graceMs + 1000) return;
    if (waited < graceMs && waited + 20 >= graceMs)
      for (int i = 0; i < n; ++i) Send(pids[i], leads[i], SIGKILL);
    nanosleep(&pause, nullptr);
  }
}

}  // namespace started_children
