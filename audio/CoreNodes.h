// Small nodes that belong to the engine: "Thru" passes its input on,
// "PolyToMono" mixes all voices down to one, and the poly-const node is a
// polyphonic source of per-voice constants for checks and measurements.
#pragma once

#include <algorithm>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"

class AudioThruNode : public AudioVoiceNode {
public:
  explicit AudioThruNode(const RefPtr<AudioPatch>& patch);
  static WeakPtr<AudioThruNode> New(const RefPtr<AudioPatch>& patch);
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
};

class AudioPolyToMonoNode : public AudioVoiceNode {
public:
  explicit AudioPolyToMonoNode(const RefPtr<AudioPatch>& patch);
  static WeakPtr<AudioPolyToMonoNode> New(const RefPtr<AudioPatch>& patch);
  // Process mixes down as ProcessPolyphonic does: the inputs at every
  // scheduled voice, the output at the block's own key.
  VoiceShape _Shape(bool) const override {
    return VoiceShape{std::max(1u, _activeVoices.load(std::memory_order_relaxed)), true, false};
  }
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  std::string GetHelpString() const override;
  // The node feeds one voice downstream whatever it mixes.
  unsigned GetActiveVoices() const override { return 1; }

  AudioInput in;
  AudioOutput out;
};

class AudioPolyConstNode : public AudioVoiceNode {
public:
  explicit AudioPolyConstNode(const RefPtr<AudioPatch>& patch, unsigned voices = 8);
  static WeakPtr<AudioPolyConstNode> New(const RefPtr<AudioPatch>& patch, unsigned voices = 8);
  // Fills each voice's output with its value; the constant flag is left as
  // its user set it.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  unsigned GetActiveVoices() const override { return _voices; }

  AudioOutput out;
  AudioState<float> value;  // one constant per voice, 0 where never set

private:
  unsigned _voices;
};
