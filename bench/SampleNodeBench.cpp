// Cost per voice-sample of the "Sample" node as a block runs it (the trigger
// scanned for rising edges, the sample copied out, the output published)
// against a plain loop copying the same samples, in blocks of 512 frames.
// The trigger rises at frame 1 of every block, so every voice plays 511
// values of the sample and one of silence.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/SampleNode.h"

namespace {

const int kFrames = 512;

// 0 at frame 0, 1 after it, in every block.
class EdgeSource : public AudioNode {
public:
  explicit EdgeSource(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = i == 0 ? 0.0f : 1.0f;
    out.SetConstant(false);
  }
  AudioOutput out;
};

void SampleNodePlay(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<EdgeSource> source(new EdgeSource(patch));
  RefPtr<AudioSampleNode> node(new AudioSampleNode(patch));
  Array<float> sample(kFrames);
  for (int i = 0; i < kFrames; i++) sample[i] = float(i) / kFrames;
  node->LoadSample(sample);
  patch->_SetBufferSizeField(kFrames);
  source->_SetBufferSize(kFrames);
  node->_SetBufferSize(kFrames);
  node->_SetActiveVoices(voices);
  node->out.SetVoices(voices);
  node->trigger._MakeConnection(WeakPtr<AudioOutput>(&source->out));
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 44100;
  source->ProcessPolyphonicWithProfiling(info, false);
  for (auto _ : state) {
    node->ProcessPolyphonicWithProfiling(info, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * voices);
}
BENCHMARK(SampleNodePlay)->ArgName("voices")->Arg(1)->Arg(8);

void SampleCopyLoop(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  std::vector<float> sample(kFrames);
  for (int i = 0; i < kFrames; i++) sample[i] = float(i) / kFrames;
  std::vector<std::vector<float> > out(voices, std::vector<float>(kFrames));
  for (auto _ : state) {
    for (unsigned v = 0; v < voices; v++) {
      float* dst = out[v].data();
      for (int i = 0; i < kFrames; i++) dst[i] = sample[i];
      benchmark::DoNotOptimize(dst);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * voices);
}
BENCHMARK(SampleCopyLoop)->ArgName("voices")->Arg(1)->Arg(8);

}  // namespace
