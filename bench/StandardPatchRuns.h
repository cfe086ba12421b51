// Registers the timed renders of the standard patch (StandardPatch.h) under
// one naming scheme, so that bench/engine-compare.sh and ctest find each form
// by the same name.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "StandardPatch.h"

namespace StandardPatch {

// Renders `seconds` of the patch with `voices` voices in blocks of `block`
// frames and reports nanoseconds per voice-sample.
using RunFunction = void (*)(benchmark::State& state, int voices, int block, double seconds);

// Registers "<prefix>/voices:N/block:B/seconds:S" for every voice count and
// block size over the span VELBRIN_BENCH_SECONDS sets (60 by default), and the
// 2-second, 8-voice form that ctest runs.
inline void RegisterRuns(const std::string& prefix, RunFunction run) {
  auto add = [&](int voices, int block, double seconds) {
    std::string name = prefix + "/voices:" + std::to_string(voices) + "/block:" + std::to_string(block) +
                       "/seconds:" + std::to_string(int(seconds));
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& state) { run(state, voices, block, seconds); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  double seconds = 60;
  if (const char* text = std::getenv("VELBRIN_BENCH_SECONDS")) {
    int s = std::atoi(text);
    if (s > 0) seconds = s;
  }
  for (int voices : kVoiceCounts)
    for (int block : kBlockSizes) add(voices, block, seconds);
  if (seconds != 2) add(8, 64, 2);
}

}  // namespace StandardPatch
