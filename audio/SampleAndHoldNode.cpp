/*
 * Catches an input value at each rising trigger and repeats it until the next, keeping the held
 * value and the last trigger value per voice. A constant trigger needs one edge test per block; a
 * varying one goes through the kernel frame by frame. Both paths update the same state, so a voice
 * can switch between them from block to block.
 */
#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"

void generator_kernels::SampleAndHold(const float* in, const float* trigger, float& previous, float& held,
                                      float* out, size_t n) {
  float p = previous;
  float h = held;
  for (size_t i = 0; i < n; i++) {
    const float t = trigger[i];
    // Catching comes before writing, so the edge's own frame already carries the new value:
    // holding 0, inputs 10, 20, 30 with an edge at the second frame give 0, 20, 20.
    if (RisingEdge(p, t)) h = in[i];
    p = t;
    out[i] = h;
  }
  previous = p;
  held = h;
}

AudioSampleAndHoldNode::AudioSampleAndHoldNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      trigger(AudioNodePtr(this), "trigger", 0.0f) {
  _UseVoiceState(_voice);
}

AudioSampleAndHoldNode::~AudioSampleAndHoldNode() {}

void AudioSampleAndHoldNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceInput t = voices.In(trigger);
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<Voice> state = voices.State(_voice);
  for (unsigned v = 0; v < voices.Count(); v++) {
    Voice& voice = state[v];
    if (t.IsConstant(v)) {
      const float now = t.Value(v);
      // A constant trigger can only rise at the block's first sample, where
      // "in" reads its first sample (or its fallback).
      if (generator_kernels::RisingEdge(voice.previousTrigger, now)) voice.held = x.Value(v);
      voice.previousTrigger = now;
      y.FillConstant(v, voice.held);
      continue;
    }
    generator_kernels::SampleAndHold(x.Buffer(v), t.Buffer(v), voice.previousTrigger, voice.held, y.Buffer(v),
                                     info.frames);
    y.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioSampleAndHoldNode> __audio_register_node__("Sample & Hold",
    "Catches its input at each trigger and holds it");
