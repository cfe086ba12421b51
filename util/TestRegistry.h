// The registry of built-in self-checks. Each self-check is a function without
// arguments or result that ends the process through a fatal assertion when a
// check fails; it registers itself by name from a static TestRegistration in
// its own source file, and the registry runs all of them or one by name.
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

  static bool Has(const std::string& name);
  // The registered names in registration order.
  static const Array<std::string>& GetNames();
};

class TestRegistration {
public:
  TestRegistration(const char* name, void (*test)());
};
