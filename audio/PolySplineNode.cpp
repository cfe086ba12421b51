/*
 * Keeps two tables of splines by voice key, one on each side of a hand-over. SetSpline records a
 * spline on the editing side and sends it across; ProcessVoices swaps arrivals into the audio
 * side's table at the start of a block, then runs each voice's input through the spline cached for
 * it. A stamp tells voices when to look that choice up again.
 */
#include "audio/PolySplineNode.h"

#include <algorithm>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {
AudioNodeRegistration<AudioPolySplineNode> polySplineRegistration("PolySpline",
    "Maps its input through a curve of its own in each voice");
}  // namespace

AudioPolySplineNode::AudioPolySplineNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), x(AudioNodePtr(this), "x", 0.0f), y(AudioNodePtr(this), "y") {
  _UseVoiceState(_playing);
}

AudioPolySplineNode::~AudioPolySplineNode() {}

WeakPtr<AudioPolySplineNode> AudioPolySplineNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  VB_ASSERT(patch);
  AudioPolySplineNode* node = new AudioPolySplineNode(patch);
  WeakPtr<AudioPolySplineNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioPolySplineNode::SetSpline(int voice, AudioSpline spline) {
  VB_TRACE();
  AudioVoiceScope scope{AudioVoice(voice)};
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  // Asked before Set makes the entry: setting voice 0 twice still counts as one voice.
  bool fresh = !_editorSplines.Has(key);
  _editorSplines.Set(spline);
  if (fresh) _voiceCount.fetch_add(1, std::memory_order_release);

  // The entry exists before the spline arrives, so the audio thread never
  // makes one.
  (void)_splines[key];
  AudioSplineItem item;
  item.key = key;
  item.splines[0] = new AudioSpline(std::move(spline));
  _handOver.Send(item);
}

unsigned AudioPolySplineNode::GetActiveVoices() const {
  return _voiceCount.load(std::memory_order_acquire);
}

// With only voice 0 set, a run under its parent key finds no entry there and falls back to voice
// 0's spline; once a second voice is counted, the same key gets the empty spline.
const AudioSpline& AudioPolySplineNode::_SplineAt(AudioStateKey* key, unsigned voices) const {
  if (const AudioSpline* spline = _splines.Find(key)) return *spline;
  // A node with one voice runs once, under the key above that voice's: it
  // plays the one spline it has been given.
  if (_soleKey && _soleKey->parent == key && voices == 1)
    if (const AudioSpline* spline = _splines.Find(_soleKey)) return *spline;
  return _silent;
}

void AudioPolySplineNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  AudioSplineItem item;
  while (_handOver.Take(&item)) {
    if (!_soleKey) _soleKey = item.key;
    // Its entry was made on the editing side: nothing is allocated here.
    _splines[item.key].Swap(*item.splines[0]);
    _handOver.Return(item);
    _stamp++;
  }
  const unsigned count = GetActiveVoices();
  // SetSpline raises the count before it sends the spline, so a block can see the new count first;
  // the fallback to the sole key depends on that count.
  if (count != _stampVoices) {
    _stampVoices = count;
    _stamp++;
  }
  const AudioVoiceInput in = voices.In(x);
  const AudioVoiceOutput out = voices.Out(y);
  const AudioVoiceState<_Playing> playing = voices.State(_playing);
  const int frames = int(std::min<size_t>(info.frames, out.Size()));
  for (unsigned v = 0; v < voices.Count(); v++) {
    _Playing& p = playing[v];
    // Voice stamps start at 0 and the node's at 1, so a voice's first block always looks its
    // spline up.
    if (p.stamp != _stamp) {
      p.spline = &_SplineAt(voices.Key(v), count);
      p.stamp = _stamp;
    }
    p.spline->EvalArray(in.Buffer(v), out.Buffer(v), frames);
    out.SetConstant(v, false);
  }
}

void testAudioPolySplineNode() {
  VB_TRACE();
  VB_STATUS("Testing AudioPolySplineNode");
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  VB_ASSERT(node);
  AudioSpline s0;
  s0.Insert(0, 0);
  VB_ASSERT(s0.Eval(0) == 0);
  AudioSpline s1;
  s1.Insert(0, 1);
  VB_ASSERT(s1.Eval(0) == 1);
  node->SetSpline(0, s0);
  node->SetSpline(1, s1);
  // Both voices read the same x, so different outputs can come only from their splines.
  node->x.SetFallback(0);
  node->TestProcessPolyphonic();
  AudioBlockScope block;  // read the buffers themselves
  {
    AudioVoiceScope voice{0};
    VB_ASSERT(node->y.GetValue() == 0);
  }
  {
    AudioVoiceScope voice{1};
    VB_ASSERT(node->y.GetValue() == 1);
  }
}

namespace {
TestRegistration polySplineTestRegistration("testAudioPolySplineNode", testAudioPolySplineNode);
}  // namespace
