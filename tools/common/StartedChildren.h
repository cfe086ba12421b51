// The children a program started and has not yet reaped, noted so that
// the handler of its ending signals can end them before it ends: a child
// that leads a process group of its own never sees the Ctrl+C of the
// terminal the program runs at, and one that leads none never sees a
// signal sent to the program alone. A server the others are clients of (a
// JACK server, an X server) is noted as one, and ended after them. Header
// only, with nothing a signal handler may not call in EndAll; a program
// that takes no ending signals notes its children for nothing.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace started_children {

constexpr int kMost = 256;
inline std::atomic<pid_t> gNoted[kMost];
// The servers among them.
inline std::atomic<pid_t> gServing[kMost];

// What a child is to the others the program started: a server is one they
// may be clients of.
enum Role { kOrdinary, kServer };

// Notes a child just started, in the parent once the child's group is set
// (a child past kMost living ones of its role is not noted).
inline void Note(pid_t pid, Role role = kOrdinary) {
  if (pid <= 0) return;
  for (std::atomic<pid_t>& slot : role == kServer ? gServing : gNoted) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

// Forgets a child once it is reaped, so that no later process given its
// number is taken for it.
inline void Forget(pid_t pid) {
  if (pid <= 0) return;
  for (auto* slots : {&gNoted, &gServing})
    for (std::atomic<pid_t>& slot : *slots) {
      pid_t noted = pid;
      if (slot.compare_exchange_strong(noted, 0)) return;
    }
}

// The program's ends of the standard inputs of noted children that read
// theirs, each with the child's number in one word (0: none).
inline std::atomic<uint64_t> gInputs[kMost];

inline uint64_t InputWord(pid_t pid, int fd) { return uint64_t(uint32_t(pid)) << 32 | uint32_t(fd); }

// Notes `fd`, the program's end of the noted child's standard input, to be
// closed as the child is asked to end: a child that ends at the end of its
// input then ends also where it let the signal pass (jalv takes one that
// comes while it starts, then waits for its input as if none came).
// Whether it was noted (past kMost, it is not).
inline bool NoteInput(pid_t pid, int fd) {
  if (pid <= 0 || fd < 0) return false;
  for (std::atomic<uint64_t>& slot : gInputs) {
    uint64_t none = 0;
    if (slot.compare_exchange_strong(none, InputWord(pid, fd))) return true;
  }
  return false;
}

// Forgets the child's noted input before the caller closes it (and before
// the child is forgotten): false where it is closed already, as the child
// was asked to end.
inline bool ForgetInput(pid_t pid, int fd) {
  for (std::atomic<uint64_t>& slot : gInputs) {
    uint64_t noted = InputWord(pid, fd);
    if (slot.compare_exchange_strong(noted, 0)) return true;
  }
  return false;
}

// Closes the noted input of the child, if any.
inline void CloseInput(pid_t pid) {
  for (std::atomic<uint64_t>& slot : gInputs) {
    uint64_t noted = slot.load();
    if (noted >> 32 == uint32_t(pid) && slot.compare_exchange_strong(noted, 0)) close(int(uint32_t(noted)));
  }
}

// Sends `signal` to the child, and to its group where it leads one, its
// input closed first.
inline void Send(pid_t pid, bool leads, int signal) {
  CloseInput(pid);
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
// (SIGTERM, its noted input closed), so that it ends cleanly (a server
// removes what it registered, a host its temporary folder), then made
// (SIGKILL) where anything of it is left `graceMs` milliseconds after it
// was asked. The servers are asked last: once no other child is left, or
// when those left are made at the latest. A client ends cleanly only while
// its server runs: jalv asked to end with its JACK server hangs or dies on
// the broken connection, leaving its folder in /tmp, and the server, asked
// while its client ends, can hang until it is made, leaving its files in
// /dev/shm; jalv.gtk3 whose X server went dies at once. A child another
// thread notes meanwhile is ended too: the noted ones are taken again every
// 20 milliseconds until none is left, one noted after its grace made at
// once. The whole takes twice `graceMs` and a second at most (`graceMs`
// and a second where no server is noted). Forgets them all. Safe in a
// signal handler.
inline void EndAll(int graceMs = 5000) {
  pid_t pids[2 * kMost];
  bool leads[2 * kMost], serves[2 * kMost];
  int n = 0;                // taken and not yet gone
  int serversAsked = -1;    // when the servers were asked, once they were
  int heldServers = 0;      // servers taken and not yet asked
  int end = graceMs + 1000; // when the wait is given up
  const timespec pause{0, 20 * 1000 * 1000};
  for (int waited = 0;; waited += 20) {
    bool noted = false;
    for (auto* slots : {&gNoted, &gServing}) {
      const bool server = slots == &gServing;
      for (std::atomic<pid_t>& slot : *slots) {
        if (n == 2 * kMost) break;
        const pid_t pid = slot.exchange(0);
        if (pid <= 0) continue;
        pids[n] = pid;
        leads[n] = getpgid(pid) == pid;
        serves[n] = server;
        if (!server)
          Send(pid, leads[n], waited >= graceMs ? SIGKILL : SIGTERM);
        else if (serversAsked >= 0)
          Send(pid, leads[n], waited >= serversAsked + graceMs ? SIGKILL : SIGTERM);
        else
          ++heldServers;
        ++n;
        noted = true;
      }
    }
    int others = 0;
    for (int i = 0; i < n;) {
      if (Gone(pids[i], leads[i])) {
        if (serves[i] && serversAsked < 0) --heldServers;
        --n;
        pids[i] = pids[n];
        leads[i] = leads[n];
        serves[i] = serves[n];
      } else {
        others += !serves[i];
        ++i;
      }
    }
    if (n == 0 && !noted) return;
    if (serversAsked < 0 && heldServers > 0 && (others == 0 || waited >= graceMs)) {
      serversAsked = waited;
      if (serversAsked + graceMs + 1000 > end) end = serversAsked + graceMs + 1000;
      for (int i = 0; i < n; ++i)
        if (serves[i]) Send(pids[i], leads[i], SIGTERM);
    }
    if (waited >= end) return;
    const int next = waited + 20;
    for (int i = 0; i < n; ++i) {
      const int made = serves[i] ? serversAsked + graceMs : graceMs;
      if ((!serves[i] || serversAsked >= 0) && waited < made && next >= made)
        Send(pids[i], leads[i], SIGKILL);
    }
    nanosleep(&pause, nullptr);
  }
}

}  // namespace started_children
