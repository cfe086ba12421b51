// Registers the timed renders of the standard patch (StandardPatch.h) under
// one naming scheme, so that bench/engine-compare.sh and ctest find each form
// by the same name.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "StandardPatch.h"
#include "StandardPatchPitch.h"

namespace StandardPatch {

// Renders `seconds` of the patch with `voices` voices in blocks of `block`
// frames and reports nanoseconds per voice-sample.
using RunFunction = void (*)(benchmark::State& state, int voices, int block, double seconds);

// Times `renderBlock` (one block of `block` frames into `out`) over the
// span, and reports nanoseconds per voice-sample and the last block's RMS; a
// last block that is silent, too loud or not finite fails the run, and so
// does a second, untimed, of output that does not sound the lowest voice's
// pitch (CheckPitches).
template <class RenderBlock>
void TimeBlocks(benchmark::State& state, int voices, int block, double seconds, const float* out,
                RenderBlock&& renderBlock) {
  const long blocks = std::lround(seconds * kSampleRate / block);
  double sumSquares = 0, elapsed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
      renderBlock();
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < block; ++i) sumSquares += double(out[i]) * out[i];
  }
  double rms = std::sqrt(sumSquares / block);
  if (!std::isfinite(rms) || rms < 1e-4 || rms > 1) {
    state.SkipWithError(("the last block's level is out of range: rms " + std::to_string(rms)).c_str());
    return;
  }
  std::vector<float> heard;
  heard.reserve(size_t(kSampleRate) + size_t(block));
  while (heard.size() < size_t(kSampleRate)) {
    renderBlock();
    heard.insert(heard.end(), out, out + block);
  }
  const PitchReport pitches = CheckPitches(heard);
  if (!pitches.ok) {
    state.SkipWithError(("the output does not sound the lowest voice's pitch: " + pitches.text).c_str());
    return;
  }
  double voiceSamples = double(voices) * double(blocks) * block * double(state.iterations());
  state.counters["ns_per_voice_sample"] = elapsed / voiceSamples;
  state.counters["rms"] = rms;
}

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
