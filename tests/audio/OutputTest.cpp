#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "CountingAllocator.h"
#include "util/RealTime.h"
#include "AudioTestUtil.h"

namespace {

class OutputTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
  RefPtr<AudioPatch> patch = AudioPatch::New();
};

// Writes a fixed pattern: sample i = values[i % values.size()].
class PatternNode : public AudioNode {
public:
  PatternNode(const RefPtr<AudioPatch>& p, std::vector<float> values)
      : AudioNode(p), out(AudioNodePtr(this), "out"), values(std::move(values)) {}
  void Process(const StreamInfo& info) override {
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = values[i % values.size()];
  }
  AudioOutput out;
  std::vector<float> values;
};

}  // namespace

TEST_F(OutputTest, RMSAndValue) {
  struct Row {
    std::vector<float> pattern;
    float rms;
  } rows[] = {{{0.5f}, 0.5f}, {{-0.25f}, 0.25f}, {{0.0f}, 0.0f}, {{3.0f, -4.0f}, std::sqrt(12.5f)}};
  for (const Row& row : rows) {
    RefPtr<PatternNode> node(new PatternNode(patch, row.pattern));
    RunBlock(patch.get(), {node.get()}, 128);
    EXPECT_NEAR(node->out.GetRMS(), row.rms, 1e-6);
    EXPECT_EQ(node->out.GetValue(), row.pattern[0]);
    float sum = 0.0f;  // single precision, index order
    for (int i = 0; i < 128; i++) sum += row.pattern[i % row.pattern.size()] * row.pattern[i % row.pattern.size()];
    EXPECT_EQ(node->out.GetRMS(), std::sqrt(sum / 128.0f));
  }
}

// Levels are summed in the first block, in the block after a level was
// read, and otherwise once per interval; values are published every block.
TEST_F(OutputTest, LevelsFollowReadsAndTheInterval) {
  RefPtr<ConstNode> node(new ConstNode(patch, 1.0f, 1));
  const uint32_t frames = 64;
  RunBlock(patch.get(), {node.get()}, frames);
  node->value = 2.0f;
  RunBlock(patch.get(), {node.get()}, frames);
  EXPECT_EQ(node->out.GetValue(), 2.0f);
  EXPECT_EQ(node->out.GetRMS(), 1.0f) << "no read since the first block";
  RunBlock(patch.get(), {node.get()}, frames);
  EXPECT_EQ(node->out.GetRMS(), 2.0f) << "the block after a read";
  node->value = 3.0f;
  RunBlock(patch.get(), {node.get()}, frames);
  EXPECT_EQ(node->out.GetRMS(), 3.0f) << "reads in a row see every block";
  // Unread, the level is summed again once the interval has passed.
  node->value = 4.0f;
  const uint32_t blocks = AudioOutput::kLevelInterval / frames;
  for (uint32_t b = 0; b < blocks; b++) RunBlock(patch.get(), {node.get()}, frames);
  EXPECT_EQ(node->out.GetRMS(), 4.0f);
}

TEST_F(OutputTest, VoiceReadsOfAMonophonicOutputLeaveNoEntries) {
  RefPtr<ConstNode> node(new ConstNode(patch, 0.5f, 1));
  RunBlock(patch.get(), {node.get()}, 64);
  size_t entries = node->out._Buffers().Count();
  for (AudioVoice v : {0, 1, 5}) {
    EXPECT_EQ(node->out.GetValueForVoice(v), 0.5f);
    EXPECT_EQ(node->out.GetRMSForVoice(v), 0.5f);
  }
  EXPECT_EQ(node->out._Buffers().Count(), entries);
  EXPECT_EQ(node->out._constantInfo.Count(), 1u);
  EXPECT_FALSE(node->out.IsPolyphonic());
  EXPECT_EQ(node->out.GetActiveVoices(), 1u);
  EXPECT_EQ(node->out.GetBufferSize(), 64u);
}

TEST_F(OutputTest, PolyphonicValuesPerVoice) {
  RefPtr<ConstNode> node(new ConstNode(patch, 1.0f, 4));
  RunBlock(patch.get(), {node.get()}, 32);
  EXPECT_TRUE(node->out.IsPolyphonic());
  EXPECT_EQ(node->out.GetActiveVoices(), 4u);
  for (AudioVoice v = 0; v < 4; v++) EXPECT_EQ(node->out.GetValueForVoice(v), 1.0f + v);
  EXPECT_EQ(node->out.GetValue(), 0.0f);  // nothing was written at the root
}

TEST_F(OutputTest, VoicesAndResizing) {
  AudioBus bus(8);
  EXPECT_EQ(bus.GetVoices(), 1u);
  auto fill = [&](AudioVoice v, float x) {
    AudioVoiceScope s(v);
    Array<float>& b = bus._buffers.Get();
    for (float& f : b) f = x;
  };
  auto read = [&](AudioVoice v) {
    AudioVoiceScope s(v);
    return static_cast<const AudioState<Array<float> >&>(bus._buffers).Get();
  };
  fill(0, 1.0f);
  fill(1, 2.0f);
  bus.SetVoices(1);  // unchanged: keeps every buffer
  EXPECT_EQ(read(1), Array<float>(8, 2.0f));
  bus.SetVoices(2);
  EXPECT_EQ(read(0), Array<float>(8, 0.0f));
  EXPECT_EQ(read(1), Array<float>(8, 0.0f));
  fill(1, 3.0f);
  bus.Resize(8);  // drops buffers even at the same size
  EXPECT_EQ(read(1), Array<float>(8, 0.0f));
  EXPECT_EQ(bus.GetVoices(), 2u);
  bus.Resize(20);
  {
    AudioVoiceScope s(1);
    EXPECT_EQ(bus._buffers.Get().size(), 20u);
  }
  bus.Resize(4);
  {
    AudioVoiceScope s(1);
    Array<float>& b = bus._buffers.Get();
    EXPECT_EQ(b.size(), 4u);
    EXPECT_GE(b.capacity(), 20u);  // storage kept for the larger size
  }
}

TEST_F(OutputTest, ConstantFlagsReachConnectedInputs) {
  RefPtr<ConstNode> constant(new ConstNode(patch, 1.0f, 1));
  RefPtr<PatternNode> varying(new PatternNode(patch, {1.0f, 2.0f}));
  RefPtr<CopyNode> reader(new CopyNode(patch));
  std::vector<AudioNode*> order{constant.get(), varying.get(), reader.get()};
  reader->in.Connect(&constant->out);
  RunBlock(patch.get(), order, 16);
  EXPECT_TRUE(reader->in.IsConstant());
  EXPECT_TRUE(reader->out.IsConstant());
  reader->in.Connect(&varying->out);
  RunBlock(patch.get(), order, 16);
  EXPECT_FALSE(reader->in.IsConstant());  // a producer that never sets the flag
  constant->out.ResetIsConstant();
  EXPECT_FALSE(constant->out.IsConstant());
}

TEST_F(OutputTest, ClearZeroesTheCurrentVoice) {
  RefPtr<ConstNode> node(new ConstNode(patch, 1.0f, 1));
  RunBlock(patch.get(), {node.get()}, 16);
  {
    AudioBlockScope block;
    node->out.Clear();
    EXPECT_EQ(node->out.GetValue(), 0.0f);
    EXPECT_EQ(node->out.GetRMS(), 0.0f);
  }
}

// A steady block allocates nothing, whatever the order of block sizes once
// the largest has been seen: voices, glides, fades and ghosts included.
TEST_F(OutputTest, SteadyBlocksAllocateNothing) {
  RefPtr<ConstNode> a(new ConstNode(patch, 1.0f, 3));
  RefPtr<ConstNode> b(new ConstNode(patch, 2.0f, 1));
  RefPtr<CopyNode> poly(new CopyNode(patch));
  RefPtr<CopyNode> mono(new CopyNode(patch, 0.0f));
  poly->_SetActiveVoices(3);
  poly->record = mono->record = false;
  std::vector<AudioNode*> order{a.get(), b.get(), poly.get(), mono.get()};
  poly->in.Connect(&a->out);
  mono->in.SetFallbackSmoothed(1.0f);
  patch->SetFadeConnections(true);
  RunBlock(patch.get(), order, 256);
  poly->in.Connect(&b->out);  // a ghost and a fade for every voice
  RunBlock(patch.get(), order, 256);
  RunBlock(patch.get(), order, 64);
  RunBlock(patch.get(), order, 256);
  EXPECT_TRUE(poly->in.IsFading());
  ASSERT_TRUE(CountingAllocatorInstalled());
  for (uint32_t frames : {128u, 256u, 64u, 256u}) {
    ResetAudioThreadCounts();
    {
      AudioThreadScope audio;
      RunBlock(patch.get(), order, frames);
    }
    EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts()) << frames;  // no allocation, free or wait
  }
}

// The editing side reads levels, values and voice counts while the audio
// thread processes, changes voice counts and resizes: the reads come from
// what the audio thread published (clean under ThreadSanitizer).
TEST_F(OutputTest, EditorReadsWhileAudioRuns) {
  RefPtr<ConstNode> node(new ConstNode(patch, 1.0f, 2));
  RunBlock(patch.get(), {node.get()}, 64);
  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  std::thread audio([&] {
    // Under load this thread could finish before the reader looks once.
    while (!reading.load()) std::this_thread::yield();
    for (int i = 0; i < 400; i++) {
      node->_SetActiveVoices(1 + i % 4);
      RunBlock(patch.get(), {node.get()}, i % 3 ? 64 : 32);
    }
    done = true;
  });
  int reads = 0;
  reading = true;
  do {  // at least once, however soon the audio thread is done
    float v = node->out.GetValueForVoice(reads % 4);
    float rms = node->out.GetRMS();
    EXPECT_TRUE(v == 0.0f || (v >= 1.0f && v <= 4.0f)) << v;
    EXPECT_TRUE(rms >= 0.0f && rms <= 4.0f) << rms;
    (void)node->out.IsPolyphonic();
    reads++;
  } while (!done.load());
  audio.join();
  EXPECT_GT(reads, 0);
}
