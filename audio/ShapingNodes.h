// Node types that combine signals or bend one signal's values: "Crossfade",
// "Mixer4x1", "Bezier", "Degrade" and "Distortion". None keeps anything
// from one block to the next; they follow the node pattern of
// audio/VoiceNode.h.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

// The per-sample arithmetic of each type over one voice's block, apart from
// the ports, so the node's block code and its checks run the very same loop.
namespace shaping_kernels {

// out = a * (1 - c) + c * b: c * b in single precision, a * (1 - c) and the
// sum in double, rounded once to single precision.
void Crossfade(const float* a, const float* b, const float* c, float* out, size_t n);
// The shortcut's value: all in single precision.
inline float CrossfadeValue(float a, float b, float c) { return a * (1.0f - c) + b * c; }

// out = ((in1 + in2) + in3) + in4: the three in-place block additions fused
// into one pass (the same sums, in the same order).
void Mix4(const float* in1, const float* in2, const float* in3, const float* in4, float* out, size_t n);

// The quadratic curve from c2 (in <= 0) through c1 to c0 (in >= 1); a NaN
// position gives NaN.
inline float BezierValue(float in, float c0, float c1, float c2) {
  const float t = in < 0.0f ? 0.0f : (in > 1.0f ? 1.0f : in);
  const float u = 1.0f - t;
  return c0 * (t * t) + 2.0f * c1 * t * u + c2 * (u * u);
}
void Bezier(const float* in, const float* c0, const float* c1, const float* c2, float* out, size_t n);

// out = amount * floorf(in / amount), or in where amount is 0 (a NaN amount
// is not 0).
void Degrade(const float* in, const float* amount, float* out, size_t n);

// out = 2 / (1 + expf(-256 in)) - 1: exactly 1 from about 0.065 up, exactly
// -1 from about -0.0704 down (expf overflowing to infinity still gives -1),
// never NaN for a finite input.
inline float DistortionValue(float in) { return 2.0f / (1.0f + expf(-256.0f * in)) - 1.0f; }
void Distortion(const float* in, float* out, size_t n);

// The voices of a pointwise node over `inputs`: a voice whose inputs are all
// constant gets one(values) as a constant block, any other
// block(buffers, out, frames) over its buffers.
template <size_t N, class One, class Block>
void RunPointwise(const AudioNode::StreamInfo& info, const AudioVoices& voices, const AudioInput* const (&inputs)[N],
                  AudioOutput& output, One&& one, Block&& block) {
  AudioVoiceInput in[N];
  for (size_t i = 0; i < N; i++) in[i] = voices.In(*inputs[i]);
  const AudioVoiceOutput out = voices.Out(output);
  for (unsigned v = 0; v < voices.Count(); v++) {
    bool constant = true;
    for (size_t i = 0; i < N && constant; i++) constant = in[i].IsConstant(v);
    if (constant) {
      float values[N];
      for (size_t i = 0; i < N; i++) values[i] = in[i].Value(v);
      out.FillConstant(v, one(values));
      continue;
    }
    const float* buffers[N];
    for (size_t i = 0; i < N; i++) buffers[i] = in[i].Buffer(v);
    block(buffers, out.Buffer(v), info.frames);
    out.SetConstant(v, false);
  }
}

}  // namespace shaping_kernels

// "Crossfade": result = a * (1 - c) + b * c. The control is not limited:
// outside 0 to 1 it extrapolates (c = 2 gives 2b - a).
class AudioCrossfadeNode : public AudioVoiceNode {
public:
  explicit AudioCrossfadeNode(const RefPtr<AudioPatch>& patch);
  ~AudioCrossfadeNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioInput c;
  AudioOutput result;
};

// "Mixer4x1": out = in1 + in2 + in3 + in4, neither scaled nor limited.
class AudioMixer4x1Node : public AudioVoiceNode {
public:
  explicit AudioMixer4x1Node(const RefPtr<AudioPatch>& patch);
  ~AudioMixer4x1Node() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  std::string GetHelpString() const override;

  AudioInput in1;
  AudioInput in2;
  AudioInput in3;
  AudioInput in4;
  AudioOutput out;
};

// "Bezier": a quadratic curve with control values c2 (start), c1 (middle)
// and c0 (end), read at the position "in" clamped to 0..1. The output is
// built between the inputs, so scripts see "in", "c0", "c1", "c2".
class AudioBezierNode : public AudioVoiceNode {
public:
  explicit AudioBezierNode(const RefPtr<AudioPatch>& patch);
  ~AudioBezierNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  AudioInput c0;
  AudioInput c1;
  AudioInput c2;
};

// "Degrade": rounds "in" down to a multiple of "amount" (up, for a negative
// amount); amount 0 passes the input on. Always sample by sample: its output
// never reads as constant.
class AudioDegradeNode : public AudioVoiceNode {
public:
  explicit AudioDegradeNode(const RefPtr<AudioPatch>& patch);
  ~AudioDegradeNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  AudioInput amount;
};

// "Distortion": a steep S-curve equal to tanh(128 in), saturating every
// finite input into -1..1.
class AudioDistortionNode : public AudioVoiceNode {
public:
  explicit AudioDistortionNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioDistortionNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioDistortionNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
};

// Runs a node over small constant inputs (amplitudes 0.01 to 0.1 along two
// periods of a sine), one-frame blocks through the constant shortcut; fatal
// when a block leaves the shortcut or -1..1.
void testDistortionNode();
