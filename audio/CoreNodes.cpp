/*
 * Copies a signal, sums a signal's voices into one, or emits one stored constant per voice. The
 * copying and mixing nodes look for constant inputs first and answer them with a single filled
 * value, going through sample buffers only when an input varies. Those two are registered by name,
 * so a patch can make them from a string; the constant source is made through its own New.
 */
#include "audio/CoreNodes.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "audio/PolySplineNode.h"
#include "platform/VectorMath.h"
#include "util/TestRegistry.h"

namespace {
AudioNodeRegistration<AudioThruNode> thruRegistration("Thru",
    "Passes its input on unchanged");
AudioNodeRegistration<AudioPolyToMonoNode> polyToMonoRegistration("PolyToMono",
    "Mixes all voices down to one");

// Two voices that each carry the constant 1, mixed down, give 2.
void testAudioPolyToMonoNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  // Made by type name, so the check also depends on the registration above.
  WeakPtr<AudioNode> mixer = patch->NewNode("PolyToMono");
  WeakPtr<AudioPolySplineNode> source = AudioPolySplineNode::New(patch);
  VB_ASSERT(mixer && source);
  AudioSpline s0, s1;
  s0.Insert(0, 1);
  s1.Insert(0, 1);
  VB_ASSERT(s0.Eval(0) == 1);
  VB_ASSERT(s1.Eval(0) == 1);
  source->SetSpline(0, s0);
  source->SetSpline(1, s1);
  // Both voices read their spline at 0, where each evaluates to 1.
  source->x.SetFallback(0);
  mixer->GetInput("in")->Connect(source->GetOutput("y"));
  patch->TestProcessPolyphonic();
  WeakPtr<AudioOutput> out = mixer->GetOutput("out");
  VB_ASSERT_EQ(out->GetValue(), 2);
}

TestRegistration polyToMonoTestRegistration("testAudioPolyToMonoNode", testAudioPolyToMonoNode);

template <typename T>
WeakPtr<T> AddToPatch(const RefPtr<AudioPatch>& patch, T* node) {
  // The node must be freshly made: the RefPtr built here takes it over, and the caller gets a weak
  // pointer that does not keep it alive.
  WeakPtr<T> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}
}  // namespace

AudioThruNode::AudioThruNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

WeakPtr<AudioThruNode> AudioThruNode::New(const RefPtr<AudioPatch>& patch) {
  return AddToPatch(patch, new AudioThruNode(patch));
}

void AudioThruNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceOutput y = voices.Out(out);
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (x.IsConstant(v)) {
      y.FillConstant(v, x.Value(v));
      continue;
    }
    // Taking the smaller count keeps the copy inside the output buffer when a block has more
    // frames than the buffer holds.
    size_t n = std::min<size_t>(info.frames, y.Size());
    std::memcpy(y.Buffer(v), x.Buffer(v), n * sizeof(float));
    // An earlier constant block may have left the flag set; readers would then take this varying
    // block for a single value.
    y.SetConstant(v, false);
  }
}

AudioPolyToMonoNode::AudioPolyToMonoNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

WeakPtr<AudioPolyToMonoNode> AudioPolyToMonoNode::New(const RefPtr<AudioPatch>& patch) {
  return AddToPatch(patch, new AudioPolyToMonoNode(patch));
}

std::string AudioPolyToMonoNode::GetHelpString() const {
  return "Mixes a polyphonic signal down to a monophonic one.";
}

void AudioPolyToMonoNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // The scheduled count (the largest of the nodes feeding this one) of
  // input voices; the output is the one voice at the block's key.
  const unsigned n = voices.Count();
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceOutput y = voices.Out(out);
  float* buffer = y.Buffer(0);
  float sum = 0.0f;
  bool constant = true;
  // Stops at the first varying voice; the partial sum is then dropped and every voice is added
  // from its buffer instead. Constant voices of 0.25, 0.5 and 0.25 give one constant block of 1,
  // and no voices at all give 0.
  for (unsigned i = 0; i < n && constant; i++) {
    if (x.IsConstant(i)) {
      sum += x.Value(i);
    } else {
      constant = false;
    }
  }
  if (constant) {
    y.FillConstant(0, sum);
    return;
  }
  // The mix accumulates in the output buffer, so the previous contents must go first. Clearing the
  // full size also leaves 0 in the samples past the frame count.
  VecClear(buffer, y.Size());
  size_t frames = std::min<size_t>(info.frames, y.Size());
  for (unsigned j = 0; j < n; j++) VecAdd(buffer, x.Buffer(j), buffer, frames);
  y.SetConstant(0, false);
}

// A request for 0 voices is raised to 1, so GetActiveVoices reports at least one.
AudioPolyConstNode::AudioPolyConstNode(const RefPtr<AudioPatch>& patch, unsigned voices)
    : AudioVoiceNode(patch), out(AudioNodePtr(this), "out"), value(0.0f), _voices(std::max(1u, voices)) {
  _UseVoiceState(value);
}

WeakPtr<AudioPolyConstNode> AudioPolyConstNode::New(const RefPtr<AudioPatch>& patch, unsigned voices) {
  return AddToPatch(patch, new AudioPolyConstNode(patch, voices));
}

void AudioPolyConstNode::ProcessVoices(const StreamInfo&, const AudioVoices& voices) {
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<float> values = voices.State(value);
  // Each buffer is filled whole, so one flagged constant (by the node's
  // user) holds its value in every sample: with the same bits it needs no
  // writing, as with FillConstant.
  for (unsigned v = 0; v < voices.Count(); v++) {
    float* buffer = y.Buffer(v);
    const float value = values[v];
    // The size test guards the read of buffer[0]. Comparing bits keeps 0 and -0 apart and lets an
    // unchanged NaN match, where == would do neither.
    if (*y._constants[v] && y.Size() && std::bit_cast<uint32_t>(buffer[0]) == std::bit_cast<uint32_t>(value))
      continue;
    VecFill(value, buffer, y.Size());
  }
}
