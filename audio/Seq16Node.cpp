/*
 * Plays one of sixteen step inputs per voice and moves to the next on a rising clock edge.
 * ProcessVoices tests a constant clock once per block and sends a varying one through the Seq16
 * kernel sample by sample. Both paths keep previousClock and index in the voice's state, so the
 * position, and an edge that falls between two blocks, carry over.
 */
#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"
#include "util/Format.h"

void generator_kernels::Seq16(const float* clock, const float* const steps[16], float& previous, int32_t& index,
                              float* out, size_t n) {
  float p = previous;
  int32_t k = index;
  const float* source = steps[k];
  for (size_t j = 0; j < n; j++) {
    const float c = clock[j];
    // The edge is handled before the sample is written, so the new step is heard in the frame of
    // the edge itself; & 15 wraps 15 + 1 = 16 back to index 0.
    if (RisingEdge(p, c)) {
      k = (k + 1) & 15;
      source = steps[k];
    }
    p = c;
    out[j] = source[j];
  }
  previous = p;
  index = k;
}

AudioSeq16Node::AudioSeq16Node(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), clock(AudioNodePtr(this), "clock", 0.0f), out(AudioNodePtr(this), "out") {
  _UseVoiceState(_voice);
  for (int i = 1; i <= 16; i++) _steps[i - 1] = new AudioInput(AudioNodePtr(this), Format("step%", i), 0.0f);
}

AudioSeq16Node::~AudioSeq16Node() {
  for (AudioInput* step : _steps) delete step;
}

void AudioSeq16Node::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput c = voices.In(clock);
  AudioVoiceInput steps[16];
  for (int k = 0; k < 16; k++) steps[k] = voices.In(*_steps[k]);
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<Voice> state = voices.State(_voice);
  for (unsigned v = 0; v < voices.Count(); v++) {
    Voice& voice = state[v];
    // A constant clock can rise only at the block's first frame, against the last value of the
    // block before, so one test covers all frames.
    if (c.IsConstant(v)) {
      const float now = c.Value(v);
      if (generator_kernels::RisingEdge(voice.previousClock, now)) voice.index = (voice.index + 1) & 15;
      voice.previousClock = now;
      const AudioVoiceInput& selected = steps[voice.index];
      if (selected.IsConstant(v)) {
        y.FillConstant(v, selected.Value(v));
      } else {
        VecCopy(selected.Buffer(v), y.Buffer(v), info.frames);
        y.SetConstant(v, false);
      }
      continue;
    }
    const float* buffers[16];
    for (int k = 0; k < 16; k++) buffers[k] = steps[k].Buffer(v);
    generator_kernels::Seq16(c.Buffer(v), buffers, voice.previousClock, voice.index, y.Buffer(v), info.frames);
    y.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioSeq16Node> __audio_register_node__("Seq16",
    "Sixteen-step sequencer advanced by a clock");
