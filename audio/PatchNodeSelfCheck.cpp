// Self-check of the sub-patch node, run from the scripts by name.
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// One frame at sample rate 10 through the outer patch, which runs every
// instance in it.
void ProcessOnce(const RefPtr<AudioPatch>& patch) {
  patch->ProcessPolyphonic(AudioNode::StreamInfo::OneFrame(10));
}

// An instance gains ports as its sub-patch gains input and output nodes,
// passes its input through the sub-patch in the very first block, a second
// instance of the same sub-patch has its own voice and values, and renaming
// the sub-patch's nodes renames the ports of both instances at once.
void testPatchNode() {
  Println("Testing AudioPatchNode");
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioPatch> subPatch = AudioPatch::New();
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, subPatch);
  VB_ASSERT(node);
  VB_ASSERT(node->GetInputNames().empty() && node->GetOutputNames().empty());

  Println("Adding sub-patch input node");
  WeakPtr<AudioInputNode> subInNode = subPatch->NewInput("subIn", 0);
  VB_ASSERT(subInNode);
  Println("Adding sub-patch output node");
  WeakPtr<AudioOutputNode> subOutNode = subPatch->NewOutput("subOut", 0);
  VB_ASSERT(subOutNode);
  WeakPtr<AudioInput> subIn = node->GetInput("subIn");
  WeakPtr<AudioOutput> subOut = node->GetOutput("subOut");
  VB_ASSERT(subIn);
  VB_ASSERT(subOut);

  Println("Connecting nodes");
  subOutNode->GetInput("out")->Connect(subInNode->GetOutput("in"));

  Println("Testing connection");
  const float in[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 10; i++) {
    subIn->SetFallback(in[i]);
    ProcessOnce(patch);
    VB_ASSERT(subOut->GetValue() == in[i]);
  }

  Println("Testing second instance of the patch.");
  WeakPtr<AudioPatchNode> node2 = AudioPatchNode::New(patch, subPatch);
  VB_ASSERT(node2);
  VB_ASSERT(node->GetVoice() == 0);
  VB_ASSERT(node2->GetVoice() == 1);
  WeakPtr<AudioInput> subIn2 = node2->GetInput("subIn");
  WeakPtr<AudioOutput> subOut2 = node2->GetOutput("subOut");
  VB_ASSERT(subIn2);
  VB_ASSERT(subOut2);
  for (int i = 0; i < 10; i++) {
    subIn2->SetFallback(in[i] + 1);
    ProcessOnce(patch);
    VB_ASSERT(subOut2->GetValue() == (in[i] + 1));
  }

  subInNode->SetName("subInA");
  subOutNode->SetName("subOutA");
  VB_ASSERT(subIn->GetName() == "subInA");
  VB_ASSERT(subOut->GetName() == "subOutA");
  VB_ASSERT(subIn2->GetName() == "subInA");
  VB_ASSERT(subOut2->GetName() == "subOutA");
  for (int i = 0; i < 10; i++) {
    subIn2->SetFallback(in[i] + 1);
    ProcessOnce(patch);
    VB_ASSERT(subOut2->GetValue() == (in[i] + 1));
  }
}

TestRegistration patchNodeRegistration("testPatchNode", testPatchNode);

}  // namespace
