// Test entry: runs every test from a fresh temporary working directory and
// removes it afterwards; the user's settings file is out of the tests' way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Mesa's software driver loses a few blocks of its own (its feedback-mode
// stage among them) when a context ends; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork; the thread-safe style re-runs the binary and works
  // with sanitizers and threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char dir[] = "/tmp/velbrin-test-XXXXXX";
  bool made = mkdtemp(dir) != nullptr;
  std::string previous = std::filesystem::current_path();
  if (made && chdir(dir) != 0) made = false;
  // Programs the tests start read an empty settings store of their own,
  // never the user's.
  if (made) setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
  int result = RUN_ALL_TESTS();
  if (made) {
    if (chdir(previous.c_str()) != 0) {}
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return result;
}
