#include "util/Resources.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "util/Error.h"
#include "util/FileIO.h"

namespace {

// Made on first use and never destroyed, so they are usable from static
// initialisers and while other threads still run at exit.
std::string& ResourcesDir() {
  static std::string* dir = new std::string;
  return *dir;
}

// The log directory set, or empty.
std::string& LogDir() {
  static std::string* dir = new std::string;
  return *dir;
}

const char kDefaultLogDir[] = "/var/tmp";

// The folder VELBRIN_LOG_DIR names, made absolute against the working
// directory; empty when it names none, or one that is not a folder this user
// can make files in (said once for each such value).
std::string LogDirFromEnvironment() {
  const char* named = getenv("VELBRIN_LOG_DIR");
  if (!named || !*named) return "";
  std::error_code ec;
  std::string dir = std::filesystem::absolute(named, ec).string();
  const char* why = nullptr;
  if (ec || dir.empty()) why = "it cannot be made an absolute path";
  else if (!std::filesystem::is_directory(dir, ec)) why = "it is not a folder";
  else if (access(dir.c_str(), W_OK | X_OK) != 0) why = "this user cannot make files in it";
  if (!why) return dir;
  static std::mutex* lock = new std::mutex();
  static std::set<std::string>* told = new std::set<std::string>();
  std::lock_guard<std::mutex> guard(*lock);
  // On standard error: standard output is what a script's run feeds on.
  if (told->insert(named).second)
    std::cerr << Format("Warning: the log folder VELBRIN_LOG_DIR names (%) is passed over: %; logs go to %",
                        named, why, kDefaultLogDir)
              << std::endl;
  return "";
}

}  // namespace

void SetResourcesDir(const std::string& dir) { ResourcesDir() = dir; }

bool HasResourcesDir() { return !ResourcesDir().empty(); }

std::string GetResourcesDirPath() {
  VB_TRACE();
  const std::string& _resourcesDir = ResourcesDir();
  VB_ASSERT(_resourcesDir != "");
  return _resourcesDir;
}

std::string GetResourcePath(const std::string& name) {
  VB_TRACE();
  const std::string& _resourcesDir = ResourcesDir();
  VB_ASSERT(not _resourcesDir.empty());
  return _resourcesDir + "/" + name;
}

std::string ReadResource(const std::string& name) { return ReadFile(GetResourcePath(name)); }

void SetLogDir(const std::string& dir) { LogDir() = dir; }

std::string GetLogDir() {
  if (!LogDir().empty()) return LogDir();
  std::string named = LogDirFromEnvironment();
  return named.empty() ? kDefaultLogDir : named;
}
