// Node types that run their voices over tables resolved once per schedule
// change: the tables must follow every change that moves what a voice reads.
#include <gtest/gtest.h>

#include <vector>

#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "tests/audio/AudioTestUtil.h"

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
      if (block > 1) EXPECT_EQ(now - last[v], float(v + 1)) << "voice " << v << ", block " << block;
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
  WeakPtr<AudioInputNode> x = sub->NewInput("x", 0);
  WeakPtr<AudioOutputNode> y = sub->NewOutput("y", 0);
  WeakPtr<AudioNode> twice = sub->NewNode("Mult");
  twice->GetInput("a")->Connect(x->GetOutput("in"));
  twice->GetInput("b")->SetFallback(2.0f);
  y->GetInput("out")->Connect(twice->GetOutput("product"));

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

}  // namespace
