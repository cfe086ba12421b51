#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/ShapingNodes.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class ShapingNodesTest : public NodeFixture {};

}  // namespace

// Each type on constant inputs (one value each: the shortcut where the type
// has one) and on changing inputs (several values: the per-sample path).
// Inputs are in the order scripts list them.
TEST_F(ShapingNodesTest, OperationsTable) {
  struct Row {
    const char* type;
    std::vector<std::vector<float> > inputs;
    std::vector<float> want;
    bool constant;
    float tolerance = 0.0f;
  } rows[] = {
      {"Crossfade", {{0}, {1}, {0.25f}}, {0.25f}, true},
      {"Crossfade", {{0.1f}, {0.7f}, {0}}, {0.1f}, true},
      {"Crossfade", {{0.1f}, {0.7f}, {1}}, {0.7f}, true},
      {"Crossfade", {{1}, {3}, {2}}, {5}, true},
      {"Crossfade", {{1}, {3}, {-1}}, {-1}, true},
      // c = 0 and c = 1 give a and b exactly on the per-sample path too.
      {"Crossfade", {{0.1f}, {0.7f}, {0, 1, 2, 0.25f}}, {0.1f, 0.7f, 1.3f, 0.25f}, false},
      {"Crossfade", {{0, 1, 0, 1}, {1, 0, 1, 0}, {0.25f}}, {0.25f, 0.75f, 0.25f, 0.75f}, false},
      {"Crossfade", {{kInf}, {1}, {0.5f, 1, 0.5f, 1}}, {kInf, kNaN, kInf, kNaN}, false},
      {"Mixer4x1", {{1}, {2}, {3}, {4}}, {10}, true},
      {"Mixer4x1", {{1, -1, 0.5f, 0}, {2}, {3}, {4}}, {10, 8, 9.5f, 9}, false},
      {"Mixer4x1", {{1}, {2}, {3}, {0, kInf, kNaN, 4}}, {6, kInf, kNaN, 10}, false},
      // Neither scaled nor limited.
      {"Mixer4x1", {{1e30f}, {1e30f}, {-1e30f}, {0.25f}}, {1e30f}, true},
      {"Bezier", {{0.5f}, {1}, {0}, {0}}, {0.25f}, true},
      {"Bezier", {{-1}, {1}, {0}, {0}}, {0}, true},
      {"Bezier", {{2}, {1}, {0}, {0}}, {1}, true},
      {"Bezier", {{0.5f}, {4}, {2}, {8}}, {4}, true},
      {"Bezier", {{-1, 0.5f, 2, kNaN}, {1}, {0}, {0}}, {0, 0.25f, 1, kNaN}, false},
      {"Bezier", {{-5, 0, 1, 5}, {0.3f}, {9}, {0.7f}}, {0.7f, 0.7f, 0.3f, 0.3f}, false},
      {"Bezier", {{0.5f}, {1}, {0, 2, 4, 6}, {0}}, {0.25f, 1.25f, 2.25f, 3.25f}, false},
      // Degrade has no shortcut: constant inputs still read as not constant.
      {"Degrade", {{0.6f}, {0.25f}}, {0.5f}, false},
      {"Degrade", {{-0.1f}, {0.25f}}, {-0.25f}, false},
      {"Degrade", {{0.6f}, {-0.25f}}, {0.75f}, false},
      {"Degrade", {{0.6f}, {0}}, {0.6f}, false},
      {"Degrade", {{0.6f}, {-0.0f}}, {0.6f}, false},
      {"Degrade", {{0.6f}, {kNaN}}, {kNaN}, false},
      {"Degrade", {{0}, {0}}, {0}, false},
      {"Degrade", {{0.6f, -0.1f, 0.75f, 1}, {0.25f}}, {0.5f, -0.25f, 0.75f, 1}, false},
      {"Degrade", {{0.6f}, {0.25f, -0.25f, 0, 0.5f}}, {0.5f, 0.75f, 0.6f, 0.5f}, false},
      {"Distortion", {{0}}, {0}, true},
      {"Distortion", {{1}}, {1}, true},
      {"Distortion", {{-1}}, {-1}, true},
      {"Distortion", {{0.01f}}, {0.8565f}, true, 5e-5f},
      {"Distortion", {{0.001f}}, {0.1273f}, true, 5e-5f},
      {"Distortion", {{kNaN}}, {kNaN}, false},
      {"Distortion", {{0, 1, -1, 0.01f}}, {0, 1, -1, 0.8565f}, false, 5e-5f},
  };
  const unsigned frames = 4;
  for (const Row& row : rows) {
    const std::string what = std::string(row.type) + " row " + std::to_string(&row - rows);
    FedNode fed = FeedNode(patch, row.type, row.inputs);
    ASSERT_TRUE(fed.node) << what;
    ASSERT_EQ(fed.node->_inputs.size(), row.inputs.size()) << what;
    RunBlock(patch.get(), fed.order, frames);
    AudioOutput& out = *fed.node->_outputs[0];
    std::vector<float> want = row.want;
    if (want.size() == 1) want.assign(frames, want[0]);
    ExpectSamples(ReadOutput(out, frames), want, what, row.tolerance);
    EXPECT_EQ(out.IsConstant(), row.constant) << what;
  }
}

TEST_F(ShapingNodesTest, PortsHelpAndFactory) {
  struct Row {
    const char* type;
    Array<std::string> inputs;
    Array<std::string> outputs;
    std::string help;
  } rows[] = {
      {"Crossfade", {"a", "b", "c"}, {"result"}, ""},
      {"Mixer4x1", {"in1", "in2", "in3", "in4"}, {"out"}, "Mixes four channels down to one"},
      {"Bezier", {"in", "c0", "c1", "c2"}, {"out"}, ""},
      {"Degrade", {"in", "amount"}, {"out"}, ""},
      {"Distortion", {"in"}, {"out"}, ""},
  };
  for (const Row& row : rows) {
    WeakPtr<AudioNode> node = patch->NewNode(row.type);
    ASSERT_TRUE(node) << row.type;
    EXPECT_EQ(node->GetInputNames(), row.inputs) << row.type;
    EXPECT_EQ(node->GetOutputNames(), row.outputs) << row.type;
    EXPECT_EQ(node->GetHelpString(), row.help) << row.type;
    for (const WeakPtr<AudioInput>& input : node->_inputs) EXPECT_EQ(input->GetFallback(), 0.0f) << row.type;
  }

  // The factory hands the node to the patch, which owns it from then on.
  const size_t before = patch->_nodes.size();
  WeakPtr<AudioDistortionNode> distortion = AudioDistortionNode::New(patch);
  ASSERT_TRUE(distortion);
  EXPECT_EQ(patch->_nodes.size(), before + 1);
  patch = RefPtr<AudioPatch>();
  EXPECT_FALSE(distortion);
}

// "Crossfade"'s per-sample path forms c * b in single precision and the rest
// in double, rounding once; its shortcut is all single precision. Random
// blocks tell the two apart.
TEST_F(ShapingNodesTest, CrossfadePrecision) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  const size_t n = 256;
  std::vector<float> a(n), b(n), c(n), out(n);
  for (size_t i = 0; i < n; i++) a[i] = value(random), b[i] = value(random), c[i] = value(random);
  shaping_kernels::Crossfade(a.data(), b.data(), c.data(), out.data(), n);
  int singleDiffers = 0;
  for (size_t i = 0; i < n; i++) {
    const float cb = c[i] * b[i];
    EXPECT_EQ(out[i], float(double(a[i]) * (1.0 - double(c[i])) + double(cb))) << i;
    if (out[i] != shaping_kernels::CrossfadeValue(a[i], b[i], c[i])) singleDiffers++;
  }
  EXPECT_GT(singleDiffers, 0) << "the blocks do not tell the precisions apart";

  // The node's per-sample path is that kernel.
  FedNode fed = FeedNode(patch, "Crossfade", {a, b, c});
  RunBlock(patch.get(), fed.order, unsigned(n));
  EXPECT_EQ(ReadOutput(*fed.node->_outputs[0], unsigned(n)), out);
}

// No finite input gives a NaN: the curve follows tanh(128 in), saturates to
// exactly 1 and -1 beyond a few hundredths, and an expf that overflows for
// large negative inputs still gives -1.
TEST_F(ShapingNodesTest, DistortionSaturatesEveryFiniteInput) {
  std::vector<float> inputs = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-45f, -1e-45f, 0.07f, -0.071f,
                               -0.35f, 1e30f, -1e30f, 0.0f, -0.0f};
  // About four thousand bit patterns spread over the whole finite range,
  // both signs.
  for (uint32_t bits = 0; bits < 0x7f800000u; bits += 0x7f800000u / 4099u) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    inputs.push_back(x);
    inputs.push_back(-x);
  }
  std::vector<float> out(inputs.size());
  shaping_kernels::Distortion(inputs.data(), out.data(), inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) {
    EXPECT_FALSE(std::isnan(out[i])) << inputs[i];
    EXPECT_GE(out[i], -1.0f) << inputs[i];
    EXPECT_LE(out[i], 1.0f) << inputs[i];
    if (inputs[i] >= 0.07f) {
      EXPECT_EQ(out[i], 1.0f) << inputs[i];
    }
    if (inputs[i] <= -0.071f) {
      EXPECT_EQ(out[i], -1.0f) << inputs[i];
    }
    EXPECT_NEAR(out[i], std::tanh(128.0 * double(inputs[i])), 1e-6) << inputs[i];
  }
}

TEST_F(ShapingNodesTest, DistortionSelfCheck) { testDistortionNode(); }
