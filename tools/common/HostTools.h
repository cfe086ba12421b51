// What programs that drive real plug-in hosts share (the hosts tests and the
// torture test): finding a tool on PATH, reading a file whole, a child
// process with its output in a file, and a URID map for lilv hosts. Header
// only; it needs neither the system's library nor a test framework.
#pragma once

#include <fcntl.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StartedChildren.h"

namespace host_tools {

// The tool's full path on PATH, or empty.
inline std::string Which(const std::string& tool) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string full = dir + "/" + tool;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in a file. Its standard input stays open
// (and empty) until it is stopped: jalv ends at the end of its input. It is
// noted for a handler of the ending signals (StartedChildren.h) until
// reaped, with its input, which the handler closes as it asks it to end,
// and in its role: a server (a JACK server) is ended after the others, its
// clients, and leads a process group of its own, so that the Ctrl+C of the
// terminal, which its clients see, does not end it before them.
struct ChildProcess {
  pid_t pid = -1;
  int input = -1;  // the write end of the child's standard input
  bool inputNoted = false;  // for the ending signals' handler
  started_children::Role role = started_children::kOrdinary;  // set before Start

  // Starts argv with the environment additions; false when it cannot fork.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logPath) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (role == started_children::kServer) setpgid(0, 0);
      int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fds[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    if (role == started_children::kServer) setpgid(pid, pid);
    started_children::Note(pid, role);
    inputNoted = started_children::NoteInput(pid, input);
    return true;
  }
  // Closes its input, unless the ending signals' handler has closed it.
  void CloseInput() {
    if (input >= 0 && (!inputNoted || started_children::ForgetInput(pid, input))) close(input);
    input = -1;
  }
  // Whether it has ended; its exit status (128 + signal) in *status.
  bool Ended(int* status) {
    if (pid <= 0) return true;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) != pid) return false;
    CloseInput();
    started_children::Forget(pid);
    pid = -1;
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return true;
  }
  // Waits up to `seconds`; the exit status, or -1 when it had to be stopped.
  int Wait(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (Ended(&status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return -1;
  }
  // Closes its input, asks it to end (`signal`) and, after `grace` seconds,
  // makes it (SIGKILL).
  void Stop(int signal = SIGTERM, double grace = 3) {
    CloseInput();
    if (pid <= 0) return;
    kill(pid, signal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        started_children::Forget(pid);
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    started_children::Forget(pid);
    pid = -1;
  }
  ~ChildProcess() { Stop(); }
};

// urid:map and urid:unmap over one list of URIs (ids from 1), with the two
// features ready for an instance.
class UridMap {
public:
  UridMap() {
    uris.reserve(1 << 14);
    map = {this, &Map};
    unmap = {this, &Unmap};
    mapFeature = {LV2_URID__map, &map};
    unmapFeature = {LV2_URID__unmap, &unmap};
    features[0] = &mapFeature;
    features[1] = &unmapFeature;
    features[2] = nullptr;
  }
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto* self = static_cast<UridMap*>(h);
    std::lock_guard<std::mutex> lock(self->lock);
    for (size_t i = 0; i < self->uris.size(); ++i)
      if (self->uris[i] == uri) return LV2_URID(i + 1);
    self->uris.push_back(uri);
    return LV2_URID(self->uris.size());
  }
  static const char* Unmap(LV2_URID_Unmap_Handle h, LV2_URID urid) {
    auto* self = static_cast<UridMap*>(h);
    std::lock_guard<std::mutex> lock(self->lock);
    return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
  }
  LV2_URID Map(const char* uri) { return Map(this, uri); }
  const LV2_Feature* const* Features() const { return features; }

  LV2_URID_Map map;
  LV2_URID_Unmap unmap;
  LV2_Feature mapFeature, unmapFeature;
  const LV2_Feature* features[3];
  std::mutex lock;
  std::vector<std::string> uris;  // reserved, so the strings stay where they are
};

}  // namespace host_tools
