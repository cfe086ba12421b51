#include "util/TestRegistry.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/Error.h"
#include "util/FileIO.h"
#include "util/Timer.h"

namespace {

// Both made by the first registration and never freed: registrations run
// from static initialisers in any order, and self-checks may run at exit.
Array<std::string>* testNames = nullptr;
Array<void (*)()>* testFunctions = nullptr;

// The folder of the check running on this thread, whether it failed, and
// whether the last run of this thread passed.
thread_local std::string runFolder;
thread_local bool runFailed = false;
thread_local bool lastRunPassed = true;

// Runs check i in a fresh folder of its own; false when the folder could not
// be made or the check reported a failure.
bool RunOne(size_t i, const StatusHelper& status) {
  std::string name = (*testNames)[i];
  const std::string parent = TemporaryFolder();
  std::string pattern = parent + "/velbrin-check-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    Println("Error: test % did not run: cannot make a folder in %: %", name, parent,
            std::strerror(errno));
    return false;
  }
  // A check run from inside another keeps the outer one's folder and fate.
  std::string outerFolder = std::move(runFolder);
  const bool outerFailed = runFailed;
  runFolder = pattern;
  runFailed = false;
  status.Status("Running test %", name);
  Timer timer;
  (*testFunctions)[i]();
  double seconds = timer.Elapsed();
  status.Status("Done running test %, % seconds", name, seconds);
  const bool ok = !runFailed;
  std::error_code ec;
  std::filesystem::remove_all(runFolder, ec);
  runFolder = std::move(outerFolder);
  runFailed = outerFailed;
  return ok;
}

}  // namespace

void TestRegistry::RegisterTest(std::string name, void (*test)()) {
  if (!testNames) {
    testNames = new Array<std::string>;
    testFunctions = new Array<void (*)()>;
  }
  VB_ASSERT(not testNames->Contains(name));
  testNames->push_back(std::move(name));
  testFunctions->push_back(test);
}

void TestRegistry::RunTests() {
  VB_TRACE();
  StatusHelper status{"Status", __PRETTY_FUNCTION__};
  bool ok = true;
  // The count is read on every pass.
  for (size_t i = 0; testNames && i < testNames->size(); ++i) ok = RunOne(i, status) && ok;
  lastRunPassed = ok;
}

void TestRegistry::RunTest(std::string name) {
  VB_TRACE();
  StatusHelper status{"Status", __PRETTY_FUNCTION__};
  bool found = false, ok = true;
  for (size_t i = 0; testNames && i < testNames->size(); ++i) {
    if ((*testNames)[i] != name) continue;
    ok = RunOne(i, status) && ok;
    found = true;
  }
  if (!found) Println("Could not find test %", name);
  lastRunPassed = found && ok;
}

bool TestRegistry::LastRunPassed() { return lastRunPassed; }

std::string TestRegistry::OutputPath(const std::string& name) {
  return runFolder.empty() ? name : runFolder + "/" + name;
}

bool TestRegistry::WriteOutput(const std::string& name, const std::string& text) {
  const std::string path = OutputPath(name);
  if (WriteFile(path, text)) return true;
  Println("Error: the test could not write %", path);
  runFailed = true;
  return false;
}

bool TestRegistry::Has(const std::string& name) { return testNames && testNames->Contains(name); }

const Array<std::string>& TestRegistry::GetNames() {
  static const Array<std::string>* none = new Array<std::string>;
  return testNames ? *testNames : *none;
}

TestRegistration::TestRegistration(const char* name, void (*test)()) {
  TestRegistry::RegisterTest(name, test);
}
