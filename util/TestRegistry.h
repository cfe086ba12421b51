// The registry of built-in self-checks. Each self-check is a function without
// arguments or result that ends the process through a fatal assertion when a
// check fails; it registers itself by name from a static TestRegistration in
// its own source file, and the registry runs all of them or one by name.
//
// Each run of a check gets a fresh folder of its own (made under $TMPDIR,
// else /tmp, and removed with its contents when the check ends): the files a
// check writes go there (OutputPath, WriteOutput), never into the working
// directory. When the folder cannot be made, the check is not run and the
// run has failed; nothing ends the process for it.
#pragma once

#include <string>

#include "util/Array.h"

class TestRegistry {
public:
  // Adds a self-check; a name registered already is a fatal error. Safe to
  // call from any static initialiser: the registry is built on first use.
  static void RegisterTest(std::string name, void (*test)());
  // Runs every self-check in registration order, each between two status
  // lines (the second with the seconds it took).
  static void RunTests();
  // Runs the self-check of that exact name, or prints that there is none.
  static void RunTest(std::string name);
  // Whether the last RunTests or RunTest of this thread ran its checks and
  // none reported a failure (false too when no check had the name).
  static bool LastRunPassed();

  // The path of a file named `name` in the folder of the check running on
  // this thread (the name alone when none runs).
  static std::string OutputPath(const std::string& name);
  // Writes a file of the running check into its folder. A write that fails
  // prints an error line and counts as the check's failure; the check goes
  // on.
  static bool WriteOutput(const std::string& name, const std::string& text);

  static bool Has(const std::string& name);
  // The registered names in registration order.
  static const Array<std::string>& GetNames();
};

class TestRegistration {
public:
  TestRegistration(const char* name, void (*test)());
};
