// The torture's real-host part: the LV2 bundle in jalv on a private JACK
// server (dummy driver), fed and recorded by a JACK client of our own.
#pragma once

#include <cstdint>
#include <string>

struct JalvRun {
  uint32_t period = 256;
  uint32_t rate = 48000;
  double seconds = 3.0;
  std::string lv2Path;  // the folder holding the bundle
  uint64_t seed = 1;
  std::string temp;     // where the state folder and logs go (empty: a new one)
};

// Starts jackd at the period and rate, makes a state folder holding a
// document (through lilv), runs jalv on it, plays noise, NaN, infinities
// and subnormals into it, sends notes and all-notes-off, records its
// output and checks every sample. Prints one line; answers 0 when every
// check held, 1 when one failed, 77 when jalv or jackd is missing (the
// line says which).
int RunJalv(const JalvRun& run);
