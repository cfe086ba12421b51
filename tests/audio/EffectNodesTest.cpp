#include <gtest/gtest.h>

#include <stk/NRev.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../dsp/SoundMeasure.h"
#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/HostEngine.h"
#include "audio/OctaveUpNode.h"
#include "audio/PatchNode.h"
#include "audio/PitchShiftNode.h"
#include "audio/ReverbNode.h"
#include "util/RealTime.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class EffectNodesTest : public NodeFixture {
protected:
  RefPtr<SourceNode> Source(std::function<float(long)> signal) {
    return RefPtr<SourceNode>(new SourceNode(patch, [signal](int, long t) { return signal(t); }));
  }
  static void Connect(AudioInput& input, AudioNode& from) { input.Connect(from.GetOutput("out")); }
  NodeOutputs Render(const std::vector<AudioNode*>& nodes, uint32_t frames, uint32_t block = 64,
                     uint32_t rate = 44100) {
    return RenderNodes(patch.get(), nodes, frames, block, rate);
  }
};

std::function<float(long)> Sine(double hz, double rate = 44100) {
  return [=](long t) { return float(0.5 * std::sin(2.0 * M_PI * hz * double(t) / rate)); };
}

// Upward zero crossings in x[from, to).
int Crossings(const std::vector<float>& x, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; i++) n += x[i - 1] <= 0.0f && x[i] > 0.0f;
  return n;
}

}  // namespace

TEST_F(EffectNodesTest, PortsAndHelp) {
  struct Case {
    const char* name;
    Array<std::string> inputs, outputs;
    std::string help;
  } cases[] = {
      {"PitchShift", {"in", "shift"}, {"out"}, "Pitch shifts input to output according to shift."},
      {"OctaveUp", {"in"}, {"out"}, ""},
      {"Reverb", {"decay", "in", "mix"}, {"outLeft", "outRight"}, ""},
  };
  for (const Case& c : cases) {
    WeakPtr<AudioNode> node = patch->NewNode(c.name);
    ASSERT_TRUE(node) << c.name;
    EXPECT_EQ(node->GetInputNames(), c.inputs) << c.name;
    EXPECT_EQ(node->GetOutputNames(), c.outputs) << c.name;
    EXPECT_EQ(node->GetHelpString(), c.help) << c.name;
  }
  RefPtr<AudioPitchShiftNode> shift = Make<AudioPitchShiftNode>();
  EXPECT_EQ(shift->shift.GetFallback(), 1.0f);
}

// Unconnected, "shift" is 1: a sine comes out 1024 samples late at 1.5
// times its level. 2 doubles its frequency, and -2 acts as 2.
TEST_F(EffectNodesTest, PitchShiftFactors) {
  RefPtr<SourceNode> source = Source(Sine(440));
  RefPtr<AudioPitchShiftNode> unit = Make<AudioPitchShiftNode>();
  Connect(unit->in, *source);
  std::vector<float> in = Render({source.get()}, 8192, 512)[0][0];
  source = Source(Sine(440));
  Connect(unit->in, *source);
  std::vector<float> out = Render({source.get(), unit.get()}, 8192, 512)[0][0];
  for (size_t i = 2048; i < out.size(); i++) ASSERT_NEAR(out[i], 1.5f * in[i - 1024], 2e-3f) << i;

  std::vector<std::vector<float> > shifted;
  for (float factor : {2.0f, -2.0f}) {
    RefPtr<SourceNode> s = Source(Sine(440));
    RefPtr<AudioPitchShiftNode> node = Make<AudioPitchShiftNode>();
    Connect(node->in, *s);
    node->shift.SetFallback(factor);
    shifted.push_back(Render({s.get(), node.get()}, 8192, 512)[0][0]);
  }
  EXPECT_EQ(shifted[0], shifted[1]);
  EXPECT_NEAR(Crossings(shifted[0], 4096, 8192), 2 * Crossings(in, 4096, 8192), 2);
}

// The factor is the first sample of the block: a change inside a block acts
// from the next one.
TEST_F(EffectNodesTest, PitchShiftReadsItsFactorOncePerBlock) {
  RefPtr<SourceNode> source = Source(Sine(440));
  RefPtr<SourceNode> factor = Source([](long t) { return t % 512 == 0 ? 1.0f : 2.0f; });
  RefPtr<SourceNode> reference = Source(Sine(440));
  RefPtr<AudioPitchShiftNode> node = Make<AudioPitchShiftNode>();
  RefPtr<AudioPitchShiftNode> unit = Make<AudioPitchShiftNode>();
  Connect(node->in, *source);
  Connect(node->shift, *factor);
  Connect(unit->in, *reference);
  std::vector<float> a = Render({source.get(), factor.get(), node.get()}, 4096, 512)[0][0];
  std::vector<float> b = Render({reference.get(), unit.get()}, 4096, 512)[0][0];
  EXPECT_EQ(a, b);
}

TEST_F(EffectNodesTest, OctaveUpBlocks) {
  RefPtr<SourceNode> source = Source([](long t) { return float(t); });
  RefPtr<AudioOctaveUpNode> octave = Make<AudioOctaveUpNode>();
  Connect(octave->in, *source);
  std::vector<float> out = Render({source.get(), octave.get()}, 16, 8)[0][0];
  const std::vector<float> first = {0, 1.5f, 3.5f, 5.5f, 3.5f, 1.5f, 3.5f, 5.5f};
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), first);
  EXPECT_EQ(out[8], (7.0f + 8.0f) * 0.5f);

  RefPtr<SourceNode> single = Source([](long t) { return float(t * t); });
  RefPtr<AudioOctaveUpNode> one = Make<AudioOctaveUpNode>();
  Connect(one->in, *single);
  std::vector<float> ones = Render({single.get(), one.get()}, 4, 1)[0][0];
  EXPECT_EQ(ones, (std::vector<float>{0.0f, 0.5f, 2.5f, 6.5f}));

  // Odd and even blocks: out[i] = (x[(2i - 1) mod n] + x[2i mod n]) / 2
  // after the bridge from the previous block.
  for (uint32_t n : {2u, 3u, 7u, 64u, 65u}) {
    RefPtr<SourceNode> ramp = Source([](long t) { return float(t % 1000); });
    RefPtr<AudioOctaveUpNode> node = Make<AudioOctaveUpNode>();
    Connect(node->in, *ramp);
    std::vector<float> got = Render({ramp.get(), node.get()}, 2 * n, n)[0][0];
    for (uint32_t b = 0; b < 2; b++) {
      const auto x = [&](uint32_t i) { return float(b * n + i); };
      EXPECT_EQ(got[b * n], ((b == 0 ? 0.0f : x(0) - 1.0f) + x(0)) * 0.5f) << n;
      for (uint32_t i = 1; i < n; i++)
        ASSERT_EQ(got[b * n + i], (x((2 * i - 1) % n) + x((2 * i) % n)) * 0.5f) << n << " " << b << " " << i;
    }
  }

  // A block of no frames writes nothing and keeps the last sample.
  one->Process(Block(0));
  EXPECT_EQ(one->_last, 9.0f);
}

namespace {

// Drives a bare reverberator exactly as the node is specified to, at
// `rate`: T60 and mix per block, one tick per sample.
struct ReferenceReverb {
  explicit ReferenceReverb(double rate) {
    stk::Stk::setSampleRate(rate);
    reverb.reset(new stk::NRev(1.0));
  }
  void Block(double t60, double mix, const std::vector<float>& in, size_t from, size_t n,
             std::vector<float>* left, std::vector<float>* right) {
    reverb->setT60(t60);
    reverb->setEffectMix(mix);
    for (size_t i = from; i < from + n; i++) {
      reverb->tick(in[i], 0);
      left->push_back(float(reverb->lastFrame()[0]));
      right->push_back(float(reverb->lastFrame()[1]));
    }
  }
  std::unique_ptr<stk::NRev> reverb;
};

}  // namespace

// "decay" below 0.01, NaN or unconnected gives 0.01; 0.01 and 2.5 pass
// unchanged. "mix" is held to [0, 1] (NaN as 0) and nothing is printed.
TEST_F(EffectNodesTest, ReverbDecayAndMix) {
  struct Case {
    float decay, mix;
    double t60, effectMix;
  } cases[] = {{0.0f, 0.0f, 0.01, 0.0},    {-3.0f, 0.5f, 0.01, 0.5}, {0.005f, 1.0f, 0.01, 1.0},
               {kNaN, kNaN, 0.01, 0.0},     {0.01f, 1.5f, double(0.01f), 1.0},
               {2.5f, -0.5f, 2.5, 0.0},    {1.0f, 0.3f, 1.0, double(0.3f)}};
  const auto impulse = [](long t) { return t % 1000 == 0 ? 1.0f : 0.0f; };
  for (const Case& c : cases) {
    RefPtr<SourceNode> source = Source(impulse);
    RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>();
    Connect(reverb->in, *source);
    reverb->decay.SetFallback(c.decay);
    reverb->mix.SetFallback(c.mix);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    NodeOutputs got = Render({source.get(), reverb.get()}, 4096, 512);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ReferenceReverb ref(44100);
    std::vector<float> in(4096), left, right;
    for (long t = 0; t < 4096; t++) in[t] = impulse(t);
    for (size_t at = 0; at < 4096; at += 512) ref.Block(c.t60, c.effectMix, in, at, 512, &left, &right);
    EXPECT_EQ(got[0][0], left) << c.decay << " " << c.mix;
    EXPECT_EQ(got[1][0], right) << c.decay << " " << c.mix;
  }
}

// Instances at different rates render side by side in a host, so the
// audio thread leaves STK's process-wide rate alone: a node built for
// 48 kHz decays at 48 kHz whatever that setting holds while it renders.
TEST_F(EffectNodesTest, ReverbLeavesTheProcessWideRateAlone) {
  const auto impulse = [](long t) { return t % 1000 == 0 ? 1.0f : 0.0f; };
  ReferenceReverb ref(48000);
  std::vector<float> in(4096), left, right;
  for (long t = 0; t < 4096; t++) in[t] = impulse(t);
  for (size_t at = 0; at < 4096; at += 512) ref.Block(1.5, 0.5, in, at, 512, &left, &right);

  patch->PrepareRate(48000);
  RefPtr<SourceNode> source = Source(impulse);
  RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>();
  Connect(reverb->in, *source);
  reverb->decay.SetFallback(1.5f);
  reverb->mix.SetFallback(0.5f);
  stk::Stk::setSampleRate(22050.0);
  NodeOutputs got = Render({source.get(), reverb.get()}, 4096, 512, 48000);
  EXPECT_EQ(stk::Stk::sampleRate(), 22050.0);
  EXPECT_EQ(got[0][0], left);
  EXPECT_EQ(got[1][0], right);
}

// An impulse leaves a tail on both outputs that goes on sounding through
// silent blocks; "mix" and "decay" are read from each block's first sample.
TEST_F(EffectNodesTest, ReverbTailAndBlockReads) {
  RefPtr<SourceNode> source = Source([](long t) { return t == 0 ? 1.0f : 0.0f; });
  RefPtr<SourceNode> mix = Source([](long t) { return t % 256 == 0 ? 1.0f : 0.0f; });
  RefPtr<SourceNode> decay = Source([](long t) { return t % 256 == 0 ? 2.0f : 0.1f; });
  RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>();
  Connect(reverb->in, *source);
  Connect(reverb->mix, *mix);
  Connect(reverb->decay, *decay);
  NodeOutputs got = Render({source.get(), mix.get(), decay.get(), reverb.get()}, 44100, 256);
  ReferenceReverb ref(44100);
  std::vector<float> in(44100, 0.0f), left, right;
  in[0] = 1.0f;
  for (size_t at = 0; at < 44100; at += 256) ref.Block(2.0, 1.0, in, at, std::min<size_t>(256, 44100 - at), &left, &right);
  left.resize(44100);
  right.resize(44100);
  EXPECT_EQ(got[0][0], left);
  EXPECT_EQ(got[1][0], right);
  EXPECT_GT(Rms(got[0][0], 22050, 44100), 1e-4);
  EXPECT_GT(Rms(got[1][0], 22050, 44100), 1e-4);
}

// Two voices' blocks pass through the one reverberator in turn, so they
// share one tail: the same as one voice fed both blocks one after another.
// (The reverberator's first output comes 56 ms after its input.)
TEST_F(EffectNodesTest, ReverbVoicesShareOneTail) {
  RefPtr<SourceNode> source(
      new SourceNode(patch, [](int v, long t) { return v == 1 && t == 5 ? 1.0f : 0.0f; }, 2));
  RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>(2);
  Connect(reverb->in, *source);
  reverb->mix.SetFallback(1.0f);
  reverb->decay.SetFallback(1.0f);
  const size_t block = 256, blocks = 24;
  NodeOutputs got = Render({source.get(), reverb.get()}, uint32_t(block * blocks), uint32_t(block));
  ReferenceReverb ref(44100);
  std::vector<float> in(2 * block * blocks, 0.0f), left, right;
  in[block + 5] = 1.0f;  // voice 1's first block follows voice 0's
  for (size_t at = 0; at < in.size(); at += block) ref.Block(1.0, 1.0, in, at, block, &left, &right);
  for (size_t b = 0; b < blocks; b++)
    for (size_t i = 0; i < block; i++) {
      ASSERT_EQ(got[0][0][b * block + i], left[2 * b * block + i]) << b << " " << i;
      ASSERT_EQ(got[0][1][b * block + i], left[(2 * b + 1) * block + i]) << b << " " << i;
      ASSERT_EQ(got[1][1][b * block + i], right[(2 * b + 1) * block + i]) << b << " " << i;
    }
  EXPECT_GT(Rms(got[0][0], block * 12, block * blocks), 1e-5) << "voice 0 hears voice 1's tail";
}

// A NaN or infinity reaching the reverberator spoils the rest of the block
// in which it comes out; the next block starts from a cleared reverberator.
TEST_F(EffectNodesTest, ReverbClearsANonFiniteTail) {
  for (float bad : {kNaN, std::numeric_limits<float>::infinity()}) {
    RefPtr<SourceNode> source = Source([bad](long t) { return t == 100 ? bad : t == 4000 ? 1.0f : 0.0f; });
    RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>();
    Connect(reverb->in, *source);
    reverb->mix.SetFallback(1.0f);
    reverb->decay.SetFallback(1.0f);
    NodeOutputs got = Render({source.get(), reverb.get()}, 8192, 512);
    EXPECT_FALSE(std::isfinite(got[0][0][3071])) << bad;
    for (size_t i = 3072; i < 8192; i++) {
      ASSERT_TRUE(std::isfinite(got[0][0][i])) << bad << " " << i;
      ASSERT_TRUE(std::isfinite(got[1][0][i])) << bad << " " << i;
    }
    EXPECT_GT(Rms(got[0][0], 6600, 8192), 1e-5) << "the reverberator sounds again";
  }
}

// The reverberator runs at the block's rate: its decay, measured from an
// impulse by backward integration (a fit from -5 to -35 dB), is "decay"
// within 5 % at 44.1 and 48 kHz, and its first output comes at the same
// time in seconds at both rates.
TEST_F(EffectNodesTest, ReverbTimeFollowsDecayAtEveryRate) {
  double firstOutput[2] = {0, 0};
  for (int r = 0; r < 2; r++) {
    const uint32_t rate = r == 0 ? 44100 : 48000;
    for (float decay : {1.0f, 2.5f}) {
      RefPtr<SourceNode> source = Source([](long t) { return t == 0 ? 1.0f : 0.0f; });
      RefPtr<AudioReverbNode> reverb = Make<AudioReverbNode>();
      Connect(reverb->in, *source);
      reverb->mix.SetFallback(1.0f);
      reverb->decay.SetFallback(decay);
      const uint32_t frames = uint32_t((2.0 * decay + 0.5) * rate);
      NodeOutputs got = Render({source.get(), reverb.get()}, frames, 512, rate);
      const std::vector<float>& h = got[0][0];
      size_t first = 0;
      while (first < h.size() && h[first] == 0.0f) first++;
      firstOutput[r] = double(first) / rate;
      // Backward integration of the energy, then a least-squares line
      // through the part between -5 and -35 dB.
      std::vector<double> energy(h.size() + 1, 0.0);
      for (size_t i = h.size(); i-- > 0;) energy[i] = energy[i + 1] + double(h[i]) * h[i];
      double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
      for (size_t i = 0; i < h.size(); i++) {
        const double db = 10.0 * std::log10(energy[i] / energy[0]);
        if (db > -5 || db < -35) continue;
        const double t = double(i) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, n++;
      }
      const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      const double rt60 = -60.0 / slope;
      std::printf("Reverb at %u Hz, decay %.1f s: RT60 %.3f s (%+.2f %%), first output %.2f ms\n", rate, decay,
                  rt60, (rt60 / decay - 1) * 100, firstOutput[r] * 1000);
      EXPECT_NEAR(rt60, decay, 0.05 * decay) << rate;
    }
  }
  EXPECT_NEAR(firstOutput[0], firstOutput[1], 0.0005);
}

// A host sets its engine up anew at another rate (a plug-in initialised
// again): the reverberators, in the patch and in a sub-patch, are built for
// the stream's rate on the editing side, so the first block at the new rate
// allocates and frees nothing on the audio thread.
TEST(ReverbRateTest, BuiltForTheStreamRateOnTheEditingSide) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  const std::array<uint32_t, 2> cases[] = {{44100, 48000}, {192000, 22050}};
  for (const std::array<uint32_t, 2>& rates : cases) {
    SCOPED_TRACE(rates[1]);
    RefPtr<HostEngine> engine(new HostEngine());
    ASSERT_TRUE(engine->SetStreamFormat(rates[0], 1, 1));
    RefPtr<AudioPatch> patch = AudioPatch::New(), sub = AudioPatch::New();
    WeakPtr<AudioNode> outer = patch->NewNode("Reverb"), inner = sub->NewNode("Reverb");
    ASSERT_TRUE(outer && inner);
    AudioPatchNode::New(patch, sub);
    engine->SetPatch(patch);
    engine->FinishFades();
    std::vector<float> in(64, 0.25f), out(64);
    AudioNode::StreamInfo info;
    info.frames = 64;
    auto block = [&](uint32_t rate) {
      info.sampleRate = rate;
      engine->ProcessSamples(in.data(), out.data(), info);
    };
    block(rates[0]);
    EXPECT_EQ(static_cast<AudioReverbNode*>(outer.Get())->_rate, rates[0]);
    EXPECT_EQ(static_cast<AudioReverbNode*>(inner.Get())->_rate, rates[0]);
    ASSERT_TRUE(engine->SetStreamFormat(rates[1], 1, 1));
    ResetAudioThreadCounts();
    block(rates[1]);
    AudioThreadCounts counts = GetAudioThreadCounts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(static_cast<AudioReverbNode*>(outer.Get())->_rate, rates[1]);
    EXPECT_EQ(static_cast<AudioReverbNode*>(inner.Get())->_rate, rates[1]);
  }
}
