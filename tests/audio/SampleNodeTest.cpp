#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "AiffWriter.h"
#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/SampleNode.h"
#include "util/RealTime.h"

namespace {

// Plays the values it is given as its next block, then zeros.
class TriggerSource : public AudioNode {
public:
  explicit TriggerSource(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = i < next.size() ? next[i] : 0.0f;
    out.SetConstant(false);
  }
  AudioOutput out;
  std::vector<float> next;
};

class SampleNodeTest : public testing::Test {
protected:
  void SetUp() override {
    AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
    testing::internal::CaptureStdout();  // the node's and reader's lines
  }
  void TearDown() override { testing::internal::GetCapturedStdout(); }

  // A node whose trigger follows `source`, both in the patch.
  WeakPtr<AudioSampleNode> NewNode() {
    WeakPtr<AudioSampleNode> node = AudioSampleNode::New(patch);
    patch->AddNode(source);
    node->trigger.Connect(WeakPtr<AudioOutput>(&source->out));
    return node;
  }

  // One block with these trigger values (zeros after them); the node's output.
  std::vector<float> Block(AudioSampleNode& node, std::vector<float> triggers, uint32_t frames = 0) {
    if (!frames) frames = uint32_t(triggers.size());
    source->next = std::move(triggers);
    patch->ProcessPolyphonic(::Block(frames));
    AudioBlockScope block;
    return ReadOutput(node.out, frames);
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<TriggerSource> source{new TriggerSource(patch)};
};

constexpr float kNaN = NAN;

}  // namespace

// A new node plays one second of 440 Hz at half amplitude from its first
// block, with no trigger, then silence.
TEST_F(SampleNodeTest, NewNodePlaysTheToneOnce) {
  WeakPtr<AudioNode> byName = patch->NewNode("Sample");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->GetInputNames(), (Array<std::string>{"trigger"}));
  EXPECT_EQ(byName->GetOutputNames(), (Array<std::string>{"out"}));
  AudioSampleNode& node = *dynamic_cast<AudioSampleNode*>(byName.Get());
  std::vector<float> played;
  for (int block = 0; block < 87; block++) {  // 44544 frames
    std::vector<float> out = Block(node, {}, 512);
    played.insert(played.end(), out.begin(), out.end());
  }
  for (size_t i = 0; i < 44100; i++)
    ASSERT_EQ(played[i], float(0.5 * std::sin(double(float(i)) * 0.06268937721449021))) << i;
  EXPECT_EQ(played[0], 0.0f);
  for (size_t i = 44100; i < played.size(); i++) ASSERT_EQ(played[i], 0.0f) << i;
}

// Rising edges (from 0 or below to above 0) start the sample at their frame;
// anything else plays on. The last trigger value carries over blocks.
TEST_F(SampleNodeTest, TriggerEdges) {
  struct Case {
    const char* name;
    std::vector<std::vector<float> > triggers;  // one entry per block
    std::vector<float> expected;                // the blocks' output, joined
  };
  const std::vector<Case> cases = {
      {"held positive: one start", {{1, 1, 1, 1, 1, 1}}, {1, 2, 3, 4, 0, 0}},
      {"edge at frame 2", {{0, 0, 1, 1, 1, 1, 1}}, {0, 0, 1, 2, 3, 4, 0}},
      {"from below zero", {{-1, -1, 0.5f, 0.5f}}, {0, 0, 1, 2}},
      {"0 to exactly 0 is no edge", {{0, 0, 0, 0}}, {0, 0, 0, 0}},
      {"a new edge restarts at once", {{1, 1, 0, 1, 0, 0}}, {1, 2, 3, 1, 2, 3}},
      {"playback crosses blocks", {{0, 1, 1}, {1, 1, 1}}, {0, 1, 2, 3, 4, 0}},
      {"edge at a block's first frame", {{1, 0}, {1, 1}}, {1, 2, 1, 2}},
      {"held across blocks: no edge", {{1}, {1, 1}}, {1, 2, 3}},
      {"after NaN nothing rises", {{kNaN, 1, 1}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<AudioPatch> fresh = AudioPatch::New();
    patch = fresh;
    source = RefPtr<TriggerSource>(new TriggerSource(patch));
    WeakPtr<AudioSampleNode> node = NewNode();
    node->LoadSample(Array<float>{1, 2, 3, 4});
    std::vector<float> played;
    for (const std::vector<float>& block : c.triggers) {
      std::vector<float> out = Block(*node, block);
      played.insert(played.end(), out.begin(), out.end());
    }
    EXPECT_EQ(played, c.expected);
  }
}

// A constant trigger (unconnected, its fallback above 0) starts the sample
// in its first block only.
TEST_F(SampleNodeTest, ConstantTriggerStartsOnce) {
  WeakPtr<AudioSampleNode> node = AudioSampleNode::New(patch);
  node->LoadSample(Array<float>{1, 2, 3});
  node->trigger.SetFallback(1.0f);
  patch->ProcessPolyphonic(::Block(2));
  {
    AudioBlockScope block;
    EXPECT_EQ(ReadOutput(node->out, 2), (std::vector<float>{1, 2}));
  }
  patch->ProcessPolyphonic(::Block(2));
  AudioBlockScope block;
  EXPECT_EQ(ReadOutput(node->out, 2), (std::vector<float>{3, 0}));
}

// A loaded sample is silent until the next edge, even in the middle of the
// tone; an empty one always gives 0.
TEST_F(SampleNodeTest, LoadedSampleWaitsForAnEdge) {
  WeakPtr<AudioSampleNode> node = NewNode();
  EXPECT_NE(Block(*node, {0, 0, 0, 0})[1], 0.0f);  // the tone
  node->LoadSample(Array<float>{5, 6});
  EXPECT_EQ(Block(*node, {0, 0, 0}), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(Block(*node, {0, 1, 1}), (std::vector<float>{0, 5, 6}));
  node->LoadSample(Array<float>{});
  EXPECT_EQ(Block(*node, {0, 1, 0, 1}), (std::vector<float>{0, 0, 0, 0}));
}

// Loads that arrive faster than blocks: the newest sample wins, also when
// more samples come than the hand-over holds.
TEST_F(SampleNodeTest, NewestOfManyLoadsWins) {
  WeakPtr<AudioSampleNode> node = NewNode();
  for (int loads : {2, AudioSampleNode::kHandOverSlots - 1, AudioSampleNode::kHandOverSlots,
                    3 * AudioSampleNode::kHandOverSlots}) {
    SCOPED_TRACE(loads);
    for (int i = 1; i <= loads; i++) node->LoadSample(Array<float>{float(i), float(i)});
    EXPECT_EQ(Block(*node, {0, 1, 1}), (std::vector<float>{0, float(loads), float(loads)}));
  }
}

// The play position is shared by the voices: each voice continues where the
// voice processed before it stopped.
TEST_F(SampleNodeTest, VoicesShareThePosition) {
  RefPtr<AudioSampleNode> node(new AudioSampleNode(patch));
  node->LoadSample(Array<float>{1, 2, 3, 4, 5, 6});
  node->trigger.SetFallback(1.0f);
  node->_SetActiveVoices(2);
  RunBlock(patch.get(), {node.get()}, 2);
  EXPECT_EQ(ReadOutput(node->out, 2, 0), (std::vector<float>{1, 2}));
  EXPECT_EQ(ReadOutput(node->out, 2, 1), (std::vector<float>{3, 4}));
}

// Files: the first channel plays; a failed load keeps the sample; a second
// load cancels the first and only the second is installed.
TEST_F(SampleNodeTest, LoadFile) {
  ASSERT_TRUE(WriteBytes("stereo.aiff", EncodeAiff(IntegerAiff(2, 16, {0x4000, 1, 0x2000, 2, -0x4000, 3}))));
  WeakPtr<AudioSampleNode> node = NewNode();
  node->LoadFile("stereo.aiff");
  node->WaitForFile();
  EXPECT_EQ(Block(*node, {0, 1, 1, 1, 1}), (std::vector<float>{0, 0.5f, 0.25f, -0.5f, 0}));

  node->LoadSample(Array<float>{7});
  ASSERT_TRUE(WriteBytes("broken.aiff", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}));
  for (const char* bad : {"missing.aiff", "broken.aiff", "/dev/zero"}) {
    node->LoadFile(bad);
    node->WaitForFile();
    EXPECT_EQ(Block(*node, {0, 1}), (std::vector<float>{0, 7})) << bad;
  }

  // A long first file is still being read when the second load cancels it.
  ASSERT_TRUE(WriteBytes("long.aiff", EncodeAiff(IntegerAiff(1, 8, std::vector<int64_t>(4000000, 64)))));
  ASSERT_TRUE(WriteBytes("short.aiff", EncodeAiff(IntegerAiff(1, 8, {32, 16}))));
  std::string printed = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  node->LoadFile("long.aiff");
  node->LoadFile("short.aiff");
  node->WaitForFile();
  printed = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_NE(printed.find("AudioSampleNode::LoadFile long.aiff"), std::string::npos) << printed;
  // Unless the machine stalled long enough for the whole first read to
  // finish, it was cut short.
  if (printed.find("Sample length now 4000000") == std::string::npos) {
    EXPECT_NE(printed.find("Failed to read AIFF data"), std::string::npos) << printed;
  }
  EXPECT_EQ(Block(*node, {0, 1, 1, 1}), (std::vector<float>{0, 0.25f, 0.125f, 0}));
}

// The audio thread neither allocates, frees, waits for a lock nor prints:
// not in steady state, not in the block that swaps in a new sample (from
// the scripts or a file), not while samples keep arriving from another
// thread.
TEST_F(SampleNodeTest, AudioThreadStaysRealTime) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  ASSERT_TRUE(WriteBytes("mono.aiff", EncodeAiff(IntegerAiff(1, 16, std::vector<int64_t>(3000, 100)))));
  WeakPtr<AudioSampleNode> node = NewNode();
  Block(*node, {0, 1}, 64);  // sizes the ports and schedules
  auto audioBlock = [&](std::vector<float> triggers) {
    source->next = std::move(triggers);
    AudioThreadScope audio;
    patch->ProcessPolyphonic(::Block(64));
  };

  ResetAudioThreadCounts();
  for (int i = 0; i < 8; i++) audioBlock({0, 1});
  node->LoadSample(Array<float>(1000, 0.5f));
  audioBlock({0, 1});
  node->LoadFile("mono.aiff");
  node->WaitForFile();
  audioBlock({0, 1});
  for (int i = 0; i < 3 * AudioSampleNode::kHandOverSlots; i++) node->LoadSample(Array<float>(10, 0.1f));
  audioBlock({0, 1});
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());

  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; i < 3000 && !stop; i++) node->LoadSample(Array<float>(size_t(i % 50), float(i)));
  });
  for (int i = 0; i < 3000; i++) audioBlock({0, 1});
  stop = true;
  editor.join();
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
}
