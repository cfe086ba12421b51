// Node types that run their voices over tables resolved once per schedule
// change: the tables must follow every change that moves what a voice reads.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "audio/VoiceNode.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/DoublingSubPatch.h"

namespace {

float VoiceValue(const WeakPtr<AudioNode>& node, const char* output, int voice) {
  return node->GetOutput(output)->GetValueForVoice(AudioVoice(voice));
}

// A loop of two nodes: whichever runs first reads the other's output from
// the block before, which exists only after the other has run. Each voice
// of "sum" must grow by its own step in every block; a reader that kept
// the entry it found before its producer first wrote would stand still.
TEST(VoiceTableTest, LoopsReadTheLaterNodesLastBlock) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> steps = AudioPolyConstNode::New(patch, 3);
  AudioStateKey* root = AudioStateBase::GetRootKey();
  for (int v = 0; v < 3; v++) steps->value[root->Child(v)] = float(v + 1);
  WeakPtr<AudioNode> add = patch->NewNode("Add");
  WeakPtr<AudioNode> mult = patch->NewNode("Mult");
  add->GetInput("b")->Connect(steps->GetOutput("out"));
  mult->GetInput("a")->Connect(add->GetOutput("sum"));
  // Three voices of 1, so the loop's second node has three voices too.
  WeakPtr<AudioPolyConstNode> ones = AudioPolyConstNode::New(patch, 3);
  for (int v = 0; v < 3; v++) ones->value[root->Child(v)] = 1.0f;
  mult->GetInput("b")->Connect(ones->GetOutput("out"));
  add->GetInput("a")->Connect(mult->GetOutput("product"));

  std::vector<float> last(3, 0.0f);
  for (int block = 1; block <= 5; block++) {
    patch->ProcessPolyphonic(Block(8));
    for (int v = 0; v < 3; v++) {
      float now = VoiceValue(add, "sum", v);
      if (block > 1) { EXPECT_EQ(now - last[v], float(v + 1)) << "voice " << v << ", block " << block; }
      last[v] = now;
    }
  }
}

// One sub-patch run by two instances, each in its own voice: every node
// inside keeps one table per instance, and each instance hears its own
// input, also after an edit of one of them.
TEST(VoiceTableTest, InstancesOfOneSubPatchKeepTheirOwnVoices) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioPatch> sub = AudioPatch::New();
  MakeDoublingSubPatch(sub);

  WeakPtr<AudioPatchNode> first = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPatchNode> second = AudioPatchNode::New(patch, sub);
  first->GetInput("x")->SetFallback(1.0f);
  second->GetInput("x")->SetFallback(3.0f);
  struct Step {
    float firstIn;  // set before the block; NaN leaves it
    float wantFirst, wantSecond;
  };
  const Step steps[] = {{NAN, 2, 6}, {NAN, 2, 6}, {5, 10, 6}, {NAN, 10, 6}};
  for (const Step& step : steps) {
    if (!std::isnan(step.firstIn)) first->GetInput("x")->SetFallback(step.firstIn);
    patch->ProcessPolyphonic(Block(8));
    EXPECT_EQ(first->GetOutput("y")->GetValue(), step.wantFirst);
    EXPECT_EQ(second->GetOutput("y")->GetValue(), step.wantSecond);
  }
}

// A node run by hand between blocks resolves its table for its one voice;
// the blocks after it must run every voice again, not the table as the
// hand-run left it.
TEST(VoiceTableTest, BlocksAfterANodeRunByHandRunEveryVoice) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch, 3);
  WeakPtr<AudioNode> thru = patch->NewNode("Thru");
  thru->GetInput("in")->Connect(source->GetOutput("out"));
  AudioStateKey* root = AudioStateBase::GetRootKey();
  for (float base : {10.0f, 20.0f, 30.0f}) {
    for (int v = 0; v < 3; v++) source->value[root->Child(v)] = base + float(v);
    patch->ProcessPolyphonic(Block(8));
    for (int v = 0; v < 3; v++) EXPECT_EQ(VoiceValue(thru, "out", v), base + float(v)) << base << ", voice " << v;
    thru->Process(Block(8));  // at the root key, as one voice
  }
}

// A node type with a pass of its own: it takes a gain once per block
// (as a node takes its events or a new program), then runs its voices.
class GainPassNode : public AudioVoiceNode {
public:
  explicit GainPassNode(const RefPtr<AudioPatch>& patch)
      : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}
  void ProcessPolyphonic(const StreamInfo& info) override {
    passes++;
    _gain = nextGain;
    AudioVoiceNode::ProcessPolyphonic(info);
  }
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override {
    const AudioVoiceInput x = voices.In(in);
    const AudioVoiceOutput y = voices.Out(out);
    for (unsigned v = 0; v < voices.Count(); v++) {
      for (uint32_t i = 0; i < info.frames; i++) y.Buffer(v)[i] = x.Buffer(v)[i] * _gain;
      y.SetConstant(v, false);
    }
  }

  AudioInput in;
  AudioOutput out;
  int passes = 0;
  float nextGain = 1.0f;

private:
  float _gain = 1.0f;
};

// The patch runs its blocks through a plan made ahead; a node type that
// overrides ProcessPolyphonic must still have its own pass run in every
// block, for every voice, without telling the plan anything.
TEST(VoiceTableTest, ANodesOwnPolyphonicPassRunsInsideTheBlockPlan) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch, 3);
  AudioStateKey* root = AudioStateBase::GetRootKey();
  for (int v = 0; v < 3; v++) source->value[root->Child(v)] = float(v + 1);
  RefPtr<GainPassNode> node(new GainPassNode(patch));
  patch->AddNode(RefPtr<AudioNode>(node.get()));
  node->in.Connect(source->GetOutput("out"));
  // Downstream of it, a plain node of the pattern sees what it wrote.
  WeakPtr<AudioNode> thru = patch->NewNode("Thru");
  thru->GetInput("in")->Connect(node->GetOutput("out"));
  for (int block = 1; block <= 4; block++) {
    node->nextGain = float(block * 10);
    patch->ProcessPolyphonic(Block(8));
    EXPECT_EQ(node->passes, block);
    for (int v = 0; v < 3; v++)
      EXPECT_EQ(VoiceValue(thru, "out", v), float(block * 10 * (v + 1))) << "block " << block << ", voice " << v;
  }
}

// A constant output's buffer is left alone while its value keeps its bits:
// every sample must still hold the value after the block grows, after the
// value changes, and when only the sign of a zero changes.
TEST(VoiceTableTest, ConstantOutputsHoldTheirValueInEverySample) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNode> thru = patch->NewNode("Thru");
  struct Step {
    float value;
    uint32_t frames;
  };
  const Step steps[] = {{3, 8}, {3, 8}, {3, 32}, {-0.0f, 32}, {0.0f, 32}, {0.0f, 16}, {-0.0f, 64}, {5, 64}};
  for (const Step& step : steps) {
    thru->GetInput("in")->SetFallback(step.value);
    patch->ProcessPolyphonic(Block(step.frames));
    AudioBlockScope block;
    EXPECT_TRUE(thru->GetOutput("out")->IsConstant());
    const std::vector<float> out = ReadOutput(*thru->GetOutput("out"), step.frames);
    for (uint32_t i = 0; i < step.frames; i++)
      ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(step.value))
          << step.value << " in a block of " << step.frames << ", sample " << i;
  }
}

}  // namespace
