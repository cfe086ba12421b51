// Costs per sample of the analysis nodes, each against its floor in the same
// run: "PitchTrack" (average and worst 64-frame block) against the bare
// 1024-point transform it runs once per 256 samples, "EnvFollow" and
// "ZeroCross" against plain loops of the same recurrences.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "audio/EnvFollowNode.h"
#include "audio/PitchTrackNode.h"
#include "audio/ZeroCrossNode.h"
#include "bench/NodeBench.h"
#include "dsp/ComplexFft.h"

namespace {

const uint32_t kFrames = 64;

using node_bench::FedNode;
using node_bench::SetPerSample;
using node_bench::Tone;

// Runs `node` on 64-frame blocks of a tone; reports the time per sample,
// averaged, or with `worstBlock` the worst block's. The tracker analyses one
// block in four, so blocks are then timed by their place in that cycle and
// the worst block is the slowest place's median (a median, so that another
// process taking the processor does not pass for the node's cost).
template <typename Node, bool worstBlock = false>
void NodeRun(benchmark::State& state) {
  FedNode<Node> fed(kFrames);
  const int places = 4;
  std::vector<double> times[places];
  long block = 0;
  if (!worstBlock) {
    for (auto _ : state) fed.Block();
    SetPerSample(state, kFrames);
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fed.Block();
    const auto end = std::chrono::steady_clock::now();
    times[block++ % places].push_back(std::chrono::duration<double>(end - start).count());
  }
  double worst = 0;
  for (std::vector<double>& t : times) {
    if (t.empty()) continue;
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    worst = std::max(worst, t[t.size() / 2]);
  }
  state.counters["per_sample"] = worst / kFrames;
}

void PitchTrackNode(benchmark::State& state) { NodeRun<AudioPitchTrackNode>(state); }
BENCHMARK(PitchTrackNode);
void PitchTrackNodeWorstBlock(benchmark::State& state) { NodeRun<AudioPitchTrackNode, true>(state); }
BENCHMARK(PitchTrackNodeWorstBlock);

// The floor: one 1024-point transform per 256 samples.
void PitchTrackFloorFft(benchmark::State& state) {
  std::vector<float> data(2048);
  const std::vector<float> x = Tone(1024);
  for (auto _ : state) {
    for (int i = 0; i < 1024; i++) data[2 * i] = x[i], data[2 * i + 1] = 0.0f;
    ComplexFft(data.data(), 1024, -1);
    benchmark::DoNotOptimize(data.data());
  }
  SetPerSample(state, 256);
}
BENCHMARK(PitchTrackFloorFft);

void EnvFollowNode(benchmark::State& state) { NodeRun<AudioEnvFollowNode>(state); }
BENCHMARK(EnvFollowNode);

void EnvFollowFloorLoop(benchmark::State& state) {
  const std::vector<float> x = Tone(kFrames);
  std::vector<float> y(kFrames);
  float level = 0.0f;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; i++) {
      const float v = std::fabs(x[i]);
      const float c = v > level ? 0.3f : 0.01f;
      level = (1.0f - c) * level + v * c;
      y[i] = level;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetPerSample(state, kFrames);
}
BENCHMARK(EnvFollowFloorLoop);

void ZeroCrossNode(benchmark::State& state) { NodeRun<AudioZeroCrossNode>(state); }
BENCHMARK(ZeroCrossNode);

void ZeroCrossFloorLoop(benchmark::State& state) {
  const std::vector<float> x = Tone(kFrames);
  std::vector<float> y(kFrames);
  float previous = 0.0f, estimate = 0.0f, fraction = 0.0f;
  uint32_t count = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; i++) {
      const float v = x[i];
      if (v > 0.0f && previous <= 0.0f) {
        const float f = previous / (previous - v);
        const float period = float(count) + 1.0f + f - fraction;
        if (period > 0.0f) estimate = 44100.0f / period;
        fraction = f;
        count = 0;
      } else {
        count++;
      }
      previous = v;
      y[i] = estimate;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetPerSample(state, kFrames);
}
BENCHMARK(ZeroCrossFloorLoop);

}  // namespace
