#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/GeneratorNodes.h"
#include "audio/ShapingNodes.h"
#include "dsp/ComplexFft.h"
#include "util/RealTime.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The sequence by its definition, one step at a time.
struct ReferenceSequence {
  uint32_t s = 0;
  float Next() {
    s = (s * 1103515245u + 12345u) & 0x7fffffffu;
    return float(s) * 4.656613e-10f;
  }
};

class GeneratorNodesTest : public NodeFixture {
protected:
  // Runs `blocks` blocks of `frames` over `order` and returns the samples of
  // `out` for `voice` (-1: the node is not polyphonic), one after another.
  std::vector<float> Render(const std::vector<AudioNode*>& order, AudioOutput& out, unsigned frames, int blocks,
                            int voice = -1) {
    std::vector<float> all;
    for (int b = 0; b < blocks; b++) {
      RunBlock(patch.get(), order, frames);
      std::vector<float> part = ReadOutput(out, frames, voice);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
};

// Power in octave bands [lo, 2 lo) of the spectrum of `x` (mean removed),
// averaged over Hann-windowed segments of `n` samples; bands run from bin
// `firstBin` up to bin `lastBin`.
std::vector<double> OctaveBandPower(const std::vector<float>& x, long n, long firstBin, long lastBin) {
  double mean = 0;
  for (float v : x) mean += v;
  mean /= double(x.size());
  std::vector<double> power(size_t(n / 2 + 1), 0.0);
  std::vector<float> data(size_t(2 * n));
  for (size_t start = 0; start + size_t(n) <= x.size(); start += size_t(n)) {
    for (long i = 0; i < n; i++) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
      data[size_t(2 * i)] = float((x[start + size_t(i)] - mean) * w);
      data[size_t(2 * i + 1)] = 0.0f;
    }
    ComplexFft(data.data(), n, -1);
    for (long k = 0; k <= n / 2; k++)
      power[size_t(k)] += double(data[size_t(2 * k)]) * data[size_t(2 * k)] +
                          double(data[size_t(2 * k + 1)]) * data[size_t(2 * k + 1)];
  }
  std::vector<double> bands;
  for (long lo = firstBin; lo < lastBin; lo *= 2) {
    double sum = 0;
    for (long k = lo; k < std::min(2 * lo, lastBin + 1); k++) sum += power[size_t(k)];
    bands.push_back(sum / double(std::min(2 * lo, lastBin + 1) - lo));
  }
  return bands;
}

}  // namespace

TEST_F(GeneratorNodesTest, PortsInConstructionOrder) {
  struct Row {
    const char* type;
    Array<std::string> inputs;
    Array<std::string> outputs;
  } rows[] = {
      {"Time", {}, {"time"}},
      {"Random", {}, {"out"}},
      {"Noise", {"alpha"}, {"out"}},
      {"Seq", {"time"}, {"out", "step"}},
      {"Seq16", {"clock", "step1", "step2", "step3", "step4", "step5", "step6", "step7", "step8", "step9",
                 "step10", "step11", "step12", "step13", "step14", "step15", "step16"},
       {"out"}},
      {"Sample & Hold", {"in", "trigger"}, {"out"}},
  };
  for (const Row& row : rows) {
    WeakPtr<AudioNode> node = patch->NewNode(row.type);
    ASSERT_TRUE(node) << row.type;
    EXPECT_EQ(node->GetInputNames(), row.inputs) << row.type;
    EXPECT_EQ(node->GetOutputNames(), row.outputs) << row.type;
    EXPECT_EQ(node->GetHelpString(), "") << row.type;
    for (const WeakPtr<AudioInput>& input : node->_inputs) EXPECT_EQ(input->GetFallback(), 0.0f) << row.type;
  }
}

// Time in seconds from the playhead: the sum in 32-bit unsigned arithmetic
// (it wraps), the division in double, never flagged constant.
TEST_F(GeneratorNodesTest, TimeFollowsThePlayhead) {
  struct Row {
    uint32_t rate, playhead;
  } rows[] = {{44100, 44100}, {48000, 0}, {48000, 96000}, {44100, 0xfffffffeu}};
  RefPtr<AudioTimeNode> node = Make<AudioTimeNode>();
  for (const Row& row : rows) {
    AudioNode::StreamInfo info = Block(64);
    info.sampleRate = row.rate;
    info.playhead = row.playhead;
    RunBlock(patch.get(), {node.get()}, info);
    const std::vector<float> got = ReadOutput(node->time, 64);
    for (uint32_t i = 0; i < 64; i++) {
      const uint32_t sample = row.playhead + i;
      EXPECT_EQ(got[i], float(double(sample) / double(row.rate))) << row.rate << " " << row.playhead << " " << i;
    }
    if (row.playhead == row.rate) {
      EXPECT_EQ(got[0], 1.0f);
    }
    if (row.playhead == 0xfffffffeu) { // wrapped
      EXPECT_EQ(got[2], 0.0f);
    }
    EXPECT_FALSE(node->time.IsConstant());
  }
}

// A fresh node starts the sequence from state 0; the sequence continues
// across blocks of every length (the block loop steps eight states at once)
// and across voices, voice 1 taking up where voice 0 ended.
TEST_F(GeneratorNodesTest, RandomSequence) {
  RefPtr<AudioRandomNode> first = Make<AudioRandomNode>();
  std::vector<float> start = Render({first.get()}, first->out, 3, 1);
  EXPECT_EQ(start[0], 12345.0f * 0x1p-31f);
  EXPECT_NEAR(start[0], 5.7486e-6, 1e-9);
  EXPECT_NEAR(start[1], 0.65515, 1e-5);
  EXPECT_NEAR(start[2], 0.30481, 1e-5);
  EXPECT_FALSE(first->out.IsConstant());

  ReferenceSequence reference;
  uint32_t state = 0;
  for (size_t n = 0; n < 70; n++) {
    std::vector<float> block(n);
    generator_kernels::RandomSequence::Fill(state, block.data(), n);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(block[i], reference.Next()) << "block of " << n << ", sample " << i;
    ASSERT_EQ(state, reference.s);
  }

  RefPtr<AudioRandomNode> poly = Make<AudioRandomNode>(2);
  ReferenceSequence expected;
  for (int b = 0; b < 3; b++) {
    RunBlock(patch.get(), {poly.get()}, 32);
    for (int voice = 0; voice < 2; voice++) {
      const std::vector<float> got = ReadOutput(poly->out, 32, voice);
      for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expected.Next()) << b << " " << voice << " " << i;
    }
  }
}

// White: over a million samples the mean is 1/2 and the variance 1/12
// (within 1 %), and the spectrum is flat within 1 dB across octave bands.
TEST_F(GeneratorNodesTest, RandomMeasuredIsWhite) {
  RefPtr<AudioRandomNode> node = Make<AudioRandomNode>();
  const std::vector<float> x = Render({node.get()}, node->out, 512, 1 << 11);  // 2^20 samples
  double sum = 0, squares = 0;
  for (float v : x) sum += v;
  const double mean = sum / double(x.size());
  for (float v : x) squares += (v - mean) * (v - mean);
  const double variance = squares / double(x.size());
  EXPECT_NEAR(mean, 0.5, 0.005);
  EXPECT_NEAR(variance, 1.0 / 12.0, 0.01 / 12.0);

  const std::vector<double> bands = OctaveBandPower(x, 4096, 2, 2048);
  double average = 0;
  for (double b : bands) average += b;
  average /= double(bands.size());
  for (size_t i = 0; i < bands.size(); i++)
    EXPECT_NEAR(10.0 * std::log10(bands[i] / average), 0.0, 1.0) << "band from bin " << (2 << i);
}

// Alpha 0 leaves the sequence unfiltered (the same values as "Random");
// alpha 0.5 averages; alpha is read once per block, from its first sample.
TEST_F(GeneratorNodesTest, NoiseFilterSteps) {
  RefPtr<AudioRandomNode> random = Make<AudioRandomNode>();
  RefPtr<NoiseNode> raw = Make<NoiseNode>();
  EXPECT_EQ(Render({raw.get()}, raw->out, 64, 4), Render({random.get()}, random->out, 64, 4));

  RefPtr<NoiseNode> half = Make<NoiseNode>();
  half->alpha.SetFallback(0.5f);
  const std::vector<float> smooth = Render({half.get()}, half->out, 64, 2);
  EXPECT_NEAR(smooth[0], 2.8743e-6, 1e-9);
  EXPECT_NEAR(smooth[1], 0.32758, 1e-5);
  ReferenceSequence r;
  float y = 0;
  for (size_t i = 0; i < smooth.size(); i++) {
    y = float(double(r.Next()) * (1.0 - 0.5) + double(y) * 0.5);
    ASSERT_EQ(smooth[i], y) << i;
  }
  EXPECT_FALSE(half->out.IsConstant());

  // An alpha of 0 at each block's first sample and 0.9 after it: every block
  // is unfiltered.
  RefPtr<SourceNode> alpha = Source([](int, long t) { return t % 16 == 0 ? 0.0f : 0.9f; });
  RefPtr<NoiseNode> late = Make<NoiseNode>();
  late->alpha.Connect(&alpha->out);
  RefPtr<AudioRandomNode> again = Make<AudioRandomNode>();
  EXPECT_EQ(Render({alpha.get(), late.get()}, late->out, 16, 4), Render({again.get()}, again->out, 16, 4));
}

// Voices are filtered side by side in groups; each still takes its own
// stretch of the sequence in voice order and its own alpha and memory.
TEST_F(GeneratorNodesTest, NoiseVoicesEachAsAlone) {
  const unsigned kVoices = 7;
  RefPtr<SourceNode> alpha = Source([](int v, long) { return 0.1f * float(v + 1); }, kVoices);
  RefPtr<NoiseNode> node = Make<NoiseNode>(kVoices);
  node->alpha.Connect(&alpha->out);
  ReferenceSequence r;
  std::vector<float> y(kVoices, 0.0f);
  for (int b = 0; b < 3; b++) {
    RunBlock(patch.get(), {alpha.get(), node.get()}, 32);
    for (unsigned v = 0; v < kVoices; v++) {
      const double a = double(0.1f * float(v + 1));
      const std::vector<float> got = ReadOutput(node->out, 32, int(v));
      for (size_t i = 0; i < got.size(); i++) {
        y[v] = float(double(r.Next()) * (1.0 - a) + double(y[v]) * a);
        ASSERT_EQ(got[i], y[v]) << "block " << b << " voice " << v << " sample " << i;
      }
    }
  }
}

// A filter memory that went NaN or infinite starts over at 0 at the next
// block; a NaN alpha still gives NaN for its own block.
TEST_F(GeneratorNodesTest, NoiseRecoversFromARunawayMemory) {
  for (float bad : {kNaN, 2.0f}) {
    RefPtr<NoiseNode> node = Make<NoiseNode>();
    node->alpha.SetFallback(bad);
    const std::vector<float> broken = Render({node.get()}, node->out, 512, 1);
    EXPECT_FALSE(std::isfinite(broken.back())) << bad;
    if (std::isnan(bad)) {
      EXPECT_TRUE(std::isnan(broken[0]));
    }

    node->alpha.SetFallback(0.5f);
    const std::vector<float> next = Render({node.get()}, node->out, 64, 1);
    ReferenceSequence r;
    for (int i = 0; i < 512; i++) r.Next();
    float y = 0;  // from a memory of 0
    for (size_t i = 0; i < next.size(); i++) {
      y = float(double(r.Next()) * 0.5 + double(y) * 0.5);
      ASSERT_EQ(next[i], y) << bad << " " << i;
    }
  }
}

// At alpha 0.9 the node is a one-pole low-pass over the sequence: the power
// of its output over that of the same sequence unfiltered follows
// |(1 - a) / (1 - a e^-jw)|^2 within 1 dB in octave bands up to a quarter of
// the sample rate.
TEST_F(GeneratorNodesTest, NoiseMeasuredResponse) {
  const float a = 0.9f;
  RefPtr<NoiseNode> noise = Make<NoiseNode>();
  noise->alpha.SetFallback(a);
  RefPtr<AudioRandomNode> white = Make<AudioRandomNode>();
  const long n = 4096;
  const std::vector<double> filtered =
      OctaveBandPower(Render({noise.get()}, noise->out, 512, 1 << 10), n, 4, n / 4);
  const std::vector<double> raw = OctaveBandPower(Render({white.get()}, white->out, 512, 1 << 10), n, 4, n / 4);
  ASSERT_EQ(filtered.size(), raw.size());
  long lo = 4;
  for (size_t i = 0; i < raw.size(); i++, lo *= 2) {
    double expected = 0;
    const long hi = std::min(2 * lo, n / 4 + 1);
    for (long k = lo; k < hi; k++) {
      const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * double(k) / double(n));
      expected += std::norm((1.0 - a) / (1.0 - double(a) * z));
    }
    expected /= double(hi - lo);
    EXPECT_NEAR(10.0 * std::log10(filtered[i] / raw[i]), 10.0 * std::log10(expected), 1.0)
        << "band from bin " << lo;
  }
}

// "Seq" looks its table up by time modulo the table's length and never
// reads outside it.
TEST_F(GeneratorNodesTest, SeqTableLookups) {
  struct Row {
    float time, step, out;
  } rows[] = {
      {5.5f, 1.5f, 20},   {0, 0, 10},          {3.999f, 3.999f, 40},   {4, 0, 10},
      {-0.5f, -0.5f, 10}, {-1, -1, 0},         {-5.5f, -1.5f, 0},      {kNaN, kNaN, 0},
      {kInf, kNaN, 0},    {-kInf, kNaN, 0},    {1e30f, fmodf(1e30f, 4), 10},
  };
  RefPtr<AudioSeqNode> node = Make<AudioSeqNode>();
  node->SetTable({10, 20, 30, 40});
  for (const Row& row : rows) {
    node->time.SetFallback(row.time);
    RunBlock(patch.get(), {node.get()}, 4);
    const std::string what = "time " + std::to_string(row.time);
    ExpectSamples(ReadOutput(node->step, 4), std::vector<float>(4, row.step), what);
    ExpectSamples(ReadOutput(node->out, 4), std::vector<float>(4, row.out), what);
    EXPECT_FALSE(node->out.IsConstant());
    EXPECT_FALSE(node->step.IsConstant());
  }

  // A changing time, then a new table taken up at the next block.
  RefPtr<SourceNode> time = Source([](int, long t) { return float(t) * 0.5f; });
  node->time.Connect(&time->out);
  RunBlock(patch.get(), {time.get(), node.get()}, 8);
  EXPECT_EQ(ReadOutput(node->out, 8), (std::vector<float>{10, 10, 20, 20, 30, 30, 40, 40}));
  node->SetTable({1, 2});
  node->SetTable({5, 6, 7});  // replaces the one not taken up yet
  RunBlock(patch.get(), {time.get(), node.get()}, 8);
  EXPECT_EQ(ReadOutput(node->step, 8), (std::vector<float>{1, 1.5f, 2, 2.5f, 0, 0.5f, 1, 1.5f}));
  EXPECT_EQ(ReadOutput(node->out, 8), (std::vector<float>{6, 6, 7, 7, 5, 5, 6, 6}));
}

// Without a table both outputs are 0, whatever the time.
TEST_F(GeneratorNodesTest, SeqEmptyTable) {
  for (float t : {0.0f, 5.5f, -3.0f, kNaN}) {
    RefPtr<AudioSeqNode> node = Make<AudioSeqNode>();
    node->time.SetFallback(t);
    RunBlock(patch.get(), {node.get()}, 4);
    EXPECT_EQ(ReadOutput(node->out, 4), std::vector<float>(4, 0.0f)) << t;
    EXPECT_EQ(ReadOutput(node->step, 4), std::vector<float>(4, 0.0f)) << t;
  }
  RefPtr<AudioSeqNode> emptied = Make<AudioSeqNode>();
  emptied->SetTable({1, 2});
  emptied->time.SetFallback(1);
  RunBlock(patch.get(), {emptied.get()}, 4);
  EXPECT_EQ(ReadOutput(emptied->out, 4), std::vector<float>(4, 2.0f));
  emptied->SetTable({});
  RunBlock(patch.get(), {emptied.get()}, 4);
  EXPECT_EQ(ReadOutput(emptied->out, 4), std::vector<float>(4, 0.0f));
}

// Steps 1 to 16 hold the values 1 to 16. A constant clock toggled block by
// block: each rise moves one step on, the fifteenth reaches 16 and the
// sixteenth wraps to 1; a clock held high moves once.
TEST_F(GeneratorNodesTest, Seq16ConstantClockEdges) {
  RefPtr<AudioSeq16Node> node = Make<AudioSeq16Node>();
  for (int k = 0; k < 16; k++) node->Step(k).SetFallback(float(k + 1));
  auto block = [&](float clock) {
    node->clock.SetFallback(clock);
    RunBlock(patch.get(), {node.get()}, 8);
    if (!std::isnan(clock)) {
      EXPECT_TRUE(node->out.IsConstant());
    }
    return ReadOutput(node->out, 8)[7];
  };
  EXPECT_EQ(block(0), 1.0f);
  EXPECT_EQ(block(-1), 1.0f);
  for (int edge = 1; edge <= 16; edge++) {
    EXPECT_EQ(block(1), float(edge % 16 + 1)) << "edge " << edge;
    if (edge == 3) {
      EXPECT_EQ(block(0.5f), 4.0f) << "held high";
    }
    EXPECT_EQ(block(0), float(edge % 16 + 1)) << "edge " << edge;
  }
  EXPECT_EQ(block(kNaN), 1.0f);
  EXPECT_EQ(block(1), 1.0f) << "NaN before is no edge";

  // A changing step on a constant clock is copied, not flagged.
  RefPtr<SourceNode> ramp = Source([](int, long t) { return float(t); });
  node->Step(1).Connect(&ramp->out);
  node->clock.SetFallback(0);
  RunBlock(patch.get(), {ramp.get(), node.get()}, 8);
  node->clock.SetFallback(1);
  RunBlock(patch.get(), {ramp.get(), node.get()}, 8);
  EXPECT_EQ(ReadOutput(node->out, 8), (std::vector<float>{8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_FALSE(node->out.IsConstant());
}

// A changing clock: the output switches at the very sample of the edge,
// reading the new step at the same position; a clock that stays high
// across blocks does not move again.
TEST_F(GeneratorNodesTest, Seq16ChangingClock) {
  RefPtr<SourceNode> clock = Source([](int, long t) { return t >= 5 && t < 12 ? 1.0f : (t >= 20 ? 1.0f : 0.0f); });
  RefPtr<SourceNode> ramp = Source([](int, long t) { return 100.0f + float(t % 8); });
  RefPtr<AudioSeq16Node> node = Make<AudioSeq16Node>();
  for (int k = 0; k < 16; k++) node->Step(k).SetFallback(float(k + 1));
  node->Step(2).Connect(&ramp->out);
  node->clock.Connect(&clock->out);
  const std::vector<float> got = Render({clock.get(), ramp.get(), node.get()}, node->out, 8, 4);
  const std::vector<float> want = {1, 1, 1, 1, 1, 2, 2, 2,          // rises at 5
                                   2, 2, 2, 2, 2, 2, 2, 2,          // falls at 12
                                   2, 2, 2, 2, 104, 105, 106, 107,  // rises at 20: step 3 is the ramp
                                   100, 101, 102, 103, 104, 105, 106, 107};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(node->out.IsConstant());

  // Two voices keep their own steps.
  RefPtr<SourceNode> clocks = Source([](int v, long t) { return v == 1 && t % 2 == 1 ? 1.0f : 0.0f; }, 2);
  RefPtr<AudioSeq16Node> poly = Make<AudioSeq16Node>(2);
  for (int k = 0; k < 16; k++) poly->Step(k).SetFallback(float(k + 1));
  poly->clock.Connect(&clocks->out);
  RunBlock(patch.get(), {clocks.get(), poly.get()}, 8);
  EXPECT_EQ(ReadOutput(poly->out, 8, 0), std::vector<float>(8, 1.0f));
  EXPECT_EQ(ReadOutput(poly->out, 8, 1), (std::vector<float>{1, 2, 2, 3, 3, 4, 4, 5}));
}

// A trigger rising mid-block catches the ramp's sample there; a new voice
// holds 0 before. A constant trigger held high catches "in" once, at its
// first block, by the first sample of the connected block.
TEST_F(GeneratorNodesTest, SampleAndHold) {
  RefPtr<SourceNode> ramp = Source([](int, long t) { return 0.5f + float(t); });
  RefPtr<SourceNode> trigger = Source([](int, long t) { return t >= 10 && t < 20 ? 1.0f : 0.0f; });
  RefPtr<AudioSampleAndHoldNode> node = Make<AudioSampleAndHoldNode>();
  node->in.Connect(&ramp->out);
  node->trigger.Connect(&trigger->out);
  const std::vector<float> got = Render({ramp.get(), trigger.get(), node.get()}, node->out, 16, 2);
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], i < 10 ? 0.0f : 10.5f) << i;
  EXPECT_FALSE(node->out.IsConstant());

  RefPtr<SourceNode> ramp2 = Source([](int, long t) { return 0.5f + float(t); });
  RefPtr<AudioSampleAndHoldNode> held = Make<AudioSampleAndHoldNode>();
  held->in.Connect(&ramp2->out);
  held->trigger.SetFallback(1.0f);
  for (int b = 0; b < 3; b++) {
    RunBlock(patch.get(), {ramp2.get(), held.get()}, 16);
    EXPECT_EQ(ReadOutput(held->out, 16), std::vector<float>(16, 0.5f)) << b;
    EXPECT_TRUE(held->out.IsConstant());
  }
  // Low, then high again: the next catch reads the block's first sample.
  held->trigger.SetFallback(0.0f);
  RunBlock(patch.get(), {ramp2.get(), held.get()}, 16);
  held->trigger.SetFallback(2.0f);
  RunBlock(patch.get(), {ramp2.get(), held.get()}, 16);
  EXPECT_EQ(ReadOutput(held->out, 16), std::vector<float>(16, 64.5f));
}

// Every type of both families, two voices: after each voice's first block,
// blocks allocate, free and wait for nothing, also while a new "Seq" table
// is handed over between blocks.
TEST_F(GeneratorNodesTest, SteadyStateAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  RefPtr<SourceNode> signal = Source([](int v, long t) { return std::sin(0.05f * float(t * (v + 1))); }, 2);
  std::vector<RefPtr<AudioNode> > nodes;
  std::vector<AudioNode*> order{signal.get()};
  for (const char* type : {"Crossfade", "Mixer4x1", "Bezier", "Degrade", "Distortion", "Time", "Random", "Noise",
                           "Seq", "Seq16", "Sample & Hold"}) {
    WeakPtr<AudioNode> node = patch->NewNode(type);
    ASSERT_TRUE(node) << type;
    node->_SetActiveVoices(2);
    // Every other input changes, so both the shortcut and the per-sample
    // path run; the rest take a small fallback.
    for (size_t i = 0; i < node->_inputs.size(); i++) {
      if (i % 2 == 0) node->_inputs[i]->Connect(signal->GetOutput("out"));
      else node->_inputs[i]->SetFallback(0.25f);
    }
    nodes.push_back(RefPtr<AudioNode>(node.Get()));
    order.push_back(node.Get());
  }
  AudioSeqNode* seq = dynamic_cast<AudioSeqNode*>(nodes[8].get());
  ASSERT_TRUE(seq);
  seq->SetTable({1, 2, 3});
  ApplyEdits(patch.get());
  patch->_SetBufferSizeField(64);
  for (AudioNode* node : order) node->_SetBufferSize(64);
  {
    AudioThreadScope audio;
    RunBlock(patch.get(), order, 64);
  }
  ResetAudioThreadCounts();
  for (int block = 0; block < 16; block++) {
    if (block % 4 == 1) seq->SetTable({float(block), 1, 2, 3});  // editing side
    AudioThreadScope audio;
    RunBlock(patch.get(), order, 64);
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
  for (AudioNode* node : order)
    for (int voice = 0; voice < 2; voice++)
      for (float v : ReadOutput(*node->_outputs[0], 64, voice)) EXPECT_TRUE(std::isfinite(v));
}
