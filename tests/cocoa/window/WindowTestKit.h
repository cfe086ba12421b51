// Helpers for the tests that open real windows (run under a virtual X
// server): child processes (xdotool, velbrin-editor) run while the test
// thread keeps polling its window's events.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/GLWindow.h"
#include "tools/common/StartedChildren.h"

extern char** environ;

namespace window_test {

// A child process with its standard output (and, when asked, its standard
// error) sent to a file.
struct Child {
  pid_t pid = -1;
  std::string outPath;
  int status = 0;
  bool ended = false;

  // Starts argv[0] found on PATH.
  bool Start(const std::vector<std::string>& args, bool errorsToo = false) {
    char path[] = "child-out-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    outPath = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path, O_WRONLY | O_TRUNC, 0600);
    if (errorsToo) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The ending signals at their defaults, as a shell starts a program in
    // the foreground, whatever this process was started with.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) started_children::Note(pid);
    return rc == 0;
  }
  // Whether it has ended; reaps it then.
  bool Poll() {
    if (ended) return true;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      started_children::Forget(pid);
    }
    return ended;
  }
  // Waits for the end, calling pump meanwhile, at most limit; false when it
  // did not end.
  bool Wait(const std::function<void()>& pump,
            std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!Poll()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (pump) pump();
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string Output() const {
    std::ifstream in(outPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ~Child() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      started_children::Forget(pid);
    }
    if (!outPath.empty()) unlink(outPath.c_str());
  }
};

// Polls the window thread's events for the time given.
inline void PumpFor(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) GLWindow::WaitEvents(0.005);
}

// Polls events until the condition holds, at most limit; whether it held.
template <typename F>
bool PumpUntil(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    GLWindow::WaitEvents(0.005);
  }
  return true;
}

// Runs xdotool with the arguments, polling events until it ends and a
// little longer, so that everything it sent has been handled.
inline std::string XDoTool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  Child child;
  if (!child.Start(args)) return "(xdotool did not start)";
  child.Wait([] { GLWindow::WaitEvents(0.005); });
  PumpFor(std::chrono::milliseconds(150));
  return child.Output();
}

}  // namespace window_test
