#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/DelayNode.h"
#include "audio/FilterNode.h"
#include "audio/HighPassNode.h"
#include "audio/LowPassNode.h"
#include "audio/NodeFactory.h"
#include "dsp/BiQuad.h"
#include "util/RealTime.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class FilterNodesTest : public NodeFixture {
protected:
  static void Connect(AudioInput& input, SourceNode& source) { input.Connect(source.GetOutput("out")); }

  // Runs `nodes` in order over `frames` samples in blocks of `block` and
  // returns each voice's samples of `out` (the last node's output).
  std::vector<std::vector<float> > Render(const std::vector<AudioNode*>& nodes, AudioOutput& out,
                                          uint32_t frames, uint32_t block = 64, uint32_t rate = 44100) {
    ApplyEdits(patch.get());
    if (block != patch->GetBufferSize()) {
      patch->_SetBufferSizeField(block);
      for (AudioNode* n : nodes) n->_SetBufferSize(block);
    }
    AudioNode::StreamInfo info = Block(block);
    info.sampleRate = rate;
    const unsigned voices = nodes.back()->GetActiveVoices();
    std::vector<std::vector<float> > all(voices);
    constants.clear();
    for (uint32_t done = 0; done < frames; done += block) {
      for (AudioNode* n : nodes) {
        for (const WeakPtr<AudioOutput>& o : n->_outputs) o->SetVoices(n->GetActiveVoices());
        n->ProcessPolyphonicWithProfiling(info, false);
      }
      for (unsigned v = 0; v < voices; v++) {
        std::vector<float> part = ReadOutput(out, block, voices > 1 ? int(v) : -1);
        all[v].insert(all[v].end(), part.begin(), part.end());
      }
      if (voices > 1) AudioStateBase::PushVoice(0);
      constants.push_back(out.IsConstant());
      if (voices > 1) AudioStateBase::PopVoice();
    }
    for (auto& v : all) v.resize(frames);
    return all;
  }

  std::vector<bool> constants;  // voice 0's flag after each block of the last Render
};

// The amplitude of a sine at hz in x from sample `from` on, from its RMS
// over a whole number of periods.
double Amplitude(const std::vector<float>& x, size_t from, double hz, double rate) {
  const double periods = std::floor(double(x.size() - from) * hz / rate);
  const size_t n = size_t(std::lround(periods * rate / hz));
  double sum = 0;
  for (size_t i = from; i < from + n; i++) sum += double(x[i]) * x[i];
  return std::sqrt(2.0 * sum / double(n));
}

// Flushes denormals to zero for a scope, as the engine does for every block.
class FlushDenormals {
public:
  FlushDenormals() : _saved(_mm_getcsr()) { _mm_setcsr(_saved | 0x8040u); }
  ~FlushDenormals() { _mm_setcsr(_saved); }

private:
  unsigned _saved;
};

}  // namespace

TEST_F(FilterNodesTest, FilterPortsAndRegistration) {
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>();
  EXPECT_EQ(filter->GetInputNames(), (Array<std::string>{"frequency", "resonance", "in"}));
  EXPECT_EQ(filter->GetOutputNames(), (Array<std::string>{"out"}));
  for (const char* name : {"frequency", "resonance", "in"})
    EXPECT_EQ(filter->GetInput(name)->GetFallback(), 0.0f) << name;
  WeakPtr<AudioNode> made = patch->NewNode("Filter");
  ASSERT_TRUE(made);
  EXPECT_TRUE(dynamic_cast<AudioFilterNode*>(made.Get()));
}

// A sine through the node: the gain at the frequencies the design puts its
// -3 dB point at (damping 1 - resonance: the edge lies above the cutoff),
// a flat pass band and a stop band falling by about 12 dB per octave.
TEST_F(FilterNodesTest, FilterMeasuredResponse) {
  const double rate = 44100, cutoff = 1000;
  auto gainDb = [&](double hz, float resonance) {
    RefPtr<SourceNode> sine = Source([=](int, long t) { return float(std::sin(2 * M_PI * hz * t / rate)); });
    RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>();
    filter->frequency.SetFallback(float(cutoff));
    filter->resonance.SetFallback(resonance);
    Connect(filter->in, *sine);
    const std::vector<float> y = Render({sine.get(), filter.get()}, filter->out, 16384)[0];
    return 20 * std::log10(Amplitude(y, 4096, hz, rate));
  };
  // Where |H| = 1/sqrt(2) for the analog prototype 1 / (s^2 + d s + 1),
  // mapped back through the bilinear transform's prewarping.
  auto edgeHz = [&](float resonance) {
    const double d = 1.0 - resonance, b = 2.0 - d * d;
    const double w = std::sqrt((b + std::sqrt(b * b + 4.0)) / 2.0);
    return rate / M_PI * std::atan(w * std::tan(M_PI * cutoff / rate));
  };
  for (float resonance : {0.0f, 0.5f}) {
    const double edge = edgeHz(resonance), g = gainDb(edge, resonance);
    std::printf("Filter at 1000 Hz, resonance %.1f: -3 dB point at %.1f Hz, measured gain there %.2f dB\n",
                resonance, edge, g);
    EXPECT_NEAR(g, -3.01, 0.1) << resonance;
  }
  EXPECT_NEAR(gainDb(100, 0), 0.0, 0.05);
  const double slope = gainDb(6000, 0) - gainDb(3000, 0);
  const double slopeHigh = gainDb(8000, 0) - gainDb(4000, 0);
  std::printf("Filter stop band: %.2f dB per octave at 3-6 kHz, %.2f at 4-8 kHz\n", slope, slopeHigh);
  EXPECT_NEAR(slope, -12.0, 1.5);
  EXPECT_NEAR(slopeHigh, -12.0, 2.0);
}

// Coefficients come from the first sample of the block's "frequency" and
// "resonance"; the history carries across blocks, so the node's output is
// exactly a BiQuad run over the whole signal, re-set at every block start.
TEST_F(FilterNodesTest, FilterCoefficientsPerBlockFromTheFirstSample) {
  auto cutoffAt = [](long t) { return 300.0f + 50.0f * float(t); };
  auto resonanceAt = [](long t) { return float(t % 7) / 7.0f; };
  auto input = [](long t) { return float(std::sin(0.1 * t) + 0.3 * std::sin(1.7 * t)); };
  RefPtr<SourceNode> freq = Source([&](int, long t) { return cutoffAt(t); });
  RefPtr<SourceNode> res = Source([&](int, long t) { return resonanceAt(t); });
  RefPtr<SourceNode> in = Source([&](int, long t) { return input(t); });
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>();
  Connect(filter->frequency, *freq);
  Connect(filter->resonance, *res);
  Connect(filter->in, *in);
  const uint32_t block = 16, frames = 160;
  const std::vector<float> got =
      Render({freq.get(), res.get(), in.get(), filter.get()}, filter->out, frames, block, 48000)[0];
  BiQuad q;
  for (uint32_t t = 0; t < frames; t++) {
    if (t % block == 0) q.SetLowPass(cutoffAt(t), resonanceAt(t), 48000);
    ASSERT_EQ(got[t], q.Step(input(t))) << t;
  }
  for (bool c : constants) EXPECT_FALSE(c);
}

// At rest and fed constant silence the node outputs a constant zero block;
// an impulse makes it filter, and it keeps filtering the silence that
// follows until the history has decayed to exactly zero, then rests again.
TEST_F(FilterNodesTest, FilterSilenceShortcutFollowsTheHistory) {
  FlushDenormals flush;
  RefPtr<SourceNode> in = Source([&](int, long t) { return t == 64 ? 1.0f : 0.0f; });
  in->flagConstant = true;
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>();
  filter->frequency.SetFallback(10000);
  Connect(filter->in, *in);
  const std::vector<float> y = Render({in.get(), filter.get()}, filter->out, 64 * 100)[0];
  EXPECT_TRUE(constants[0]);
  for (int i = 0; i < 64; i++) EXPECT_EQ(y[i], 0.0f);
  EXPECT_FALSE(constants[1]);
  EXPECT_GT(y[64], 0.1f);
  EXPECT_FALSE(constants[2]) << "a nonzero history keeps filtering a silent input";
  EXPECT_NE(y[128], 0.0f);
  EXPECT_TRUE(constants.back()) << "the history decayed to zero and the node rests";
  for (size_t b = 3; b < constants.size(); b++)
    EXPECT_TRUE(!constants[b - 1] || constants[b]) << "once at rest it stays at rest: block " << b;
}

// Each voice keeps its own history: a 2-voice input of 1 and 2 gives two
// step responses, the second twice the first.
TEST_F(FilterNodesTest, FilterVoicesKeepSeparateHistories) {
  RefPtr<SourceNode> in = Source([](int v, long) { return float(v + 1); }, 2);
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>(2);
  filter->frequency.SetFallback(500);
  filter->resonance.SetFallback(0.7f);
  Connect(filter->in, *in);
  const auto y = Render({in.get(), filter.get()}, filter->out, 256);
  BiQuad q;
  q.SetLowPass(500, 0.7f, 44100);
  for (int t = 0; t < 256; t++) {
    const float want = q.Step(1.0f);
    ASSERT_EQ(y[0][t], want) << t;
    ASSERT_EQ(y[1][t], 2.0f * want) << t;
  }
  EXPECT_EQ(filter->_filter.Count(), 2u);
}

// Voices run side by side in groups of four: every voice still gets exactly
// what a filter of its own computes, whatever its neighbours do (a silent
// voice at rest, a voice whose history turns NaN, a cutoff per voice, and
// voices left over after the last group of four).
TEST_F(FilterNodesTest, FilterVoicesMatchTheirOwnFilterBitForBit) {
  const int kVoices = 7;
  auto signal = [](int v, long t) {
    if (v == 2) return 0.0f;
    if (v == 5 && t == 70) return kNaN;
    return std::sin(0.01f * float((v + 1) * t)) + (t % 7 == v ? 0.5f : -0.25f);
  };
  // Four voices run side by side four samples at a time; a block of 61
  // leaves a tail of one sample, 64 none.
  for (const uint32_t block : {64u, 61u}) {
    RefPtr<SourceNode> in = Source(signal, kVoices);
    in->flagConstant = true;
    RefPtr<SourceNode> cutoff = Source([](int v, long t) { return 300.0f + 200.0f * float(v) + float(t); }, kVoices);
    RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>(kVoices);
    filter->resonance.SetFallback(0.6f);
    Connect(filter->in, *in);
    Connect(filter->frequency, *cutoff);
    const uint32_t frames = 4 * block;
    const auto y = Render({in.get(), cutoff.get(), filter.get()}, filter->out, frames, block);
    for (int v = 0; v < kVoices; v++) {
      BiQuad q;
      for (uint32_t t = 0; t < frames; t++) {
        if (t % block == 0) {
          q.ResetIfNotFinite();
          q.SetLowPass(300.0f + 200.0f * float(v) + float(t), 0.6f, 44100);
        }
        const float want = q.Step(signal(v, long(t)));
        ASSERT_TRUE(std::memcmp(&y[v][t], &want, sizeof want) == 0)
            << "block " << block << ", voice " << v << " sample " << t << ": " << y[v][t] << " vs " << want;
      }
    }
    EXPECT_TRUE(std::isnan(y[5][100]));
    EXPECT_TRUE(std::isfinite(y[5][2 * block]));
  }
}

// A NaN sample makes the block's output NaN from there on; the history is
// cleared at the next block, which filters finite input to finite output.
TEST_F(FilterNodesTest, FilterRecoversFromANonFiniteHistory) {
  RefPtr<SourceNode> in = Source([](int, long t) { return t == 10 ? kNaN : 0.5f; });
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>();
  filter->frequency.SetFallback(2000);
  Connect(filter->in, *in);
  const std::vector<float> y = Render({in.get(), filter.get()}, filter->out, 128)[0];
  EXPECT_TRUE(std::isfinite(y[9]));
  EXPECT_TRUE(std::isnan(y[63]));
  BiQuad q;
  q.SetLowPass(2000, 0, 44100);
  for (int t = 64; t < 128; t++) ASSERT_EQ(y[t], q.Step(0.5f)) << t;
}

// The one-poles on a short signal, against their recurrences worked by hand:
// the defaults (alpha 0), alpha 1 and a smoothing alpha.
TEST_F(FilterNodesTest, OnePoleCases) {
  const std::vector<float> x = {1, 3, -2, 0.5f, 4, 4, 4, 0};
  struct Case {
    const char* type;
    float alpha;
    std::vector<float> want;
  } cases[] = {
      {"LowPass", 0, x},                         // passes "in" through
      {"LowPass", 1, {0, 0, 0, 0, 0, 0, 0, 0}},  // holds the previous output
      {"LowPass", 0.5f, {0.5f, 1.75f, -0.125f, 0.1875f, 2.09375f, 3.046875f, 3.5234375f, 1.76171875f}},
      {"HighPass", 0, {0, 0, 0, 0, 0, 0, 0, 0}},  // outputs zeros
      {"HighPass", 1, x},                         // in[i] - in[i-1] + the previous output
      {"HighPass", 0.5f, {0.5f, 1.25f, -1.875f, 0.3125f, 1.90625f, 0.953125f, 0.4765625f, -1.76171875f}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.type) + " alpha " + std::to_string(c.alpha);
    RefPtr<SourceNode> in = Source([&](int, long t) { return x[size_t(t) % x.size()]; });
    WeakPtr<AudioNode> node = patch->NewNode(c.type);
    ASSERT_TRUE(node) << what;
    EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"alpha", "in"})) << what;
    EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{"out"})) << what;
    node->GetInput("alpha")->SetFallback(c.alpha);
    Connect(*node->GetInput("in").Get(), *in);
    const std::vector<float> y = Render({in.get(), node.Get()}, *node->GetOutput("out").Get(), 8, 8)[0];
    for (size_t i = 0; i < x.size(); i++) EXPECT_FLOAT_EQ(y[i], c.want[i]) << what << " sample " << i;
    EXPECT_FALSE(constants[0]) << what;
  }
}

// Measured: a sine through "LowPass" with alpha = exp(-2 pi fc / rate) and
// through "HighPass" with alpha = 1 / (1 + 2 pi fc / rate) has the gain the
// one-pole responses put at each frequency; both are about -3 dB at fc, and
// a step into the high-pass decays to nothing.
TEST_F(FilterNodesTest, OnePoleMeasuredResponse) {
  const double rate = 44100, fc = 500;
  const double lowAlpha = std::exp(-2 * M_PI * fc / rate), highAlpha = 1 / (1 + 2 * M_PI * fc / rate);
  auto gain = [&](const char* type, double alpha, double hz) {
    RefPtr<SourceNode> in = Source([=](int, long t) { return float(std::sin(2 * M_PI * hz * t / rate)); });
    WeakPtr<AudioNode> node = patch->NewNode(type);
    node->GetInput("alpha")->SetFallback(float(alpha));
    Connect(*node->GetInput("in").Get(), *in);
    const std::vector<float> y = Render({in.get(), node.Get()}, *node->GetOutput("out").Get(), 16384)[0];
    return Amplitude(y, 4096, hz, rate);
  };
  auto response = [&](bool high, double a, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / rate);
    return std::abs(high ? a * (1.0 - z1) / (1.0 - a * z1) : (1.0 - a) / (1.0 - a * z1));
  };
  for (double hz : {50.0, 500.0, 5000.0}) {
    EXPECT_NEAR(gain("LowPass", lowAlpha, hz), response(false, lowAlpha, hz), 0.005) << hz;
    EXPECT_NEAR(gain("HighPass", highAlpha, hz), response(true, highAlpha, hz), 0.005) << hz;
  }
  EXPECT_NEAR(20 * std::log10(gain("LowPass", lowAlpha, fc)), -3.0, 0.1);
  EXPECT_NEAR(20 * std::log10(gain("HighPass", highAlpha, fc)), -3.0, 0.2);

  RefPtr<SourceNode> step = Source([](int, long) { return 1.0f; });
  RefPtr<AudioHighPassNode> high = Make<AudioHighPassNode>();
  high->alpha.SetFallback(float(highAlpha));
  Connect(high->in, *step);
  const std::vector<float> y = Render({step.get(), high.get()}, high->out, 4096)[0];
  EXPECT_FLOAT_EQ(y[0], float(highAlpha));
  EXPECT_LT(std::fabs(y.back()), 1e-6f);
}

// Each voice keeps its own memories, and a memory that went non-finite is
// cleared at the next block.
TEST_F(FilterNodesTest, OnePoleVoicesAndNonFiniteReset) {
  for (const char* type : {"LowPass", "HighPass"}) {
    const bool low = std::string(type) == "LowPass";
    RefPtr<SourceNode> in =
        Source([](int v, long t) { return t == 5 && v == 1 ? kNaN : float(v + 1) * float(t % 5); }, 2);
    WeakPtr<AudioNode> node = patch->NewNode(type);
    node->_SetActiveVoices(2);
    node->GetInput("alpha")->SetFallback(0.5f);
    Connect(*node->GetInput("in").Get(), *in);
    const auto y = Render({in.get(), node.Get()}, *node->GetOutput("out").Get(), 32, 16);
    for (int t = 0; t < 5; t++) EXPECT_EQ(y[1][t], 2 * y[0][t]) << type << " " << t;
    EXPECT_TRUE(std::isnan(y[1][15])) << type;
    for (int t = 0; t < 32; t++) EXPECT_TRUE(std::isfinite(y[0][t])) << type << " voice 0 " << t;
    // Voice 1's second block starts from cleared memories.
    float xp = 0, yp = 0;
    for (long t = 16; t < 32; t++) {
      const float x = 2.0f * float(t % 5);
      yp = low ? float(double(yp) * 0.5 + double(x) * 0.5) : ((yp + x) - xp) * 0.5f;
      xp = x;
      EXPECT_EQ(y[1][t], yp) << type << " " << t;
    }
  }
}

TEST_F(FilterNodesTest, DelayPortsAndRegistration) {
  WeakPtr<AudioNode> node = patch->NewNode("Delay");
  ASSERT_TRUE(dynamic_cast<AudioDelayNode*>(node.Get()));
  EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"in", "mix", "time", "feedback"}));
  EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{"out"}));
  for (const char* name : {"in", "mix", "time", "feedback"})
    EXPECT_EQ(node->GetInput(name)->GetFallback(), 0.0f) << name;
}

// The delayed read for delay times given in samples at 44100 Hz, with mix 1
// and no feedback, on a ramp input (so an interpolated read is exact):
// whole and fractional delays, and the ones that read one sample back.
TEST_F(FilterNodesTest, DelayTimesAndInterpolatedRead) {
  const float rate = 44100;
  struct Case {
    float time;     // seconds
    double delay;   // samples back the read should land
    const char* what;
  } cases[] = {
      {0, 1, "time 0 reads the previous sample"},
      {-1, 1, "a negative time reads one sample"},
      {kNaN, 1, "a NaN time reads one sample"},
      {0.1f / rate, 1, "under one sample reads one sample"},
      {10 / rate, 10, "whole samples"},
      {441.5f / rate, 441.5, "half a sample: the mean of two slots"},
      {37.25f / rate, 37.25, "a quarter sample"},
  };
  for (const Case& c : cases) {
    RefPtr<SourceNode> in = Source([](int, long t) { return 1.0f + float(t); });
    RefPtr<AudioDelayNode> delay = Make<AudioDelayNode>();
    delay->mix.SetFallback(1);
    delay->time.SetFallback(c.time);
    Connect(delay->in, *in);
    const std::vector<float> y = Render({in.get(), delay.get()}, delay->out, 1024)[0];
    const double d = double(c.time * rate >= 1 ? c.time * rate : 1.0f);  // the delay in single precision
    EXPECT_NEAR(d, c.delay, 1e-3) << c.what;
    for (long t = 0; t < 1024; t++) {
      // Slot s holds the input 1 + s; before the first write the ring is zero.
      auto slot = [](double s) { return s >= 0 ? 1.0 + s : 0.0; };
      const double back = double(t) - d, k = std::floor(back), f = back - k;
      const double want = slot(k) * (1 - f) + slot(k + 1) * f;
      ASSERT_NEAR(y[t], want, 2e-3) << c.what << " sample " << t;
    }
  }
}

// Mix runs from the dry input to the delayed one; feedback sends echoes
// round the ring again, each scaled by the feedback.
TEST_F(FilterNodesTest, DelayMixAndFeedback) {
  RefPtr<SourceNode> impulse = Source([](int, long t) { return t == 0 ? 1.0f : 0.0f; });
  RefPtr<AudioDelayNode> delay = Make<AudioDelayNode>();
  delay->time.SetFallback(10.0f / 44100.0f);
  delay->feedback.SetFallback(0.5f);
  delay->mix.SetFallback(0.25f);
  Connect(delay->in, *impulse);
  const std::vector<float> y = Render({impulse.get(), delay.get()}, delay->out, 64)[0];
  for (int t = 0; t < 64; t++) {
    const float want = t == 0 ? 0.75f : t % 10 == 0 ? 0.25f * std::ldexp(1.0f, -(t / 10 - 1)) : 0.0f;
    EXPECT_NEAR(y[t], want, 1e-6) << t;
  }

  // Mix 0: "out" is "in", whatever the ring holds.
  RefPtr<SourceNode> noise = Source([](int, long t) { return std::sin(float(t) * 0.37f); });
  RefPtr<AudioDelayNode> dry = Make<AudioDelayNode>();
  dry->time.SetFallback(0.001f);
  dry->feedback.SetFallback(0.9f);
  Connect(dry->in, *noise);
  const std::vector<float> d = Render({noise.get(), dry.get()}, dry->out, 256)[0];
  for (int t = 0; t < 256; t++) ASSERT_EQ(d[t], std::sin(float(t) * 0.37f)) << t;
}

// A delay at or beyond the ring's length reads the slot about to be
// written: zero for a new voice.
TEST_F(FilterNodesTest, DelayLongestTimeReadsTheWholeRingBack) {
  RefPtr<SourceNode> in = Source([](int, long) { return 1.0f; });
  RefPtr<AudioDelayNode> delay = Make<AudioDelayNode>();
  delay->mix.SetFallback(1);
  delay->time.SetFallback(1e6f);
  Connect(delay->in, *in);
  const std::vector<float> y = Render({in.get(), delay.get()}, delay->out, 256)[0];
  for (int t = 0; t < 256; t++) ASSERT_EQ(y[t], 0.0f) << t;
}

// Two voices keep separate rings and write positions: each voice hears its
// own input delayed.
TEST_F(FilterNodesTest, DelayVoicesKeepSeparateRings) {
  RefPtr<SourceNode> in = Source([](int v, long t) { return float(v + 1) * 1000.0f + float(t); }, 2);
  RefPtr<AudioDelayNode> delay = Make<AudioDelayNode>(2);
  delay->mix.SetFallback(1);
  delay->time.SetFallback(5.0f / 44100.0f);
  Connect(delay->in, *in);
  const auto y = Render({in.get(), delay.get()}, delay->out, 128, 32);
  EXPECT_EQ(delay->_line.Count(), 2u);
  for (int v = 0; v < 2; v++)
    for (int t = 0; t < 128; t++) {
      const float want = t < 5 ? 0.0f : float(v + 1) * 1000.0f + float(t - 5);
      ASSERT_NEAR(y[v][t], want, 1e-3) << "voice " << v << " sample " << t;
    }
  // The ring and write position of each voice are its own.
  for (int v = 0; v < 2; v++) {
    AudioVoiceScope voice(v);
    const DelayLine& line = *delay->_line.Find(AudioStateBase::GetCurrentKey());
    EXPECT_EQ(line.GetWritePosition(), 128u);
    EXPECT_EQ(line.GetRing()[0], float(v + 1) * 1000.0f);
  }
  // The prototype ring stays clear for voices still to come.
  EXPECT_EQ(delay->_line.GetPrototype().GetWritePosition(), 0u);
  EXPECT_EQ(delay->_line.GetPrototype().GetRing()[0], 0.0f);
}

// The self-check runs clean.
TEST_F(FilterNodesTest, DelaySelfCheck) { testDelayNode(); }

// The audio thread's rules: a voice's first block makes its state (the
// delay's ring copy among it); after that, filtering, one-poles and delay
// allocate, free and wait for nothing, also when a NaN went through.
TEST_F(FilterNodesTest, SteadyStateAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  RefPtr<SourceNode> in = Source([](int v, long t) { return t == 300 ? kNaN : std::sin(0.01f * float(t * (v + 1))); }, 2);
  RefPtr<AudioFilterNode> filter = Make<AudioFilterNode>(2);
  RefPtr<AudioLowPassNode> low = Make<AudioLowPassNode>(2);
  RefPtr<AudioHighPassNode> high = Make<AudioHighPassNode>(2);
  RefPtr<AudioDelayNode> delay = Make<AudioDelayNode>(2);
  filter->frequency.SetFallback(2000);
  filter->resonance.SetFallback(0.5f);
  low->alpha.SetFallback(0.5f);
  high->alpha.SetFallback(0.9f);
  delay->time.SetFallback(0.001f);
  delay->mix.SetFallback(0.5f);
  delay->feedback.SetFallback(0.5f);
  Connect(filter->in, *in);
  low->in.Connect(&filter->out);
  high->in.Connect(&low->out);
  delay->in.Connect(&high->out);
  const std::vector<AudioNode*> order{in.get(), filter.get(), low.get(), high.get(), delay.get()};
  ApplyEdits(patch.get());  // connections and port sizes are the editing side's
  patch->_SetBufferSizeField(64);
  for (AudioNode* node : order) node->_SetBufferSize(64);

  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    RunBlock(patch.get(), order, 64);
  }
  const AudioThreadCounts first = GetAudioThreadCounts();
  std::printf("first block of two new voices: %llu allocations, %llu frees, %llu lock waits\n",
              (unsigned long long)first.allocations, (unsigned long long)first.frees,
              (unsigned long long)first.lockWaits);
  EXPECT_GE(first.allocations, 2u) << "each voice's delay ring is copied on its first block";

  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    for (int block = 0; block < 16; block++) RunBlock(patch.get(), order, 64);
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
}
