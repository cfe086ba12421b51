// The process's resources directory (scripts, shader sources and other data
// files) and its log directory (where the transcript is created).
//
// Both are plain strings without a lock: the resources directory is set once
// at start-up before other threads run, and the log directory is set, if at
// all, by a program's start-up too (the plug-in's hosts never set it).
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

// An empty path forgets the directory set.
void SetLogDir(const std::string& dir);
// The directory set; else the one the environment variable VELBRIN_LOG_DIR
// names, made absolute against the working directory of the moment (read at
// each call, so a host or a test may name it at any time), when it is a
// folder this user can make files in; else "/var/tmp". A value that names
// no usable folder is passed over with a warning, once for each value.
std::string GetLogDir();
