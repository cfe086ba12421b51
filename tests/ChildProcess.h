// Runs a function in a forked child with its standard output and error sent
// to files, so tests can read what a fatal path prints on both streams.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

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
