// Shared pieces of the node benchmarks: a tone source and a node fed by it,
// sized for one block length, and the per-sample counter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"

namespace node_bench {

inline std::vector<float> Tone(uint32_t n) {
  std::vector<float> x(n);
  for (uint32_t i = 0; i < n; i++) x[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
  return x;
}

// Holds one block of a 440 Hz sine on its output.
class ToneNode : public AudioNode {
public:
  explicit ToneNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    const std::vector<float> x = Tone(info.frames);
    std::copy(x.begin(), x.end(), out.GetBuffer());
    out.SetConstant(false);
  }
  AudioOutput out;
};

// The counter "per_sample": the benchmark's time divided by the samples of
// all its iterations.
inline void SetPerSample(benchmark::State& state, double samplesPerIteration) {
  state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * samplesPerIteration,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A node of type Node whose "in" reads one block of the tone, sized for
// blocks of `frames` at 44100 Hz.
template <typename Node>
struct FedNode {
  explicit FedNode(uint32_t frames) : tone(new ToneNode(patch)), node(new Node(patch)) {
    patch->_SetBufferSizeField(frames);
    tone->_SetBufferSize(frames);
    node->_SetBufferSize(frames);
    info.frames = frames;
    info.sampleRate = 44100;
    tone->ProcessPolyphonicWithProfiling(info, false);
    node->GetInput("in")->_MakeConnection(tone->GetOutput("out"));
  }
  void Block() { node->ProcessPolyphonicWithProfiling(info, false); }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<ToneNode> tone;
  RefPtr<Node> node;
  AudioNode::StreamInfo info;
};

}  // namespace node_bench
