#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../dsp/SoundMeasure.h"
#include "AudioTestUtil.h"
#include "audio/NodeFactory.h"
#include "audio/kernels/KernelNode.h"
#include "audio/kernels/OscillatorKernel.h"
#include "audio/kernels/PluginNode.h"
#include "audio/kernels/TimerKernel.h"

namespace {

typedef AudioKernelNode<AudioTimerKernel> TimerNode;
typedef AudioKernelNode<AudioOscillatorKernel> OscNode;

// Writes given samples (the last one repeated past their end) and flags its
// output as not constant.
class SignalNode : public AudioNode {
public:
  explicit SignalNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = samples[std::min<size_t>(i, samples.size() - 1)];
    out.SetConstant(false);
  }
  AudioOutput out;
  std::vector<float> samples{0.0f};
};

class KernelNodesTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }

  AudioInput& In(AudioNode& node, const char* name) { return *node.GetInput(name).Get(); }
  AudioOutput& Out(AudioNode& node, const char* name) { return *node.GetOutput(name).Get(); }

  // Runs `node` (after `before`) over `frames` samples in blocks of `block`
  // at `rate` and returns its output.
  std::vector<float> Render(AudioNode& node, uint32_t frames, uint32_t block = 512, uint32_t rate = 44100,
                            std::vector<AudioNode*> before = {}) {
    std::vector<float> all;
    before.push_back(&node);
    ApplyEdits(patch.get());
    if (block != patch->GetBufferSize()) {
      patch->_SetBufferSizeField(block);
      for (AudioNode* n : before) n->_SetBufferSize(block);
    }
    AudioNode::StreamInfo info = Block(block);
    info.sampleRate = rate;
    for (uint32_t done = 0; done < frames; done += block) {
      for (AudioNode* n : before) n->ProcessPolyphonicWithProfiling(info, false);
      std::vector<float> part = ReadOutput(Out(node, "out"), block);
      all.insert(all.end(), part.begin(), part.end());
    }
    all.resize(frames);
    return all;
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
};

}  // namespace

TEST_F(KernelNodesTest, PortsFollowTheKernelsNameLists) {
  RefPtr<TimerNode> timer(new TimerNode(patch));
  EXPECT_EQ(timer->GetInputNames(), (Array<std::string>{"trigger"}));
  EXPECT_EQ(timer->GetOutputNames(), (Array<std::string>{"time"}));
  EXPECT_EQ(In(*timer, "trigger").GetFallback(), 0.0f);
  RefPtr<OscNode> osc(new OscNode(patch));
  EXPECT_EQ(osc->GetInputNames(),
            (Array<std::string>{"pitch", "sync", "amplitude", "waveform", "semitones", "cents"}));
  EXPECT_EQ(osc->GetOutputNames(), (Array<std::string>{"out"}));
  for (const std::string& name : osc->GetInputNames()) EXPECT_EQ(In(*osc, name.c_str()).GetFallback(), 0.0f);
}

// The time since the last rising edge, per voice, from a fresh kernel.
TEST_F(KernelNodesTest, TimerSequences) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    std::vector<float> trigger;
    uint32_t rate;
    std::vector<float> want;
  } rows[] = {
      {{0, 0, 1, 1, 0, 1}, 4, {0, 0.25f, 0, 0.25f, 0.5f, 0}},
      {{1, 1, 1}, 10, {0, 0.1f, 0.2f}},           // positive at once: an edge against 0
      {{-1, 2, nan, 3, 3}, 2, {0, 0, 0.5f, 0, 0.5f}},  // NaN never resets; the next positive does
      {{0, 0}, 0, {0, 0}},                        // a zero rate reads as time 0
  };
  for (const Row& row : rows) {
    RefPtr<TimerNode> timer(new TimerNode(patch));
    RefPtr<SignalNode> src(new SignalNode(patch));
    src->samples = row.trigger;
    In(*timer, "trigger").Connect(&src->out);
    uint32_t n = uint32_t(row.trigger.size());
    ApplyEdits(patch.get());
    patch->_SetBufferSizeField(n);
    src->_SetBufferSize(n);
    timer->_SetBufferSize(n);
    AudioNode::StreamInfo info = Block(n);
    info.sampleRate = row.rate;
    src->ProcessPolyphonicWithProfiling(info, false);
    timer->ProcessPolyphonicWithProfiling(info, false);
    std::vector<float> got = ReadOutput(Out(*timer, "time"), n);
    for (size_t i = 0; i < n; i++) EXPECT_FLOAT_EQ(got[i], row.want[i]) << "row " << (&row - rows) << " sample " << i;
    EXPECT_FALSE(Out(*timer, "time").IsConstant());
  }
}

// Unconnected, the timer counts one frame per block from its first block;
// a voice processed later gets its own kernel and starts at 0.
TEST_F(KernelNodesTest, TimerCountsPerVoice) {
  RefPtr<TimerNode> timer(new TimerNode(patch));
  for (int block = 0; block < 3; block++) {
    AudioVoiceScope voice(0);
    timer->TestProcess();
    EXPECT_FLOAT_EQ(Out(*timer, "time").GetReadBuffer()[0], 0.1f * float(block));
  }
  AudioVoiceScope voice(1);
  EXPECT_EQ(timer->GetKernel(), nullptr);
  timer->TestProcess();
  EXPECT_EQ(Out(*timer, "time").GetReadBuffer()[0], 0.0f);
  EXPECT_NE(timer->GetKernel(), nullptr);
}

TEST_F(KernelNodesTest, OscIsSilentAndConstantWithZeroAmplitude) {
  RefPtr<OscNode> osc(new OscNode(patch));
  In(*osc, "pitch").SetFallback(440.0f);
  for (float s : Render(*osc, 256, 128)) EXPECT_EQ(s, 0.0f);
  EXPECT_TRUE(Out(*osc, "out").IsConstant());
  EXPECT_EQ(osc->GetKernel()->_sine.GetPhase(), 0.0f) << "no generator runs";

  In(*osc, "amplitude").SetFallback(0.5f);
  std::vector<float> half = Render(*osc, 256, 128);
  EXPECT_FALSE(Out(*osc, "out").IsConstant());
  EXPECT_EQ(half[0], 0.0f) << "the sine starts at 0";
  EXPECT_NEAR(*std::max_element(half.begin(), half.end()), 0.5f, 1e-3);
}

// The selector's first sample of the block picks the generator; a pitch of
// 0 holds each wave at its starting value.
TEST_F(KernelNodesTest, OscWaveformSelector) {
  struct Row {
    float waveform;
    const char* wave;
  } rows[] = {{-1, "sine"},    {0, "sine"},        {1, "sine"},          {1.5f, "square"},
              {2, "square"},   {2.5f, "triangle"}, {3, "triangle"},      {3.01f, "saw"},
              {100, "saw"},    {std::numeric_limits<float>::quiet_NaN(), "sine"}};
  for (const Row& row : rows) {
    RefPtr<OscNode> osc(new OscNode(patch));
    In(*osc, "amplitude").SetFallback(0.5f);
    In(*osc, "waveform").SetFallback(row.waveform);
    std::vector<float> at0 = Render(*osc, 64, 64);
    std::string wave = row.wave;
    float want = wave == "sine" ? 0.0f : wave == "saw" ? -0.5f : 0.5f;
    for (float s : at0) EXPECT_NEAR(s, want, 0.02f) << row.waveform;

    // At 441 Hz and 44100, 100 samples make one period; a quarter period
    // tells the four waves apart.
    RefPtr<OscNode> fresh(new OscNode(patch));
    In(*fresh, "amplitude").SetFallback(1.0f);
    In(*fresh, "waveform").SetFallback(row.waveform);
    In(*fresh, "pitch").SetFallback(441.0f);
    std::vector<float> wav = Render(*fresh, 100, 100);
    float q = wav[25];
    float wantQ = wave == "sine" ? 1.0f : wave == "square" ? 1.0f : wave == "triangle" ? 0.0f : -0.5f;
    EXPECT_NEAR(q, wantQ, 0.1f) << row.waveform;
    if (wave == "sine" || wave == "square") {
      EXPECT_NEAR(wav[75], -1.0f, 0.1f) << row.waveform;
      EXPECT_NEAR(wav[40], wave == "sine" ? std::sin(2 * M_PI * 0.4) : 1.0, 0.1) << row.waveform;
    }
  }
}

// Transposition by semitones and cents, constant or changing in the block.
TEST_F(KernelNodesTest, OscTransposition) {
  struct Row {
    float semitones;
    float cents;
    double ratio;
  } rows[] = {{0, 0, 1}, {12, 0, 2}, {0, 1200, 2}, {-12, 1200, 1}, {7, 0, std::pow(2.0, 7.0 / 12)}};
  for (const Row& row : rows) {
    RefPtr<OscNode> osc(new OscNode(patch));
    In(*osc, "pitch").SetFallback(220.0f);
    In(*osc, "amplitude").SetFallback(1.0f);
    In(*osc, "semitones").SetFallback(row.semitones);
    In(*osc, "cents").SetFallback(row.cents);
    double f = ZeroCrossingFrequency(Render(*osc, 8192), 44100);
    EXPECT_NEAR(f / 220.0, row.ratio, 1e-4) << row.semitones << " " << row.cents;
  }

  // Semitones jumping to 12 at sample 4096 of a single block.
  RefPtr<OscNode> osc(new OscNode(patch));
  RefPtr<SignalNode> semis(new SignalNode(patch));
  semis->samples.assign(4096, 0.0f);
  semis->samples.push_back(12.0f);
  In(*osc, "pitch").SetFallback(220.0f);
  In(*osc, "amplitude").SetFallback(1.0f);
  In(*osc, "semitones").Connect(&semis->out);
  std::vector<float> both = Render(*osc, 8192, 8192, 44100, {semis.get()});
  std::vector<float> low(both.begin(), both.begin() + 4096), high(both.begin() + 4096, both.end());
  EXPECT_NEAR(ZeroCrossingFrequency(low, 44100), 220.0, 0.05);
  EXPECT_NEAR(ZeroCrossingFrequency(high, 44100), 440.0, 0.1);
}

// Only the chosen generator advances: the saw resumes where it stopped.
TEST_F(KernelNodesTest, OscSwitchingResumesThePhase) {
  RefPtr<OscNode> osc(new OscNode(patch));
  In(*osc, "pitch").SetFallback(441.0f);
  In(*osc, "amplitude").SetFallback(1.0f);
  In(*osc, "waveform").SetFallback(4.0f);
  Render(*osc, 30, 30);
  float phase = osc->GetKernel()->_saw.GetPhase();
  In(*osc, "waveform").SetFallback(0.0f);
  Render(*osc, 30, 30);
  EXPECT_EQ(osc->GetKernel()->_saw.GetPhase(), phase);
  EXPECT_NE(osc->GetKernel()->_sine.GetPhase(), 0.0f);
  In(*osc, "waveform").SetFallback(4.0f);
  std::vector<float> next = Render(*osc, 30, 30);
  // 30 samples into a 100-sample period the saw is at -1 + 2 * 0.3.
  EXPECT_NEAR(next[0], -1.0f + 2.0f * 0.3f, 0.05f);
}

// Voices whose pitch holds for the block run four side by side; each voice
// still plays, sample for sample, what a one-voice oscillator plays with the
// same inputs, also when a voice leaves the lanes for a block (its pitch
// moves) and comes back.
TEST_F(KernelNodesTest, OscVoicesSideBySideMatchOneVoiceEach) {
  const float hz[6] = {55.0f, 440.0f, 1234.5f, 11107.0f, 0.0f, 3000.0f};
  auto pitch = [hz](int v, long t) { return v == 2 && t >= 100 && t < 140 ? 300.0f + float(t) : hz[v]; };
  auto gain = [](int v, long t) { return 0.5f + 0.1f * float(v) + 0.001f * float(t % 5); };
  const uint32_t frames = 4000, block = 64;

  RefPtr<SourceNode> pitches(new SourceNode(patch, pitch, 6));
  pitches->flagConstant = true;
  RefPtr<SourceNode> gains(new SourceNode(patch, gain, 6));
  RefPtr<OscNode> osc(new OscNode(patch));
  In(*osc, "pitch").Connect(&pitches->out);
  In(*osc, "amplitude").Connect(&gains->out);
  In(*osc, "waveform").SetFallback(4.0f);
  osc->_SetActiveVoices(6);
  NodeOutputs all = RenderNodes(patch.get(), {pitches.get(), gains.get(), osc.get()}, frames, block);
  ASSERT_EQ(all[0].size(), 6u);

  for (int v = 0; v < 6; v++) {
    RefPtr<AudioPatch> alone = AudioPatch::New();
    RefPtr<SourceNode> p(new SourceNode(alone, [&](int, long t) { return pitch(v, t); }));
    p->flagConstant = true;
    RefPtr<SourceNode> g(new SourceNode(alone, [&](int, long t) { return gain(v, t); }));
    RefPtr<OscNode> one(new OscNode(alone));
    In(*one, "pitch").Connect(&p->out);
    In(*one, "amplitude").Connect(&g->out);
    In(*one, "waveform").SetFallback(4.0f);
    std::vector<float> want = RenderNodes(alone.get(), {p.get(), g.get(), one.get()}, frames, block)[0][0];
    ExpectSamples(all[0][size_t(v)], want, "voice " + std::to_string(v));
  }
}

// A 440 Hz tone in each waveform has its fundamental at 440 Hz within
// 0.01 %; sawtooths high in the range keep aliasing below -40 dB.
TEST_F(KernelNodesTest, OscRenderedSound) {
  for (float waveform : {0.0f, 1.5f, 2.5f, 4.0f}) {
    RefPtr<OscNode> osc(new OscNode(patch));
    In(*osc, "pitch").SetFallback(440.0f);
    In(*osc, "amplitude").SetFallback(1.0f);
    In(*osc, "waveform").SetFallback(waveform);
    double f = ZeroCrossingFrequency(Render(*osc, 44100), 44100);
    EXPECT_NEAR(f, 440.0, 440.0 * 1e-4) << "waveform " << waveform;
  }
  for (float pitch : {1000.0f, 3000.0f, 5000.0f}) {
    RefPtr<OscNode> osc(new OscNode(patch));
    In(*osc, "pitch").SetFallback(pitch);
    In(*osc, "amplitude").SetFallback(1.0f);
    In(*osc, "waveform").SetFallback(4.0f);
    PartialReport r = MeasurePartials(Render(*osc, 16384), pitch, 44100);
    EXPECT_LT(r.AliasDb(), -40.0) << pitch << " Hz saw, worst alias at " << r.worstAliasHz << " Hz";
    std::printf("saw %.0f Hz: loudest non-harmonic %.1f dB at %.0f Hz\n", pitch, r.AliasDb(), r.worstAliasHz);
  }
}

namespace {

int pluginKernels = 0;
void* PluginCreate() {
  pluginKernels++;
  return new float(0.0f);
}
void PluginDestroy(void* kernel) {
  pluginKernels--;
  delete static_cast<float*>(kernel);
}
// out = in + the kernel's running block count.
void PluginProcess(void* kernel, const AudioPluginNode::PortEntry* inputs, const AudioPluginNode::PortEntry* outputs,
                   const AudioPluginNode::StreamRecord* stream) {
  float* blocks = static_cast<float*>(kernel);
  float* out = const_cast<float*>(outputs[0].samples);
  for (uint32_t i = 0; i < stream->frames; i++) out[i] = inputs[0].samples[i] + *blocks;
  *blocks += 1.0f;
}

}  // namespace

// Each voice gets its own callback kernel, freed with the node.
TEST_F(KernelNodesTest, PluginNodeKernelsPerVoice) {
  const char* const ins[] = {"in", nullptr};
  const char* const outs[] = {"out", nullptr};
  {
    RefPtr<AudioPluginNode> node(
        new AudioPluginNode(patch, PluginCreate, PluginDestroy, PluginProcess, ins, outs));
    EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"in"}));
    for (AudioVoice v : {0, 0, 1}) {
      AudioVoiceScope voice(v);
      node->TestProcess();
    }
    EXPECT_EQ(pluginKernels, 2);
    for (AudioVoice v : {0, 1}) {
      AudioVoiceScope voice(v);
      EXPECT_EQ(Out(*node, "out").GetReadBuffer()[0], v == 0 ? 1.0f : 0.0f) << "voice " << v;
    }
  }
  EXPECT_EQ(pluginKernels, 0);
}

// Every type of the library is made by name with its ports.
TEST_F(KernelNodesTest, TypesAreRegisteredByName) {
  struct Row {
    const char* name;
    Array<std::string> inputs;
    const char* output;
  } rows[] = {{"Add", {"a", "b"}, "sum"},          {"Sub", {"a", "b"}, "difference"},
              {"Mult", {"a", "b"}, "product"},     {"Div", {"a", "b"}, "quotient"},
              {"Mod", {"a", "b"}, "remainder"},    {"LessThan", {"a", "b"}, "less"},
              {"Range", {"input", "min", "max"}, "output"}, {"Sin", {"theta"}, "out"},
              {"Timer", {"trigger"}, "time"},
              {"Osc", {"pitch", "sync", "amplitude", "waveform", "semitones", "cents"}, "out"}};
  Array<std::string> names = AudioNodeFactory::GetNodeNames();
  for (const Row& row : rows) {
    EXPECT_TRUE(names.Contains(std::string(row.name))) << row.name;
    RefPtr<AudioNode> node(AudioNodeFactory::MakeNode(patch, row.name).Get());
    ASSERT_TRUE(node.get()) << row.name;
    EXPECT_EQ(node->GetInputNames(), row.inputs) << row.name;
    EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{row.output})) << row.name;
  }
}
