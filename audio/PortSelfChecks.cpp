// Self-checks of ports, run from the scripts by name: how voice counts and
// per-voice values travel through polyphonic sources, and how an unconnected
// input glides to a new fallback.
#include "audio/ArithmeticNodes.h"
#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

void SetVoiceValue(AudioPolyConstNode& node, AudioVoice voice, float value) {
  AudioVoiceScope scope(voice);
  node.value.Set(value);
}

// Voice counts spread from an eight-voice constant source through "Mult",
// and a monophonic "Thru" feeding the other factor is read by every voice;
// once "Thru" is fed by a second polyphonic source it carries that source's
// voices, and after the cable goes it is monophonic again.
void testPolyMath() {
  Println("Testing polyphonic math");
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch);
  SetVoiceValue(*source, 0, 1.0f);
  patch->TestProcessPolyphonic();
  VB_ASSERT_EQ(source->out.GetActiveVoices(), 8u);
  VB_ASSERT_EQ(source->out.GetValueForVoice(0), 1.0f);
  VB_ASSERT_EQ(source->out.GetValueForVoice(1), 0.0f);

  WeakPtr<AudioMultNode> mult = AudioMultNode::New(patch);
  VB_ASSERT_EQ(mult->product.GetActiveVoices(), 1u);
  mult->a.Connect(&source->out);
  mult->b.SetFallback(2.0f);
  patch->TestProcessPolyphonic();
  VB_ASSERT_EQ(mult->product.GetActiveVoices(), 8u);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(0), 2.0f);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(1), 0.0f);

  SetVoiceValue(*source, 1, 2.0f);
  patch->TestProcessPolyphonic();
  VB_ASSERT_EQ(mult->product.GetValueForVoice(0), 2.0f);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(1), 4.0f);

  // A monophonic factor: every voice reads the one buffer.
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  thru->in.SetFallback(2.0f);
  mult->b.Connect(&thru->out);
  patch->TestProcessPolyphonic();
  VB_ASSERT_EQ(mult->product.GetActiveVoices(), 8u);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(0), 2.0f);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(1), 4.0f);

  // A polyphonic factor: voice by voice.
  WeakPtr<AudioPolyConstNode> second = AudioPolyConstNode::New(patch);
  SetVoiceValue(*second, 0, 1.0f);
  SetVoiceValue(*second, 1, 4.0f);
  thru->in.Connect(&second->out);
  patch->TestProcessPolyphonic();
  VB_ASSERT(thru->IsPolyphonic());
  VB_ASSERT_EQ(mult->product.GetActiveVoices(), 8u);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(0), 1.0f);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(1), 8.0f);

  thru->in.Connect(WeakPtr<AudioOutput>());
  patch->TestProcessPolyphonic();
  VB_ASSERT(!thru->IsPolyphonic());
  VB_ASSERT_EQ(mult->product.GetActiveVoices(), 8u);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(0), 2.0f);
  VB_ASSERT_EQ(mult->product.GetValueForVoice(1), 4.0f);
}

// An unconnected input told to glide to 1 approaches it by 5 % of the
// remaining distance per sample: over a block of 256 frames the patch's
// output holds exactly the glide's values.
void testFallbackSmoothing() {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioOutputNode> output = patch->NewOutput("Output", 0);
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  output->GetInput("out")->Connect(&thru->out);
  thru->in.SetFallbackSmoothed(1.0f);

  const unsigned kFrames = 256;
  float out[kFrames];
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 44100;
  patch->ProcessSamples(nullptr, 0, out, 1, info);
  float s = 0.0f;
  for (unsigned i = 0; i < kFrames; i++) {
    // The difference in single precision, the step in double, the sum
    // rounded back to single precision.
    s = float(double(s) + double(1.0f - s) * 0.05);
    VB_ASSERT_EQ(out[i], s);
  }
  VB_ASSERT(s < 1.0f);
}

TestRegistration polyMathRegistration("testPolyMath", testPolyMath);
TestRegistration fallbackSmoothingRegistration("testFallbackSmoothing", testFallbackSmoothing);

}  // namespace
