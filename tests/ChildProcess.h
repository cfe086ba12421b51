// Runs a function in a forked child with its standard output and error sent
// to files, so tests can read what a fatal path prints on both streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

inline ChildResult RunInChild(const std::function<void()>& body) {
  char outPath[] = "child-out-XXXXXX";
  char errPath[] = "child-err-XXXXXX";
  int outFd = mkstemp(outPath);
  int errFd = mkstemp(errPath);
  fflush(stdout);
  fflush(stderr);
  ChildResult r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    body();
    fflush(stdout);
    _exit(0);
  }
  waitpid(pid, &r.status, 0);
  close(outFd);
  close(errFd);
  r.out = ReadWhole(outPath);
  r.err = ReadWhole(errPath);
  unlink(outPath);
  unlink(errPath);
  return r;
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
    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  });
}
