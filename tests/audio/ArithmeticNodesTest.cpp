#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "AudioTestUtil.h"
#include "audio/ArithmeticNodes.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Writes a given block of samples (repeated over the block) and flags its
// output as not constant, as a changing signal would.
class SignalNode : public AudioNode {
public:
  explicit SignalNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo& info) override {
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = samples[i % samples.size()];
    out.SetConstant(false);
  }
  AudioOutput out;
  std::vector<float> samples{0.0f};
};

class ArithmeticNodesTest : public NodeFixture {};

}  // namespace

// Every type on constant inputs (the shortcut: one value, flagged constant)
// and on changing inputs (the per-sample path, not flagged). An input given
// as several values is fed by a changing signal; one value is a fallback.
TEST_F(ArithmeticNodesTest, OperationsTable) {
  struct Row {
    const char* type;
    std::vector<std::vector<float> > inputs;
    std::vector<float> want;
    bool constant;
  } rows[] = {
      {"Add", {{2}, {3}}, {5}, true},
      {"Add", {{1, 2, 3, 4}, {3}}, {4, 5, 6, 7}, false},
      {"Sub", {{1}, {3}}, {-2}, true},
      {"Sub", {{3}, {1}}, {2}, true},
      {"Sub", {{1, 2, 3, 4}, {1}}, {0, 1, 2, 3}, false},
      {"Mult", {{2}, {-4}}, {-8}, true},
      {"Mult", {{1, 2, 3, 4}, {0.5f}}, {0.5f, 1, 1.5f, 2}, false},
      {"Div", {{1}, {4}}, {0.25f}, true},
      {"Div", {{1}, {0}}, {0}, true},
      {"Div", {{1}, {-0.0f}}, {0}, true},
      {"Div", {{kInf}, {0}}, {0}, true},
      {"Div", {{kNaN}, {0}}, {0}, false},  // a NaN fallback never reads as constant
      {"Div", {{1}, {1, 0, 2, 0}}, {1, 0, 0.5f, 0}, false},
      {"Div", {{1}, {kNaN, 2, kNaN, 2}}, {kNaN, 0.5f, kNaN, 0.5f}, false},
      {"Mod", {{-7}, {3}}, {-1}, true},
      {"Mod", {{7.5f}, {2}}, {1.5f}, true},
      {"Mod", {{7}, {-3}}, {1}, true},
      {"Mod", {{1}, {0}}, {kNaN}, true},
      {"Mod", {{-7, 7, 7.5f, 1}, {3, -3, 2, 0}}, {-1, 1, 1.5f, kNaN}, false},
      {"LessThan", {{1}, {1}}, {0}, true},
      {"LessThan", {{0}, {1}}, {1}, true},
      {"LessThan", {{kNaN}, {1}}, {0}, true},
      // A changing signal that stays below b: a uniform answer, flagged.
      {"LessThan", {{0, 0.125f, 0.25f, 0.5f}, {1}}, {1, 1, 1, 1}, true},
      {"LessThan", {{0, 0.5f, 1, 1.5f}, {1}}, {1, 1, 0, 0}, false},
      {"LessThan", {{kNaN, 0, 0, 0}, {1}}, {0, 1, 1, 1}, false},
      {"Range", {{5}, {0}, {1}}, {1}, true},
      {"Range", {{-1}, {0}, {1}}, {0}, true},
      {"Range", {{0.25f}, {0}, {1}}, {0.25f}, true},
      // Swapped bounds: the lower bound is tested first.
      {"Range", {{0.5f}, {1}, {0}}, {1}, true},
      {"Range", {{2}, {1}, {0}}, {0}, true},
      {"Range", {{kNaN}, {0}, {1}}, {kNaN}, false},
      {"Range", {{5}, {kNaN}, {1}}, {1}, false},
      {"Range", {{5, -1, 0.25f, kNaN}, {0}, {1}}, {1, 0, 0.25f, kNaN}, false},
      {"Range", {{0.5f, 2, 0.5f, 2}, {1}, {0}}, {1, 0, 1, 0}, false},
      {"Sin", {{float(M_PI / 2)}}, {1}, true},
      {"Sin", {{0, float(M_PI / 2), float(-M_PI / 2), 0}}, {0, 1, -1, 0}, false},
  };
  const unsigned frames = 4;
  for (const Row& row : rows) {
    std::string what = std::string(row.type) + " row " + std::to_string(&row - rows);
    RefPtr<AudioNode> node;
    AudioOutput* out = nullptr;
    std::string t = row.type;
    if (t == "Add") { auto* n = new AudioAddNode(patch); node = n; out = &n->sum; }
    if (t == "Sub") { auto* n = new AudioSubNode(patch); node = n; out = &n->difference; }
    if (t == "Mult") { auto* n = new AudioMultNode(patch); node = n; out = &n->product; }
    if (t == "Div") { auto* n = new AudioDivNode(patch); node = n; out = &n->quotient; }
    if (t == "Mod") { auto* n = new AudioModNode(patch); node = n; out = &n->remainder; }
    if (t == "LessThan") { auto* n = new AudioLessThanNode(patch); node = n; out = &n->less; }
    if (t == "Range") { auto* n = new AudioRangeNode(patch); node = n; out = &n->output; }
    if (t == "Sin") { auto* n = new AudioSinNode(patch); node = n; out = &n->out; }
    ASSERT_TRUE(out) << what;
    ASSERT_EQ(node->_inputs.size(), row.inputs.size()) << what;

    std::vector<RefPtr<SignalNode> > sources;
    std::vector<AudioNode*> order;
    for (size_t i = 0; i < row.inputs.size(); i++) {
      AudioInput* input = node->_inputs[i].Get();
      if (row.inputs[i].size() == 1) {
        input->SetFallback(row.inputs[i][0]);
      } else {
        RefPtr<SignalNode> src(new SignalNode(patch));
        src->samples = row.inputs[i];
        input->Connect(&src->out);
        sources.push_back(src);
        order.push_back(src.get());
      }
    }
    order.push_back(node.get());
    RunBlock(patch.get(), order, frames);

    std::vector<float> want = row.want;
    if (want.size() == 1) want.assign(frames, want[0]);
    ExpectSamples(ReadOutput(*out, frames), want, what);
    EXPECT_EQ(out->IsConstant(), row.constant) << what;
  }
}

TEST_F(ArithmeticNodesTest, PortNamesInOrder) {
  RefPtr<AudioRangeNode> range(new AudioRangeNode(patch));
  EXPECT_EQ(range->GetInputNames(), (Array<std::string>{"input", "min", "max"}));
  EXPECT_EQ(range->GetOutputNames(), (Array<std::string>{"output"}));
  RefPtr<AudioDivNode> div(new AudioDivNode(patch));
  EXPECT_EQ(div->GetInputNames(), (Array<std::string>{"a", "b"}));
  EXPECT_EQ(div->GetOutputNames(), (Array<std::string>{"quotient"}));
}

// A constant at the head of a chain keeps every node downstream on the
// shortcut; a gliding fallback puts the chain on the per-sample path until
// the value settles.
TEST_F(ArithmeticNodesTest, ConstantPropagatesDownAChain) {
  RefPtr<AudioAddNode> add(new AudioAddNode(patch));
  RefPtr<AudioMultNode> mult(new AudioMultNode(patch));
  RefPtr<AudioSinNode> sin(new AudioSinNode(patch));
  add->a.SetFallback(1.0f);
  add->b.SetFallback(0.5f);
  mult->a.Connect(&add->sum);
  mult->b.SetFallback(float(M_PI / 3));
  sin->theta.Connect(&mult->product);
  std::vector<AudioNode*> order{add.get(), mult.get(), sin.get()};
  RunBlock(patch.get(), order, 16);
  EXPECT_TRUE(add->sum.IsConstant());
  EXPECT_TRUE(mult->product.IsConstant());
  EXPECT_TRUE(sin->out.IsConstant());
  EXPECT_FLOAT_EQ(ReadOutput(sin->out, 16)[15], 1.0f);

  add->b.SetFallbackSmoothed(2.0f);
  RunBlock(patch.get(), order, 16);
  EXPECT_FALSE(add->sum.IsConstant());
  EXPECT_FALSE(sin->out.IsConstant());
  std::vector<float> glide = ReadOutput(add->sum, 16);
  EXPECT_LT(glide[0], glide[15]);
  for (int i = 0; i < 2000 && !add->b.IsConstant(); i++) RunBlock(patch.get(), order, 16);
  RunBlock(patch.get(), order, 16);
  EXPECT_TRUE(add->sum.IsConstant());
  EXPECT_TRUE(sin->out.IsConstant());
  EXPECT_EQ(ReadOutput(add->sum, 16)[0], 3.0f);
}

// The static factories hand the node to the patch, which owns it from then
// on and processes it in its next block.
TEST_F(ArithmeticNodesTest, NewAddsTheNodeToThePatch) {
  WeakPtr<AudioAddNode> add = AudioAddNode::New(patch);
  WeakPtr<AudioMultNode> mult = AudioMultNode::New(patch);
  ASSERT_TRUE(add && mult);
  EXPECT_EQ(patch->_nodes.size(), 2u);
  add->a.SetFallback(2.0f);
  add->b.SetFallback(3.0f);
  mult->a.Connect(&add->sum);
  mult->b.SetFallback(4.0f);
  AudioNode::StreamInfo info;
  info.frames = 8;
  info.sampleRate = 44100;
  patch->ProcessPolyphonic(info);
  EXPECT_EQ(mult->product.GetValue(), 20.0f);
  EXPECT_TRUE(mult->product.IsConstant());
  patch = RefPtr<AudioPatch>();
  EXPECT_FALSE(add);
  EXPECT_FALSE(mult);
}
