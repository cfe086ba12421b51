#include "util/TestRegistry.h"

#include "util/Error.h"
#include "util/Timer.h"

namespace {

// Both made by the first registration and never freed: registrations run
// from static initialisers in any order, and self-checks may run at exit.
Array<std::string>* testNames = nullptr;
Array<void (*)()>* testFunctions = nullptr;

void RunOne(size_t i, const StatusHelper& status) {
  std::string name = (*testNames)[i];
  status.Status("Running test %", name);
  Timer timer;
  (*testFunctions)[i]();
  double seconds = timer.Elapsed();
  status.Status("Done running test %, % seconds", name, seconds);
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
  // The count is read on every pass.
  for (size_t i = 0; testNames && i < testNames->size(); ++i) RunOne(i, status);
}

void TestRegistry::RunTest(std::string name) {
  VB_TRACE();
  StatusHelper status{"Status", __PRETTY_FUNCTION__};
  bool found = false;
  for (size_t i = 0; testNames && i < testNames->size(); ++i) {
    if ((*testNames)[i] != name) continue;
    RunOne(i, status);
    found = true;
  }
  if (!found) Println("Could not find test %", name);
}

bool TestRegistry::Has(const std::string& name) { return testNames && testNames->Contains(name); }

const Array<std::string>& TestRegistry::GetNames() {
  static const Array<std::string>* none = new Array<std::string>;
  return testNames ? *testNames : *none;
}

TestRegistration::TestRegistration(const char* name, void (*test)()) {
  TestRegistry::RegisterTest(name, test);
}
