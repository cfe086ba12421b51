#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "util/EndingSignals.h"
#include "util/Resources.h"
#include "util/Transcript.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(Transcript, NestingWritesOnlyInnermostRecords) {
  struct Step {
    char op;  // 'b' Begin, 'e' End
    const char* text;
  };
  struct Case {
    std::vector<Step> steps;
    std::string file;
  } cases[] = {
      {{{'b'}, {'e', "x = 1"}}, "x = 1\n"},
      {{{'b'}, {'b'}, {'e', "A"}, {'e', "B"}}, "A\n"},
      {{{'b'}, {'b'}, {'e', "A"}, {'b'}, {'e', "C"}, {'e', "B"}}, "A\nC\n"},
      {{{'b'}, {'e', "one"}, {'b'}, {'e', "two"}}, "one\ntwo\n"},
      {{{'b'}, {'e', "a\nb"}}, "a\nb\n"},  // written as given
      {{{'e', "stray"}, {'b'}, {'e', "x"}}, "x\n"},
  };
  for (const Case& c : cases) {
    RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
    ASSERT_TRUE(t->IsOpen());
    for (const Step& s : c.steps) {
      if (s.op == 'b') t->Begin();
      else t->End(s.text);
    }
    EXPECT_EQ(t->GetDepth(), 0);
    EXPECT_EQ(Contents(t->GetPath()), c.file);  // readable before the end
  }
}

TEST(Transcript, EndWithoutBeginDoesNothing) {
  RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
  EXPECT_FALSE(t->End("nothing"));
  t->Begin();
  EXPECT_TRUE(t->End("x"));
  EXPECT_FALSE(t->End("y"));
  EXPECT_EQ(Contents(t->GetPath()), "x\n");
}

TEST(Transcript, MakesAPrivateFreshFileAndRemovesIt) {
  std::string path;
  {
    RefPtr<Transcript> a = Transcript::New("Transcript.lua.XXXXXX");
    RefPtr<Transcript> b = Transcript::New("Transcript.lua.XXXXXX");
    path = a->GetPath();
    EXPECT_NE(path, b->GetPath());
    EXPECT_EQ(path.rfind("Transcript.lua.", 0), 0u);
    EXPECT_EQ(path.size(), std::string("Transcript.lua.XXXXXX").size());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  EXPECT_FALSE(Exists(path));
}

TEST(Transcript, LogDirTranscript) {
  mkdir("logs", 0700);
  SetLogDir("logs");
  std::string path;
  {
    RefPtr<Transcript> t = Transcript::NewInLogDir();
    path = t->GetPath();
    EXPECT_EQ(path.rfind("logs/Transcript.lua.", 0), 0u);
    EXPECT_TRUE(Exists(path));
  }
  SetLogDir("");
  EXPECT_FALSE(Exists(path));
}

// A later run removes the transcripts of runs that ended without removing
// theirs, and nothing that only looks like one.
TEST(Transcript, LeftoversOfRunsThatEndedAbnormallyAreRemoved) {
  namespace fs = std::filesystem;
  const std::string dir = fs::absolute("sweep").string();
  fs::create_directories(dir);
  auto at = [&](const std::string& name) { return dir + "/" + name; };
  auto make = [&](const std::string& name, mode_t mode) {
    int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, "x\n", 2), 2);
    fchmod(fd, mode);
    close(fd);
  };
  // A run killed while its transcript was open.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    RefPtr<Transcript> t = Transcript::New(at("Transcript.lua.XXXXXX"));
    std::ofstream(at("killed")) << t->GetPath();
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::string killed = Contents(at("killed"));
  ASSERT_EQ(killed.rfind(at("Transcript.lua."), 0), 0u) << killed;
  // A transcript still open in this process.
  RefPtr<Transcript> live = Transcript::New(at("Transcript.lua.XXXXXX"));
  // Leftover-shaped names that are not.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {killed.substr(dir.size() + 1), true},
      {"Transcript.lua.AbCd12", true},
      {live->GetPath().substr(dir.size() + 1), false},  // its lock is held
      {"Transcript.lua.AbCd1", false},
      {"Transcript.lua.AbCd123", false},
      {"Transcript.lua.AbC-12", false},
      {"transcript.lua.AbCd12", false},
      {"Transcript.lua.Young1", false},
      {"Transcript.lua.Mode44", false},
      {"Transcript.lua.Linked", false},
      {"Transcript.lua.Symlnk", false},
      {"Transcript.lua.Folder", false},
      {"Transcript.lua.Fifo01", false},
      {"Transcript.lua.Owner1", geteuid() != 0},  // another user's, where root can make one
  };
  for (const char* name : {"Transcript.lua.AbCd12", "Transcript.lua.AbCd1", "Transcript.lua.AbCd123",
                           "Transcript.lua.AbC-12", "transcript.lua.AbCd12", "Transcript.lua.Young1",
                           "Transcript.lua.Owner1", "target"})
    make(name, 0600);
  make("Transcript.lua.Mode44", 0644);
  make("other", 0600);
  ASSERT_EQ(link(at("other").c_str(), at("Transcript.lua.Linked").c_str()), 0);
  ASSERT_EQ(symlink(at("target").c_str(), at("Transcript.lua.Symlnk").c_str()), 0);
  ASSERT_EQ(mkdir(at("Transcript.lua.Folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(at("Transcript.lua.Fifo01").c_str(), 0600), 0);
  if (geteuid() == 0) { EXPECT_EQ(chown(at("Transcript.lua.Owner1").c_str(), 1, 1), 0); }
  const timespec old[2] = {{time(nullptr) - 2 * 3600, 0}, {time(nullptr) - 2 * 3600, 0}};
  for (const char* name : {"target", "other"}) utimensat(AT_FDCWD, at(name).c_str(), old, 0);
  for (const Case& c : cases)
    if (c.name != "Transcript.lua.Young1")
      utimensat(AT_FDCWD, at(c.name).c_str(), old, AT_SYMLINK_NOFOLLOW);

  SetLogDir(dir);  // the first transcript this process makes there sweeps it
  RefPtr<Transcript> next = Transcript::NewInLogDir();
  SetLogDir("");
  for (const Case& c : cases) EXPECT_EQ(!Exists(at(c.name)), c.removed) << c.name;
  EXPECT_TRUE(Exists(at("target")));
  EXPECT_TRUE(Exists(at("other")));
  EXPECT_TRUE(Exists(next->GetPath()));
}

// A program that ends at once by an ending signal also removes, when it
// exits without destroying them (a script's os.exit), the transcripts it
// still has; a process that does not take the signals so (the plug-in
// inside a host, the editor window's program) keeps them at such an exit,
// as after a crash.
TEST(Transcript, AnExitRemovesItOnlyInAProgramThatEndsAtOnce) {
  struct Case {
    const char* what;
    int how;  // -1: the signals not taken, else an OnEndingSignal
    bool removed;
  } cases[] = {
      {"no signals taken", -1, false},
      {"kNote", int(OnEndingSignal::kNote), false},
      {"kEndAtOnce", int(OnEndingSignal::kEndAtOnce), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = RunInChild([&] {
      if (c.how >= 0) TakeEndingSignals(OnEndingSignal(c.how));
      // Never destroyed: exit runs no destructor of what a script holds.
      static auto* transcript = new RefPtr<Transcript>(Transcript::New("exit-XXXXXX"));
      printf("%s\n", (*transcript)->GetPath().c_str());
      fflush(stdout);
      exit(0);
    });
    ASSERT_TRUE(r.Exited(0)) << r.status << r.err;
    const std::string path = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(path.rfind("exit-", 0), 0u) << r.out;
    EXPECT_EQ(Exists(path), !c.removed) << path;
    unlink(path.c_str());
  }
}

TEST(Transcript, NeverTouchesAFileItDidNotCreate) {
  {
    std::ofstream("existing.lua") << "keep me\n";
  }
  testing::internal::CaptureStdout();
  {
    RefPtr<Transcript> t = Transcript::New("existing.lua");
    EXPECT_FALSE(t->IsOpen());
    t->Begin();
    t->End("lost");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: unable to open transcript file: existing.lua\n");
  EXPECT_EQ(Contents("existing.lua"), "keep me\n");

  // A file put in place of ours after creation stays too.
  std::string path;
  {
    RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
    path = t->GetPath();
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::ofstream(path) << "someone else's\n";
  }
  EXPECT_EQ(Contents(path), "someone else's\n");
}

TEST(Transcript, UnopenablePathWarnsOnceAndKeepsWorking) {
  testing::internal::CaptureStdout();
  {
    RefPtr<Transcript> t = Transcript::New("no/such/dir/Transcript.lua.XXXXXX");
    t->Begin();
    t->Begin();
    t->End("a");
    t->End("b");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: unable to open transcript file: no/such/dir/Transcript.lua.XXXXXX\n");
}

// What a descriptor brings until its end.
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// A write past the file-size limit ends the recording at the last whole
// record, with one warning, instead of ending the process (the plug-in's
// host) with SIGXFSZ; a restart records afresh, and a start that does not
// fit leaves the file empty.
TEST(Transcript, AFileSizeLimitEndsTheRecordingNotTheProcess) {
  int files[2], printed[2];
  ASSERT_EQ(pipe(files), 0);
  ASSERT_EQ(pipe(printed), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The test reads until the child ends: it ends in five minutes at most.
    alarm(300);
    signal(SIGXFSZ, SIG_DFL);
    dup2(printed[1], 1);
    const rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    std::string seen;
    {
      RefPtr<Transcript> t = Transcript::New("tr.XXXXXX");
      auto record = [&](const std::string& text) {
        t->Begin();
        t->End(text);
        seen += Contents(t->GetPath()) + '|';
      };
      t->Restart("start\n");
      record("x = 1");
      record(std::string(200, 'y'));
      record("z = 2");
      t->Restart("fresh\n");
      record("w = 3");
      t->Restart(std::string(300, 's') + "\n");
      record("v = 4");
    }
    fflush(stdout);
    if (write(files[1], seen.data(), seen.size()) != ssize_t(seen.size())) _exit(91);
    _exit(0);
  }
  close(files[1]);
  close(printed[1]);
  const std::string seen = ReadToEnd(files[0]), warnings = ReadToEnd(printed[0]);
  close(files[0]);
  close(printed[0]);
  int status = 0;
  ASSERT_TRUE(WaitForChild(pid, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(seen, "start\nx = 1\n|start\nx = 1\n|start\nx = 1\n|fresh\nw = 3\n||");
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_NE(warnings.find("File too large"), std::string::npos) << warnings;
}

}  // namespace
