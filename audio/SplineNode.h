// "Spline": maps its input x through one curve, sample by sample and voice by
// voice (every voice through the same spline). The editing side gives the
// node its curve with SetSpline; curves reach the audio thread through the
// node's pipe and the newest one wins. A new node holds the empty spline,
// which gives 0 for every x. A constant x costs one evaluation and a fill per
// voice and block, flagged constant.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/SplineHandOver.h"
#include "audio/VoiceNode.h"
#include "midi/AudioSpline.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class AudioSplineNode : public AudioVoiceNode {
public:
  explicit AudioSplineNode(const RefPtr<AudioPatch>& patch);
  ~AudioSplineNode() override;
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioSplineNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: the curve from the next block on (a copy is queued; later
  // calls before that block replace it). Never waits for the audio thread.
  void SetSpline(const AudioSpline& spline);

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput x;
  AudioOutput y;

  // Editing side: splines waiting beside the full pipe (at most one).
  size_t GetWaitingCount() const { return _handOver.GetWaitingCount(); }

private:
  // Audio thread: swaps in the newest spline on its way, if any.
  void _TakeSplines();

  AudioSpline _spline;  // audio thread: the curve evaluated
  AudioSplineHandOver _handOver{AudioSplineHandOver::kNewest};
};
