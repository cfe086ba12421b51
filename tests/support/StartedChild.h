// A forked child that stands for a program started with the descriptors the
// test arranged: outputs that name descriptors (/dev/stdout, /dev/fd/N) are
// written through those it had open at start, and those only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ChildProcess.h"
#include "util/Outputs.h"

namespace test_started {

// Starts a forked child that runs `arrange`, takes the descriptors then
// open as those it started with, and ends with what `body` returns (0 to
// 255); its process id, or -1. The calling process has no other thread
// running.
inline pid_t Start(const std::function<void()>& arrange, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    arrange();
    NoteDescriptorsOpenAtStart();
    _exit(body());
  }
  started_children::Note(pid);
  return pid;
}

// The child's exit status, or -1 when it did not exit (in time: it is
// killed after kChildLimit).
inline int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || !WaitForChild(pid, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline int Run(const std::function<void()>& arrange, const std::function<int()>& body) {
  return Wait(Start(arrange, body));
}

}  // namespace test_started
