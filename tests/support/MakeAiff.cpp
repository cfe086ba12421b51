// velbrin-make-aiff: writes the generated AIFF files the build and the
// fuzzing script need.
//
//   velbrin-make-aiff --test-file PATH   the stereo "test.aiff"
//   velbrin-make-aiff --corpus DIR       the reader's seed corpus, a file per case
#include <iostream>
#include <string>

#include "AiffWriter.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--test-file") {
    if (WriteBytes(argv[2], EncodeAiff(StereoTestAiff()))) return 0;
    std::cerr << "velbrin-make-aiff: cannot write " << argv[2] << "\n";
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--corpus") {
    for (const auto& [name, bytes] : AiffSeedCorpus()) {
      std::string path = std::string(argv[2]) + "/" + name + ".aiff";
      if (!WriteBytes(path, bytes)) {
        std::cerr << "velbrin-make-aiff: cannot write " << path << "\n";
        return 1;
      }
    }
    return 0;
  }
  const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  (help ? std::cout : std::cerr) << "usage: velbrin-make-aiff --test-file PATH | --corpus DIR\n";
  return help ? 0 : 2;
}
