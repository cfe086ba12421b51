// Runs a function in a forked child with its standard output and error sent
// to files, so tests can read what a fatal path prints on both streams.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/StartedChildren.h"

struct ChildResult {
  int status = 0;  // raw wait status
  std::string out;
  std::string err;
  bool Aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
  bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// How long a test waits for a child it started, unless it says otherwise.
constexpr std::chrono::milliseconds kChildLimit = std::chrono::minutes(5);

// Waits for the child's end, at most `limit`: past it the child is killed
// (SIGKILL) and reaped, and the wait counts as failed, so that a child
// that hangs fails its test instead of holding it. A child that leads a
// process group of its own (RunInChild's) is killed with its whole group:
// the programs it started (a shell's) go with it. Once reaped, a child
// noted for the ending signals' handler is forgotten. Whether it ended in
// time; its wait status in *status either way.
inline bool WaitForChild(pid_t pid, int* status, std::chrono::milliseconds limit = kChildLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Called while the child is not yet reaped, so that its number, and its
  // group's, still stand for it.
  auto kill = [pid] {
    if (getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  bool inTime = true;
  int got;
  const int watch = int(syscall(SYS_pidfd_open, pid, 0));
  if (watch >= 0) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ended{watch, POLLIN, 0};
      const int n = poll(&ended, 1, int(std::max<long long>(0, left.count())));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        kill();
        inTime = false;
      }
      break;
    }
    close(watch);
  } else {
    // No process descriptor here (an older kernel, or a filter that
    // refuses the call): the child is looked at every few milliseconds.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      got = waitpid(pid, status, WNOHANG);
      if (got == pid) {
        started_children::Forget(pid);
        return true;
      }
      if (got < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= end) {
        kill();
        inTime = false;
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  do {
    got = waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == pid) started_children::Forget(pid);
  return inTime && got == pid;
}

// The files a child's standard output and error go to (the child dup2s
// `out` and `err` onto them), read into its result once it has ended.
struct ChildOutputs {
  char outPath[17] = "child-out-XXXXXX";
  char errPath[17] = "child-err-XXXXXX";
  int out = mkostemp(outPath, O_CLOEXEC);
  int err = mkostemp(errPath, O_CLOEXEC);

  // Waits for the child (WaitForChild) as the child of a test: it leads a
  // process group of its own, so that what it starts is killed with it
  // past the limit, and is noted for the ending signals' handler
  // (tests/main.cpp), the terminal's Ctrl+C no longer reaching it. Its
  // status and what it wrote, the files gone.
  ChildResult WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    ChildResult r;
    // Both sides set the group, so that it is in place whichever runs first.
    if (pid > 0) {
      setpgid(pid, pid);
      started_children::Note(pid);
    }
    if (pid < 0) r.status = -1;
    else if (!WaitForChild(pid, &r.status, limit)) r.err = "(the child did not end in time and was killed)\n";
    close(out);
    close(err);
    r.out = ReadWhole(outPath);
    r.err += ReadWhole(errPath);
    unlink(outPath);
    unlink(errPath);
    return r;
  }
};

// Runs `body` in a child of the test's (ChildOutputs::WaitFor).
inline ChildResult RunInChild(const std::function<void()>& body,
                              std::chrono::milliseconds limit = kChildLimit) {
  ChildOutputs outputs;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(outputs.out, 1);
    dup2(outputs.err, 2);
    body();
    fflush(stdout);
    _exit(0);
  }
  return outputs.WaitFor(pid, limit);
}

// In a child process: becomes the program with its arguments, or exits 127
// when it cannot be started.
[[noreturn]] inline void ExecProgram(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string path = program;
  argv.push_back(path.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  _exit(127);
}

// Runs a program with arguments in a child process (exit 127 when it
// cannot be started), its standard input read from `input` when one is
// named (exit 126 when it cannot be opened).
inline ChildResult RunProgram(const std::string& program, std::vector<std::string> args,
                              const std::string& input = "") {
  return RunInChild([&] {
    if (!input.empty()) {
      const int fd = open(input.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
    }
    ExecProgram(program, std::move(args));
  });
}
