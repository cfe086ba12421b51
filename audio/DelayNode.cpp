/*
 * Echoes a signal by running each voice's samples through that voice's own DelayLine, which
 * carries the past input from block to block. The node itself only resolves ports and state for
 * the block and hands the line raw buffers, the frame count and the sample rate. The check at the
 * end drives one node directly, a frame at a time.
 */
#include "audio/DelayNode.h"

#include <cmath>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

AudioDelayNode::AudioDelayNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      mix(AudioNodePtr(this), "mix", 0.0f),
      time(AudioNodePtr(this), "time", 0.0f),
      feedback(AudioNodePtr(this), "feedback", 0.0f),
      _line(DelayLine()) {
  // Registers the ring as per-voice state, which ProcessVoices then looks up through voices.State.
  _UseVoiceState(_line);
}

AudioDelayNode::~AudioDelayNode() {}

WeakPtr<AudioDelayNode> AudioDelayNode::New(const RefPtr<AudioPatch>& patch) {
  // The local reference keeps the node alive until the weak pointer has been made.
  RefPtr<AudioDelayNode> node(new AudioDelayNode(patch));
  patch->AddNode(node);
  return WeakPtr<AudioDelayNode>(node.get());
}

void AudioDelayNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput ins = voices.In(in);
  const AudioVoiceInput mixes = voices.In(mix);
  const AudioVoiceInput times = voices.In(time);
  const AudioVoiceInput feedbacks = voices.In(feedback);
  const AudioVoiceOutput outs = voices.Out(out);
  const AudioVoiceState<DelayLine> lines = voices.State(_line);
  for (unsigned v = 0; v < voices.Count(); v++) {
    // There is no shortcut for constant inputs: the output also depends on earlier samples, so the
    // ring has to advance through every block.
    lines[v].Process(ins.Buffer(v), mixes.Buffer(v), times.Buffer(v), feedbacks.Buffer(v), outs.Buffer(v),
                     int(info.frames), float(info.sampleRate));
    outs.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioDelayNode> __audio_register_node__("Delay",
    "Echo: a feedback delay with a time in seconds and a wet/dry mix");

void testDelayNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioDelayNode> node = AudioDelayNode::New(patch);
  // At 44100 Hz this is a delay of 441 samples.
  node->time.SetFallback(0.01f);
  AudioNode::StreamInfo info;
  info.frames = 1;
  info.sampleRate = 44100;
  // Patch and node are both set to the single frame that info asks for.
  patch->_SetBufferSizeField(1);
  node->_SetBufferSize(1);
  for (int step = 0; step < 1024; step++) {
    const float phase = float(step) * float(2.0 * M_PI / 512.0);
    for (float amplitude = 0.01f; amplitude <= 0.1f; amplitude += 0.01f) {
      const float x = std::sin(phase) * amplitude;
      node->in.SetFallback(x);
      node->ProcessPolyphonicWithProfiling(info, false);
      // The run lasts far longer than 441 blocks, so earlier input does come back from the ring;
      // exact equality shows that a mix of 0 keeps it out of the output.
      VB_ASSERT_EQ(node->out.GetReadBuffer()[0], x);
    }
  }
}

namespace {
TestRegistration delayNodeRegistration("testDelayNode", testDelayNode);
}  // namespace
