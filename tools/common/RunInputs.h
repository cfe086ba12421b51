// What a program's run reads, so that no output of the run lands on it:
// every file and folder its input options named, and the user's settings
// file. Of an input option given twice only the last occurrence is read,
// but the others were named as inputs too, and an output onto one of them
// is as much a slip. Header only; the programs in tools/ use it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSettings.h"
#include "util/Outputs.h"

namespace run_inputs {

// Whether writing the output would land on a file already in the folder or
// in a folder below it (symbolic links followed, to folders too), compared
// as LandsOnInput compares: the file however spelt, a hard link to it, or a
// descriptor that leads to it (`/dev/stdout >> res/init.luajit`). A name
// that holds no file yet is not one: nothing reads it. Neither is a
// folder, nor, as for LandsOnInput, a character device or a socket.
inline bool LandsInFolder(const std::string& output, const std::string& folder) {
  struct stat out, top;
  if (output.empty() || folder.empty() || stat(output.c_str(), &out) != 0 ||
      S_ISDIR(out.st_mode) || S_ISCHR(out.st_mode) || S_ISSOCK(out.st_mode) ||
      stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
    return false;
  // Each folder once, however many links lead to it, so that a link back
  // up ends no walk; one folder open at a time.
  std::set<std::pair<dev_t, ino_t>> seen = {{top.st_dev, top.st_ino}};
  std::vector<std::string> folders = {folder};
  while (!folders.empty()) {
    const std::string at = std::move(folders.back());
    folders.pop_back();
    DIR* dir = opendir(at.c_str());
    if (!dir) continue;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = at + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;  // a dangling link names no file
      if (S_ISDIR(st.st_mode)) {
        if (seen.insert({st.st_dev, st.st_ino}).second) folders.push_back(path);
      } else if (st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
        found = true;
        break;
      }
    }
    closedir(dir);
    if (found) return true;
  }
  return false;
}

// The files and folders a run reads.
class Inputs {
public:
  // A file the run reads (the script, the patch, an --input, --midi or
  // --state file); empty names none.
  void AddFile(const std::string& path) {
    if (!path.empty()) _files.push_back(path);
  }
  // A folder the run reads files from, below it too (--resources).
  void AddFolder(const std::string& path) {
    if (!path.empty() && std::find(_folders.begin(), _folders.end(), path) == _folders.end())
      _folders.push_back(path);
  }
  // Whether writing the output would land on one of the files
  // (LandsOnInput), on a file in one of the folders (LandsInFolder), or on
  // the user's settings file (platform/FileSettings.h), which the programs
  // read as the editor does.
  bool LandsOnOne(const std::string& output) const {
    if (output.empty()) return false;
    for (const std::string& file : _files)
      if (LandsOnInput(output, file)) return true;
    for (const std::string& folder : _folders)
      if (LandsInFolder(output, folder)) return true;
    return LandsOnInput(output, FileSettings::DefaultPath());
  }

private:
  std::vector<std::string> _files, _folders;
};

}  // namespace run_inputs
