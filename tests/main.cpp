// Test entry: runs every test from a fresh temporary working directory of its
// own and removes it afterwards, so tests that share a process (ctest runs a
// suite per process) never see each other's files; the user's settings file
// is out of the tests' way. The program's folder is made in $TMPDIR where
// it is set (else /tmp), and holds every test's folder; a death test's
// re-run of the program makes its folders inside it too, and the editors'
// transcripts go to a log folder inside it. Ended by SIGINT, SIGTERM or
// SIGHUP, the program ends the children it started (as their groups: they
// do not see the terminal's Ctrl+C) and removes its folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/EndingFolders.h"
#include "tools/common/StartedChildren.h"

// Mesa's software driver loses a few blocks of its own (its feedback-mode
// stage among them) when a context ends; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

namespace {

// A temporary directory made and entered on creation, left and removed on
// destruction by the process that made it: a test's forked child that calls
// exit() destroys gtest's listeners too, and must not remove the directory
// its parent is still working in.
class TemporaryWorkingDirectory {
public:
  // Made in the folder `in`.
  explicit TemporaryWorkingDirectory(const std::string& in) : dir_(in + "/velbrin-test-XXXXXX") {
    previous_ = std::filesystem::current_path();
    made_ = mkdtemp(dir_.data()) != nullptr;
    error_ = made_ ? 0 : errno;
    if (made_ && chdir(dir_.c_str()) != 0) {
      error_ = errno;
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      made_ = false;
    }
  }
  ~TemporaryWorkingDirectory() {
    if (!made_ || getpid() != owner_) return;
    if (chdir(previous_.c_str()) != 0) {}
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool Made() const { return made_; }
  // Why it was not made.
  int Error() const { return error_; }
  std::string Path() const { return dir_; }
  TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
  TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

private:
  std::string dir_;
  std::string previous_;
  pid_t owner_ = getpid();
  bool made_ = false;
  int error_ = 0;
};

void SetConfigHome(const std::string& dir) { setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1); }

// Toolkits a plug-in's editor brings in (Qt's) make a runtime folder in /tmp
// of their own when the session names none; the run gives them one inside
// the program's folder instead, which goes with it.
void SetRuntimeFolderIfNone(const std::string& dir) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return;
  const std::string folder = dir + "/runtime";
  if (mkdir(folder.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

// The editors the tests make, in the program and in the programs it starts,
// keep their transcripts in a log folder inside the program's folder
// (VELBRIN_LOG_DIR), which goes with it however the program ends: never in
// /var/tmp, where an editor a signal ended would leave its transcript.
void SetLogFolder(const std::string& dir) {
  const std::string folder = dir + "/logs";
  if (mkdir(folder.c_str(), 0700) == 0) setenv("VELBRIN_LOG_DIR", folder.c_str(), 1);
}

// Where a test program's folder is, for the death tests' re-runs of it.
constexpr char kProgramFolderVariable[] = "VELBRIN_TEST_PROGRAM_DIR";

// ---- The end by an ending signal ----

pid_t gOwner = 0;             // the program (a forked child inherits the handler)
char gFolder[PATH_MAX] = "";  // the program's folder
std::atomic_flag gEnding = ATOMIC_FLAG_INIT;

// The folders tests noted outside the program's folder (EndingFolders.h):
// a slot's path is written while it is free, then the slot is taken.
constexpr int kOtherFolders = 8;
char gOtherFolder[kOtherFolders][PATH_MAX];
std::atomic<int> gOtherState[kOtherFolders];  // 0 free, 1 being written, 2 noted

// What the tests run first (EndingFolders.h).
constexpr int kFirsts = 4;
std::atomic<void (*)()> gFirst[kFirsts];

// How long the children are given to end once asked (EndingFolders.h).
int gGraceMs = 5000;

// The monotonic clock, in milliseconds.
long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Removes the folder `name` in `at` and all it holds, with nothing but
// calls a signal handler may make, down to 64 levels and until the
// deadline (NowMs()'s): a folder the tests made unreadable or read-only is
// opened up first (it is the program's own, going anyway). What cannot be
// removed in time is left.
void RemoveTreeAt(int at, const char* name, int depth, long long deadline) {
  int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && fchmodat(at, name, 0700, 0) == 0)
    fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, 0700);
    alignas(8) char buffer[2048];
    for (long n; depth < 64 && NowMs() < deadline &&
                 (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
      for (long next = 0; next < n && NowMs() < deadline;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + next);
        next += entry->d_reclen;
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
        if (unlinkat(fd, child, 0) != 0 && (errno == EISDIR || errno == EPERM))
          RemoveTreeAt(fd, child, depth + 1, deadline);
      }
    }
    close(fd);
  }
  unlinkat(at, name, AT_REMOVEDIR);
}

// SIGINT, SIGTERM, SIGHUP: what the tests noted to run first runs, the
// children the program started are ended (asked, then made after their
// grace, as StartedChildren.h says), its folder and those the
// tests noted outside it are removed (within five seconds), and it ends by
// the signal, as its default action ends it. A child forked from the
// program that runs on without exec ends by the signal at once.
void EndBySignal(int signal) {
  if (getpid() == gOwner) {
    // Where another thread is ending the program, this one waits for it.
    if (gEnding.test_and_set())
      for (;;) pause();
    for (auto& first : gFirst)
      if (void (*run)() = first.load()) run();
    started_children::EndAll(gGraceMs);
    const long long deadline = NowMs() + 5000;
    for (int i = 0; i < kOtherFolders; ++i)
      if (gOtherState[i].load() == 2) RemoveTreeAt(AT_FDCWD, gOtherFolder[i], 0, deadline);
    if (gFolder[0]) RemoveTreeAt(AT_FDCWD, gFolder, 0, deadline);
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// SIGPIPE: a write to a pipe or socket whose other end went fails with
// EPIPE instead of ending the program. A peer the program started goes when
// it is ended (the JACK server a client of the program's writes to), and the
// handler above must run to its end whatever the program's threads meet
// meanwhile. Taken, not ignored, so that a program the tests start gets it
// back at its default (a caught signal is, at exec); a child forked from the
// program that runs on without exec ends by it as by default.
void PassOverBrokenPipe(int signal) {
  if (getpid() == gOwner) return;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

// Takes the ending signals, each that the program was not started with
// ignored (a background job's SIGINT stays ignored), and SIGPIPE; the
// children's grace is the environment's where it sets one.
void TakeEndingSignals(const std::string& folder) {
  gOwner = getpid();
  if (const char* grace = getenv(test_ending::kGraceVariable); grace && std::atoi(grace) > 0)
    gGraceMs = std::atoi(grace);
  if (folder.size() < sizeof gFolder) std::memcpy(gFolder, folder.c_str(), folder.size() + 1);
  struct sigaction handler {};
  handler.sa_handler = &EndBySignal;
  sigemptyset(&handler.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handler.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(s, &handler, nullptr);
  }
  struct sigaction pipeHandler {};
  pipeHandler.sa_handler = &PassOverBrokenPipe;
  pipeHandler.sa_flags = SA_RESTART;
  sigemptyset(&pipeHandler.sa_mask);
  sigaction(SIGPIPE, &pipeHandler, nullptr);
}

// Once the tests have run, the end is the program's: an ending signal's
// handler at work on another thread ends it (by the signal) instead, and
// one that comes later waits for the program's own end.
void EndUnlessEnding() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  if (gEnding.test_and_set())
    for (;;) pause();
}

class FreshDirectoryPerTest : public testing::EmptyTestEventListener {
public:
  FreshDirectoryPerTest(const std::string& in, const TemporaryWorkingDirectory& process)
      : in_(in), process_(process) {}

private:
  void OnTestStart(const testing::TestInfo&) override {
    dir_.emplace(in_);
    if (dir_->Made()) SetConfigHome(dir_->Path());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    dir_.reset();
    if (process_.Made()) SetConfigHome(process_.Path());
  }
  const std::string in_;
  const TemporaryWorkingDirectory& process_;
  std::optional<TemporaryWorkingDirectory> dir_;
};

}  // namespace

void test_ending::RemoveOnEndingSignal(const std::string& folder) {
  if (folder.size() >= PATH_MAX) return;
  for (int i = 0; i < kOtherFolders; ++i) {
    int free = 0;
    if (!gOtherState[i].compare_exchange_strong(free, 1)) continue;
    std::memcpy(gOtherFolder[i], folder.c_str(), folder.size() + 1);
    gOtherState[i].store(2);
    return;
  }
}

void test_ending::RunFirstOnEndingSignal(void (*first)()) {
  for (auto& slot : gFirst) {
    void (*none)() = nullptr;
    if (slot.load() == first || slot.compare_exchange_strong(none, first)) return;
  }
}

void test_ending::ForgetOnEndingSignal(const std::string& folder) {
  for (int i = 0; i < kOtherFolders; ++i) {
    if (gOtherState[i].load() != 2 || folder != gOtherFolder[i]) continue;
    int noted = 2;
    gOtherState[i].compare_exchange_strong(noted, 0);
    return;
  }
}

// GoogleTest keeps what it captures of a stream (a death test's re-run's
// standard error, a test's CaptureStdout) in a file it makes from the
// template "/tmp/gtest_captured_stream.XXXXXX", whatever TMPDIR says. That
// file is made in the test's working folder instead, under a shorter,
// relative name that fits the string GoogleTest holds the template in: the
// working folder is the same when it reads the file back and removes it.
// Where the working folder takes no file, the template is kept.
extern "C" int mkstemp(char* name) {
  static constexpr char kCaptured[] = "/tmp/gtest_captured_stream.XXXXXX";
  if (std::strcmp(name, kCaptured) == 0) {
    char here[] = "gtest-captured-XXXXXX";
    static_assert(sizeof here <= sizeof kCaptured);
    const int fd = mkostemp(here, 0);
    if (fd >= 0) {
      std::memcpy(name, here, sizeof here);
      return fd;
    }
  }
  return mkostemp(name, 0);
}

// The sanitizer runtime's tracking of dynamic thread-local storage misreads
// this C library's table of modules once Mesa's drivers are loaded: the leak
// check at exit then reads a bogus range and dies ("Tracer caught signal
// 11"), depending only on where things happen to lie in memory. Without the
// tracking, the thread-local blocks of loaded modules (Mesa's) are no roots;
// our own code's are static and still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork; the thread-safe style re-runs the binary and works
  // with sanitizers and threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What runs outside any test (suite set-up, the death tests' re-run
  // binaries) has a temporary directory too. A re-run binary ends by the
  // death it is checked for, or by gtest's _exit, never destroying its
  // folders: it makes them inside the folder of the program that started
  // it, which removes them with its own.
  const char* program = getenv(kProgramFolderVariable);
  const bool rerun = !GTEST_FLAG_GET(internal_run_death_test).empty() && program && *program;
  const char* tmp = getenv("TMPDIR");
  std::error_code ec;
  std::string in = rerun ? program : std::filesystem::absolute(tmp && *tmp ? tmp : "/tmp", ec).string();
  while (in.size() > 1 && in.back() == '/') in.pop_back();
  TemporaryWorkingDirectory processDir(in);
  if (!processDir.Made())
    std::fprintf(stderr,
                 "%s: no folder of its own can be made in '%s' (%s); the tests run in the current one\n",
                 argv[0], in.c_str(), std::strerror(processDir.Error()));
  if (!rerun) TakeEndingSignals(processDir.Made() ? processDir.Path() : "");
  if (processDir.Made() && !rerun) setenv(kProgramFolderVariable, processDir.Path().c_str(), 1);
  // Programs the tests start read an empty settings store of their own,
  // never the user's: each test's, and the process's outside them.
  if (processDir.Made()) {
    SetConfigHome(processDir.Path());
    SetRuntimeFolderIfNone(processDir.Path());
    SetLogFolder(processDir.Path());
  }
  testing::UnitTest::GetInstance()->listeners().Append(
      new FreshDirectoryPerTest(processDir.Made() ? processDir.Path() : in, processDir));
  const int result = RUN_ALL_TESTS();
  if (!rerun) EndUnlessEnding();
  return result;
}
