#include "audio/FilterNode.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "audio/NodeFactory.h"

AudioFilterNode::AudioFilterNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      frequency(AudioNodePtr(this), "frequency", 0.0f),
      resonance(AudioNodePtr(this), "resonance", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _filter(_Voice()) {
  _UseVoiceState(_filter);
}

AudioFilterNode::~AudioFilterNode() {}

namespace {

// What one voice's block needs once its coefficients are set.
struct VoiceRun {
  BiQuad* filter;
  const float* x;
  float* y;
};

// Whether a voice's input could be another voice's output: the four voices
// then run one after another, as each would alone.
bool Crossed(const VoiceRun* runs, uint32_t n) {
  for (int k = 0; k < 4; k++)
    for (int m = 0; m < 4; m++)
      if (k != m && runs[k].x < runs[m].y + n && runs[m].y < runs[k].x + n) return true;
  return false;
}

void RunOne(const VoiceRun& run, uint32_t n) {
  // A local copy keeps the history in registers: the output buffer could
  // otherwise alias it for all the compiler knows.
  BiQuad q = *run.filter;
  for (uint32_t i = 0; i < n; i++) run.y[i] = q.Step(run.x[i]);
  *run.filter = q;
}

void RunFour(const VoiceRun* runs, uint32_t n) {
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
  uint32_t i = 0;
#if defined(__SSE__)
  // Four samples of the four voices at a time: whole loads and stores,
  // turned between "per voice" and "per sample" by 4 x 4 transposes. Each
  // voice's samples still go through its lane one after another, and its
  // block's inputs are read before its outputs over them are written, so
  // the results are those of the loop below.
  for (; i + 4 <= n; i += 4) {
    __m128 s0 = _mm_loadu_ps(x[0] + i), s1 = _mm_loadu_ps(x[1] + i);
    __m128 s2 = _mm_loadu_ps(x[2] + i), s3 = _mm_loadu_ps(x[3] + i);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    s0 = __m128(q.Step(BiQuad4::Lanes(s0)));
    s1 = __m128(q.Step(BiQuad4::Lanes(s1)));
    s2 = __m128(q.Step(BiQuad4::Lanes(s2)));
    s3 = __m128(q.Step(BiQuad4::Lanes(s3)));
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    _mm_storeu_ps(y[0] + i, s0);
    _mm_storeu_ps(y[1] + i, s1);
    _mm_storeu_ps(y[2] + i, s2);
    _mm_storeu_ps(y[3] + i, s3);
  }
#endif
  for (; i < n; i++) {
    const BiQuad4::Lanes v = q.Step(BiQuad4::Lanes{x[0][i], x[1][i], x[2][i], x[3][i]});
    y[0][i] = v[0], y[1][i] = v[1], y[2][i] = v[2], y[3][i] = v[3];
  }
  for (int k = 0; k < 4; k++) {
    BiQuad& f = *runs[k].filter;
    f.x0 = q.x0[k], f.x1 = q.x1[k], f.x2 = q.x2[k], f.y1 = q.y1[k], f.y2 = q.y2[k];
  }
}

}  // namespace

void AudioFilterNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const uint32_t n = info.frames;
  const float rate = float(info.sampleRate);
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceInput cutoff = voices.In(frequency);
  const AudioVoiceInput damping = voices.In(resonance);
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<_Voice> state = voices.State(_filter);
  VoiceRun runs[4];
  int count = 0;
  auto flush = [&] {
    if (count == 4 && !Crossed(runs, n))
      RunFour(runs, n);
    else
      for (int k = 0; k < count; k++) RunOne(runs[k], n);
    count = 0;
  };
  // A voice's preparation reads only its own entries and inputs, never
  // another voice's output, so preparing four voices before running them
  // changes nothing.
  for (unsigned v = 0; v < voices.Count(); v++) {
    _Voice& s = state[v];
    s.filter.ResetIfNotFinite();
    if (s.filter.IsSilent() && x.IsConstant(v) && x.Value(v) == 0.0f) {
      y.FillConstant(v, 0.0f);
      continue;
    }
    if (n > 0) {
      const float c = cutoff.Buffer(v)[0], r = damping.Buffer(v)[0];
      // NaN never equals itself, so a NaN input is applied every block.
      if (c != s.cutoff || r != s.resonance || rate != s.rate) {
        s.filter.SetLowPass(c, r, rate);
        s.cutoff = c, s.resonance = r, s.rate = rate;
      }
    }
    runs[count] = VoiceRun{&s.filter, x.Buffer(v), y.Buffer(v)};
    y.SetConstant(v, false);
    if (++count == 4) flush();
  }
  flush();
}

static AudioNodeRegistration<AudioFilterNode> __audio_register_node__("Filter");
