// Runs the self-checks registered by the velbrin library.
//
//   velbrin-selftest [--resources DIR]                  run every self-check
//   velbrin-selftest [--resources DIR] --temp-dir NAME  run the self-check NAME
//   velbrin-selftest --list            print every registered name, one a line
//
// --resources names the process's resources folder (the editor scripts and
// the data the checks read); without it $VELBRIN_RESOURCES, else the folder
// the build was configured with. A relative folder is taken from the
// directory the runner started in.
//
// Each self-check runs in a child process from a fresh temporary working
// directory, which is removed afterwards even when the check fails (a failed
// check ends its process). The exit status is non-zero when any check failed
// or the name is not registered, 2 on a usage error (which names the
// argument and what is wrong with it).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "shell/TestUnits.h"
#include "tools/common/UsageError.h"
#include "util/FileIO.h"
#include "util/Resources.h"
#include "util/TestRegistry.h"
#include "util/Outputs.h"

namespace {

// Runs the named self-check in a child from a new temporary directory.
// Returns true when it ran to its end.
bool RunIsolated(const std::string& name) {
  std::string folder = TemporaryFolder() + "/velbrin-selftest-XXXXXX";
  char* dir = folder.data();
  if (!mkdtemp(dir)) {
    std::cerr << "velbrin-selftest: cannot make a temporary directory in '" << TemporaryFolder()
              << "': " << strerror(errno) << std::endl;
    return false;
  }
  std::cout.flush();
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(125);
    TestRegistry::RunTest(name);
    const bool passed = TestRegistry::LastRunPassed();
    std::cout.flush();
    fflush(stdout);
    _exit(passed ? 0 : 1);
  }
  int status = 0;
  bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!waited) {
    std::cerr << "velbrin-selftest: cannot run " << name << ": " << strerror(errno) << std::endl;
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFSIGNALED(status))
    std::cerr << "velbrin-selftest: " << name << " failed (signal " << WTERMSIG(status) << ")"
              << std::endl;
  else
    std::cerr << "velbrin-selftest: " << name << " failed (exit status " << WEXITSTATUS(status)
              << ")" << std::endl;
  return false;
}

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-selftest [--list | [--resources DIR] [--temp-dir NAME]]" << std::endl;
}

int Usage(const std::string& message) { return tool_usage::Error("velbrin-selftest", message, PrintUsage); }

// What is wrong with an argument that is not where the usage has it.
std::string Unexpected(const std::string& argument) {
  if (argument == "--list" || argument == "--help" || argument == "-h")
    return "'" + argument + "' is given alone";
  if (argument == "--resources") return "--resources is given once, before --temp-dir";
  if (argument == "--temp-dir") return "--temp-dir names one self-check";
  if (argument.size() > 1 && argument[0] == '-') return "unknown option '" + argument + "'";
  return "unexpected argument '" + argument + "' (a self-check is named with --temp-dir NAME)";
}

}  // namespace

int main(int argc, char** argv) {
  // A descriptor closed at start is not taken by the first file opened.
  FillClosedStandardDescriptors();
  // The hosted-unit checks have the kit's test units to host.
  RegisterTestUnits();
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const std::string& name : TestRegistry::GetNames()) std::cout << name << '\n';
    return 0;
  }
  std::string resources = VELBRIN_RESOURCES_DIR;
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) resources = env;
  if (argc >= 2 && std::string(argv[1]) == "--resources") {
    if (argc == 2 || !*argv[2]) return Usage("--resources needs a folder");
    resources = argv[2];
    argv += 2;
    argc -= 2;
  }
  // The checks run from other working directories.
  std::error_code ec;
  SetResourcesDir(std::filesystem::absolute(resources, ec).string());
  if (argc >= 2 && std::string(argv[1]) == "--temp-dir") {
    if (argc == 2) return Usage("--temp-dir needs the name of a self-check");
    if (argc > 3) return Usage(Unexpected(argv[3]));
    std::string name = argv[2];
    if (!TestRegistry::Has(name)) {
      TestRegistry::RunTest(name);  // prints that there is no such check
      return 1;
    }
    return RunIsolated(name) ? 0 : 1;
  }
  if (argc != 1) return Usage(Unexpected(argv[1]));

  int passed = 0, failed = 0;
  for (const std::string& name : TestRegistry::GetNames()) {
    if (RunIsolated(name))
      ++passed;
    else
      ++failed;
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  return failed ? 1 : 0;
}
