// Costs per sample of the pitch-shifting and reverb nodes in blocks of 512,
// each against its floor in the same run: "PitchShift" against its two
// 1024-point transforms per 256 samples (and, for scale, the cheaper
// delay-line shifter of STK), "Reverb" against a bare loop of the STK
// reverberator it wraps, "OctaveUp" against a plain loop.
#include <benchmark/benchmark.h>

#include <stk/NRev.h>
#include <stk/PitShift.h>

#include <vector>

#include "audio/OctaveUpNode.h"
#include "audio/PitchShiftNode.h"
#include "audio/ReverbNode.h"
#include "bench/NodeBench.h"
#include "dsp/ComplexFft.h"

namespace {

using node_bench::FedNode;
using node_bench::SetPerSample;
using node_bench::Tone;

const uint32_t kFrames = 512;

template <typename Node>
void NodeRun(benchmark::State& state, float shift = 1.0f) {
  FedNode<Node> fed(kFrames);
  if (AudioInput* input = fed.node->GetInput("shift").Get()) input->SetFallback(shift);
  fed.node->_TakeInputFallbacks();
  for (auto _ : state) fed.Block();
  SetPerSample(state, kFrames);
}

void PitchShiftNode(benchmark::State& state) { NodeRun<AudioPitchShiftNode>(state, 1.5f); }
BENCHMARK(PitchShiftNode);

// The floor: a forward and an inverse 1024-point transform per 256 samples.
void PitchShiftFloorFfts(benchmark::State& state) {
  std::vector<float> data(2048);
  const std::vector<float> x = Tone(1024);
  for (auto _ : state) {
    for (int i = 0; i < 1024; i++) data[2 * i] = x[i], data[2 * i + 1] = 0.0f;
    ComplexFft(data.data(), 1024, -1);
    ComplexFft(data.data(), 1024, 1);
    benchmark::DoNotOptimize(data.data());
  }
  SetPerSample(state, 256);
}
BENCHMARK(PitchShiftFloorFfts);

void PitchShiftStkPitShift(benchmark::State& state) {
  stk::Stk::setSampleRate(44100.0);
  stk::PitShift shifter;
  shifter.setShift(1.5);
  const std::vector<float> x = Tone(kFrames);
  std::vector<float> y(kFrames);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; i++) y[i] = float(shifter.tick(x[i]));
    benchmark::DoNotOptimize(y.data());
  }
  SetPerSample(state, kFrames);
}
BENCHMARK(PitchShiftStkPitShift);

void ReverbNode(benchmark::State& state) { NodeRun<AudioReverbNode>(state); }
BENCHMARK(ReverbNode);

void ReverbFloorNRev(benchmark::State& state) {
  stk::Stk::setSampleRate(44100.0);
  stk::NRev reverb(1.0);
  const std::vector<float> x = Tone(kFrames);
  std::vector<float> left(kFrames), right(kFrames);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; i++) {
      reverb.tick(x[i], 0);
      left[i] = float(reverb.lastFrame()[0]);
      right[i] = float(reverb.lastFrame()[1]);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  SetPerSample(state, kFrames);
}
BENCHMARK(ReverbFloorNRev);

void OctaveUpNode(benchmark::State& state) { NodeRun<AudioOctaveUpNode>(state); }
BENCHMARK(OctaveUpNode);

void OctaveUpFloorLoop(benchmark::State& state) {
  const std::vector<float> x = Tone(kFrames);
  std::vector<float> y(kFrames);
  float last = 0.0f;
  for (auto _ : state) {
    const uint32_t n = kFrames;
    y[0] = (last + x[0]) * 0.5f;
    for (uint32_t i = 1; i < n; i++) y[i] = (x[(2 * i - 1) % n] + x[(2 * i) % n]) * 0.5f;
    last = x[n - 1];
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetPerSample(state, kFrames);
}
BENCHMARK(OctaveUpFloorLoop);

}  // namespace
