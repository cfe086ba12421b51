// What a program's run reads, so that no output of the run lands on it:
// every file its input options named. Of an input option given twice only
// the last occurrence is read, but the others were named as inputs too,
// and an output onto one of them is as much a slip. Header only; the
// programs in tools/ use it.
#pragma once

#include <string>
#include <vector>

#include "util/Outputs.h"

namespace run_inputs {

// The files a run reads.
class Inputs {
public:
  // A file the run reads (the script, the patch, an --input, --midi or
  // --state file); empty names none.
  void AddFile(const std::string& path) {
    if (!path.empty()) _files.push_back(path);
  }
  // Whether writing the output would land on one of them (LandsOnInput).
  bool LandsOnOne(const std::string& output) const {
    if (output.empty()) return false;
    for (const std::string& file : _files)
      if (LandsOnInput(output, file)) return true;
    return false;
  }

private:
  std::vector<std::string> _files;
};

}  // namespace run_inputs
