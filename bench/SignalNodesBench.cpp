// Cost per voice-sample of the "Mixer4x1", "Crossfade" and "Noise" nodes
// (the node's block: input updates and every voice's processing, with and
// without the outputs' level metering) against a plain C++ loop doing the same arithmetic
// over the same voices, in blocks of 512 samples. Report the ratio of each
// node to its loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/GeneratorNodes.h"
#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/ShapingNodes.h"

namespace {

// Times three audio nodes block by block, each beside a hand-written loop over the same number of
// voices. A Rig builds the node, feeds its inputs from held sine signals and processes one untimed
// block; its Run then times further blocks of that node alone. The mixer and crossfade loops read
// the same sine values from plain vectors, while the noise loop runs its own generator. Both sides
// count frames times voices as items, so their times per item divide directly into the ratio.
const uint32_t kFrames = 512;

// A polyphonic source whose voices hold fixed, changing signals: it fills
// each voice's buffer on its first block and then only says "not constant".
class HeldSignalNode : public AudioNode {
public:
  HeldSignalNode(const RefPtr<AudioPatch>& patch, unsigned voices, float seed)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), _seed(seed) {
    _SetActiveVoices(voices);
    out.SetVoices(voices);
  }
  void Process(const StreamInfo& info) override {
    // The flag is kept per voice, so each voice fills its own buffer once. Later blocks rely on
    // those samples still being there, and on info.frames being no larger than in the first block.
    bool& filled = _filled.Get();
    if (!filled) {
      // The voice number shifts the sine's phase in radians, so voices differ. With a single
      // active voice the key is not consulted and the shift is 0.
      const float voice = float(GetActiveVoices() > 1 ? AudioStateBase::GetCurrentKey()->voice : 0);
      float* dst = out.GetBuffer();
      for (uint32_t i = 0; i < info.frames; i++) dst[i] = std::sin(_seed * float(i + 1) + voice);
      filled = true;
    }
    out.SetConstant(false);
  }
  AudioOutput out;

private:
  float _seed;
  AudioState<bool> _filled{false};
};

AudioNode::StreamInfo BlockInfo() {
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 44100;
  return info;
}

// The node under test with `inputs` of its inputs fed by held signals.
struct Rig {
  // Must stay declared before node: members are initialized in this order, and node's initializer
  // passes patch to make.
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioNode> node;
  std::vector<RefPtr<HeldSignalNode> > sources;

  template <typename Make>
  Rig(Make make, unsigned voices, size_t inputs) : node(make(patch)) {
    patch->_SetBufferSizeField(kFrames);
    node->_SetActiveVoices(voices);
    for (const WeakPtr<AudioOutput>& out : node->_outputs) out->SetVoices(voices);
    // Needs inputs to be no more than the node has. Input i gets the seed 0.01 * (i + 1), as in
    // Signals.
    for (size_t i = 0; i < inputs; i++) {
      RefPtr<HeldSignalNode> source(new HeldSignalNode(patch, voices, 0.01f * float(i + 1)));
      source->_SetBufferSize(kFrames);
      node->_inputs[i]->_MakeConnection(source->GetOutput("out"));
      sources.push_back(source);
    }
    node->_SetBufferSize(kFrames);
    const AudioNode::StreamInfo info = BlockInfo();
    // The sources run before the node so that it finds filled buffers, and just once, so Run's
    // timing holds none of their cost. The node's own first block is also spent here, untimed.
    for (const RefPtr<HeldSignalNode>& source : sources) source->ProcessPolyphonicWithProfiling(info, false);
    node->ProcessPolyphonicWithProfiling(info, false);
  }
  // The node's whole block, or (publish false) without the outputs' level
  // metering, which every node pays alike.
  void Run(benchmark::State& state, unsigned voices) {
    const AudioNode::StreamInfo info = BlockInfo();
    const bool publish = state.range(1) != 0;
    for (auto _ : state) {
      if (publish) {
        node->ProcessPolyphonicWithProfiling(info, false);
      } else {
        AudioBlockScope block;
        // Calling ProcessPolyphonic directly means the input updates have to be done here, inside
        // the block scope, to keep them in the measured cost.
        for (const WeakPtr<AudioInput>& input : node->_GetAsyncInputs()) input->_Update();
        node->ProcessPolyphonic(info);
      }
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * voices);
  }
};

// Signals for the loops, one block per voice and input.
std::vector<std::vector<float> > Signals(unsigned voices, size_t inputs) {
  std::vector<std::vector<float> > all;
  // Input by input, then voice by voice: voice v of input i is at i * voices + v. With 8 voices,
  // voice 3 of input 2 is entry 19.
  for (size_t i = 0; i < inputs; i++)
    for (unsigned v = 0; v < voices; v++) {
      std::vector<float> x(kFrames);
      for (uint32_t k = 0; k < kFrames; k++) x[k] = std::sin(0.01f * float(i + 1) * float(k + 1) + float(v));
      all.push_back(x);
    }
  return all;
}

void Mixer4x1Node(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  Rig rig([](const RefPtr<AudioPatch>& p) { return new AudioMixer4x1Node(p); }, voices, 4);
  rig.Run(state, voices);
}

void Mixer4x1Loop(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  const std::vector<std::vector<float> > in = Signals(voices, 4);
  std::vector<std::vector<float> > out(voices, std::vector<float>(kFrames));
  for (auto _ : state) {
    for (unsigned v = 0; v < voices; v++) {
      const float *a = in[v].data(), *b = in[voices + v].data(), *c = in[2 * voices + v].data(),
                  *d = in[3 * voices + v].data();
      float* o = out[v].data();
      for (uint32_t i = 0; i < kFrames; i++) o[i] = ((a[i] + b[i]) + c[i]) + d[i];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * voices);
}

void CrossfadeNode(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  Rig rig([](const RefPtr<AudioPatch>& p) { return new AudioCrossfadeNode(p); }, voices, 3);
  rig.Run(state, voices);
}

void CrossfadeLoop(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  const std::vector<std::vector<float> > in = Signals(voices, 3);
  std::vector<std::vector<float> > out(voices, std::vector<float>(kFrames));
  for (auto _ : state) {
    for (unsigned v = 0; v < voices; v++) {
      const float *a = in[v].data(), *b = in[voices + v].data(), *c = in[2 * voices + v].data();
      float* o = out[v].data();
      // c = 0 gives a and c = 1 gives b; a = 1, b = 3, c = 0.25 gives 0.75 + 0.75 = 1.5. The held
      // c is a sine, so it also goes below 0, where the result overshoots: c = -1 gives 2a - b.
      // The product c * b is rounded to float before the sum in double.
      for (uint32_t i = 0; i < kFrames; i++) o[i] = float(double(a[i]) * (1.0 - double(c[i])) + double(c[i] * b[i]));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * voices);
}

void NoiseNodeRun(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  Rig rig(
      [](const RefPtr<AudioPatch>& p) {
        NoiseNode* noise = new NoiseNode(p);
        // With no input connected, alpha takes this value; keep it equal to the constant in
        // NoiseLoop.
        noise->alpha.SetFallback(0.9f);
        return noise;
      },
      voices, 0);
  rig.Run(state, voices);
}

void NoiseLoop(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  std::vector<std::vector<float> > out(voices, std::vector<float>(kFrames));
  std::vector<float> memory(voices, 0.0f);
  // One generator state serves all voices in turn and runs on from block to block.
  uint32_t s = 0;
  const float alpha = 0.9f;
  for (auto _ : state) {
    for (unsigned v = 0; v < voices; v++) {
      float* o = out[v].data();
      float y = memory[v];
      for (uint32_t i = 0; i < kFrames; i++) {
        // Unsigned overflow wraps modulo 2^32, which leaves the 31 bits kept by the mask exact.
        // From 0 the first value is 12345.
        s = (s * 1103515245u + 12345u) & 0x7fffffffu;
        // The factor is about 1 / 2^31, bringing s into the range 0 to 1.
        const float r = float(s) * 4.656613e-10f;
        // A one-pole smoother: about a tenth of the new value plus nine tenths of the last output.
        // Starting at y = 0, two values of 0.5 give about 0.05, then 0.095.
        y = float(double(r) * (1.0 - double(alpha)) + double(y) * double(alpha));
        o[i] = y;
      }
      // Carries the smoother into the voice's next block, which would otherwise restart from 0.
      memory[v] = y;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * voices);
}

// Nodes: voices, and whether the block includes level metering.
void NodeArgs(benchmark::internal::Benchmark* b) {
  // The order matters: Run reads voices as range(0) and metered as range(1). The loops get voices
  // alone, so they must not read range(1).
  b->ArgNames({"voices", "metered"});
  for (int voices : {1, 8})
    for (int metered : {0, 1}) b->Args({voices, metered});
}
void LoopArgs(benchmark::internal::Benchmark* b) { b->ArgName("voices")->Arg(1)->Arg(8); }

BENCHMARK(Mixer4x1Node)->Apply(NodeArgs);
BENCHMARK(Mixer4x1Loop)->Apply(LoopArgs);
BENCHMARK(CrossfadeNode)->Apply(NodeArgs);
BENCHMARK(CrossfadeLoop)->Apply(LoopArgs);
// Reported as NoiseNode, so a benchmark filter has to match that and not the function's name.
BENCHMARK(NoiseNodeRun)->Name("NoiseNode")->Apply(NodeArgs);
BENCHMARK(NoiseLoop)->Apply(LoopArgs);

}  // namespace
