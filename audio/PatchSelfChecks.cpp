// Self-checks of patch processing, run from the scripts by name.
#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// Fixes the block length for both cases: buffers passed with this info need 3 samples per channel,
// so 3 for one channel and 6 for two.
AudioNode::StreamInfo ThreeFrames() {
  AudioNode::StreamInfo info;
  info.frames = 3;
  info.sampleRate = 44100;
  return info;
}

// Input node -> "Thru" -> output node copies the host input unchanged, with
// one channel and with two interleaved ones, in the very block that applies
// the node and connection edits.
void testPlayThru() {
  {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioInputNode> input = patch->NewInput("Input", 0);
    WeakPtr<AudioOutputNode> output = patch->NewOutput("Output", 0);
    WeakPtr<AudioNode> thru = patch->NewNode("Thru");
    VB_ASSERT(thru);
    thru->GetInput("in")->Connect(input->GetOutput("in"));
    output->GetInput("out")->Connect(thru->GetOutput("out"));
    // The second argument of NewInput and NewOutput is the index looked up here; the two-channel
    // case checks index 1 as well.
    VB_ASSERT(patch->GetInput(0) == input);
    VB_ASSERT(patch->GetOutput(0) == output);
    const float in[3] = {-1, 0, 1};
    // Prefilled with -2, a value absent from the input, so a sample the patch leaves unwritten
    // fails the comparison below.
    float out[3] = {-2, -2, -2};
    patch->ProcessSamples(in, 1, out, 1, ThreeFrames());
    for (int i = 0; i < 3; i++) VB_ASSERT_EQ(out[i], in[i]);
  }
  {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioInputNode> in0 = patch->NewInput("Input 0", 0);
    WeakPtr<AudioInputNode> in1 = patch->NewInput("Input 1", 1);
    WeakPtr<AudioOutputNode> out0 = patch->NewOutput("Output 0", 0);
    WeakPtr<AudioOutputNode> out1 = patch->NewOutput("Output 1", 1);
    VB_ASSERT(patch->GetInput(1) == in1);
    VB_ASSERT(patch->GetOutput(1) == out1);
    WeakPtr<AudioNode> thru0 = patch->NewNode("Thru");
    WeakPtr<AudioNode> thru1 = patch->NewNode("Thru");
    thru0->GetInput("in")->Connect(in0->GetOutput("in"));
    thru1->GetInput("in")->Connect(in1->GetOutput("in"));
    out0->GetInput("out")->Connect(thru0->GetOutput("out"));
    out1->GetInput("out")->Connect(thru1->GetOutput("out"));
    // Frame f of channel c sits at index 2 * f + c: in[2] and in[3] are frame 1 of channels 0 and
    // 1. Each channel runs through its own Thru node, and both must land back at their own
    // positions in out.
    const float in[6] = {-1, -1, 0, 0, 1, 1};
    float out[6] = {-2, -2, -2, -2, -2, -2};
    patch->ProcessSamples(in, 2, out, 2, ThreeFrames());
    for (int i = 0; i < 6; i++) VB_ASSERT_EQ(out[i], in[i]);
  }
}

// Constructing this object during static initialisation registers the function under the name, so
// nothing here calls it directly.
TestRegistration playThruRegistration("testPlayThru", testPlayThru);

}  // namespace
