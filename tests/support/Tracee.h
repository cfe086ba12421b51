// A program run under ptrace, stopped at each system call its main thread
// makes, so that a test can act at an exact point of its run: send a signal
// between two calls, or make a call fail, where a race would otherwise
// need luck. Its other threads run free. x86-64 only (Supported()), and
// only where ptrace is allowed: a test skips, saying why, where
// Unavailable() names a reason.
//
// The whole run is bounded: once the limit given to Start passes, the
// program is killed, and the stop that was awaited reports it ended by
// SIGKILL. No wait of a test on it can last longer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tracing {

constexpr bool Supported() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// Why no program can be traced here, or empty: on another processor than
// x86-64, or where ptrace is refused (a seccomp filter, Yama's
// ptrace_scope 2 or 3). A child asks to be traced and says how that went.
inline std::string Unavailable() {
  if (!Supported()) return "the tracer knows x86-64 only";
  const pid_t pid = fork();
  if (pid == 0) _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno);
  if (pid < 0) return std::string("no child to trace: ") + std::strerror(errno);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  const int error = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return std::string("ptrace is refused here: ") + (error ? std::strerror(error) : "the child did not say");
}

struct Stop {
  enum Kind { kEntry, kExit, kEnded };
  Kind kind = kEnded;
  long call = -1;         // the system call's number, at its entry and exit
  uint64_t args[6] = {};  // at the entry
  long result = 0;        // at the exit: what it returns, -errno for a failure
  int status = 0;         // kEnded: the wait status
};

class Tracee {
public:
  // Starts the program (argv[0] a path) with its standard output and error
  // in the file `output`, the ending signals at their defaults and none
  // blocked, `environment` ("NAME=value") added to this process's, stopped
  // before it runs. False when it could not be started; Refusal() then
  // says so at once where ptrace is refused.
  bool Start(const std::vector<std::string>& argv, const std::string& output,
             std::chrono::milliseconds limit, const std::vector<std::string>& environment = {}) {
    _output = output;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& add : environment) {
      const std::string name = add.substr(0, add.find('=') + 1);
      for (auto it = env.begin(); it != env.end();)
        it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
      env.push_back(add);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    // Where the child says that it may not be traced (errno), before it
    // ends: it never stops untraced, which no wait here would see. Read
    // without waiting, once the child has ended.
    int refused[2];
    if (pipe2(refused, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(out);
      return false;
    }
    _pid = fork();
    if (_pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        const int error = errno;
        if (write(refused[1], &error, sizeof error) != ssize_t(sizeof error)) {
        }
        _exit(127);
      }
      raise(SIGSTOP);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(out);
    close(refused[1]);
    if (_pid < 0) {
      close(refused[0]);
      return false;
    }
    _watchdog = std::thread([this, limit] {
      std::unique_lock<std::mutex> hold(_lock);
      if (!_done.wait_for(hold, limit, [this] { return _reaped; })) kill(_pid, SIGKILL);
    });
    int status = 0;
    const bool stopped = _Wait(&status) == _pid && WIFSTOPPED(status);
    int error = 0;
    if (!stopped && read(refused[0], &error, sizeof error) == ssize_t(sizeof error))
      _refusal = std::string("ptrace is refused here: ") + std::strerror(error);
    close(refused[0]);
    if (!stopped) return false;
    return ptrace(PTRACE_SETOPTIONS, _pid, nullptr,
                  PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) == 0;
  }

  // Lets the program run to its main thread's next stop at a system call,
  // its entry or its exit, passing on every signal it gets meanwhile.
  Stop Next() { return _Run(PTRACE_SYSCALL); }
  // Lets it run to its end without stopping at its calls; the wait status.
  int Finish() { return _Run(PTRACE_CONT).status; }

  // A string in the program's memory.
  std::string String(uint64_t address) {
    std::string text;
    char chunk[256];
    for (;;) {
      iovec local{chunk, sizeof chunk}, remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
      const ssize_t n = process_vm_readv(_pid, &local, 1, &remote, 1, 0);
      if (n <= 0) return text;
      const size_t length = strnlen(chunk, size_t(n));
      text.append(chunk, length);
      if (length < size_t(n) || text.size() > 65536) return text;
    }
  }

  // At an entry: the call is not made (its exit comes next).
  void SkipCall() {
#if defined(__x86_64__)
    _Change([](user_regs_struct& r) { r.orig_rax = uint64_t(-1); });
#endif
  }
  // At an exit: what the call returns (-errno for a failure).
  void SetResult(long value) {
#if defined(__x86_64__)
    _Change([value](user_regs_struct& r) { r.rax = uint64_t(value); });
#endif
  }
  // At the exit of a call that was skipped: it is made again once the
  // program resumes, after the handler of any signal that reaches it first,
  // as if that signal had come just before the call.
  void MakeAgain() {
#if defined(__x86_64__)
    const long call = _call;
    _Change([call](user_regs_struct& r) {
      r.rax = uint64_t(call);
      r.rip -= 2;  // the syscall instruction
    });
#endif
  }
  // Sends the signal to the main thread; it reaches it as it resumes.
  void Signal(int signal) { syscall(SYS_tgkill, _pid, _pid, signal); }
  // At an entry: the signal reaches the program just before the call, as
  // if it had come after the program last looked for one and before the
  // call began. The call is held back, then made again once the signal's
  // handler has run.
  void SignalJustBefore(int signal) {
    Signal(signal);
    SkipCall();
    Next();
    MakeAgain();
  }

  std::string Output() const {
    std::ifstream in(_output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t Pid() const { return _pid; }
  // Why Start failed where ptrace is refused; empty otherwise.
  const std::string& Refusal() const { return _refusal; }

  ~Tracee() {
    if (_pid > 0 && !_ended) {
      kill(_pid, SIGKILL);
      int status;
      _Wait(&status);
    }
    {
      std::lock_guard<std::mutex> hold(_lock);
      _reaped = true;
    }
    _done.notify_all();
    if (_watchdog.joinable()) _watchdog.join();
  }

private:
  // Waits for the next report of the program; the watchdog ends the wait
  // at the limit by killing it. Its end is noted before the watchdog can
  // look again, so that no other process is killed in its place.
  pid_t _Wait(int* status) {
    const pid_t got = _WaitOnce(status);
    if (got == _pid && (WIFEXITED(*status) || WIFSIGNALED(*status))) {
      _ended = true;
      _status = *status;
    }
    return got;
  }
  pid_t _WaitOnce(int* status) {
    // Looks first without reaping, so that the end is noted under the
    // lock before the process is gone.
    siginfo_t info;
    for (;;) {
      std::memset(&info, 0, sizeof info);
      if (waitid(P_PID, id_t(_pid), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      break;
    }
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      std::lock_guard<std::mutex> hold(_lock);
      const pid_t got = waitpid(_pid, status, __WALL);
      _reaped = true;
      _done.notify_all();
      return got;
    }
    return waitpid(_pid, status, __WALL);
  }

  Stop _Run(int how) {
    Stop stop;
    while (!_ended) {
      if (ptrace(__ptrace_request(how), _pid, nullptr, reinterpret_cast<void*>(long(_signal))) != 0)
        return _Ended(stop);
      _signal = 0;
      int status = 0;
      if (_Wait(&status) != _pid) return _Ended(stop);
      if (WIFEXITED(status) || WIFSIGNALED(status)) return _Ended(stop);
      const int signal = WSTOPSIG(status);
      if (signal == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info;
        std::memset(&info, 0, sizeof info);
        if (ptrace(PTRACE_GET_SYSCALL_INFO, _pid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
          continue;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          stop.kind = Stop::kEntry;
          stop.call = _call = long(info.entry.nr);
          for (int i = 0; i < 6; ++i) stop.args[i] = info.entry.args[i];
          return stop;
        }
        if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          stop.kind = Stop::kExit;
          stop.call = _call;
          stop.result = long(info.exit.rval);
          return stop;
        }
        continue;
      }
      // An event (the exec) or the trap of one: nothing to pass on. Any
      // other signal is the program's own.
      if (status >> 16 == 0 && signal != SIGTRAP) _signal = signal;
    }
    return _Ended(stop);
  }

  // The end, made so when the program could not be followed further.
  Stop _Ended(Stop stop) {
    stop.kind = Stop::kEnded;
    if (!_ended && _pid > 0) {
      kill(_pid, SIGKILL);
      int status;
      _Wait(&status);
    }
    stop.status = _status;
    return stop;
  }

#if defined(__x86_64__)
  template <typename F>
  void _Change(F change) {
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, _pid, nullptr, &regs) != 0) return;
    change(regs);
    ptrace(PTRACE_SETREGS, _pid, nullptr, &regs);
  }
#endif

  pid_t _pid = -1;
  bool _ended = false;
  int _status = 0;   // the wait status of its end
  long _call = -1;   // the call last entered
  int _signal = 0;   // to pass on as the program resumes
  std::string _output;
  std::string _refusal;
  std::mutex _lock;
  std::condition_variable _done;
  bool _reaped = false;  // under _lock
  std::thread _watchdog;
};

}  // namespace tracing
