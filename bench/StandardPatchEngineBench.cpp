// Our engine rendering the standard patch (bench/StandardPatch.h): the patch
// of registered node types (bench/StandardPatchEngine.h) played offline
// through the host engine block by block, timed like the plain C++ floor in
// StandardPatchFloorBench.cpp and reported in nanoseconds per voice-sample.
// VELBRIN_BENCH_SECONDS sets the span (60 by default); the 2-second, 8-voice
// form also runs under ctest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "StandardPatchEngine.h"
#include "StandardPatchRuns.h"

namespace {

using namespace StandardPatch;

void RunEngine(benchmark::State& state, int voices, int block, double seconds) {
  EnginePatch p = MakeEnginePatch(voices);
  if (!p) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::vector<float> out(size_t(block), 0.0f);
  AudioNode::StreamInfo info;
  info.frames = uint32_t(block);
  info.sampleRate = kSampleRate;
  // The first block makes every voice's state; the render is timed after it,
  // as the floor sets its voices up before its clock starts.
  p.engine->ProcessSamples(nullptr, out.data(), info);
  TimeBlocks(state, voices, block, seconds, out.data(),
             [&] { p.engine->ProcessSamples(nullptr, out.data(), info); });
}

// What a new voice's first block costs: the patch plays `voices` voices in
// steady state, a pitch source with a voice more joins the patch, and the
// block after its cable is connected makes the new voice's state on the
// audio thread. Reports that block's time against a steady block's (the
// mean of 100), the fastest of `rounds` fresh patches.
void RunNewVoice(benchmark::State& state, int voices, int block, int rounds) {
  using Clock = std::chrono::steady_clock;
  std::vector<float> out(size_t(block), 0.0f);
  AudioNode::StreamInfo info;
  info.frames = uint32_t(block);
  info.sampleRate = kSampleRate;
  double bestFirst = 1e300, bestSteady = 1e300, bestAdded = 1e300;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      EnginePatch p = MakeEnginePatch(voices);
      if (!p) {
        state.SkipWithError(p.error.c_str());
        return;
      }
      for (int b = 0; b < 20; ++b) p.engine->ProcessSamples(nullptr, out.data(), info);
      auto t0 = Clock::now();
      for (int b = 0; b < 100; ++b) p.engine->ProcessSamples(nullptr, out.data(), info);
      double steady = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 100;
      WeakPtr<AudioPolyConstNode> more = AudioPolyConstNode::New(p.patch, unsigned(voices + 1));
      SetPitches(*more, voices + 1);
      auto t1 = Clock::now();
      p.engine->ProcessSamples(nullptr, out.data(), info);
      double added = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
      Wire(more, "out", p.osc, "pitch");
      auto t2 = Clock::now();
      p.engine->ProcessSamples(nullptr, out.data(), info);
      double first = std::chrono::duration<double, std::micro>(Clock::now() - t2).count();
      bestSteady = std::min(bestSteady, steady);
      bestAdded = std::min(bestAdded, added);
      bestFirst = std::min(bestFirst, first);
    }
  }
  state.counters["steady_block_us"] = bestSteady;
  state.counters["node_added_block_us"] = bestAdded;
  state.counters["new_voice_block_us"] = bestFirst;
  state.counters["new_voice_over_steady"] = bestFirst / bestSteady;
}

const bool kRegistered = [] {
  RegisterRuns("StandardPatchEngine", RunEngine);
  for (int voices : {8, 32})
    for (int block : kBlockSizes)
      benchmark::RegisterBenchmark(("StandardPatchEngineNewVoice/voices:" + std::to_string(voices) +
                                    "/block:" + std::to_string(block))
                                       .c_str(),
                                   [=](benchmark::State& state) { RunNewVoice(state, voices, block, 20); })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
