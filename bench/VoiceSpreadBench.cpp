// The engine's nodes that spread one signal over voices of their own, run
// as the engine runs a patch (whole blocks through AudioPatch), at the
// small blocks hosts use:
//
//   PolySplineBlock/voices:V/frames:F  a "PolySpline" with V voices, each a
//                                      two-knot spline, mapping a held x.
//   SubPatchBlock/voices:V/frames:F    a sub-patch node played by V voices
//                                      of a poly-const source; the
//                                      sub-patch doubles its input ("Mult").
//
// The counter "per_sample" is the time per voice-sample. Run under
// callgrind for the instructions per voice-sample, which the machine's
// load does not move.
#include <benchmark/benchmark.h>

#include "NodeBench.h"
#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "audio/PolySplineNode.h"
#include "tests/audio/DoublingSubPatch.h"

namespace {

AudioNode::StreamInfo Info(int64_t frames) {
  AudioNode::StreamInfo info;
  info.frames = uint32_t(frames);
  info.sampleRate = 48000;
  return info;
}

// Blocks until every queued edit has landed and the schedule has settled.
void Settle(const RefPtr<AudioPatch>& patch, const AudioNode::StreamInfo& info) {
  for (int i = 0; i < 4 || patch->GetEditBacklogSize() > 0; i++) patch->ProcessPolyphonic(info);
}

void PolySplineBlock(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  const AudioNode::StreamInfo info = Info(state.range(1));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  for (unsigned v = 0; v < voices; v++) {
    AudioSpline spline;
    spline.Insert(0.0f, float(v));
    spline.Insert(1.0f, float(v) + 1.0f);
    node->SetSpline(int(v), spline);
  }
  node->x.SetFallback(0.25f);
  Settle(patch, info);
  for (auto _ : state) {
    patch->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, double(voices) * double(info.frames));
}

void SubPatchBlock(benchmark::State& state) {
  const unsigned voices = unsigned(state.range(0));
  const AudioNode::StreamInfo info = Info(state.range(1));
  RefPtr<AudioPatch> sub = AudioPatch::New();
  MakeDoublingSubPatch(sub);

  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch, voices);
  AudioStateKey* root = AudioStateBase::GetRootKey();
  for (unsigned v = 0; v < voices; v++) source->value[root->Child(AudioVoice(v))] = 0.1f * float(v);
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  node->GetInput("x")->Connect(source->GetOutput("out"));
  Settle(patch, info);
  for (auto _ : state) {
    patch->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, double(voices) * double(info.frames));
}

BENCHMARK(PolySplineBlock)->ArgNames({"voices", "frames"})->ArgsProduct({{1, 8}, {64, 512}});
BENCHMARK(SubPatchBlock)->ArgNames({"voices", "frames"})->ArgsProduct({{1, 8}, {64, 512}});

}  // namespace
