#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CountingAllocator.h"
#include "audio/AudioTestUtil.h"
#include "scope/WaveformNode.h"
#include "util/RealTime.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const Interval kEmpty;  // {3.4028235e38, -3.4028235e38}

class WaveformNodeTest : public NodeFixture {
protected:
  // Feeds the node these samples, `frames` to a block, at `rate`.
  void Feed(const std::vector<float>& samples, uint32_t frames = 1, uint32_t rate = 44100) {
    next = 0;
    values = samples;
    for (size_t done = 0; done < samples.size(); done += frames) {
      AudioNode::StreamInfo info = Block(frames);
      info.sampleRate = rate;
      RunBlock(patch.get(), {source.get(), node.get()}, info);
    }
  }

  RefPtr<AudioWaveformNode> node = Make<AudioWaveformNode>();
  std::vector<float> values;
  size_t next = 0;
  RefPtr<SourceNode> source = Source([this](int, long) {
    return next < values.size() ? values[next++] : 0.0f;
  });

  void SetUp() override {
    NodeFixture::SetUp();
    node->in.Connect(&source->out);
  }
};

TEST_F(WaveformNodeTest, WindowsOfTheRing) {
  // A voice never processed reads as zeros.
  EXPECT_EQ(node->GetInterval(0.5f), Interval(0, 0));
  double clock = -1;
  EXPECT_EQ(node->GetInterval(1.0f, &clock), Interval(0, 0));
  EXPECT_EQ(clock, 0.0);

  Feed({-0.2f, 0, 0.2f, 0.4f});
  EXPECT_EQ(node->GetInterval(9.0702946e-5f, &clock), Interval(-0.2f, 0.4f));  // 4 samples
  EXPECT_EQ(clock, 4.0 / 44100.0);
  EXPECT_EQ(node->GetInterval(0.0f), kEmpty);
  EXPECT_EQ(node->GetInterval(2.0f / 44100), Interval(0.2f, 0.4f));  // newest first
  // The rest of the ring still holds zeros.
  EXPECT_EQ(node->GetInterval(6.0f / 44100), Interval(-0.2f, 0.4f));
  EXPECT_EQ(node->GetInterval(7.0f / 44100), Interval(-0.2f, 0.4f));

  // NaN takes no part; a window of NaN alone holds no number. Infinities
  // are numbers.
  Feed({kNaN, 0.7f, kNaN, kNaN});
  EXPECT_EQ(node->GetInterval(2.0f / 44100), kEmpty);
  EXPECT_EQ(node->GetInterval(3.0f / 44100), Interval(0.7f, 0.7f));
  Feed({-kInf, 0.1f});
  EXPECT_EQ(node->GetInterval(2.0f / 44100), Interval(-kInf, 0.1f));
}

TEST_F(WaveformNodeTest, TheRingWrapsAndTheClockFollowsTheRate) {
  // 44100 + 147 samples in blocks of 147, the ramp 0, 1, ... 44199 held
  // for the last 47: the first 147 are overwritten.
  std::vector<float> ramp(44100 + 147);
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = float(std::min<size_t>(i, 44199));
  Feed(ramp, 147, 96000);
  double clock = 0;
  // One second covers the ring exactly: the last 44100 samples.
  EXPECT_EQ(node->GetInterval(1.0f, &clock), Interval(147, 44199));
  // Two seconds visit each of them twice: the same bounds.
  EXPECT_EQ(node->GetInterval(2.0f), Interval(147, 44199));
  EXPECT_EQ(node->GetInterval(1000.0f), Interval(147, 44199));
  // The clock counts at the stream's rate, the windows at 44100.
  EXPECT_NEAR(clock, 44247.0 / 96000.0, 1e-12);
  EXPECT_EQ(node->GetInterval(10.0f / 44100), Interval(44199, 44199));
}

TEST_F(WaveformNodeTest, VoicesKeepTheirOwnRings) {
  RefPtr<SourceNode> poly = Source([](int voice, long) { return voice == 0 ? -0.5f : 0.25f; }, 2);
  RefPtr<AudioWaveformNode> scope = Make<AudioWaveformNode>(2);
  scope->in.Connect(&poly->out);
  RunBlock(patch.get(), {poly.get(), scope.get()}, 64);
  ASSERT_EQ(scope->GetActiveVoices(), 2u);
  for (AudioVoice voice : {0, 1}) {
    AudioVoiceScope scopeOfVoice(voice);
    const float v = voice == 0 ? -0.5f : 0.25f;
    EXPECT_EQ(scope->GetInterval(64.0f / 44100), Interval(v, v)) << voice;
  }
}

// What one update records: the window's bounds made finite and clamped.
TEST_F(WaveformNodeTest, RecordedBoundsAreFiniteAndWithinOne) {
  struct Case {
    Interval window;
    float low, high;
  } const cases[] = {
      {{-0.25f, 0.5f}, -0.25f, 0.5f},  {{0.5f, 1.5f}, 0.5f, 1},     {{-2, 2}, -1, 1},
      {{1.5f, 3}, 1, 1},               {{-3, -2}, -1, -1},          {{-kInf, kInf}, -1, 1},
      {kEmpty, 0, 0},                  {{kNaN, kNaN}, 0, 0},        {{1, 1}, 1, 1},
  };
  double clock = 0;
  for (const Case& c : cases) {
    clock += 0.01;
    node->_RecordWindow(clock, c.window);
    const AudioWaveformNode::Entry low = node->_GetMinEnvelope().back();
    const AudioWaveformNode::Entry high = node->_GetMaxEnvelope().back();
    EXPECT_EQ(low.value, c.low) << c.window;
    EXPECT_EQ(high.value, c.high) << c.window;
    EXPECT_EQ(low.time, float(clock));
  }
  EXPECT_EQ(node->_GetMinEnvelope().size(), std::size(cases));
}

TEST_F(WaveformNodeTest, EnvelopesStayBounded) {
  // The clock standing still: each update replaces the newest entry.
  EXPECT_EQ(node->_RecordWindow(1.0, Interval(0, 0)), 1.0f);
  for (int i = 0; i < 1000; i++) EXPECT_EQ(node->_RecordWindow(1.0, Interval(-0.5f, float(i) / 1000)), 1.0f);
  ASSERT_EQ(node->_GetMinEnvelope().size(), 1u);
  EXPECT_EQ(node->_GetMaxEnvelope().back().value, 0.999f);
  // A clock that went back (a voice whose clock is behind) replaces too.
  node->_RecordWindow(0.5, Interval(0.25f, 0.25f));
  ASSERT_EQ(node->_GetMinEnvelope().size(), 1u);
  EXPECT_EQ(node->_GetMinEnvelope().back().time, 0.5f);

  // At 60 updates a second, five seconds of entries are kept, the reference
  // being the newest entry before each update.
  double clock = 0.5;
  float reference = 0;
  for (int i = 1; i <= 600; i++) {
    clock += 1.0 / 60;
    reference = node->_RecordWindow(clock, Interval(0, 0));
  }
  EXPECT_EQ(reference, float(clock - 1.0 / 60));
  const Array<AudioWaveformNode::Entry>& kept = node->_GetMinEnvelope();
  EXPECT_GE(kept.size(), 300u);
  EXPECT_LE(kept.size(), 301u);
  EXPECT_GE(double(kept.front().time), clock - 5.0);
  EXPECT_EQ(kept.size(), node->_GetMaxEnvelope().size());
}

// Once warm, blocks neither allocate, free, wait nor print, also with
// updates read between them.
TEST_F(WaveformNodeTest, ProcessStaysRealTime) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  values.assign(1 << 20, 0.5f);
  const std::vector<AudioNode*> order = {source.get(), node.get()};
  RunBlock(patch.get(), order, 256);
  node->GetDrawable();
  ResetAudioThreadCounts();
  for (int i = 0; i < 400; i++) {
    {
      AudioThreadScope audio;
      RunBlock(patch.get(), order, 256);
    }
    node->UpdateDrawable();
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
  EXPECT_EQ(node->_GetMaxEnvelope().back().value, 0.5f);
}

}  // namespace
