#include "audio/FilterNode.h"

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"

AudioFilterNode::AudioFilterNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      frequency(AudioNodePtr(this), "frequency", 0.0f),
      resonance(AudioNodePtr(this), "resonance", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _filter(BiQuad()) {}

AudioFilterNode::~AudioFilterNode() {}

bool AudioFilterNode::_PrepareVoice(const StreamInfo& info, _VoiceRun* run) {
  BiQuad& state = _filter.Get();
  state.ResetIfNotFinite();
  if (state.IsSilent() && in.IsConstant() && in.GetValue() == 0.0f) {
    audio_nodes::FillConstant(out, 0.0f);
    return false;
  }
  if (info.frames > 0)
    state.SetLowPass(frequency.GetBuffer()[0], resonance.GetBuffer()[0], float(info.sampleRate));
  run->filter = &state;
  run->x = in.GetBuffer();
  run->y = out.GetBuffer();
  out.SetConstant(false);
  return true;
}

void AudioFilterNode::Process(const StreamInfo& info) {
  _VoiceRun run;
  if (!_PrepareVoice(info, &run)) return;
  // A local copy keeps the history in registers: the output buffer could
  // otherwise alias it for all the compiler knows.
  BiQuad q = *run.filter;
  const float* x = run.x;
  float* y = run.y;
  const uint32_t n = info.frames;
  for (uint32_t i = 0; i < n; i++) y[i] = q.Step(x[i]);
  *run.filter = q;
}

namespace {

// Whether a voice's input could be another voice's output: the four voices
// then run one after another, as Process runs them.
bool Crossed(const float* const* x, float* const* y, uint32_t n) {
  for (int k = 0; k < 4; k++)
    for (int m = 0; m < 4; m++)
      if (k != m && x[k] < y[m] + n && y[m] < x[k] + n) return true;
  return false;
}

}  // namespace

void AudioFilterNode::ProcessPolyphonic(const StreamInfo& info) {
  const unsigned voices = GetActiveVoices();
  if (voices < 2) {
    Process(info);
    return;
  }
  const uint32_t n = info.frames;
  _VoiceRun runs[4];
  int count = 0;
  auto runOne = [n](const _VoiceRun& run) {
    BiQuad q = *run.filter;
    for (uint32_t i = 0; i < n; i++) run.y[i] = q.Step(run.x[i]);
    *run.filter = q;
  };
  auto runFour = [n, &runs] {
    // Lane k is voice k's BiQuad: the same single-precision operations in
    // the same order, so each lane matches its scalar run bit for bit.
    BiQuad4 q;
    const float* x[4];
    float* y[4];
    for (int k = 0; k < 4; k++) {
      const BiQuad& f = *runs[k].filter;
      q.b0[k] = f.b0, q.b1[k] = f.b1, q.b2[k] = f.b2, q.a1[k] = f.a1, q.a2[k] = f.a2;
      q.x0[k] = f.x0, q.x1[k] = f.x1, q.x2[k] = f.x2, q.y1[k] = f.y1, q.y2[k] = f.y2;
      x[k] = runs[k].x;
      y[k] = runs[k].y;
    }
    for (uint32_t i = 0; i < n; i++) {
      const BiQuad4::Lanes v = q.Step(BiQuad4::Lanes{x[0][i], x[1][i], x[2][i], x[3][i]});
      y[0][i] = v[0], y[1][i] = v[1], y[2][i] = v[2], y[3][i] = v[3];
    }
    for (int k = 0; k < 4; k++) {
      BiQuad& f = *runs[k].filter;
      f.x0 = q.x0[k], f.x1 = q.x1[k], f.x2 = q.x2[k], f.y1 = q.y1[k], f.y2 = q.y2[k];
    }
  };
  auto flush = [&] {
    const float* x[4] = {};
    float* y[4] = {};
    for (int k = 0; k < count; k++) x[k] = runs[k].x, y[k] = runs[k].y;
    if (count == 4 && !Crossed(x, y, n)) runFour();
    else
      for (int k = 0; k < count; k++) runOne(runs[k]);
    count = 0;
  };
  // A voice's preparation reads only its own entries and inputs, never
  // another voice's output, so preparing four voices before running them
  // changes nothing.
  for (unsigned v = 0; v < voices; v++) {
    bool active = false;
    {
      AudioVoiceScope voice{AudioVoice(v)};
      active = _PrepareVoice(info, &runs[count]);
    }
    if (active && ++count == 4) flush();
  }
  flush();
}

static AudioNodeRegistration<AudioFilterNode> __audio_register_node__("Filter");
