// Costs of the engine core's per-voice state and of a block through a long
// chain of trivial nodes, each against a plain loop copying the same
// samples.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/State.h"

namespace {

const int kFrames = 128;

// Baseline: copy one block of samples.
void BM_CopyBlock(benchmark::State& state) {
  std::vector<float> a(kFrames, 0.5f), b(kFrames);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; i++) b[i] = a[i];
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBlock);

// One writable AudioState::Get at a voice key `depth` levels below the root.
void BM_StateGet(benchmark::State& state) {
  int depth = int(state.range(0));
  AudioState<Array<float> > buffers{Array<float>(kFrames)};
  for (int d = 0; d < depth; d++) AudioStateBase::PushVoice(d + 1);
  buffers.Get();
  for (auto _ : state) benchmark::DoNotOptimize(buffers.Get().data());
  for (int d = 0; d < depth; d++) AudioStateBase::PopVoice();
}
BENCHMARK(BM_StateGet)->DenseRange(1, 3);

// A read-only Get at depth `depth` that finds its entry at the root (a
// polyphonic reader of a monophonic buffer walks the whole way up).
void BM_StateGetWalkUp(benchmark::State& state) {
  int depth = int(state.range(0));
  AudioState<Array<float> > buffers{Array<float>(kFrames)};
  buffers.Get();
  const AudioState<Array<float> >& view = buffers;
  for (int d = 0; d < depth; d++) AudioStateBase::PushVoice(d + 1);
  for (auto _ : state) benchmark::DoNotOptimize(view.Get().data());
  for (int d = 0; d < depth; d++) AudioStateBase::PopVoice();
}
BENCHMARK(BM_StateGetWalkUp)->DenseRange(1, 3);

class CopyNode : public AudioNode {
public:
  explicit CopyNode(const RefPtr<AudioPatch>& patch)
      : AudioNode(patch), in(AudioNodePtr(this), "in", 0.5f), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    const float* src = in.GetBuffer();
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = src[i];
  }
  AudioInput in;
  AudioOutput out;
};

const int kChain = 1000;

// Baseline: the samples of one block copied down a chain of buffers.
void BM_CopyChain(benchmark::State& state) {
  std::vector<std::vector<float> > buffers(kChain + 1, std::vector<float>(kFrames, 0.5f));
  for (auto _ : state) {
    for (int n = 0; n < kChain; n++) {
      const float* src = buffers[n].data();
      float* dst = buffers[n + 1].data();
      for (int i = 0; i < kFrames; i++) dst[i] = src[i];
    }
    benchmark::DoNotOptimize(buffers[kChain].data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyChain);

// One block through a chain of 1,000 copying nodes, each run the way the
// patch runs it (input update, processing, publication for the editor).
void BM_NodeChain(benchmark::State& state) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  std::vector<RefPtr<CopyNode> > nodes;
  for (int n = 0; n < kChain; n++) {
    nodes.push_back(RefPtr<CopyNode>(new CopyNode(patch)));
    if (n > 0) nodes[n]->in.Connect(&nodes[n - 1]->out);
  }
  AudioPatch::_Event event;
  while (patch->_TakeEvent(&event))
    if (AudioInput* input = event.input.Get()) input->_MakeConnection(event.output);
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 44100;
  bool whole = state.range(0) != 0;
  AudioBlockScope block;
  for (auto _ : state) {
    if (whole) {
      for (const RefPtr<CopyNode>& node : nodes) node->ProcessPolyphonicWithProfiling(info, false);
    } else {
      for (const RefPtr<CopyNode>& node : nodes) node->ProcessPolyphonic(info);
    }
    benchmark::ClobberMemory();
  }
}
// 1: as the patch runs each node; 0: processing alone, without the input
// updates and the publication of values and levels for the editing side.
BENCHMARK(BM_NodeChain)->Arg(1)->Arg(0);

}  // namespace
