// The stateless arithmetic and logic node types: each block's output is a
// function of the same block's inputs.
//
// Every node type of the library follows the node pattern written down in
// audio/VoiceNode.h: ports as members, per-voice data in AudioState members
// registered for the voice tables, and one ProcessVoices call per block that
// runs all active voices over pointers resolved when the schedule changed,
// with the constant shortcut per voice.
#pragma once

#include <cstdint>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/VoiceNode.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

namespace audio_nodes {

// The voices of a two-input pointwise node: a voice whose inputs are both
// constant gets one(a, b) as a constant block, any other
// block(a, b, out, frames) over its buffers.
template <class One, class Block>
void RunBinary(const AudioNode::StreamInfo& info, const AudioVoices& voices, const AudioInput& a,
               const AudioInput& b, AudioOutput& out, One&& one, Block&& block) {
  const AudioVoiceInput x = voices.In(a);
  const AudioVoiceInput y = voices.In(b);
  const AudioVoiceOutput z = voices.Out(out);
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (x.IsConstant(v) && y.IsConstant(v)) {
      z.FillConstant(v, one(x.Value(v), y.Value(v)));
      continue;
    }
    block(x.Buffer(v), y.Buffer(v), z.Buffer(v), info.frames);
    z.SetConstant(v, false);
  }
}

// The body of the node types' static factories: makes a T for `patch` and
// hands it to the patch, which then owns it.
template <typename T>
WeakPtr<T> NewInPatch(const RefPtr<AudioPatch>& patch) {
  T* node = new T(patch);
  WeakPtr<T> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

}  // namespace audio_nodes

// "Add": sum = a + b.
class AudioAddNode : public AudioVoiceNode {
public:
  explicit AudioAddNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioAddNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioAddNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput sum;
};

// "Sub": difference = a - b.
class AudioSubNode : public AudioVoiceNode {
public:
  explicit AudioSubNode(const RefPtr<AudioPatch>& patch);
  ~AudioSubNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput difference;
};

// "Mult": product = a * b.
class AudioMultNode : public AudioVoiceNode {
public:
  explicit AudioMultNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioMultNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioMultNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput product;
};

// "Div": quotient = a / b, and 0 wherever b is zero (either sign), so a zero
// divisor never sends an infinity or NaN downstream. A NaN divisor gives NaN.
class AudioDivNode : public AudioVoiceNode {
public:
  explicit AudioDivNode(const RefPtr<AudioPatch>& patch);
  ~AudioDivNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput quotient;
};

// "Mod": remainder = fmodf(a, b): the sign of a, magnitude below |b|; b = 0
// gives NaN.
class AudioModNode : public AudioVoiceNode {
public:
  explicit AudioModNode(const RefPtr<AudioPatch>& patch);
  ~AudioModNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput remainder;
};

// "LessThan": less = 1 where a < b, else 0 (NaN on either side gives 0).
// A block whose every comparison agrees is flagged constant even when the
// inputs were not, so a decision that holds for the block reaches
// downstream nodes as a constant.
class AudioLessThanNode : public AudioVoiceNode {
public:
  explicit AudioLessThanNode(const RefPtr<AudioPatch>& patch);
  ~AudioLessThanNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;
  AudioInput b;
  AudioOutput less;
};

// "Range": min where min > input, else max where max < input, else input.
// The lower bound is tested first, so with min above max an input below min
// gives min and any other input above max gives max. A NaN input passes
// through; a NaN bound is ignored.
class AudioRangeNode : public AudioVoiceNode {
public:
  explicit AudioRangeNode(const RefPtr<AudioPatch>& patch);
  ~AudioRangeNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput input;
  AudioInput min;
  AudioInput max;
  AudioOutput output;
};

// "Sin": out = sin(theta), theta in radians.
class AudioSinNode : public AudioVoiceNode {
public:
  explicit AudioSinNode(const RefPtr<AudioPatch>& patch);
  ~AudioSinNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput theta;
  AudioOutput out;
};
