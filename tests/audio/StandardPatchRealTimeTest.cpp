// The standard benchmark patch played by the engine on an audio thread, under
// the counting harness: in steady state the audio thread allocates, frees and
// waits for nothing, also while the editing side turns a knob and reads levels.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "../../bench/StandardPatchEngine.h"
#include "CountingAllocator.h"
#include "audio/ExprNode.h"
#include "audio/PatchNode.h"
#include "util/RealTime.h"

namespace {

using namespace StandardPatch;

constexpr int kVoices = 8;
constexpr uint32_t kBlock = 64;

struct Blocks {
  explicit Blocks(EnginePatch& p) : p(p), out(kBlock) {
    info.frames = kBlock;
    info.sampleRate = kSampleRate;
  }
  // Renders `count` blocks; returns the largest magnitude seen.
  float Render(int count) {
    float peak = 0;
    for (int b = 0; b < count; ++b) {
      p.engine->ProcessSamples(nullptr, out.data(), info);
      for (float x : out) peak = std::isfinite(x) ? std::fmax(peak, std::fabs(x)) : 2.0f;
    }
    return peak;
  }
  EnginePatch& p;
  std::vector<float> out;
  AudioNode::StreamInfo info;
};

}  // namespace

TEST(StandardPatchRealTime, SteadyStateAllocatesFreesAndWaitsForNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  EnginePatch p = MakeEnginePatch(kVoices);
  ASSERT_TRUE(p) << p.error;
  WeakPtr<AudioInput> cutoff = p.filter->GetInput("frequency");
  WeakPtr<AudioOutput> level = p.envelope->GetOutput("value");

  std::atomic<int> phase{0};  // 1: warmed up, 2: measured blocks done
  float warmPeak = 0, steadyPeak = 0;
  AudioThreadCounts counts;
  std::thread audio([&] {
    Blocks blocks(p);
    warmPeak = blocks.Render(20);  // every voice's state is made here
    ResetAudioThreadCounts();
    phase = 1;
    steadyPeak = blocks.Render(400);
    counts = GetAudioThreadCounts();
    phase = 2;
  });
  // The editing side meanwhile glides the cutoff and reads levels.
  float readings = 0;
  for (int i = 0; phase.load() < 2; ++i) {
    if (phase.load() == 1) {
      cutoff->SetFallbackSmoothed(i % 2 ? 1500.0f : 2500.0f);
      readings += level->GetValueForVoice(AudioVoice(i % kVoices)) + p.output->out.GetValue();
    }
    std::this_thread::yield();
  }
  audio.join();
  EXPECT_TRUE(std::isfinite(readings));
  EXPECT_GT(warmPeak, 0.01f);
  EXPECT_GT(steadyPeak, 0.01f);
  EXPECT_LE(steadyPeak, 1.0f);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.lockWaits, 0u);
}

// A note more: the pitch source is replaced by one with a voice more. The
// block that first plays the new voice makes its state on the audio thread
// (per-voice entries, the oscillator's kernel, the buffers); the counts are
// printed, and the blocks after it are back to allocating nothing.
TEST(StandardPatchRealTime, NewVoiceFirstBlockThenSteadyAgain) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  EnginePatch p = MakeEnginePatch(kVoices);
  ASSERT_TRUE(p) << p.error;
  Blocks blocks(p);
  AudioThreadScope audio;  // this thread plays the audio thread's part
  blocks.Render(20);

  WeakPtr<AudioPolyConstNode> more;
  {
    AudioThreadScope editing(false);
    more = AudioPolyConstNode::New(p.patch, kVoices + 1);
    SetPitches(*more, kVoices + 1);
  }
  ResetAudioThreadCounts();
  blocks.Render(1);  // the node joins the patch
  AudioThreadCounts added = GetAudioThreadCounts();
  {
    AudioThreadScope editing(false);
    Wire(more, "out", p.osc, "pitch");
  }
  ResetAudioThreadCounts();
  blocks.Render(1);  // the new voice's first block
  AudioThreadCounts first = GetAudioThreadCounts();
  blocks.Render(4);  // the cable's crossfade, if any, ends
  ResetAudioThreadCounts();
  float peak = blocks.Render(100);
  AudioThreadCounts after = GetAudioThreadCounts();

  std::cout << "node added: " << added.allocations << " allocations, " << added.frees << " frees, "
            << added.lockWaits << " lock waits\n"
            << "new voice's first block: " << first.allocations << " allocations, " << first.frees
            << " frees, " << first.lockWaits << " lock waits\n";
  RecordProperty("new_voice_allocations", int(first.allocations));
  RecordProperty("new_voice_frees", int(first.frees));
  EXPECT_EQ(p.envelope->GetActiveVoices(), unsigned(kVoices + 1));
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(first.lockWaits, 0u);
  EXPECT_EQ(after.allocations, 0u);
  EXPECT_EQ(after.frees, 0u);
  EXPECT_EQ(after.lockWaits, 0u);
}

// Blocks longer than any before: the patch (with a formula and a sub-patch
// added to the standard one) has room for the host's longest block made on
// the editing side, when the engine takes it up or when the host announces
// a longer one, so no block after the first allocates. Blocks longer than
// announced reach the patch in pieces no longer than that.
TEST(StandardPatchRealTime, LongerBlocksThanAnyBeforeFindRoomMadeAhead) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  struct Case {
    const char* name;
    unsigned announced;        // before the patch is taken up; 0: the default
    unsigned raisedTo;         // announced again after the first block; 0: not
    std::vector<uint32_t> blocks;
  } cases[] = {
      {"up to the longest announced", 1024, 0, {1024, 1000, 1024, 1}},
      {"4097 after 4096 at the default", 0, 0, {4096, 4096, 4097, 8192}},
      {"longer than announced", 300, 0, {300, 1000, 4097, 7}},
      {"announced longer while set up", 128, 2048, {2048, 100, 2048, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<HostEngine> engine(new HostEngine());
    ASSERT_TRUE(engine->SetStreamFormat(kSampleRate, 0, 1));
    if (c.announced) engine->SetMaxBlockSize(c.announced);
    const unsigned longest = engine->GetMaxBlockSize();
    EnginePatch p = MakeEnginePatch(kVoices, engine.get());
    ASSERT_TRUE(p) << p.error;
    // A formula on the mix, and a sub-patch passing it through.
    WeakPtr<AudioExprNode> half = AudioExprNode::New(p.patch);
    half->SetExpr("x * 0.5");
    ASSERT_TRUE(Wire(p.mix, "out", half, "x"));
    RefPtr<AudioPatch> sub = AudioPatch::New();
    WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
    WeakPtr<AudioThruNode> subThru = AudioThruNode::New(sub);
    WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
    subThru->in.Connect(WeakPtr<AudioOutput>(&subIn->in));
    subOut->out.Connect(WeakPtr<AudioOutput>(&subThru->out));
    WeakPtr<AudioPatchNode> node = AudioPatchNode::New(p.patch, sub);
    ASSERT_TRUE(Wire(half, "output", node, "in"));

    std::vector<float> out(8192);
    AudioNode::StreamInfo info;
    info.sampleRate = kSampleRate;
    auto render = [&](uint32_t frames) {
      info.frames = frames;
      AudioThreadScope audio;
      p.engine->ProcessSamples(nullptr, out.data(), info);
      float peak = 0;
      for (uint32_t f = 0; f < frames; ++f)
        peak = std::isfinite(out[f]) ? std::fmax(peak, std::fabs(out[f])) : 2.0f;
      return peak;
    };
    render(64);  // the first block: the edits above land, voices are made
    if (c.raisedTo) {
      engine->SetMaxBlockSize(c.raisedTo);
      EXPECT_EQ(engine->GetMaxBlockSize(), c.raisedTo);
    }
    ResetAudioThreadCounts();
    float peak = 0;
    for (uint32_t frames : c.blocks) {
      peak = std::fmax(peak, render(frames));
      EXPECT_LE(p.patch->GetBufferSize(), engine->GetMaxBlockSize()) << frames << " frames";
      EXPECT_LE(sub->GetBufferSize(), engine->GetMaxBlockSize()) << frames << " frames";
    }
    AudioThreadCounts counts = GetAudioThreadCounts();
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GE(p.patch->GetReservedFrames(), longest);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
  }
}
