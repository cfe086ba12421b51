// Cost per sample of the band-limited sawtooth (two table reads and a
// crossfade) against a naive, aliasing sawtooth loop and against the sine
// table oscillator, in blocks of 64 and 512 samples at a steady 440 Hz.
// "Ratios" measures all three in one run and reports the ratios as
// counters: saw/naive and saw/sine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "dsp/SineOsc.h"
#include "dsp/WaveShapes.h"
#include "dsp/Wavetable.h"

namespace {

// The aliasing sawtooth: a phase ramp from -1 to 1, wrapped.
struct NaiveSaw {
  float value = -1.0f;
  void Process(const float* frequency, float* out, int count, float rate) {
    for (int i = 0; i < count; i++) {
      out[i] = value;
      value += 2.0f * frequency[i] / rate;
      if (value >= 1.0f) value -= 2.0f;
    }
  }
};

struct Block {
  explicit Block(int n) : frequency(n, 440.0f), sync(n, 0.0f), out(n) {}
  std::vector<float> frequency, sync, out;
};

void BandLimitedSaw(benchmark::State& state) {
  const int n = int(state.range(0));
  Block b(n);
  Wavetable saw(sawtooth_wave, 512);
  for (auto _ : state) {
    saw.Process(b.frequency.data(), b.sync.data(), b.out.data(), n);
    benchmark::DoNotOptimize(b.out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void NaiveAliasingSaw(benchmark::State& state) {
  const int n = int(state.range(0));
  Block b(n);
  NaiveSaw saw;
  for (auto _ : state) {
    saw.Process(b.frequency.data(), b.out.data(), n, 44100.0f);
    benchmark::DoNotOptimize(b.out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void SineTable(benchmark::State& state) {
  const int n = int(state.range(0));
  Block b(n);
  SineOsc sine;
  for (auto _ : state) {
    sine.Generate(b.frequency.data(), b.sync.data(), b.out.data(), n);
    benchmark::DoNotOptimize(b.out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Seconds for `blocks` blocks of one generator.
template <typename F>
double Time(int blocks, F&& block) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < blocks; i++) block();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Ratios(benchmark::State& state) {
  const int n = int(state.range(0));
  const int blocks = (1 << 22) / n;  // about 4 million samples each
  Block b(n);
  Wavetable saw(sawtooth_wave, 512);
  NaiveSaw naive;
  SineOsc sine;
  double tSaw = 0, tNaive = 0, tSine = 0;
  for (auto _ : state) {
    tSaw += Time(blocks, [&] {
      saw.Process(b.frequency.data(), b.sync.data(), b.out.data(), n);
      benchmark::DoNotOptimize(b.out.data());
    });
    tNaive += Time(blocks, [&] {
      naive.Process(b.frequency.data(), b.out.data(), n, 44100.0f);
      benchmark::DoNotOptimize(b.out.data());
    });
    tSine += Time(blocks, [&] {
      sine.Generate(b.frequency.data(), b.sync.data(), b.out.data(), n);
      benchmark::DoNotOptimize(b.out.data());
    });
  }
  const double samples = double(state.iterations()) * blocks * n;
  state.counters["saw_ns"] = tSaw / samples * 1e9;
  state.counters["naive_ns"] = tNaive / samples * 1e9;
  state.counters["sine_ns"] = tSine / samples * 1e9;
  state.counters["saw/naive"] = tSaw / tNaive;
  state.counters["saw/sine"] = tSaw / tSine;
}

}  // namespace

BENCHMARK(BandLimitedSaw)->Arg(64)->Arg(512);
BENCHMARK(NaiveAliasingSaw)->Arg(64)->Arg(512);
BENCHMARK(SineTable)->Arg(64)->Arg(512);
BENCHMARK(Ratios)->Arg(64)->Arg(512)->Iterations(3)->Unit(benchmark::kMillisecond);
