/*
 * Maps x through a curve that the editing side can replace while audio runs. SetSpline queues a
 * heap copy in the hand-over; ProcessVoices takes up what has arrived before it evaluates, so all
 * voices of a block read the same curve.
 */
#include "audio/SplineNode.h"

#include <algorithm>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"

namespace {
AudioNodeRegistration<AudioSplineNode> splineRegistration("Spline",
    "Maps its input through a curve");
}  // namespace

AudioSplineNode::AudioSplineNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), x(AudioNodePtr(this), "x", 0.0f), y(AudioNodePtr(this), "y") {}

AudioSplineNode::~AudioSplineNode() {}

WeakPtr<AudioSplineNode> AudioSplineNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  VB_ASSERT(patch);
  AudioSplineNode* node = new AudioSplineNode(patch);
  WeakPtr<AudioSplineNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioSplineNode::SetSpline(const AudioSpline& spline) {
  VB_TRACE();
  AudioSplineItem item;
  item.splines[0] = new AudioSpline(spline);
  _handOver.Send(item);
}

void AudioSplineNode::_TakeSplines() {
  AudioSplineItem item;
  // Runs until nothing is left, so with curves A, B and C queued, C stays in _spline. Return must
  // follow each Take: it gives back the object, now holding the replaced curve, and releases the
  // lock that a waiting item keeps held.
  while (_handOver.Take(&item)) {
    _spline.Swap(*item.splines[0]);
    _handOver.Return(item);
  }
}

void AudioSplineNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  _TakeSplines();
  const AudioVoiceInput in = voices.In(x);
  const AudioVoiceOutput out = voices.Out(y);
  const int frames = int(std::min(info.frames, out.Size()));
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (in.IsConstant(v)) {
      out.FillConstant(v, _spline.Eval(in.Value(v)));
    } else {
      _spline.EvalArray(in.Buffer(v), out.Buffer(v), frames);
      out.SetConstant(v, false);
    }
  }
}
