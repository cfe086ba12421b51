// Cost per voice-sample of the whole "Osc" node playing a sawtooth (input
// handling, transposition, the band-limited table and the amplitude) against
// a naive, aliasing sawtooth loop and against the sine table oscillator
// alone, in blocks of 512 samples at 440 Hz.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "audio/kernels/KernelNode.h"
#include "audio/kernels/OscillatorKernel.h"
#include "dsp/SineOsc.h"

namespace {

const int kFrames = 512;

void OscNodeSaw(benchmark::State& state) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioKernelNode<AudioOscillatorKernel> > osc(new AudioKernelNode<AudioOscillatorKernel>(patch));
  osc->GetInput("pitch")->SetFallback(440.0f);
  osc->GetInput("amplitude")->SetFallback(1.0f);
  osc->GetInput("waveform")->SetFallback(4.0f);
  patch->_SetBufferSizeField(kFrames);
  osc->_SetBufferSize(kFrames);
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 44100;
  for (auto _ : state) {
    osc->ProcessPolyphonicWithProfiling(info, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(OscNodeSaw);

void OscNaiveSawLoop(benchmark::State& state) {
  std::vector<float> frequency(kFrames, 440.0f), out(kFrames);
  float value = -1.0f;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; i++) {
      out[i] = value;
      value += 2.0f * frequency[i] / 44100.0f;
      if (value >= 1.0f) value -= 2.0f;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(OscNaiveSawLoop);

void OscSineOscAlone(benchmark::State& state) {
  std::vector<float> frequency(kFrames, 440.0f), sync(kFrames, 0.0f), out(kFrames);
  SineOsc sine;
  for (auto _ : state) {
    sine.Generate(frequency.data(), sync.data(), out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(OscSineOscAlone);

}  // namespace
