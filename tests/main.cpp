// Test entry: runs every test from a fresh temporary working directory of its
// own and removes it afterwards, so tests that share a process (ctest runs a
// suite per process) never see each other's files; the user's settings file
// is out of the tests' way. A death test's re-run of the program makes its
// folders inside the folder of the program that runs it, which removes them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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
    if (made_ && chdir(dir_.c_str()) != 0) {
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
  std::string Path() const { return dir_; }
  TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
  TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

private:
  std::string dir_;
  std::string previous_;
  pid_t owner_ = getpid();
  bool made_ = false;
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

// Where a test program's folder is, for the death tests' re-runs of it.
constexpr char kProgramFolderVariable[] = "VELBRIN_TEST_PROGRAM_DIR";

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
  const std::string in = rerun ? program : "/tmp";
  TemporaryWorkingDirectory processDir(in);
  if (processDir.Made() && !rerun) setenv(kProgramFolderVariable, processDir.Path().c_str(), 1);
  // Programs the tests start read an empty settings store of their own,
  // never the user's: each test's, and the process's outside them.
  if (processDir.Made()) {
    SetConfigHome(processDir.Path());
    SetRuntimeFolderIfNone(processDir.Path());
  }
  testing::UnitTest::GetInstance()->listeners().Append(new FreshDirectoryPerTest(in, processDir));
  return RUN_ALL_TESTS();
}
