// The test programs' own harness, which every other test leans on: a
// death test's re-run leaves no folder behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
