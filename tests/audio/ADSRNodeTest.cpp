#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/ADSRNode.h"
#include "audio/NodeFactory.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Plays a sequence of gate samples, continuing across blocks, voice v
// scaled by scales[v] (the last sample repeats past the end). With
// `flagConstant` a block whose samples all agree is flagged constant, as a
// held controller would be.
class GateNode : public AudioNode {
public:
  explicit GateNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    size_t& pos = _position.Get();
    AudioStateKey* key = AudioStateBase::GetCurrentKey();
    float scale = GetActiveVoices() > 1 ? scales.at(size_t(key->voice)) : scales.at(0);
    float* dst = out.GetBuffer();
    bool same = true;
    for (uint32_t i = 0; i < info.frames; i++, pos++) {
      dst[i] = samples[std::min(pos, samples.size() - 1)] * scale;
      same = same && dst[i] == dst[0];
    }
    out.SetConstant(flagConstant && same);
  }
  AudioOutput out;
  std::vector<float> samples{0.0f};
  std::vector<float> scales{1.0f};
  bool flagConstant = false;
  AudioState<size_t> _position{0};
};

// One block over `nodes` in order at sample rate 10, where the envelope's
// steps are easy fractions.
void RunBlockAt10(AudioPatch* patch, const std::vector<AudioNode*>& nodes, uint32_t frames) {
  ApplyEdits(patch);
  if (frames != patch->GetBufferSize()) {
    patch->_SetBufferSizeField(frames);
    for (AudioNode* node : nodes) node->_SetBufferSize(frames);
  }
  patch->_TakeScheduleRequest();
  AudioNode::StreamInfo info = Block(frames);
  info.sampleRate = 10;
  for (AudioNode* node : nodes) {
    for (const WeakPtr<AudioOutput>& out : node->_outputs) out->SetVoices(node->GetActiveVoices());
    node->ProcessPolyphonicWithProfiling(info, false);
  }
}

struct Rendered {
  std::vector<float> value, out;
};

class ADSRNodeTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }

  // An envelope at rate 10 with a = 0.3, d = 0.5, s = 0.5, r = 0.5 and "in"
  // at 2, its velocity fed by `gate`.
  RefPtr<AudioADSRNode> MakeEnvelope() {
    RefPtr<AudioADSRNode> env = AudioADSRNode::New(patch);
    env->a.SetFallback(0.3f);
    env->in.SetFallback(2.0f);
    env->velocity.Connect(&gate->out);
    return env;
  }

  // Renders `frames` samples of voice `voice` in blocks of `block`.
  Rendered Render(AudioADSRNode& env, size_t frames, uint32_t block, int voice = -1) {
    Rendered r;
    for (size_t done = 0; done < frames; done += block) {
      RunBlockAt10(patch.get(), {gate.get(), &env}, block);
      std::vector<float> value = ReadOutput(env.value, block, voice);
      std::vector<float> out = ReadOutput(env.out, block, voice);
      r.value.insert(r.value.end(), value.begin(), value.end());
      r.out.insert(r.out.end(), out.begin(), out.end());
    }
    r.value.resize(frames);
    r.out.resize(frames);
    return r;
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<GateNode> gate{new GateNode(patch)};
};

void ExpectEnvelope(const Rendered& got, const std::vector<float>& want, float in, const std::string& what) {
  ASSERT_EQ(got.value.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_NEAR(got.value[i], want[i], 1e-6) << what << " sample " << i;
    EXPECT_NEAR(got.out[i], want[i] * in, 2e-6) << what << " sample " << i;
  }
}

}  // namespace

TEST_F(ADSRNodeTest, PortsAndRegistration) {
  RefPtr<AudioADSRNode> env = AudioADSRNode::New(patch);
  EXPECT_EQ(env->GetInputNames(), (Array<std::string>{"a", "d", "s", "r", "in", "velocity"}));
  EXPECT_EQ(env->GetOutputNames(), (Array<std::string>{"out", "value"}));
  for (const char* name : {"a", "d", "s", "r"}) EXPECT_EQ(env->GetInput(name)->GetFallback(), 0.5f) << name;
  EXPECT_EQ(env->in.GetFallback(), 0.0f);
  EXPECT_EQ(env->velocity.GetFallback(), 0.0f);
  Array<std::string> names = AudioNodeFactory::GetNodeNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "ADSR"), names.end());
  AudioNodePtr made = AudioNodeFactory::MakeNode(patch, "ADSR");
  RefPtr<AudioNode> owner(made.Get());
  EXPECT_NE(dynamic_cast<AudioADSRNode*>(owner.get()), nullptr);
}

// The stage sequences at rate 10 (a = 0.3, d = 0.5, s = 0.5, r = 0.5 unless a
// row changes them), each rendered in one block and in blocks of one sample.
TEST_F(ADSRNodeTest, Sequences) {
  const float t = 1.0f / 3, tt = 2.0f / 3;
  struct Row {
    const char* what;
    std::vector<float> gate;
    std::vector<float> want;
    float a = 0.3f, d = 0.5f, r = 0.5f;
  } rows[] = {
      {"attack, decay, sustain, release",
       {0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
       {0, t, tt, 1, 0.8f, 0.6f, 0.5f, 0.5f, 0.3f, 0.1f, 0, 0}},
      {"the velocity is the peak", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0}, {t / 2, tt / 2, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}},
      {"zero times end each segment on its first sample", {1, 1, 1, 0, 0}, {1, 0.5f, 0.5f, 0, 0}, 0, 0, 0},
      // Release from the peak reaches 0.3; a new note rises from there.
      {"retrigger while releasing", {1, 1, 1, 1, 1, 1, 0, 1, 1}, {t, tt, 1, 0.8f, 0.6f, 0.5f, 0.3f, 0.3f + t, 0.3f + tt}},
      // Release from half way through the attack takes a third of the time.
      {"release during the attack", {1, 0, 0, 0}, {t, t - 0.2f, 0, 0}},
      // A quieter note clamps to its peak at once and decays from it.
      {"retrigger below the level", {1, 1, 1, 1, 0, 0.25f, 0.25f}, {t, tt, 1, 0.8f, 0.6f, 0.25f, 0.2f}},
      // A changed velocity without a release keeps the peak.
      {"no retrigger without a release", {1, 1, 1, 0.2f, 0.2f}, {t, tt, 1, 0.8f, 0.6f}},
      {"0.001 in single precision is held", {0.001f, 0.001f, 0.001f}, {0.001f / 3, 0.002f / 3, 0.001f}},
      {"below 0.001 is no note", {0.00099f, 0.00099f}, {0, 0}},
  };
  for (const Row& row : rows) {
    for (uint32_t block : {uint32_t(row.gate.size()), 1u}) {
      gate = new GateNode(patch);
      gate->samples = row.gate;
      RefPtr<AudioADSRNode> env = MakeEnvelope();
      env->a.SetFallback(row.a);
      env->d.SetFallback(row.d);
      env->r.SetFallback(row.r);
      Rendered got = Render(*env, row.gate.size(), block);
      ExpectEnvelope(got, row.want, 2.0f, std::string(row.what) + ", blocks of " + std::to_string(block));
      EXPECT_FALSE(env->value.IsConstant());
      EXPECT_FALSE(env->out.IsConstant());
    }
  }
}

// A held gate flagged constant takes the block-wide path once sustaining;
// the result matches the sample-by-sample path across blocks and a release.
TEST_F(ADSRNodeTest, ConstantGateMatchesChangingGate) {
  std::vector<float> seq(40, 0.7f);
  seq.insert(seq.end(), 24, 0.0f);
  std::vector<float> want;
  for (bool flag : {false, true}) {
    gate = new GateNode(patch);
    gate->samples = seq;
    gate->flagConstant = flag;
    RefPtr<AudioADSRNode> env = MakeEnvelope();
    env->in.SetFallback(1.0f);
    Rendered got = Render(*env, seq.size(), 8);
    if (!flag) {
      want = got.value;
      EXPECT_NEAR(want[39], 0.35f, 1e-6);
      EXPECT_EQ(want[63], 0.0f);
    } else {
      for (size_t i = 0; i < seq.size(); i++) EXPECT_NEAR(got.value[i], want[i], 1e-6) << i;
      // Idle again behind a constant zero gate: both outputs constant zero.
      EXPECT_TRUE(env->value.IsConstant());
      EXPECT_TRUE(env->out.IsConstant());
    }
  }
}

// Parameters are read once per block: a new decay acts from the next block,
// and the sustain level is the one in force when the decay ended.
TEST_F(ADSRNodeTest, ParametersActFromTheNextBlock) {
  gate->samples = {1};
  RefPtr<AudioADSRNode> env = MakeEnvelope();
  env->a.SetFallback(0);
  env->d.SetFallback(0.4f);  // 0.25 of the peak per sample
  Rendered first = Render(*env, 2, 2);
  ExpectEnvelope(first, {1, 0.75f}, 2.0f, "first block");
  env->d.SetFallback(0.2f);  // 0.5 per sample
  Rendered second = Render(*env, 2, 2);
  ExpectEnvelope(second, {0.5f, 0.5f}, 2.0f, "second block");
  env->s.SetFallback(0.1f);
  Rendered third = Render(*env, 2, 2);
  ExpectEnvelope(third, {0.5f, 0.5f}, 2.0f, "sustain holds its captured level");
}

// Unconnected velocity: "out" is "in" whatever the other inputs say, never
// flagged constant, also right after the gate of an idle envelope went away.
TEST_F(ADSRNodeTest, UnconnectedVelocityPassesThrough) {
  gate->flagConstant = true;
  RefPtr<AudioADSRNode> env = MakeEnvelope();
  Rendered idle = Render(*env, 4, 4);
  ExpectEnvelope(idle, {0, 0, 0, 0}, 2.0f, "idle");
  EXPECT_TRUE(env->out.IsConstant());
  EXPECT_TRUE(env->value.IsConstant());

  env->velocity.Connect(WeakPtr<AudioOutput>());
  RefPtr<GateNode> signal(new GateNode(patch));
  signal->samples = {0.5f, -1, 3, kNaN, 0.5f, -1, 3, kNaN};
  env->in.Connect(&signal->out);
  env->velocity.SetFallback(1);
  env->a.SetFallback(0);
  for (int block = 0; block < 2; block++) {
    RunBlockAt10(patch.get(), {signal.get(), env.get()}, 4);
    std::vector<float> out = ReadOutput(env->out, 4);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_FALSE(env->out.IsConstant());
  }
}

TEST_F(ADSRNodeTest, VoicesKeepSeparateEnvelopes) {
  gate->samples = {1, 1, 1, 1, 1, 1};
  gate->scales = {1.0f, 0.5f};
  gate->_SetActiveVoices(2);
  RefPtr<AudioADSRNode> env = MakeEnvelope();
  env->_SetActiveVoices(2);
  // Six samples: voice 0 sustains at 0.5, voice 1 (peak 0.5) at 0.25.
  Rendered voice0 = Render(*env, 6, 6, 0);
  EXPECT_NEAR(voice0.value[5], 0.5f, 1e-6);
  EXPECT_NEAR(ReadOutput(env->value, 6, 1)[2], 0.5f, 1e-6);
  EXPECT_NEAR(ReadOutput(env->value, 6, 1)[5], 0.25f, 1e-6);
}

// A level that turned infinite or NaN is reset to silence at the next block;
// the voice then answers the next note, also when the gate was held through
// the reset and released in a constant silent block.
TEST_F(ADSRNodeTest, NonFiniteLevelResetsAtTheNextBlock) {
  struct Row {
    const char* what;
    std::vector<float> gate;
    float attack;
  } rows[] = {
      {"infinite velocity", {kInf, kInf, 0, 0, 1, 1}, 0.3f},
      {"NaN attack time", {1, 1, 0, 0, 1, 1}, kNaN},
  };
  for (const Row& row : rows) {
    gate = new GateNode(patch);
    gate->samples = row.gate;
    gate->flagConstant = true;  // the silent block after the reset is constant
    RefPtr<AudioADSRNode> env = MakeEnvelope();
    env->a.SetFallback(row.attack);
    Rendered broken = Render(*env, 2, 2);
    EXPECT_FALSE(std::isfinite(broken.value[1])) << row.what;
    env->a.SetFallback(0.3f);
    Rendered after = Render(*env, 4, 2);
    ExpectEnvelope(after, {0, 0, 1.0f / 3, 2.0f / 3}, 2.0f, row.what);
  }
}

TEST(ADSRSelfCheck, Runs) { testADSRNode(); }
