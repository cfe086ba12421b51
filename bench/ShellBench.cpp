// The plug-in component's render cost: the component rendered through the
// kit (render callback pulling the input, the effect render, the host
// transport, the engine's split into slices) against the same engine's
// HostEngine::ProcessBufferLists called directly on the same buffers, both
// timed in one run, block by block in turn. Each case reports both times per
// block and their ratio ("ratio" = component / direct, of the fastest block
// of each, which a busy machine disturbs least; "mean_ratio" of the means),
// for blocks of 32 to 4096 frames, 1, 2 and 8 channels, and an empty patch
// or the standard patch (8 voices).
//
//   bin/velbrin-bench --benchmark_filter=ShellRender
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "StandardPatchEngine.h"
#include "util/FileIO.h"
#include "shell/GravelwispAU.h"
#include "util/Resources.h"

namespace {

struct Feed {
  std::vector<float> input;
  uint32_t stride = 0;
  static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                       uint32_t frames, AudioBufferList* data) {
    auto* feed = static_cast<Feed*>(refCon);
    for (uint32_t c = 0; c < data->numberBuffers; ++c)
      std::copy_n(feed->input.data() + size_t(c) * feed->stride, frames, data->Channel(c));
    return noErr;
  }
};

// Builds the case's patch on `engine` (empty, or the standard patch); the
// engine holds it weakly, *patch keeps it.
bool SetPatch(HostEngine* engine, bool standard, RefPtr<AudioPatch>* patch, std::string* error) {
  if (!standard) {
    *patch = AudioPatch::New();
    engine->SetPatch(*patch);
    engine->FinishFades();
    return true;
  }
  StandardPatch::EnginePatch p = StandardPatch::MakeEnginePatch(8, engine);
  *patch = p.patch;
  *error = p.error;
  return bool(p);
}

void ShellRender(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0));
  const uint32_t channels = uint32_t(state.range(1));
  const bool standard = state.range(2) != 0;
  const double rate = StandardPatch::kSampleRate;
  GravelwispAU::SetBundlePath(VELBRIN_TEST_BUNDLE);
  SetLogDir(TemporaryFolder());

  // The component, opened and fed as a host does.
  AudioUnit unit = nullptr;
  if (AudioComponentInstanceNew(GravelwispAU::Component(), &unit) != noErr) {
    state.SkipWithError("the component does not open (is the test bundle built?)");
    return;
  }
  auto* component = static_cast<GravelwispAU*>(unit->storage);
  component->GetEditor()->_HoldTicks(true);
  AudioStreamFormat format;
  format.sampleRate = rate;
  format.channelsPerFrame = channels;
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
  Feed feed;
  feed.stride = frames;
  feed.input.assign(size_t(channels) * frames, 0.25f);
  AURenderCallbackStruct callback{&Feed::Pull, &feed};
  AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                       &callback, sizeof callback);
  AudioUnitInitialize(unit);

  // The same engine alone.
  RefPtr<HostEngine> direct(new HostEngine());
  direct->SetStreamFormat(rate, channels, channels);
  std::string error;
  RefPtr<AudioPatch> componentPatch, directPatch;
  if (!SetPatch(component, standard, &componentPatch, &error) ||
      !SetPatch(direct.get(), standard, &directPatch, &error)) {
    state.SkipWithError(error.c_str());
    AudioComponentInstanceDispose(unit);
    return;
  }

  std::vector<float> out(size_t(channels) * frames);
  std::vector<const float*> inputs(channels);
  std::vector<float*> outputs(channels);
  AudioBufferListStorage list(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    inputs[c] = feed.input.data() + size_t(c) * frames;
    outputs[c] = out.data() + size_t(c) * frames;
    list->buffers[c].data = outputs[c];
    list->buffers[c].dataByteSize = frames * 4;
  }
  HostTransport transport;
  AudioTimeStamp ts;
  AudioUnitRenderActionFlags flags = 0;
  using Clock = std::chrono::steady_clock;
  double componentSeconds = 0, directSeconds = 0, componentBest = 1e30, directBest = 1e30;
  int64_t blocks = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    AudioUnitRender(unit, &flags, &ts, 0, frames, &list.List());
    auto t1 = Clock::now();
    direct->ProcessBufferLists(frames, inputs.data(), channels, outputs.data(), channels, &transport);
    auto t2 = Clock::now();
    const double component = std::chrono::duration<double>(t1 - t0).count();
    const double plain = std::chrono::duration<double>(t2 - t1).count();
    componentSeconds += component;
    directSeconds += plain;
    componentBest = std::min(componentBest, component);
    directBest = std::min(directBest, plain);
    ++blocks;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["component_ns"] = componentBest * 1e9;
  state.counters["direct_ns"] = directBest * 1e9;
  state.counters["ratio"] = directBest > 0 ? componentBest / directBest : 0.0;
  state.counters["mean_ratio"] = directSeconds > 0 ? componentSeconds / directSeconds : 0.0;
  directPatch = nullptr;
  direct = nullptr;
  componentPatch = nullptr;
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int patch : {0, 1})
    for (int channels : {1, 2, 8})
      for (int frames = 32; frames <= 4096; frames *= 2) b->Args({frames, channels, patch});
}

BENCHMARK(ShellRender)->ArgNames({"frames", "channels", "patch"})->Apply(Cases)->UseManualTime();

}  // namespace
