// Test entry: runs every test from a fresh temporary working directory and
// removes it afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Mesa's software driver loses a few blocks of its own (its feedback-mode
// stage among them) when a context ends; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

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
  char dir[] = "/tmp/velbrin-test-XXXXXX";
  bool made = mkdtemp(dir) != nullptr;
  std::string previous = std::filesystem::current_path();
  if (made && chdir(dir) != 0) made = false;
  int result = RUN_ALL_TESTS();
  if (made) {
    if (chdir(previous.c_str()) != 0) {}
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return result;
}
