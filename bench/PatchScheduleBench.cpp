// Rescheduling a large patch against processing one block of it: 1,000 nodes
// joined by 2,000 cables. Node 0 is a sine "Osc"; every other node is a
// "Range" whose "input" comes from the node before it and whose "min" comes
// from an earlier node picked pseudo-randomly (the last two also take "max"
// from one), so the graph is deep, branching and acyclic, and every signal
// stays a bounded copy of the sine (no constant shortcut, no denormals).
//
// Compare BM_LargePatchReschedule (the scheduler's depth-first run alone)
// and BM_LargePatchBlockRescheduled (a block that reschedules first) with
// BM_LargePatchBlock (an ordinary block) at the same block size.
#include <benchmark/benchmark.h>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/Patch.h"

namespace {

const int kNodes = 1000;

struct LargePatch {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  int cables = 0;

  LargePatch() {
    Array<WeakPtr<AudioNode> > nodes;
    WeakPtr<AudioNode> osc = patch->NewNode("Osc");
    osc->GetInput("pitch")->SetFallback(440.0f);
    osc->GetInput("amplitude")->SetFallback(0.5f);
    nodes.push_back(osc);
    uint32_t random = 12345;
    auto earlier = [&](int i) {
      random = random * 1664525u + 1013904223u;
      return int((random >> 8) % uint32_t(i));
    };
    for (int i = 1; i < kNodes; i++) {
      WeakPtr<AudioNode> range = patch->NewNode("Range");
      Connect(range, "input", nodes[i - 1]);
      Connect(range, "min", nodes[earlier(i)]);
      range->GetInput("max")->SetFallback(1.0f);
      if (i >= kNodes - 2) Connect(range, "max", nodes[earlier(i)]);
      nodes.push_back(range);
    }
  }

  void Connect(const WeakPtr<AudioNode>& to, const char* input, const WeakPtr<AudioNode>& from) {
    const Array<std::string> names = from->GetOutputNames();
    to->GetInput(input)->Connect(from->GetOutput(names[0]));
    cables++;
  }

  static AudioNode::StreamInfo Info(int64_t frames) {
    AudioNode::StreamInfo info;
    info.frames = uint32_t(frames);
    info.sampleRate = 44100;
    return info;
  }

  // Applies every queued edit and settles the schedule and the sizes.
  void Settle(const AudioNode::StreamInfo& info) {
    do {
      patch->ProcessPolyphonic(info);
    } while (patch->GetEditBacklogSize() > 0);
    patch->ProcessPolyphonic(info);
  }
};

void BM_LargePatchReschedule(benchmark::State& state) {
  LargePatch large;
  large.Settle(LargePatch::Info(state.range(0)));
  for (auto _ : state) {
    large.patch->_Schedule();
    benchmark::ClobberMemory();
  }
  state.counters["nodes"] = double(large.patch->_schedule.size());
  state.counters["cables"] = large.cables;
}

void BM_LargePatchBlock(benchmark::State& state) {
  LargePatch large;
  const AudioNode::StreamInfo info = LargePatch::Info(state.range(0));
  large.Settle(info);
  for (auto _ : state) {
    large.patch->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
}

void BM_LargePatchBlockRescheduled(benchmark::State& state) {
  LargePatch large;
  const AudioNode::StreamInfo info = LargePatch::Info(state.range(0));
  large.Settle(info);
  for (auto _ : state) {
    large.patch->_RequestSchedule();
    large.patch->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_LargePatchReschedule)->ArgName("frames")->Arg(128);
BENCHMARK(BM_LargePatchBlock)->ArgName("frames")->Arg(64)->Arg(128)->Arg(512);
BENCHMARK(BM_LargePatchBlockRescheduled)->ArgName("frames")->Arg(128);

}  // namespace
