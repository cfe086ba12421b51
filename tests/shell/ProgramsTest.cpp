// The programs as shell scripts, cron jobs and service wrappers run them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ShellTestUtil.h"
#include "SoundFiles.h"
#include "gfx/Image.h"

using namespace shell_test;
namespace fs = std::filesystem;

namespace {

// Each test in a folder of its own.
class Programs : public testing::Test {
protected:
  void SetUp() override {
    _previous = fs::current_path();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(name);
    fs::current_path(name);
  }
  void TearDown() override { fs::current_path(_previous); }

private:
  fs::path _previous;
};

// --help prints the usage on standard output and exits 0, so that `--help
// | less` shows it; a usage error prints it on standard error, exit 2.
TEST_F(Programs, HelpGoesToStandardOutput) {
  const fs::path bin = fs::path(VELBRIN_HOST_PROGRAM).parent_path();
  std::istringstream names(VELBRIN_HELP_PROGRAMS);
  for (std::string name; names >> name;) {
    SCOPED_TRACE(name);
    const std::string program = (bin / name).string();
    ChildResult r = RunProgram(program, {"--help"});
    EXPECT_TRUE(r.Exited(0)) << r.status << r.err;
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.err, "");
    // Google Benchmark's own flags answer a usage error as it decides.
    if (name == "velbrin-bench") continue;
    r = RunProgram(program, {"--no-such-option"});
    EXPECT_TRUE(r.Exited(2)) << r.status << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
