// The test programs' own harness, which every other test leans on: a
// death test's re-run leaves no folder behind, nor a toolkit its runtime
// folder, a child past its limit is killed with what it started, the wait
// for a child stays bounded without a process descriptor, the tracer says
// at once where ptrace is refused, and a program ended by a signal leaves
// neither a child nor its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "support/EndingFolders.h"
#include "support/StartedChild.h"
#include "support/Tracee.h"
#include "tools/common/HostTools.h"
#include "util/RefPtr.h"
#include "util/Transcript.h"

namespace fs = std::filesystem;

namespace {

// From now on the system call `call` fails with `error` in this process
// and in the children it starts, as a container's filter makes it fail.
// (The filter reads the call's number only: the process makes no call of
// another processor's kind.) False when no filter could be installed.
bool RefuseCall(long call, int error) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{uint16_t(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What a child whose filter could not be installed prints.
constexpr char kNoFilter[] = "no filter\n";

// Runs `body` in a child in which the system call `call` fails with
// `error`; where it cannot be refused, the child prints kNoFilter instead.
// A child that has not ended by itself within a minute is killed, which
// its standard error then says.
ChildResult RunRefusing(long call, int error, const std::function<void()>& body) {
  return RunInChild(
      [&] {
        if (!RefuseCall(call, error)) {
          std::printf("%s", kNoFilter);
          return;
        }
        body();
      },
      std::chrono::minutes(1));
}

// Whether the process `pid`, last seen running `name`, is gone: no longer
// there, a zombie that whoever adopted it has not reaped, or its number
// taken by another program.
bool Gone(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return true;
  return stat.compare(open + 1, close - open - 1, name) != 0 || stat[close + 2] == 'Z';
}

// Whether the process `pid`, last seen running `name`, is gone within ten
// seconds; one that is not is killed, so that it outlives no test.
bool GoneWithin(pid_t pid, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (Gone(pid, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return false;
}

}  // namespace

// A death test's re-run of the program (gtest's threadsafe style) ends by
// the death it is checked for, never destroying its working folder: it
// works inside this program's own folder, which this program removes as
// it ends.
TEST(TestHarnessDeathTest, ARerunWorksInsideTheProgramsOwnFolder) {
  const char* program = getenv("VELBRIN_TEST_PROGRAM_DIR");
  ASSERT_TRUE(program && *program);
  EXPECT_DEATH(
      {
        std::fprintf(stderr, "working in %s\n", std::filesystem::current_path().c_str());
        std::abort();
      },
      "working in " + std::string(program) + "/velbrin-test-[A-Za-z0-9]{6}\n");
}

// Where the session names no runtime folder, the run names one inside the
// program's own folder: a toolkit a plug-in's editor brings in (Qt) would
// otherwise make /tmp/runtime-USER and leave it there.
TEST(TestHarness, ARuntimeFolderIsInsideTheProgramsOwnFolder) {
  const char* program = getenv("VELBRIN_TEST_PROGRAM_DIR");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(program && *program);
  ASSERT_TRUE(runtime && *runtime);
  if (std::string(runtime) != std::string(program) + "/runtime")
    GTEST_SKIP() << "the session names its own runtime folder, " << runtime;
  struct stat info {};
  ASSERT_EQ(stat(runtime, &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
}

// A child past its limit is killed with its process group: the shell and
// the program it waits for both end. The shell would end by itself a
// minute later, when its program does, so that a wait held past its limit
// sees it exit instead.
TEST(TestHarness, AChildPastItsLimitEndsWithWhatItStarted) {
  const ChildResult r = RunInChild(
      [] {
        execl("/bin/bash", "bash", "-c", "sleep 60 & echo $! >sleeper; wait", static_cast<char*>(nullptr));
        _exit(127);
      },
      std::chrono::seconds(2));
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL)
      << "the child was not killed at its limit: " << r.status << r.err;
  const std::string said = ReadWhole("sleeper");
  ASSERT_FALSE(said.empty()) << "the shell did not start its program in time";
  EXPECT_TRUE(GoneWithin(pid_t(std::stol(said)), "sleep")) << "the shell's program outlived it";
}

// Where no process descriptor can be had (an older kernel, or a filter
// that refuses pidfd_open), the wait still ends at its limit with the
// child killed, and a child that ends in time is reaped with its status
// as it ends. The child that hangs never ends by itself; the other's wait
// has a limit past the minute the whole is given, so that a wait that
// lasted until its limit would never report.
TEST(TestHarness, AWaitWithoutAProcessDescriptorEndsAtItsLimit) {
  const ChildResult r = RunRefusing(SYS_pidfd_open, ENOSYS, [] {
    for (const bool hangs : {true, false}) {
      const pid_t child = fork();
      if (child == 0) {
        if (hangs) pause();
        usleep(50000);
        _exit(3);
      }
      int status = 0;
      const bool inTime =
          WaitForChild(child, &status, hangs ? std::chrono::milliseconds(200) : std::chrono::minutes(10));
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::printf("%s: in time %d, killed %d, exit %d\n", hangs ? "hangs" : "ends", inTime, killed, code);
    }
  });
  if (r.out == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(r.out,
            "hangs: in time 0, killed 1, exit -1\n"
            "ends: in time 1, killed 0, exit 3\n")
      << r.err;
}

// Where ptrace is refused (here by a filter, as a container's may refuse
// it), the tracer says so at once, so that the tests that use it skip and
// say why instead of waiting for their limit: here a limit past the minute
// the whole is given.
TEST(TestHarness, TheTracerSaysAtOnceWherePtraceIsRefused) {
  if (!tracing::Supported()) GTEST_SKIP() << "the tracer knows x86-64 only";
  const ChildResult r = RunRefusing(SYS_ptrace, EPERM, [] {
    std::printf("unavailable: %s\n", tracing::Unavailable().c_str());
    tracing::Tracee traced;
    const bool started = traced.Start({"/bin/true"}, "traced.txt", std::chrono::minutes(10));
    std::printf("started %d: %s\n", started, traced.Refusal().c_str());
  });
  if (r.out == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(r.out,
            "unavailable: ptrace is refused here: Operation not permitted\n"
            "started 0: ptrace is refused here: Operation not permitted\n")
      << r.err;
}

// Where the program runs as the helper of the next test, the file it
// reports to.
constexpr char kHelperReport[] = "VELBRIN_HARNESS_HELPER_REPORT";

// The program makes its folder in $TMPDIR, and every test's inside it. Ended
// by SIGINT, SIGTERM or SIGHUP (the terminal's Ctrl+C, or a signal sent to it
// alone), it ends the children it started first: one that leads a group of
// its own (which the terminal's Ctrl+C never reaches), with the program that
// group runs, and one in its own group; then it removes its folder, and a
// folder a test noted outside it, and ends by the signal. The program runs again as the helper, which starts the
// children, says where it works and waits to be ended.
//
// Its threads go on meanwhile, as a test's do while the signal is taken on
// another thread: one whose child ended starts another, which is ended too;
// one that writes to a child through a socket finds its peer gone, which
// fails the write (EPIPE) instead of ending the program by SIGPIPE, and
// then leaves its test, which ends the tests. A child that takes a second
// to end keeps the handler waiting meanwhile. An editor's transcript, in
// the program's log folder, goes with its folder.
TEST(TestHarness, AProgramEndedBySignalEndsItsChildrenAndRemovesItsFolder) {
  if (const char* report = getenv(kHelperReport)) {
    // The signal is taken on a thread that does nothing else; the children
    // the other threads start take it as usual.
    static sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const auto takesThem = [] { pthread_sigmask(SIG_UNBLOCK, &ending, nullptr); };
    std::thread grouped([again = std::string(report) + ".again", takesThem] {
      RunInChild([&] {
        takesThem();
        execl("/bin/bash", "bash", "-c", "sleep 300 & echo $! >grouped; wait", static_cast<char*>(nullptr));
        _exit(127);
      });
      const pid_t next = test_started::Start(takesThem, [] {
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        return 127;
      });
      std::ofstream(again + ".part") << next << "\n";
      fs::rename(again + ".part", again);
      test_started::Wait(next);
    });
    grouped.detach();
    const std::string outside = std::string(report) + ".outside";
    fs::create_directories(outside + "/inner");
    test_ending::RemoveOnEndingSignal(outside);
    const pid_t plain = test_started::Start(takesThem, [] {
      execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      return 127;
    });
    const pid_t slow = test_started::Start(takesThem, [] {
      struct sigaction late {};
      late.sa_handler = [](int) {
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
        _exit(0);
      };
      sigaction(SIGTERM, &late, nullptr);
      for (;;) pause();
      return 0;
    });
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t peer = test_started::Start(
        [&] {
          dup2(ends[1], 0);
          takesThem();
        },
        [] {
          char bytes[4096];
          while (read(0, bytes, sizeof bytes) > 0) {
          }
          return 0;
        });
    close(ends[1]);
    const RefPtr<Transcript> transcript = Transcript::NewInLogDir();
    std::atomic<bool> taking{false};
    std::thread taker([&] {
      takesThem();
      taking = true;
      std::this_thread::sleep_for(std::chrono::minutes(2));
    });
    taker.detach();
    std::string groupedSleep;
    for (int i = 0; i < 3000 && (groupedSleep.empty() || !taking); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string said = ReadWhole("grouped");
      if (!said.empty() && said.back() == '\n') groupedSleep = said.substr(0, said.size() - 1);
    }
    std::ofstream(std::string(report) + ".part") << groupedSleep << "\n"
                                                << plain << "\n"
                                                << getenv("VELBRIN_TEST_PROGRAM_DIR") << "\n"
                                                << fs::current_path().string() << "\n"
                                                << slow << "\n"
                                                << peer << "\n"
                                                << transcript->GetPath() << "\n";
    fs::rename(std::string(report) + ".part", report);
    while (write(ends[0], "x", 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string tmp = fs::absolute("tmp-" + std::to_string(signal)).string();
    const std::string report = fs::absolute("report-" + std::to_string(signal)).string();
    const std::string log = fs::absolute("helper-" + std::to_string(signal) + ".log").string();
    fs::create_directory(tmp);
    const pid_t pid = test_started::Start(
        [&] {
          setenv("TMPDIR", tmp.c_str(), 1);
          setenv(kHelperReport, report.c_str(), 1);
          for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
          const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(out, 1);
          dup2(out, 2);
          execl(self.c_str(), self.c_str(),
                "--gtest_filter=TestHarness.AProgramEndedBySignalEndsItsChildrenAndRemovesItsFolder",
                static_cast<char*>(nullptr));
          _exit(127);
        },
        [] { return 127; });
    ASSERT_GT(pid, 0);
    std::string said;
    for (int i = 0; i < 6000 && said.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      said = ReadWhole(report);
    }
    kill(pid, signal);
    int status = 0;
    EXPECT_TRUE(WaitForChild(pid, &status, std::chrono::seconds(60))) << ReadWhole(log);
    ASSERT_FALSE(said.empty()) << "the helper did not start its children: " << ReadWhole(log);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << ReadWhole(log);
    std::istringstream lines(said);
    std::string groupedSleep, plainSleep, programFolder, testFolder, slow, peer, transcript;
    for (std::string* line : {&groupedSleep, &plainSleep, &programFolder, &testFolder, &slow, &peer, &transcript})
      std::getline(lines, *line);
    EXPECT_EQ(programFolder.rfind(tmp + "/velbrin-test-", 0), 0u) << programFolder;
    EXPECT_EQ(testFolder.rfind(programFolder + "/velbrin-test-", 0), 0u) << testFolder;
    EXPECT_EQ(transcript.rfind(programFolder + "/logs/Transcript.lua.", 0), 0u) << transcript;
    std::string again = ReadWhole(report + ".again");  // the child started while it ended
    if (!again.empty()) again.pop_back();
    const std::string program = fs::path(self).filename().string();
    const struct {
      std::string pid;
      std::string name;  // what it runs
    } children[] = {{groupedSleep, "sleep"}, {plainSleep, "sleep"}, {again, "sleep"},
                    {slow, program},        {peer, program}};
    for (const auto& child : children) {
      EXPECT_FALSE(child.pid.empty()) << said << ReadWhole(log);
      if (child.pid.empty()) continue;
      EXPECT_TRUE(GoneWithin(pid_t(std::stol(child.pid)), child.name))
          << "a child outlived the program: " << child.pid;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "the program left its folder";
    EXPECT_FALSE(fs::exists(report + ".outside")) << "the program left the folder noted outside its own";
    // The helper's transcript, where it was made outside its folder and left.
    if (transcript.rfind(programFolder, 0) != 0 && fs::exists(transcript)) fs::remove(transcript);
  }
}

// Where the program runs as the helper of the next test, the folder it
// works with.
constexpr char kServersHelper[] = "VELBRIN_HARNESS_SERVERS_HELPER";

// Ended by a signal, the program lets its children end cleanly. It ends
// the children that serve the others (a JACK server, an X server) once the
// others are gone: a client asked to end takes leave of its server, which
// must still answer then (jalv closes its JACK client through the server,
// jalv.gtk3 its window through the X server). A server leads a process
// group of its own, so that the terminal's Ctrl+C, which reaches the
// program's group, ends its clients and not it. Here the client takes a
// fifth of a second to take leave, and removes its file once the server
// has answered. (Asked together, the server went first, and the client
// waited for it until it was killed five seconds later, its file left.)
// And as it asks a child to end, it closes the child's input: a child that
// let the signal pass ends at the end of its input (as jalv does, which
// takes a signal that comes while it starts and then waits for its input).
// Here one ignores the signals, and removes its file at its input's end.
// The program ends at once after: its children's grace is held far past
// the minute it is given to end, so that no child, server or not, may
// need any of it.
TEST(TestHarness, AProgramEndedBySignalLetsItsChildrenEndCleanly) {
  if (const char* folder = getenv(kServersHelper)) {
    const std::string at = folder;
    const std::map<std::string, std::string> env{{"AT", at}};
    host_tools::ChildProcess server, client;
    server.role = started_children::kServer;
    ASSERT_TRUE(server.Start({"/bin/sh", "-c", "while read request <\"$AT/requests\"; do echo ok >\"$AT/answers\"; done"},
                             env, at + "/server.log"));
    ASSERT_TRUE(client.Start({"/bin/sh", "-c",
                              "trap 'sleep 0.2; echo bye >\"$AT/requests\"; read answer <\"$AT/answers\" && "
                              "rm \"$AT/client\"; exit' INT TERM; touch \"$AT/client\"; "
                              "while :; do sleep 0.02; done"},
                             env, at + "/client.log"));
    host_tools::ChildProcess reader;
    ASSERT_TRUE(reader.Start({"/bin/sh", "-c", "trap '' INT TERM; touch \"$AT/reader\"; read line; rm \"$AT/reader\""},
                             env, at + "/reader.log"));
    for (int i = 0; i < 3000 && !(fs::exists(at + "/client") && fs::exists(at + "/reader")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(at + "/pids.part") << server.pid << "\n" << client.pid << "\n" << reader.pid << "\n";
    fs::rename(at + "/pids.part", at + "/pids");
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string at = fs::absolute("at").string(), tmp = fs::absolute("tmp").string();
  fs::create_directories(at);
  fs::create_directories(tmp);
  ASSERT_EQ(mkfifo((at + "/requests").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((at + "/answers").c_str(), 0600), 0);
  // The helper leads a group of its own, as a shell's job does.
  const pid_t pid = test_started::Start(
      [&] {
        setpgid(0, 0);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv(kServersHelper, at.c_str(), 1);
        setenv(test_ending::kGraceVariable, "600000", 1);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        const int out = open((at + "/helper.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl(self.c_str(), self.c_str(),
              "--gtest_filter=TestHarness.AProgramEndedBySignalLetsItsChildrenEndCleanly",
              static_cast<char*>(nullptr));
        _exit(127);
      },
      [] { return 127; });
  ASSERT_GT(pid, 0);
  setpgid(pid, pid);
  std::string said;
  for (int i = 0; i < 6000 && said.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    said = ReadWhole(at + "/pids");
  }
  // The terminal's Ctrl+C.
  kill(-pid, SIGINT);
  int status = 0;
  EXPECT_TRUE(WaitForChild(pid, &status, std::chrono::seconds(60)))
      << "the program did not end by itself: it waited out its children's grace; " << ReadWhole(at + "/helper.log");
  ASSERT_FALSE(said.empty()) << "the helper did not start its children: " << ReadWhole(at + "/helper.log");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << ReadWhole(at + "/helper.log");
  EXPECT_FALSE(fs::exists(at + "/client")) << "the client did not take leave of its server: "
                                           << ReadWhole(at + "/client.log");
  EXPECT_FALSE(fs::exists(at + "/reader")) << "the reader did not see the end of its input";
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(GoneWithin(pid_t(std::stol(line)), "sh")) << "a child outlived the program: " << line;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the program left its folder";
}
