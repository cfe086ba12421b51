// The stateless arithmetic and logic node types: each block's output is a
// function of the same block's inputs.
//
// Every node type of the library follows one pattern: its ports are members
// built in the constructor (inputs first, in the order scripts see them),
// per-voice data lives in AudioState members, and a block whose inputs are
// all constant computes one value, fills the voice's whole output buffer
// with it and flags the output constant, so a chain fed only by constants
// and unconnected inputs costs one value per node, block and voice.
#pragma once

#include <initializer_list>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

namespace audio_nodes {

// Whether every input holds one value for the current voice's block.
inline bool AllConstant(std::initializer_list<const AudioInput*> inputs) {
  for (const AudioInput* input : inputs)
    if (!input->IsConstant()) return false;
  return true;
}

// The constant shortcut's end: the current voice's whole buffer holds
// `value` and the output reads as constant.
void FillConstant(AudioOutput& out, float value);

}  // namespace audio_nodes

// "Add": sum = a + b.
class AudioAddNode : public AudioNode {
public:
  explicit AudioAddNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioAddNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioAddNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput sum;
};

// "Sub": difference = a - b.
class AudioSubNode : public AudioNode {
public:
  explicit AudioSubNode(const RefPtr<AudioPatch>& patch);
  ~AudioSubNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput difference;
};

// "Mult": product = a * b.
class AudioMultNode : public AudioNode {
public:
  explicit AudioMultNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioMultNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioMultNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput product;
};

// "Div": quotient = a / b, and 0 wherever b is zero (either sign), so a zero
// divisor never sends an infinity or NaN downstream. A NaN divisor gives NaN.
class AudioDivNode : public AudioNode {
public:
  explicit AudioDivNode(const RefPtr<AudioPatch>& patch);
  ~AudioDivNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput quotient;
};

// "Mod": remainder = fmodf(a, b): the sign of a, magnitude below |b|; b = 0
// gives NaN.
class AudioModNode : public AudioNode {
public:
  explicit AudioModNode(const RefPtr<AudioPatch>& patch);
  ~AudioModNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput remainder;
};

// "LessThan": less = 1 where a < b, else 0 (NaN on either side gives 0).
// A block whose every comparison agrees is flagged constant even when the
// inputs were not, so a decision that holds for the block reaches
// downstream nodes as a constant.
class AudioLessThanNode : public AudioNode {
public:
  explicit AudioLessThanNode(const RefPtr<AudioPatch>& patch);
  ~AudioLessThanNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput a;
  AudioInput b;
  AudioOutput less;
};

// "Range": min where min > input, else max where max < input, else input.
// The lower bound is tested first, so with min above max an input below min
// gives min and any other input above max gives max. A NaN input passes
// through; a NaN bound is ignored.
class AudioRangeNode : public AudioNode {
public:
  explicit AudioRangeNode(const RefPtr<AudioPatch>& patch);
  ~AudioRangeNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput input;
  AudioInput min;
  AudioInput max;
  AudioOutput output;
};

// "Sin": out = sin(theta), theta in radians.
class AudioSinNode : public AudioNode {
public:
  explicit AudioSinNode(const RefPtr<AudioPatch>& patch);
  ~AudioSinNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput theta;
  AudioOutput out;
};
