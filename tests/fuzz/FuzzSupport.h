// What the fuzz targets share. Each target (tests/fuzz/*Fuzz.cpp) defines
// LLVMFuzzerTestOneInput and FuzzSeeds; it is linked either with libFuzzer
// (the clang build of scripts/fuzz.sh) or with the replay driver
// (ReplayMain.cpp, the ordinary build), which runs files through the same
// entry so ctest replays the corpus and every input that once failed.
//
// A target checks the rules for outside data itself: a refusal keeps the old
// state, an accepted state saves back to the same bytes, and rendered output
// is finite and within [-1, 1]. A broken rule aborts with FUZZ_CHECK's line,
// which both drivers report as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/Array.h"

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, \
                   __LINE__);                                                          \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// One input made from a real saved document, under a file name of its own.
struct Seed {
  std::string name;
  std::string bytes;
};

// The bundle whose resources hold the editor scripts the component runs:
// $VELBRIN_FUZZ_BUNDLE, else the build's test bundle (the test script set).
std::string BundlePath();
// The same for targets that run the editor scripts as the plug-in ships
// them: $VELBRIN_FUZZ_BUNDLE, else the build's own bundle.
std::string ProductBundlePath();
// Where the test LV2 plug-ins are found besides the system's folders:
// $VELBRIN_FUZZ_LV2_PATH, else the build's test plug-in folder.
std::string TestLv2Path();

// Whether every sample is finite and within [-1, 1].
bool Bounded(const float* samples, size_t count);

}  // namespace fuzz

// The target's seeds: inputs made by saving real documents.
Array<fuzz::Seed> FuzzSeeds();
// Closes what the target keeps open between inputs (the replay driver calls
// it before it exits, so the leak checker sees everything released).
void FuzzFinish();
