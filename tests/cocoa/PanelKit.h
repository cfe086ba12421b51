// Helpers for the tests of the editor view's commands and panels: key
// records as the window reports them, and a stand-in "xdg-open" on PATH that
// notes what it was asked to open.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "modular/EditorTestUtil.h"
#include "platform/InputRecord.h"

namespace panel_test {

inline InputRecord Named(InputRecord::NamedKey key, int modifiers = 0) {
  InputRecord r;
  r.kind = InputRecord::kKey;
  r.namedKey = key;
  r.modifiers = modifiers;
  return r;
}

inline InputRecord Letter(char c, int modifiers = 0) {
  InputRecord r;
  r.kind = InputRecord::kKey;
  r.character = uint32_t(c);
  r.modifiers = modifiers;
  return r;
}

// Typing text: each character's key, then the character itself.
inline std::vector<InputRecord> Typed(const std::string& text) {
  std::vector<InputRecord> records;
  for (unsigned char c : text) {
    records.push_back(Letter(char(c)));
    InputRecord t;
    t.kind = InputRecord::kText;
    t.character = c;
    records.push_back(t);
  }
  return records;
}

// A folder first on PATH holding an "xdg-open" that appends its argument
// count and arguments to a file; PATH is restored at the end.
struct StandInOpener {
  std::string dir, log, oldPath;
  StandInOpener() {
    char* cwd = getcwd(nullptr, 0);
    dir = std::string(cwd) + "/opener-bin";
    log = std::string(cwd) + "/opened";
    free(cwd);
    mkdir(dir.c_str(), 0755);
    const std::string script = dir + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$# $1\" >> '" << log << "'\n";
    chmod(script.c_str(), 0755);
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  }
  ~StandInOpener() { setenv("PATH", oldPath.c_str(), 1); }
  // The lines logged, once at least n are there (waiting up to 10 s).
  std::vector<std::string> Opened(size_t n) const {
    std::vector<std::string> lines;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return lines;
  }
};

}  // namespace panel_test
