// Folders a test makes outside its program's own folder (one every user
// reaches, as the system's temporary folder is), removed with the program's
// folder when SIGINT, SIGTERM or SIGHUP ends the program, what a test has
// run first then, and the grace its children are given (tests/main.cpp,
// which defines these).
#pragma once

#include <string>

namespace test_ending {

// The environment variable that sets how long the children the program
// started are given to end once asked, in milliseconds, before they are
// made (five seconds where it is not set): a test that runs the program
// again as its helper and ends it sets a grace far longer than it waits
// for the helper's end, so that a helper that ends has needed none of it.
constexpr char kGraceVariable[] = "VELBRIN_TEST_ENDING_GRACE_MS";

// Notes the folder (up to eight at once; a path of PATH_MAX bytes or more
// is not noted).
void RemoveOnEndingSignal(const std::string& folder);
// Forgets it, once the test has removed it.
void ForgetOnEndingSignal(const std::string& folder);

// Runs `first` when an ending signal ends the program, before the programs
// it started are ended (up to four; each noted once). It runs in the
// signal's handler, so it calls nothing a handler may not call. A test's
// client of a server the program started takes leave of it so, before the
// server is asked to end.
void RunFirstOnEndingSignal(void (*first)());

}  // namespace test_ending
