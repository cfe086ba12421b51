/*
 * Measures frequency by timing upward zero crossings. ProcessVoices loads the counter state from
 * the members into locals, runs the samples through it and stores it back, so a period may span
 * several blocks. The test relies on that carry-over between its two runs.
 */
#include "audio/ZeroCrossNode.h"

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

AudioZeroCrossNode::AudioZeroCrossNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

AudioZeroCrossNode::~AudioZeroCrossNode() {}

WeakPtr<AudioZeroCrossNode> AudioZeroCrossNode::New(const RefPtr<AudioPatch>& patch) {
  RefPtr<AudioZeroCrossNode> node(new AudioZeroCrossNode(patch));
  patch->AddNode(node);
  return WeakPtr<AudioZeroCrossNode>(node.get());
}

void AudioZeroCrossNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput in_ = voices.In(in);
  const AudioVoiceOutput out_ = voices.Out(out);
  const float rate = float(info.sampleRate);
  float previous = _previous, estimate = _estimate, fraction = _fraction;
  uint32_t count = _count;
  bool crossed = _crossed;
  const uint32_t n = info.frames;
  // The voices' blocks pass through the one counter in voice order.
  for (unsigned voice = 0; voice < voices.Count(); voice++) {
    const float* x = in_.Buffer(voice);
    float* y = out_.Buffer(voice);
    for (uint32_t i = 0; i < n; i++) {
      const float v = x[i];
      if (v > 0.0f && previous <= 0.0f) {
        // The condition makes previous - v negative, so this never divides by zero and f lies
        // between 0 and 1: -1 then 3 gives 0.25.
        const float f = previous / (previous - v);
        // The crossing sample itself is not counted, hence the added 1: 7 samples between, with
        // fractions 0.25 then 0.75, make 8.5 samples.
        const float period = crossed ? float(count) + 1.0f + f - fraction : float(count) + f;
        if (period > 0.0f) estimate = rate / period;
        fraction = f;
        crossed = true;
        count = 0;
      } else {
        count++;
      }
      previous = v;
      y[i] = estimate;
    }
  }
  _previous = previous, _estimate = estimate, _fraction = fraction;
  _count = count;
  _crossed = crossed;
}

static AudioNodeRegistration<AudioZeroCrossNode> __audio_register_node__("ZeroCross",
    "The frequency of its input in hertz, from its zero crossings");

void testAudioZeroCrossNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioZeroCrossNode> zeroCross = AudioZeroCrossNode::New(patch);
  VB_ASSERT(zeroCross);
  zeroCross->in.SetFallback(0.0f);
  zeroCross->TestProcess();
  VB_ASSERT_EQ(zeroCross->out.GetValue(), 0);
  // The first run left the count at 1 and the previous sample at 0, so f is 0, the period 1 sample
  // and the estimate 10 / 1.
  zeroCross->in.SetFallback(1.0f);
  zeroCross->TestProcess();
  AssertClose(zeroCross->out.GetValue(), 10);
}

namespace {
TestRegistration zeroCrossRegistration("testAudioZeroCrossNode", testAudioZeroCrossNode);
}  // namespace
