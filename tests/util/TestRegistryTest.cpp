#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "shell/TestUnits.h"
#include "util/Resources.h"
#include "util/TestRegistry.h"

namespace {

// Self-checks that the linked libraries must register. When a component with
// a self-check lands, add its name here: a registration the linker dropped
// then fails this test instead of silently never running.
const char* const kRegistered[] = {
    "testPrint", "testFunction", "testIterator", "testPCQueue", "testPtr",
    "testType",  "testWeakPtr",  "testList",     "testHashMap", "testObjectCount",
    "testMidiEvent", "testSpline", "testAudioPolySplineNode", "testAudioPolyToMonoNode",
    "testBox",   "testInterval", "testTriangle", "testLine2",   "testPlane",
    "testQuadric", "testLua", "testAudioWaveformNode",
    "testAudioState", "testPlayThru",
    "testADSRNode",
    "testPolyMath", "testFallbackSmoothing",
    "testDelayNode",
    "testPatchNode",
    "testMidiManager", "testMidiQueue", "testMidiOutputStream",
    "testAudioMidiNoteNode", "testAudioTriggerNode", "testAudioNotesNode",
    "testSpectrumAnalyzer", "testPitchTracker", "testAudioZeroCrossNode",
    "testGroup", "testDistortionNode", "testFileReader",
    "testPath", "testSgSceneTraverser", "testAudioAUNode",
    "testGrid", "testRedrawManager",
    "testAutomation",
};

// Every self-check name of the system; a registered name outside this list
// is a misspelling.
const char* const kKnown[] = {
    "testSgSceneTraverser", "testRedrawManager",   "testPath",
    "testAutomation",       "testMidiManager",     "testLightPipe",
    "testPrint",            "testFunction",        "testIterator",
    "testPCQueue",          "testPtr",             "testType",
    "testWeakPtr",          "testList",            "testLua",
    "testHashMap",          "testObjectCount",     "testDerivedDataMap",
    "testMatrix",           "testVec",             "testMat",
    "testQuaternion",       "testBox",             "testQuadric",
    "testTriangle",         "testPlane",           "testGrid",
    "testBiQuad",           "testAudioPolyToMonoNode", "testSpline",
    "testAudioAUNode",      "testAudioWaveformNode", "testPatchNode",
    "testADSRNode",         "testDelayNode",       "testDistortionNode",
    "testPlayThru",         "testAudioPolySplineNode", "testAudioNotesNode",
    "testAudioState",       "testAudioMidiNoteNode", "testAudioTriggerNode",
    "testAudioZeroCrossNode", "testFileReader",    "testMidiOutputStream",
    "testMidiQueue",        "testInterval",        "testWavetable",
    "testSpectrumAnalyzer", "testPitchTracker",    "testLine2",
    "testGroup",            "testSineOsc",         "testSawtooth",
    "testPolyMath",         "testMidiEvent",       "testFallbackSmoothing",
};

TEST(TestRegistry, EverySelfCheckOfTheLinkedLibrariesIsRegistered) {
  const Array<std::string>& names = TestRegistry::GetNames();
  std::set<std::string> registered(names.begin(), names.end());
  EXPECT_EQ(registered.size(), names.size()) << "a name is registered twice";
  for (const char* name : kRegistered) EXPECT_TRUE(registered.count(name)) << name;
  std::set<std::string> known(std::begin(kKnown), std::end(kKnown));
  for (const std::string& name : names) EXPECT_TRUE(known.count(name)) << name;
}

const char kRunTest[] = "static void TestRegistry::RunTest(std::string)";
const char kRunTests[] = "static void TestRegistry::RunTests()";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Whether lines[at] and lines[at + 1] are the two status lines of one run.
bool IsStatusPair(const std::vector<std::string>& lines, size_t at, const std::string& name,
                  const char* function) {
  if (at + 1 >= lines.size()) return false;
  std::string in = std::string(" (in ") + function + ")";
  if (lines[at] != "Status: Running test " + name + in) return false;
  const std::string& done = lines[at + 1];
  std::string head = "Status: Done running test " + name + ", ", tail = " seconds" + in;
  if (done.size() <= head.size() + tail.size() || done.rfind(head, 0) != 0 ||
      done.compare(done.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string seconds = done.substr(head.size(), done.size() - head.size() - tail.size());
  char* end = nullptr;
  double value = strtod(seconds.c_str(), &end);
  return *end == 0 && value >= 0;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (strchr(".^$|()[]{}*+?\\", c)) out += '\\';
    out += c;
  }
  return out;
}

TEST(TestRegistry, RunTestPrintsTwoStatusLinesOrNotFound) {
  testing::internal::CaptureStdout();
  TestRegistry::RunTest("testPCQueue");  // a check that prints nothing itself
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines.size(), 2u) << out;
  EXPECT_TRUE(IsStatusPair(lines, 0, "testPCQueue", kRunTest)) << out;

  struct Case {
    const char* name;
    const char* line;
  };
  const Case unknown[] = {
      {"noSuchCheck", "Could not find test noSuchCheck\n"},
      {"testpcqueue", "Could not find test testpcqueue\n"},  // case matters
      {"", "Could not find test \n"},
  };
  for (const Case& c : unknown) {
    testing::internal::CaptureStdout();
    TestRegistry::RunTest(c.name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

// The log folder set for as long as it lives; the earlier one after.
class LogDirSet {
public:
  explicit LogDirSet(const std::string& dir) { SetLogDir(dir); }
  ~LogDirSet() { SetLogDir(_previous); }
  LogDirSet(const LogDirSet&) = delete;
  LogDirSet& operator=(const LogDirSet&) = delete;

private:
  const std::string _previous = GetLogDir();
};

TEST(TestRegistry, RunTestsRunsEachOnceInOrder) {
  // The editor's replay check reads the scripts and its recordings from the
  // resources folder, and hosts a test unit. Its editors' transcripts are
  // made in this test's folder: a check that fails ends the process with
  // them open, and leaves them where they were made.
  SetResourcesDir(VELBRIN_RESOURCES_DIR);
  const LogDirSet logs(std::filesystem::current_path().string());
  RegisterTestUnits();
  testing::internal::CaptureStdout();
  TestRegistry::RunTests();
  std::string out = testing::internal::GetCapturedStdout();
  // Keep only the runner's status lines; self-checks may print lines (and
  // status lines) of their own.
  std::vector<std::string> status;
  std::string runner = std::string(" (in ") + kRunTests + ")";
  for (const std::string& line : Lines(out))
    if (line.rfind("Status: ", 0) == 0 && line.size() >= runner.size() &&
        line.compare(line.size() - runner.size(), runner.size(), runner) == 0)
      status.push_back(line);
  const Array<std::string>& names = TestRegistry::GetNames();
  ASSERT_EQ(status.size(), 2 * names.size()) << out;
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(IsStatusPair(status, 2 * i, names[i], kRunTests)) << names[i];
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A self-check that writes files (this one writes "data.txt") writes them
// into a fresh folder of its own, removed afterwards: never into the
// working directory, which may hold a user's file of that name or not be
// writable at all. A folder that cannot be made is a failed run, reported,
// and nothing ends.
TEST(TestRegistry, SelfChecksWriteOnlyIntoAFreshFolder) {
  const char* const kWriter = "testSpectrumAnalyzer";
  ASSERT_EQ(mkdir("tmp", 0700), 0);
  const std::string tmp = std::filesystem::absolute("tmp").string();
  const char* before = getenv("TMPDIR");
  const std::string previous = before ? before : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  {
    std::ofstream("data.txt") << "the user's own";
  }

  // From a working directory that is gone (nothing can be made in it).
  ChildResult r = RunInChild([&] {
    if (mkdir("gone", 0700) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0) _exit(4);
    TestRegistry::RunTest(kWriter);
    _exit(TestRegistry::LastRunPassed() ? 0 : 3);
  });
  EXPECT_TRUE(r.Exited(0)) << r.out << r.err;
  // And from this one.
  testing::internal::CaptureStdout();
  TestRegistry::RunTest(kWriter);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(TestRegistry::LastRunPassed());
  EXPECT_EQ(Contents("data.txt"), "the user's own");
  EXPECT_TRUE(std::filesystem::is_empty("tmp"));

  // No folder can be made.
  setenv("TMPDIR", "/nonexistent-velbrin-folder", 1);
  testing::internal::CaptureStdout();
  TestRegistry::RunTest(kWriter);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(TestRegistry::LastRunPassed());
  EXPECT_NE(out.find(std::string("Error: test ") + kWriter + " did not run: cannot make a folder in "
                     "/nonexistent-velbrin-folder: No such file or directory"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Running test"), std::string::npos) << out;
  if (before) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
}

void Nothing() {}

TEST(TestRegistryDeathTest, DuplicateNameIsFatal) {
  EXPECT_DEATH(TestRegistry::RegisterTest("testPtr", Nothing),
               Escape("Assertion failed: not testNames->Contains(name) in static void "
                      "TestRegistry::RegisterTest(std::string, void (*)())"));
}

}  // namespace
