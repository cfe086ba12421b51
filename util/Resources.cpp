#include "util/Resources.h"

#include "util/Error.h"
#include "util/FileIO.h"

namespace {

// Made on first use and never destroyed, so they are usable from static
// initialisers and while other threads still run at exit.
std::string& ResourcesDir() {
  static std::string* dir = new std::string;
  return *dir;
}

std::string& LogDir() {
  static std::string* dir = new std::string("/var/tmp");
  return *dir;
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

std::string GetLogDir() { return LogDir(); }
