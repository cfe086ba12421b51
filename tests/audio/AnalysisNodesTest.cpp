#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/EnvFollowNode.h"
#include "audio/NodeFactory.h"
#include "audio/PitchTrackNode.h"
#include "audio/ZeroCrossNode.h"
#include "audio/kernels/KernelNode.h"
#include "audio/kernels/OscillatorKernel.h"
#include "util/RealTime.h"

namespace {

typedef AudioKernelNode<AudioOscillatorKernel> OscNode;

typedef SourceNode SignalNode;

class AnalysisNodesTest : public NodeFixture {
protected:
  RefPtr<SignalNode> Signal(std::function<float(long)> signal) {
    return RefPtr<SignalNode>(new SignalNode(patch, [signal](int, long t) { return signal(t); }));
  }
  RefPtr<SignalNode> Signal(std::function<float(int, long)> signal, unsigned voices) {
    return RefPtr<SignalNode>(new SignalNode(patch, std::move(signal), voices));
  }
  // An "Osc" playing `waveform` (0 sine, 1.5 square, 3.5 sawtooth) at hz.
  RefPtr<OscNode> Osc(float hz, float waveform) {
    RefPtr<OscNode> osc(new OscNode(patch));
    osc->GetInput("pitch")->SetFallback(hz);
    osc->GetInput("amplitude")->SetFallback(0.8f);
    osc->GetInput("waveform")->SetFallback(waveform);
    return osc;
  }
  static void Connect(AudioNode& to, AudioNode& from) {
    to.GetInput("in")->Connect(from.GetOutput("out"));
  }

  NodeOutputs Render(const std::vector<AudioNode*>& nodes, uint32_t frames, uint32_t block = 64,
                  uint32_t rate = 44100) {
    return RenderNodes(patch.get(), nodes, frames, block, rate);
  }
  // The first voice of the last node's first output.
  std::vector<float> RenderOut(const std::vector<AudioNode*>& nodes, uint32_t frames, uint32_t block = 64,
                               uint32_t rate = 44100) {
    return Render(nodes, frames, block, rate)[0][0];
  }
};

std::function<float(long)> Sine(double hz, double rate = 44100) {
  return [=](long t) { return float(0.5 * std::sin(2.0 * M_PI * hz * double(t) / rate)); };
}

}  // namespace

TEST_F(AnalysisNodesTest, PortsAndRegistration) {
  struct Case {
    const char* name;
    Array<std::string> outputs;
  } cases[] = {{"PitchTrack", {"out", "confidence"}}, {"ZeroCross", {"out"}}, {"EnvFollow", {"out"}}};
  for (const Case& c : cases) {
    WeakPtr<AudioNode> node = patch->NewNode(c.name);
    ASSERT_TRUE(node) << c.name;
    EXPECT_EQ(node->GetInputNames(), Array<std::string>{"in"}) << c.name;
    EXPECT_EQ(node->GetInput("in")->GetFallback(), 0.0f);
    EXPECT_EQ(node->GetOutputNames(), c.outputs) << c.name;
    EXPECT_EQ(node->GetHelpString(), "") << c.name;
  }
}

// 0 for the first 255 samples, the first estimate on the 256th, a new one
// only on every 256th sample after it, whatever the block size.
TEST_F(AnalysisNodesTest, PitchTrackTiming) {
  std::vector<float> reference;
  for (uint32_t block : {1u, 64u, 100u, 256u, 512u}) {
    // A slow glide from 440 Hz, so that every frame reads a new value.
    RefPtr<SignalNode> source = Signal([](long t) { return Sine(440 + 0.01 * double(t))(t); });
    RefPtr<AudioPitchTrackNode> track = Make<AudioPitchTrackNode>();
    Connect(*track, *source);
    auto outs = Render({source.get(), track.get()}, 2048, block);
    const std::vector<float>& pitch = outs[0][0];
    const std::vector<float>& confidence = outs[1][0];
    for (int i = 0; i < 255; i++) {
      ASSERT_EQ(pitch[i], 0.0f) << block << " " << i;
      ASSERT_EQ(confidence[i], 0.0f) << block << " " << i;
    }
    EXPECT_GT(pitch[255], 0.0f) << block;
    EXPECT_GT(confidence[255], 0.0f) << block;
    for (int i = 256; i < 2048; i++) {
      if ((i + 1) % 256 != 0) {
        ASSERT_EQ(pitch[i], pitch[i - 1]) << block << " " << i;
        ASSERT_EQ(confidence[i], confidence[i - 1]) << block << " " << i;
      } else if (i >= 1023) {
        EXPECT_NE(pitch[i], pitch[i - 1]) << block << " " << i;
      }
    }
    EXPECT_NEAR(pitch.back(), 440 + 0.02 * 1536, 5) << block;
    if (reference.empty()) reference = pitch;
    EXPECT_EQ(pitch, reference) << block;
  }
}

// Once the frames hold only zeros the last estimate and confidence stay:
// those of the last frame that held some of the tone.
TEST_F(AnalysisNodesTest, PitchTrackKeepsItsEstimateThroughSilence) {
  RefPtr<SignalNode> source = Signal([](long t) { return t < 4096 ? Sine(523.25)(t) : 0.0f; });
  RefPtr<AudioPitchTrackNode> track = Make<AudioPitchTrackNode>();
  Connect(*track, *source);
  auto outs = Render({source.get(), track.get()}, 4096 + 4096, 128);
  // The frame that ends on sample 5119 is the first to hold only zeros.
  const float pitch = outs[0][0][5118], confidence = outs[1][0][5118];
  EXPECT_NEAR(outs[0][0][4095], 523.25, 0.5);
  EXPECT_GT(confidence, 0.0f);
  for (int i = 5119; i < 8192; i++) {
    ASSERT_EQ(outs[0][0][i], pitch) << i;
    ASSERT_EQ(outs[1][0][i], confidence) << i;
  }
}

// The voices' blocks pass through one tracker in turn: with two voices of
// 128 frames, 256 samples have been fed at the end of voice 1's first block.
TEST_F(AnalysisNodesTest, PitchTrackSharesOneTrackerAmongVoices) {
  RefPtr<SignalNode> source = Signal([](int, long t) { return Sine(700)(t); }, 2);
  RefPtr<AudioPitchTrackNode> track = Make<AudioPitchTrackNode>(2);
  Connect(*track, *source);
  auto outs = Render({source.get(), track.get()}, 128, 128);
  for (float x : outs[0][0]) ASSERT_EQ(x, 0.0f);
  for (int i = 0; i < 127; i++) ASSERT_EQ(outs[0][1][i], 0.0f);
  EXPECT_GT(outs[0][1][127], 0.0f);
}

// The tracker is sized when the node is made: no block allocates, the first
// analysis included; nor does the zero-crossing counter or a voice's level
// once it exists.
TEST_F(AnalysisNodesTest, ProcessingAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  RefPtr<SignalNode> source = Signal(Sine(300));
  RefPtr<AudioPitchTrackNode> track = Make<AudioPitchTrackNode>();
  RefPtr<AudioZeroCrossNode> zero = Make<AudioZeroCrossNode>();
  RefPtr<AudioEnvFollowNode> env = Make<AudioEnvFollowNode>();
  const std::vector<AudioNode*> nodes = {source.get(), track.get(), zero.get(), env.get()};
  for (size_t i = 1; i < nodes.size(); i++) Connect(*nodes[i], *source);
  // Sizes, connections and the first voice entries; the first analysis
  // comes later, on the 256th sample.
  Render(nodes, 64, 64);
  const AudioNode::StreamInfo info = Block(64);
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    for (int block = 0; block < 32; block++)
      for (AudioNode* node : nodes) node->ProcessPolyphonicWithProfiling(info, false);
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts{});
  EXPECT_NEAR(ReadOutput(track->out, 1)[0], 300.0f, 1.0f);
}

TEST_F(AnalysisNodesTest, ZeroCrossCases) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // One input sequence each, fed one frame per block; the expected output
  // at the given sample indices.
  struct Case {
    const char* what;
    uint32_t rate;
    std::function<float(long)> input;
    std::vector<std::pair<long, float> > expect;
  };
  const auto square = [](long t) { return (t / 10) % 2 == 0 ? -1.0f : 1.0f; };
  const Case cases[] = {
      {"0 then 1 at rate 10", 10, [](long t) { return t == 0 ? 0.0f : 1.0f; }, {{0, 0.0f}, {1, 10.0f}, {5, 10.0f}}},
      {"square of 10 + 10 samples", 44100, square,
       {{9, 0.0f}, {10, 44100 / 10.5f}, {29, 44100 / 10.5f}, {30, 44100 / 20.0f}, {70, 44100 / 20.0f}}},
      {"never above 0", 44100, [](long t) { return t % 2 == 0 ? 0.0f : -1.0f; }, {{99, 0.0f}}},
      {"above 0 from the first sample", 44100, [](long) { return 0.5f; }, {{0, 0.0f}, {99, 0.0f}}},
      {"first sample above 0, then a square", 44100, [&](long t) { return t == 0 ? 1.0f : square(t - 1); },
       // The start counts as a crossing at sample -1 (fraction 0); the next
       // one, after 10 low samples, falls at 10.5.
       {{0, 0.0f}, {11, 44100 / 11.5f}, {31, 44100 / 20.0f}}},
      {"an infinite swing is no period", 44100,
       [&](long t) { return t < 20 ? square(t) : t == 20 ? -inf : t == 21 ? inf : square(t + 8); },
       {{21, 44100 / 10.5f}, {61, 44100 / 10.5f}, {62, 44100 / 20.0f}}},
      {"NaN is never a crossing", 44100, [&](long t) { return t >= 20 && t < 30 ? nan : square(t); },
       {{29, 44100 / 10.5f}, {49, 44100 / 10.5f}, {50, 44100 / 40.0f}, {70, 44100 / 20.0f}}},
  };
  for (const Case& c : cases) {
    RefPtr<SignalNode> source = Signal(c.input);
    RefPtr<AudioZeroCrossNode> zero = Make<AudioZeroCrossNode>();
    Connect(*zero, *source);
    std::vector<float> out = RenderOut({source.get(), zero.get()}, 100, 1, c.rate);
    for (auto [at, value] : c.expect) EXPECT_FLOAT_EQ(out[at], value) << c.what << ", sample " << at;
    for (float x : out) ASSERT_TRUE(std::isfinite(x)) << c.what;
  }
}

// The counter is shared: two voices' blocks pass through it in turn, so a
// square split between the voices reads as one signal.
TEST_F(AnalysisNodesTest, ZeroCrossSharesOneCounterAmongVoices) {
  RefPtr<SignalNode> source = Signal([](int v, long t) { return ((t + 10 * v) / 10) % 2 == 0 ? -1.0f : 1.0f; }, 2);
  RefPtr<AudioZeroCrossNode> zero = Make<AudioZeroCrossNode>(2);
  Connect(*zero, *source);
  auto outs = Render({source.get(), zero.get()}, 10, 10);
  // Voice 0 gives ten low samples, voice 1 ten high ones: one crossing.
  EXPECT_EQ(outs[0][0][9], 0.0f);
  EXPECT_FLOAT_EQ(outs[0][1][0], 44100 / 10.5f);
}

TEST_F(AnalysisNodesTest, EnvFollowAttackAndRelease) {
  for (float sign : {1.0f, -1.0f}) {
    RefPtr<SignalNode> source = Signal([sign](long t) { return t < 100 ? sign : 0.0f; });
    RefPtr<AudioEnvFollowNode> env = Make<AudioEnvFollowNode>();
    Connect(*env, *source);
    std::vector<float> out = RenderOut({source.get(), env.get()}, 400, 64);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    EXPECT_FLOAT_EQ(out[1], 0.51f);
    EXPECT_FLOAT_EQ(out[2], 0.657f);
    for (int i = 1; i < 40; i++) ASSERT_NEAR(1.0f - out[i], 0.7f * (1.0f - out[i - 1]), 1e-6f) << i;
    for (int i = 100; i < 400; i++) ASSERT_NEAR(out[i], 0.99f * out[i - 1], 1e-7f) << i;
  }
}

// A level that became NaN or infinite is reset to 0 at the start of the next
// block; the voices keep levels of their own.
TEST_F(AnalysisNodesTest, EnvFollowResetsANonFiniteLevelAndKeepsVoicesApart) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, inf}) {
    RefPtr<SignalNode> source =
        Signal([bad](int v, long t) { return v == 1 ? (t == 10 ? bad : 0.0f) : 1.0f; }, 2);
    RefPtr<AudioEnvFollowNode> env = Make<AudioEnvFollowNode>(2);
    Connect(*env, *source);
    auto outs = Render({source.get(), env.get()}, 64, 32);
    EXPECT_FALSE(std::isfinite(outs[0][1][31])) << bad;
    EXPECT_EQ(outs[0][1][32], 0.0f) << bad;
    EXPECT_EQ(outs[0][1][63], 0.0f) << bad;
    EXPECT_FLOAT_EQ(outs[0][0][2], 0.657f) << bad;
    EXPECT_NEAR(outs[0][0][63], 1.0f, 1e-6f) << bad;
  }
}

// Tones of "Osc" from 150 Hz to 4 kHz in semitone steps: every "PitchTrack"
// estimate after the first 2048 samples lies within 0.5 % of the tone, at
// both rates and for the three shapes.
TEST_F(AnalysisNodesTest, PitchTrackFollowsOscillatorTones) {
  struct Shape {
    const char* name;
    float waveform;
  } shapes[] = {{"sine", 0.0f}, {"square", 1.5f}, {"sawtooth", 3.5f}};
  for (uint32_t rate : {44100u, 48000u}) {
    for (const Shape& shape : shapes) {
      double worst = 0, worstHz = 0;
      for (int semitone = 0;; semitone++) {
        const double hz = 150.0 * std::pow(2.0, semitone / 12.0);
        if (hz > 4000) break;
        RefPtr<OscNode> osc = Osc(float(hz), shape.waveform);
        RefPtr<AudioPitchTrackNode> track = Make<AudioPitchTrackNode>();
        Connect(*track, *osc);
        std::vector<float> pitch = RenderOut({osc.get(), track.get()}, 8192, 256, rate);
        for (size_t i = 2048; i < pitch.size(); i++) {
          const double error = std::fabs(pitch[i] - hz) / hz;
          if (error > worst) worst = error, worstHz = hz;
        }
      }
      EXPECT_LT(worst, 0.005) << shape.name << " at " << rate << ", worst at " << worstHz << " Hz";
      std::printf("PitchTrack %s at %u Hz: worst error %.4f %% (%.1f Hz)\n", shape.name, rate, worst * 100,
                  worstHz);
    }
  }
}

// Sines of "Osc" from 50 Hz to 5 kHz in semitone steps: every "ZeroCross"
// reading after its first crossing lies within 0.2 % of the tone.
TEST_F(AnalysisNodesTest, ZeroCrossFollowsOscillatorSines) {
  for (uint32_t rate : {44100u, 48000u}) {
    double worst = 0, worstHz = 0;
    for (int semitone = 0;; semitone++) {
      const double hz = 50.0 * std::pow(2.0, semitone / 12.0);
      if (hz > 5000) break;
      RefPtr<OscNode> osc = Osc(float(hz), 0.0f);
      RefPtr<AudioZeroCrossNode> zero = Make<AudioZeroCrossNode>();
      Connect(*zero, *osc);
      std::vector<float> out = RenderOut({osc.get(), zero.get()}, 16384, 256, rate);
      size_t first = 0;
      while (first < out.size() && out[first] == 0.0f) first++;
      const float firstReading = out[first];
      while (first < out.size() && out[first] == firstReading) first++;
      ASSERT_LT(first, out.size()) << hz;
      for (size_t i = first; i < out.size(); i++) {
        const double error = std::fabs(out[i] - hz) / hz;
        if (error > worst) worst = error, worstHz = hz;
      }
    }
    EXPECT_LT(worst, 0.002) << rate << ", worst at " << worstHz << " Hz";
    std::printf("ZeroCross sine at %u Hz: worst error %.5f %% (%.1f Hz)\n", rate, worst * 100, worstHz);
  }
}
