// The process's resources directory (scripts, shader sources and other data
// files) and its log directory (where the transcript is created).
//
// Both are plain strings without a lock: the resources directory is set once
// at start-up before other threads run, and the log directory is normally
// left at its default.
#pragma once

#include <string>

void SetResourcesDir(const std::string& dir);
// Whether a resources directory was set.
bool HasResourcesDir();
// The resources directory; fatal when it was never set.
std::string GetResourcesDirPath();
// The directory, a slash and the name, joined as they stand.
std::string GetResourcePath(const std::string& name);
// The text of a file in the resources directory (see ReadFile).
std::string ReadResource(const std::string& name);

void SetLogDir(const std::string& dir);
// Defaults to "/var/tmp".
std::string GetLogDir();
