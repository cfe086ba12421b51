// The curve-driven nodes against plain C++ loops doing the same
// piecewise-linear evaluation.
//
//   SplineNode/knots:K/random:R   a "Spline" node with K knots (Linear) over
//                                 x in [0, 1], one 512-frame block per
//                                 iteration: x a slow ramp (R = 0, a block
//                                 crosses 1/16 of the range, so most samples
//                                 reuse the cached segment) or random (R = 1,
//                                 nearly every sample searches).
//   PlainSpline/knots:K/random:R  the baseline: the same x and knots through
//                                 a loop that clamps, keeps the last segment,
//                                 binary-searches otherwise and interpolates
//                                 in double, as the spline does.
//   NotesBlock                    a "Notes" node playing eight voices of
//                                 16-knot pitch and velocity curves, one
//                                 512-frame block per iteration.
//   PlainNotesBlock               the baseline: the block's times in double,
//                                 stored as float, and the same sixteen
//                                 evaluations through the plain loop.
// The counter "per_sample" is the time per sample of one curve: per x sample
// for the spline, per frame, voice and curve for the notes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "NodeBench.h"
#include "audio/NotesNode.h"
#include "audio/Patch.h"
#include "audio/SplineNode.h"

namespace {

constexpr uint32_t kFrames = 512;
constexpr uint32_t kRate = 48000;

struct Knots {
  std::vector<float> xs, ys;
};

// `count` knots from x = 0 to 1 (and beyond), y zigzagging.
Knots MakeKnots(int count, float span = 1.0f) {
  Knots k;
  for (int i = 0; i < count; i++) {
    k.xs.push_back(span * float(i) / float(std::max(count - 1, 1)));
    k.ys.push_back(float((i * 7919) % 101) / 100.0f);
  }
  return k;
}

AudioSpline ToSpline(const Knots& k) {
  AudioSpline s;
  for (size_t i = 0; i < k.xs.size(); i++) s.Insert(k.xs[i], k.ys[i]);
  return s;
}

std::vector<float> Inputs(bool random) {
  std::vector<float> x(kFrames);
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (uint32_t i = 0; i < kFrames; i++) x[i] = random ? u(gen) : 0.3f + float(i) / float(kFrames * 16);
  return x;
}

// The plain evaluation: clamp, the last segment if x lies in it, else a
// binary search; the interpolation in double.
struct PlainCurve {
  explicit PlainCurve(const Knots& k) : xs(k.xs), ys(k.ys) {}
  void Eval(const float* in, float* out, uint32_t n) {
    const size_t count = xs.size();
    for (uint32_t i = 0; i < n; i++) {
      const float x = in[i];
      if (x <= xs[0]) {
        out[i] = ys[0];
        continue;
      }
      if (x >= xs[count - 1]) {
        out[i] = ys[count - 1];
        continue;
      }
      if (!(x0 <= x && x <= x1)) {
        const size_t k = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
        x0 = xs[k - 1], x1 = xs[k], y0 = ys[k - 1], y1 = ys[k];
      }
      const double t = double(x - x0) / double(x1 - x0);
      out[i] = float(double(y0) * (1.0 - t) + double(y1) * t);
    }
  }
  std::vector<float> xs, ys;
  float x0 = 1, x1 = -1, y0 = 0, y1 = 0;
};

// Holds a fixed block on its output, flagged not constant.
class BlockNode : public AudioNode {
public:
  BlockNode(const RefPtr<AudioPatch>& patch, std::vector<float> values)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), values(std::move(values)) {}
  void Process(const StreamInfo& info) override {
    std::copy(values.begin(), values.begin() + info.frames, out.GetBuffer());
    out.SetConstant(false);
  }
  AudioOutput out;
  std::vector<float> values;
};

void SplineNode(benchmark::State& state) {
  const Knots knots = MakeKnots(int(state.range(0)));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<BlockNode> source(new BlockNode(patch, Inputs(state.range(1) != 0)));
  RefPtr<AudioSplineNode> node(new AudioSplineNode(patch));
  patch->_SetBufferSizeField(kFrames);
  source->_SetBufferSize(kFrames);
  node->_SetBufferSize(kFrames);
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = kRate;
  source->ProcessPolyphonicWithProfiling(info, false);
  node->x._MakeConnection(&source->out);
  node->SetSpline(ToSpline(knots));
  node->ProcessPolyphonicWithProfiling(info, false);
  for (auto _ : state) {
    node->ProcessPolyphonicWithProfiling(info, false);
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, kFrames);
}

void PlainSpline(benchmark::State& state) {
  PlainCurve curve(MakeKnots(int(state.range(0))));
  const std::vector<float> x = Inputs(state.range(1) != 0);
  std::vector<float> y(kFrames);
  for (auto _ : state) {
    curve.Eval(x.data(), y.data(), kFrames);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, kFrames);
}

BENCHMARK(SplineNode)->ArgNames({"knots", "random"})->ArgsProduct({{2, 16, 256}, {0, 1}});
BENCHMARK(PlainSpline)->ArgNames({"knots", "random"})->ArgsProduct({{2, 16, 256}, {0, 1}});

// Sixteen knots over ten seconds for voice v's two curves.
Knots VoiceKnots(int v, int curve) {
  Knots k = MakeKnots(16, 10.0f);
  for (float& y : k.ys) y = y * float(100 + v) + float(curve);
  return k;
}

void NotesBlock(benchmark::State& state) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioNotesNode> node(new AudioNotesNode(patch));
  patch->_SetBufferSizeField(kFrames);
  node->_SetBufferSize(kFrames);
  for (int v = 0; v < 8; v++) node->SetSplines(v, ToSpline(VoiceKnots(v, 0)), ToSpline(VoiceKnots(v, 1)));
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = kRate;
  info.playRate = 1.0;
  info.playhead = kRate;  // one second in
  for (auto& out : node->_outputs) out->SetVoices(8);
  node->ProcessPolyphonicWithProfiling(info, false);
  for (auto _ : state) {
    node->ProcessPolyphonicWithProfiling(info, false);
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, kFrames * 8 * 2);
}

void PlainNotesBlock(benchmark::State& state) {
  std::vector<PlainCurve> curves;
  for (int v = 0; v < 8; v++)
    for (int c = 0; c < 2; c++) curves.emplace_back(VoiceKnots(v, c));
  std::vector<float> times(kFrames);
  std::vector<std::vector<float> > out(16, std::vector<float>(kFrames));
  const double perSample = 1.0 / double(kRate);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kFrames; i++) times[i] = float((double(i) * 1.0 + double(kRate)) * perSample);
    for (size_t c = 0; c < curves.size(); c++) curves[c].Eval(times.data(), out[c].data(), kFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  node_bench::SetPerSample(state, kFrames * 8 * 2);
}

BENCHMARK(NotesBlock);
BENCHMARK(PlainNotesBlock);

}  // namespace
