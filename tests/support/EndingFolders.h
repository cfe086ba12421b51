// Folders a test makes outside its program's own folder (one every user
// reaches, as the system's temporary folder is), removed with the program's
// folder when SIGINT, SIGTERM or SIGHUP ends the program (tests/main.cpp,
// which defines these).
#pragma once

#include <string>

namespace test_ending {

// Notes the folder (up to eight at once; a path of PATH_MAX bytes or more
// is not noted).
void RemoveOnEndingSignal(const std::string& folder);
// Forgets it, once the test has removed it.
void ForgetOnEndingSignal(const std::string& folder);

}  // namespace test_ending
