/*
 * Hands a target to xdg-open without waiting for it to finish, and writes log lines to stderr one
 * at a time.
 */
#include "platform/Desktop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

bool OpenWithDesktop(const std::string& target, std::string* error) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so rc is what strerror gets.
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (rc != 0) {
    if (error) *error = std::string("cannot start xdg-open: ") + std::strerror(rc);
    return false;
  }
  // The opener usually hands over and ends at once; nothing waits for it.
  std::thread([pid] {
    // Collects the child's exit status so that it does not remain a zombie.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return true;
}

void PlatformLog(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}
