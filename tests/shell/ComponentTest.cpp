// The effect component in process: its fixed answers, opening and refusing,
// the render path with the host's transport, MIDI intake and saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <map>

#include "CountingAllocator.h"
#include "ShellTestUtil.h"
#include "shell/Lv2Adapter.h"
#include "util/RealTime.h"

using namespace shell_test;

namespace {

// Everything compared here is asked of an instance that has only been opened: no document is
// loaded and nothing is rendered first, so the answers must hold from the moment of opening.
TEST(Component, FixedAnswers) {
  Component c;
  ASSERT_EQ(c.status, noErr);
  GravelwispAU& au = *c.self;
  EXPECT_EQ(au.Version(), 0x00010A00u);
  EXPECT_EQ(au.GetTailTime(), 0.0);
  EXPECT_TRUE(au.SupportsTail());
  // A null pointer asks for the number of entries alone; the call with a pointer gives the same
  // number and also the table. Its one entry, -1 in and -1 out, is the Audio Unit way to say that
  // any channel count will do as long as input and output have the same one.
  EXPECT_EQ(au.SupportedNumChannels(nullptr), 1u);
  const AUChannelInfo* info = nullptr;
  EXPECT_EQ(au.SupportedNumChannels(&info), 1u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->inChannels, -1);
  EXPECT_EQ(info->outChannels, -1);
  // No parameter exists, so every id is refused, low or high. The flags must still read as
  // readable and writable (the top two bits) after the refusal.
  for (AudioUnitParameterID id : {0u, 1u, 12345u}) {
    AudioUnitParameterInfo p;
    EXPECT_EQ(au.GetParameterInfo(kAudioUnitScope_Global, id, p), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(p.flags, 0xC0000000u);
    EXPECT_EQ(au.GetParameterValueStrings(kAudioUnitScope_Global, id, nullptr),
              kAudioUnitErr_InvalidProperty);
  }

  struct Case {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    OSStatus status;
    // Compared only when the status is noErr; the rows that are refused carry 0 as a filler.
    uint32_t size;
  } cases[] = {
      {kEditorPointerProperty, kAudioUnitScope_Global, noErr, uint32_t(sizeof(void*))},
      {kEditorPointerProperty, kAudioUnitScope_Input, kAudioUnitErr_InvalidProperty, 0},
      {kMusicDeviceProperty_InstrumentCount, kAudioUnitScope_Global, noErr, 4},
      {kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, noErr, uint32_t(sizeof(AudioUnitViewInfo))},
      {kAudioUnitProperty_CocoaUI, kAudioUnitScope_Output, kAudioUnitErr_InvalidProperty, 0},
  };
  for (const Case& k : cases) {
    uint32_t size = 0;
    // Starts true, the opposite of the expected answer, so the check below passes only if the call
    // wrote to it. The size starts at 0 for the same reason.
    bool writable = true;
    EXPECT_EQ(AudioUnitGetPropertyInfo(c.unit, k.id, k.scope, 0, &size, &writable), k.status) << k.id;
    if (k.status == noErr) {
      EXPECT_EQ(size, k.size) << k.id;
      EXPECT_FALSE(writable) << k.id;
    }
  }

  // The Editor's whole address; a reader with room for half of it gets nothing.
  Editor* editor = nullptr;
  // The size goes in as the room the reader has, which is why it is set again before each read in
  // this test.
  uint32_t size = sizeof editor;
  ASSERT_EQ(AudioUnitGetProperty(c.unit, kEditorPointerProperty, kAudioUnitScope_Global, 0,
                                 &editor, &size),
            noErr);
  EXPECT_EQ(editor, au.GetEditor().get());
  uint32_t half = 0;
  size = 4;
  EXPECT_EQ(AudioUnitGetProperty(c.unit, kEditorPointerProperty, kAudioUnitScope_Global, 0, &half,
                                 &size),
            kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(AudioUnitSetProperty(c.unit, kEditorPointerProperty, kAudioUnitScope_Global, 0, &editor,
                                 sizeof editor),
            kAudioUnitErr_PropertyNotWritable);

  // Both reads below print a line of their own, so stdout is captured around the pair and the two
  // lines are looked for afterwards.
  testing::internal::CaptureStdout();
  // Any value but 0 would do: the expected count is 0, and a call that left the variable alone
  // must not pass.
  uint32_t count = 99;
  size = 4;
  EXPECT_EQ(AudioUnitGetProperty(c.unit, kMusicDeviceProperty_InstrumentCount,
                                 kAudioUnitScope_Global, 0, &count, &size),
            noErr);
  AudioUnitViewInfo view;
  size = sizeof view;
  EXPECT_EQ(AudioUnitGetProperty(c.unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                 &view, &size),
            noErr);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 0u);
  EXPECT_NE(printed.find("GetInstrumentCount\n"), std::string::npos);
  EXPECT_NE(printed.find("GetProperty -- retreiving CocoaUI info\n"), std::string::npos);
  EXPECT_STREQ(view.bundlePath, VELBRIN_TEST_BUNDLE);
  EXPECT_STREQ(view.factoryClassName, "ComQuillmoreVelbrinEffectGravelwispAUViewFactory");

  // The engine's device answers.
  EXPECT_TRUE(au.IsProcessing());
  EXPECT_EQ(au.GetCpuLoad(), 0.0);
  EXPECT_TRUE(au.GetInputDeviceNames().empty());
  EXPECT_EQ(au.GetOutputDeviceName(), "");
  EXPECT_EQ(au.GetInputChannels(), 2u);
  std::string name;
  AudioComponentCopyName(GravelwispAU::Component(), &name);
  EXPECT_EQ(name, "Quillmore: Velbrin");
}

// Loading into one instance must not show in the other: a saves the gain of 0.25 it was given,
// while b still saves the document it opened with.
TEST(Component, TwoInstancesHaveTheirOwnEditorsAndEngines) {
  Component a, b;
  ASSERT_EQ(a.status, noErr);
  ASSERT_EQ(b.status, noErr);
  EXPECT_NE(a.self->GetEditor().get(), b.self->GetEditor().get());
  EXPECT_EQ(GetResourcesDirPath(), std::string(VELBRIN_TEST_BUNDLE) + "/resources");
  ASSERT_EQ(a.Load(GainDoc(0.25)), noErr);
  EXPECT_EQ(a.Saved(), GainDoc(0.25));
  EXPECT_EQ(b.Saved(), GainDoc(0.5));  // the test scripts' new document
}

TEST(Component, MissingFilesRefuseTheOpen) {
  namespace fs = std::filesystem;
  fs::create_directories("empty.lv2/resources");
  fs::create_directories("bare.lv2");
  // Each case sets one of the two strings. A bundle is made absolute and goes through
  // SetBundlePath; when it is empty, the resources folder is set directly with SetResourcesPath.
  struct Case {
    std::string bundle, resources;
  } cases[] = {
      {"missing.lv2", ""},
      {"bare.lv2", ""},         // no resources folder
      {"empty.lv2", ""},        // resources without the editor scripts
      {"", "no-such-folder"},   // in process, a resources folder of its own
  };
  for (const Case& k : cases) {
    if (!k.bundle.empty()) GravelwispAU::SetBundlePath(fs::absolute(k.bundle).string());
    else GravelwispAU::SetResourcesPath(k.resources);
    // A refused open has three marks: the invalid file status, a unit pointer that is still null,
    // and a printed reason that starts with the product's name.
    AudioUnit unit = nullptr;
    testing::internal::CaptureStdout();
    OSStatus status = AudioComponentInstanceNew(GravelwispAU::Component(), &unit);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kAudioUnitErr_InvalidFile) << k.bundle << k.resources;
    EXPECT_EQ(unit, nullptr);
    EXPECT_NE(printed.find("Velbrin: "), std::string::npos) << printed;
  }
  // The path setters are static, so the last case's folder would outlive this loop; the test
  // bundle is put back for whatever opens next.
  UseTestBundle();
}

// ---- Render ----

TEST(Component, StereoBlockInterleavesThroughTheEngine) {
  Component c;
  ASSERT_EQ(c.Load(GainDoc(0.5)), noErr);
  // The channels get ramps of opposite sign and different slope, so swapped or mixed channels
  // cannot pass. With the gain of 0.5, frame 511 comes out as about 0.2495 on the left and -0.1248
  // on the right.
  for (uint32_t f = 0; f < 512; ++f) {
    c.input[f] = float(f) / 1024.0f;
    // The input is planar and its second channel starts at the component's stride, whatever the
    // block's length. The output is packed by the block instead, so there the second channel
    // starts at 512.
    c.input[c.stride + f] = -float(f) / 2048.0f;
  }
  std::vector<float> out;
  ASSERT_EQ(c.Render(512, &out), noErr);
  for (uint32_t f : {0u, 1u, 255u, 511u}) {
    EXPECT_FLOAT_EQ(out[f], 0.5f * float(f) / 1024.0f) << f;
    EXPECT_FLOAT_EQ(out[512 + f], -0.5f * float(f) / 2048.0f) << f;
  }
}

TEST(Component, AudioThroughAPatchIsMeasured) {
  struct Case {
    double gain;
    double frequency;
    uint32_t block;
  } cases[] = {{0.5, 440.0, 512}, {0.25, 1000.0, 64}, {1.0, 220.0, 4096}};
  for (const Case& k : cases) {
    Component c(true, 2, 44100.0, 4096);
    ASSERT_EQ(c.Load(GainDoc(k.gain)), noErr);
    std::vector<float> all, out;
    // The phase runs on from block to block. Starting it again in each block would put a jump at
    // every boundary and spoil both the level and the zero crossing count.
    double phase = 0;
    // Whole blocks that fit in one second: 86 of 512 frames (44032 in all), 689 of 64 (44096) or
    // 10 of 4096 (40960).
    for (int b = 0; b < int(44100 / k.block); ++b) {
      for (uint32_t f = 0; f < k.block; ++f) {
        float x = 0.5f * float(std::sin(phase));
        phase += 2 * M_PI * k.frequency / 44100.0;
        c.input[f] = x;
        c.input[c.stride + f] = x;
      }
      ASSERT_EQ(c.Render(k.block, &out), noErr);
      // Only the first channel is kept for measuring; both channels were fed the same sine.
      all.insert(all.end(), out.begin(), out.begin() + k.block);
    }
    // A sine's RMS is its peak over the square root of 2, here about 0.354. The gain is then
    // compared in decibels: 0.5 must measure as -6.02 dB, give or take 0.1. The frequency may be
    // off by half a percent, or 2.2 Hz at 440.
    const double inRms = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(Db(Rms(all, 0, all.size()) / inRms), Db(k.gain), 0.1) << k.gain;
    EXPECT_NEAR(ZeroCrossingFrequency(all, 44100.0), k.frequency, k.frequency * 0.005);
  }
}

TEST(Component, TransportComesFromTheHost) {
  struct Host {
    bool playing;
    double position;
    // The host's answer to a transport query. The user pointer is the Host of the current case,
    // given in HostCallbackInfo. Of the outputs, only the changed flag is tested for null; playing
    // and sample are written directly, so a caller has to pass both.
    static OSStatus State(void* user, bool* playing, bool* changed, double* sample, bool*, double*,
                          double*) {
      auto* h = static_cast<Host*>(user);
      *playing = h->playing;
      if (changed) *changed = false;
      *sample = h->position;
      return noErr;
    }
  };
  struct Case {
    bool callback;
    Host host;
    bool playing;
    // A fractional position is cut, not rounded: 1000.9 becomes 1000, and 64 frames later the
    // playhead is at 1064. A stopped transport stays at 1000. Just past 32 bits, 4294967296 + 7
    // keeps the 7 and ends at 71.
    uint32_t playheadAfter;  // the block's 64 frames advance a playing playhead
  } cases[] = {
      {false, {true, 5000}, false, 0},
      {true, {true, 1000.9}, true, 1064},
      {true, {false, 1000.9}, false, 1000},
      {true, {true, 4294967296.0 + 7}, true, 71},  // the low 32 bits
  };
  for (Case& k : cases) {
    Component c;
    // The component starts out playing at 123, a state no case expects. Without a callback the
    // render must therefore stop it and bring the playhead to 0, not merely leave it alone.
    c.self->_SetPlaying(true);
    c.self->_SetPlayheadSamples(123);
    if (k.callback) {
      HostCallbackInfo info{&k.host, &Host::State};
      ASSERT_EQ(AudioUnitSetProperty(c.unit, kAudioUnitProperty_HostCallbacks,
                                     kAudioUnitScope_Global, 0, &info, sizeof info),
                noErr);
    }
    std::vector<float> out;
    ASSERT_EQ(c.Render(64, &out), noErr);
    EXPECT_EQ(c.self->IsPlaying(), k.playing);
    EXPECT_EQ(c.self->_GetPlayheadSamples(), k.playheadAfter);
  }
}

TEST(Component, BypassAndMissingInputLeaveTheEngineAlone) {
  {
    Component c;
    uint32_t on = 1;
    AudioUnitSetProperty(c.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, 4);
    c.input[3] = 0.75f;
    // The engine's clock is read before and after the render. If it has not moved, the engine was
    // not run for the block, which the copied sample alone would not show.
    double time = c.self->GetTime();
    // In place (the host gives no buffers): the output is the input.
    AudioBufferListStorage list(2);
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(c.unit, &flags, &ts, 0, 32, &list.List()), noErr);
    EXPECT_EQ(list->Channel(0)[3], 0.75f);
    EXPECT_EQ(c.self->GetTime(), time);
  }
  {
    // The input is taken away before Initialize, so the unit comes up with nothing connected. The
    // render must fail, give silence and leave the engine's clock where it was.
    Component c(false);
    c.Feed(false);
    ASSERT_EQ(AudioUnitInitialize(c.unit), noErr);
    double time = c.self->GetTime();
    std::vector<float> out;
    EXPECT_EQ(c.Render(32, &out), kAudioUnitErr_NoConnection);
    EXPECT_EQ(c.self->GetTime(), time);
    EXPECT_EQ(out[0], 0.0f);
  }
}

TEST(Component, BufferCountsUnlikeTheStreamAnswerSilence) {
  Component c;
  // The outputs start full of ones, so the zeros found afterwards must have been written by the
  // refused call.
  std::vector<float> a(64, 1.0f), b(64, 1.0f), d(64, 1.0f);
  // Three buffers each way, against the two channels the component was opened with. The last two
  // output buffers share one vector, and 256 bytes is 64 frames of 4-byte floats.
  AudioBufferListStorage in(3), out(3);
  for (uint32_t i = 0; i < 3; ++i) {
    in->buffers[i].data = a.data();
    in->buffers[i].dataByteSize = 256;
  }
  out->buffers[0].data = b.data();
  out->buffers[1].data = d.data();
  out->buffers[2].data = d.data();
  AudioUnitRenderActionFlags flags = 0;
  EXPECT_EQ(c.self->ProcessBufferLists(flags, in.List(), out.List(), 64),
            kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(b[10], 0.0f);
  EXPECT_EQ(d[63], 0.0f);
}

TEST(Component, LongBlocksSplitAndNothingIsAllocatedAfterTheFirst) {
  // Checked first, because counts of zero would prove nothing if the counting allocator were not
  // in place.
  ASSERT_TRUE(CountingAllocatorInstalled());
  Component c(true, 2, 44100.0, 16384);
  ASSERT_EQ(c.Load(GainDoc(0.5)), noErr);
  std::vector<float> out(2 * 16384);
  AudioBufferListStorage list(2);
  // Sets the buffer pointers and byte sizes afresh for each call, since the frame count differs.
  // The audio thread scope opens only after this setup and lasts until the render has returned.
  auto render = [&](uint32_t frames) {
    for (uint32_t ch = 0; ch < 2; ++ch) {
      list->buffers[ch].data = out.data() + ch * 16384;
      list->buffers[ch].dataByteSize = frames * 4;
    }
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    AudioThreadScope audio;
    return AudioUnitRender(c.unit, &flags, &ts, 0, frames, &list.List());
  };
  for (uint32_t f = 0; f < 16384; ++f) c.input[f] = 0.5f;
  ASSERT_EQ(render(16384), noErr);
  EXPECT_EQ(out[16383], 0.25f);  // past the engine's longest slice
  // The first long render is left out of the counts. From here on a mix of lengths, including a
  // single frame and the full 16384, must add nothing.
  ResetAudioThreadCounts();
  for (uint32_t frames : {16384u, 1u, 4096u, 333u, 16384u})
    ASSERT_EQ(render(frames), noErr);
  {
    // MIDI intake is held to the same rule as rendering: a note on and then controller 123, which
    // releases it, are sent within an audio thread scope of their own.
    AudioThreadScope audio;
    MusicDeviceMIDIEvent(c.unit, 0x90, 60, 100, 0);
    MusicDeviceMIDIEvent(c.unit, 0xb0, 123, 0, 0);
  }
  ASSERT_EQ(render(512), noErr);
  AudioThreadCounts counts = GetAudioThreadCounts();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.prints, 0u);
}

// Slices longer than any before, up to the host's MaximumFramesPerSlice at
// the last Initialize, allocate nothing (the first block after a document
// loads is a short one); a longer slice is the host's fault, refused with
// silence; a new maximum is refused while initialised.
TEST(Component, LongerSlicesThanAnyBeforeAllocateNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  struct Case {
    const char* name;
    uint32_t maximum;          // at the first Initialize
    std::vector<uint32_t> blocks;
    uint32_t reinitialised;    // the maximum at a second Initialize; 0: none
    std::vector<uint32_t> after;
  } cases[] = {
      {"4097 after 4096", 8192, {4096, 4096, 4097, 1, 8192}, 0, {}},
      {"longer than the maximum", 512, {512, 513, 8192, 100}, 0, {}},
      {"a maximum changed between initialisations", 256, {256, 257}, 4097, {4096, 4097, 4098, 64}},
      {"a smaller maximum the second time", 8192, {1000}, 300, {300, 1000, 299}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened uninitialised, because the maximum slice has to be set before Initialize and the
    // default would have been initialised already.
    Component comp(false, 2, 48000.0, 8192);
    ASSERT_EQ(AudioUnitSetProperty(comp.unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &c.maximum, 4),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(comp.unit), noErr);
    for (float& x : comp.input) x = 0.5f;
    ASSERT_EQ(comp.Load(GainDoc(0.5)), noErr);
    // The limit in force. The lambda below captures it by reference, so after the second
    // Initialize the same code judges the blocks by the new maximum.
    uint32_t maximum = c.maximum;
    std::vector<float> out;
    auto play = [&](uint32_t frames) {
      SCOPED_TRACE(frames);
      const bool refused = frames > maximum;
      EXPECT_EQ(comp.Render(frames, &out), refused ? kAudioUnitErr_TooManyFramesToProcess : noErr);
      // The input is 0.5 and the gain 0.5, so an accepted block is 0.25 from its first sample to
      // its last and a refused one is 0. With a maximum of 512, the block of 513 is refused and
      // the 100 after it plays again.
      EXPECT_EQ(out[0], refused ? 0.0f : 0.25f);
      EXPECT_EQ(out.back(), refused ? 0.0f : 0.25f);
    };
    // Reset after the load, whose allocations are allowed, and not again after a second
    // Initialize, so the zeros at the end cover both runs of blocks.
    ResetAudioThreadCounts();
    for (uint32_t frames : c.blocks) play(frames);
    if (c.reinitialised) {
      // While the unit is initialised, even one frame more is refused. The new maximum is taken
      // only after Uninitialize, and then Initialize has to be called again.
      const uint32_t other = maximum + 1;
      EXPECT_EQ(AudioUnitSetProperty(comp.unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                     kAudioUnitScope_Global, 0, &other, 4),
                kAudioUnitErr_Initialized);
      AudioUnitUninitialize(comp.unit);
      maximum = c.reinitialised;
      ASSERT_EQ(AudioUnitSetProperty(comp.unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                     kAudioUnitScope_Global, 0, &maximum, 4),
                noErr);
      ASSERT_EQ(AudioUnitInitialize(comp.unit), noErr);
      for (uint32_t frames : c.after) play(frames);
    }
    // The engine's longest block follows the maximum at the last Initialize, but never goes above
    // its own limit.
    EXPECT_EQ(comp.self->GetMaxBlockSize(), std::min(maximum, AudioEngine::kMaxBlockSize));
    AudioThreadCounts counts = GetAudioThreadCounts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.prints, 0u);
  }
}

// The LV2 entry points: the host's buf-size options set the longest slice
// (maxBlockLength, else nominalBlockLength, at most 65536; 4096 without),
// the engine makes room for it before the first run, and runs of any
// length, longer ones cut into slices, allocate nothing after the first.
TEST(Component, Lv2RunsUpToTheHostsBlockLengthAllocateNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  Uris uris;
  LV2_URID_Map& map = uris.map;
  const LV2_URID intType = uris(LV2_ATOM__Int);
  const LV2_URID maxKey = uris(LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominalKey = uris(LV2_BUF_SIZE__nominalBlockLength);
  struct Case {
    const char* name;
    // Only 0 leaves an option out, so -5 does reach the plug-in and must be passed over for the
    // default of 4096. A maxBlockLength of 1024 wins over a nominal length of 256.
    int32_t maxBlock, nominal;  // 0: not given
    uint32_t slice;             // the component's longest slice then
  } cases[] = {
      {"maxBlockLength", 1024, 256, 1024},
      {"nominalBlockLength alone", 0, 300, 300},
      {"no options", 0, 0, 4096},
      {"beyond the kit's limit", 100000, 0, 65536},
      {"not a length", -5, 0, 4096},
  };
  UseTestBundle();
  const LV2_Descriptor* d = VelbrinLv2Descriptor(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LV2_Options_Option> options;
    // The option holds the address of the case's own integer, not a copy, so the cases have to
    // outlive the instantiate call.
    if (c.maxBlock) options.push_back({LV2_OPTIONS_INSTANCE, 0, maxKey, 4, intType, &c.maxBlock});
    if (c.nominal) options.push_back({LV2_OPTIONS_INSTANCE, 0, nominalKey, 4, intType, &c.nominal});
    // An entry with key 0 and no value ends the option array; without it the reader would run off
    // the end of the vector. The feature list ends with a null pointer in the same way.
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, options.data()};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, VELBRIN_TEST_BUNDLE, features);
    ASSERT_NE(h, nullptr);
    GravelwispAU* au = VelbrinLv2Component(h);
    au->GetEditor()->_HoldTicks(true);
    EXPECT_EQ(au->GetMaxFramesPerSlice(), c.slice);
    EXPECT_EQ(au->GetMaxBlockSize(), std::min(c.slice, AudioEngine::kMaxBlockSize));
    // The outputs are one sample longer than the longest run, leaving room for the marker that is
    // checked just past 8192 frames.
    std::vector<float> in(8192, 0.5f), out[2] = {std::vector<float>(8193), std::vector<float>(8193)};
    // Ports 0 and 1 are the inputs and share one buffer; ports 2 and 3 are the outputs.
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, in.data());
    d->connect_port(h, 2, out[0].data());
    d->connect_port(h, 3, out[1].data());
    d->activate(h);
    // The component's own state is read first and only the document in it is replaced, so the
    // entries that name the component still match when it is set again.
    ClassInfo info;
    AudioUnitGetClassInfo(au->GetComponentInstance(), &info);
    const std::string doc = GainDoc(0.5);
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(doc.begin(), doc.end()));
    ASSERT_EQ(AudioUnitSetClassInfo(au->GetComponentInstance(), info), noErr);
    au->FinishFades();
    d->run(h, 64);
    au->FinishFades();
    ResetAudioThreadCounts();
    // The slice itself, one frame more, the whole buffer and a short run, held to the 8192 samples
    // there are. A slice of 300 gives 300, 301, 8192 and 7; a slice of 65536 gives 8192, 1, 8192
    // and 7.
    for (uint32_t frames : {c.slice > 8191 ? 8192u : c.slice, c.slice + 1 > 8192 ? 1u : c.slice + 1, 8192u, 7u}) {
      // Filled with 7 before each run: the first and last frames must have become 0.25, while the
      // sample after the last must still be 7, so the run wrote its own length and no further.
      std::fill(out[1].begin(), out[1].end(), 7.0f);
      d->run(h, frames);
      EXPECT_EQ(out[1][0], 0.25f) << frames;
      EXPECT_EQ(out[1][frames - 1], 0.25f) << frames;
      EXPECT_EQ(out[1][frames], 7.0f) << frames;
    }
    AudioThreadCounts counts = GetAudioThreadCounts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    d->cleanup(h);
  }
}

// ---- MIDI ----

std::vector<MidiEvent> Drain(Component& c) {
  // Popping empties the queue, so each call returns just the events that came since the one before
  // and no case sees another's.
  std::vector<MidiEvent> events;
  MidiEvent e;
  while (c.self->GetEditor()->_GetMidiEvents().Pop(&e)) events.push_back(e);
  return events;
}

TEST(Component, MidiBecomesEditorEvents) {
  Component c(false);
  // An event sent before Initialize is refused, and the empty queue below shows that it was not
  // kept for later either.
  EXPECT_EQ(MusicDeviceMIDIEvent(c.unit, 0x90, 60, 100, 0), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(AudioUnitInitialize(c.unit), noErr);
  EXPECT_TRUE(Drain(c).empty());

  struct Expect {
    MidiEvent::Type type;
    int number, value;
    // The MIDI velocity over 128, not 127: 127 gives 0.9921875, 64 gives 0.5 and 32 gives 0.25. A
    // note on with velocity 0 arrives as a note off.
    double velocity;
  };
  // All cases run in order on one component, and the later ones depend on which notes the earlier
  // ones left held. Controllers 120 and 123 pass through as CC events and are followed by a note
  // off for each note held on that channel, so moving or adding a row can change what the last
  // three expect.
  struct Case {
    uint8_t status, d1, d2;
    std::vector<Expect> events;
  } cases[] = {
      {0x90, 60, 127, {{MidiEvent::NoteOn, 60, 0, 0.9921875}}},
      {0x91, 60, 64, {{MidiEvent::NoteOn, 60, 0, 0.5}}},
      {0x90, 62, 0, {{MidiEvent::NoteOff, 62, 0, 0.0}}},
      {0x80, 64, 32, {{MidiEvent::NoteOff, 64, 0, 0.25}}},
      {0xb0, 7, 100, {{MidiEvent::CC, 7, 100, 0.0}}},
      {0xb0, 121, 0, {{MidiEvent::CC, 121, 0, 0.0}}},
      {0xc0, 5, 0, {}},  // program change: not carried
      {0xe0, 0, 64, {}},
      // Held: 60 on channel 0 (62 and 64 were released); 60 on channel 1.
      {0xb0, 123, 0, {{MidiEvent::CC, 123, 0, 0.0}, {MidiEvent::NoteOff, 60, 0, 0.0}}},
      {0xb1, 120, 0, {{MidiEvent::CC, 120, 0, 0.0}, {MidiEvent::NoteOff, 60, 0, 0.0}}},
      {0xb1, 120, 0, {{MidiEvent::CC, 120, 0, 0.0}}},  // nothing held any more
  };
  for (const Case& k : cases) {
    // The event is sent with an offset of 9 frames, yet its timestamp is expected to be 0. The
    // channel is dropped in the same way: events sent on channel 1 also arrive as channel 0.
    EXPECT_EQ(MusicDeviceMIDIEvent(c.unit, k.status, k.d1, k.d2, 9), noErr);
    std::vector<MidiEvent> got = Drain(c);
    // An assertion that ends the test, since the loop below indexes both lists by the same number.
    ASSERT_EQ(got.size(), k.events.size()) << std::hex << int(k.status) << " " << int(k.d1);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, k.events[i].type);
      EXPECT_EQ(got[i].number, k.events[i].number);
      EXPECT_EQ(got[i].value, k.events[i].value);
      EXPECT_EQ(got[i].velocity, k.events[i].velocity);
      EXPECT_EQ(got[i].channel, 0);
      EXPECT_EQ(got[i].timestamp, 0.0);
      if (got[i].type != MidiEvent::CC) { EXPECT_EQ(got[i].pitch, MidiNoteFrequency(uint8_t(got[i].number))); }
    }
  }
}

TEST(Component, NotesSoundThroughThePatchAndAPanicSilencesThem) {
  Component c;
  ASSERT_EQ(c.Load(NoteDoc()), noErr);
  std::vector<float> out;
  MusicDeviceMIDIEvent(c.unit, 0x90, 69, 127, 0);
  std::vector<float> sound;
  // Forty blocks of 512 frames, about 0.46 seconds, give the zero crossing count enough periods to
  // place note 69 within half a percent of 440 Hz.
  for (int b = 0; b < 40; ++b) {
    ASSERT_EQ(c.Render(512, &out), noErr);
    sound.insert(sound.end(), out.begin(), out.begin() + 512);
  }
  EXPECT_NEAR(ZeroCrossingFrequency(sound, 44100.0), 440.0, 440.0 * 0.005);
  EXPECT_GT(Rms(sound, 0, sound.size()), 0.3);
  MusicDeviceMIDIEvent(c.unit, 0xb0, 123, 0, 0);
  // The note gets four blocks, about 46 milliseconds, to die away after controller 123; only the
  // last of them is measured.
  for (int b = 0; b < 4; ++b) c.Render(512, &out);
  EXPECT_LT(Rms(out, 0, 512), 1e-4);
}

// ---- Saved state ----

TEST(Component, StateCases) {
  const std::string doc = GainDoc(0.3) + "# kept as it is\n";
  struct Case {
    const char* what;
    bool foreign;        // the kit's entries name another component
    bool hasKey;
    std::string bytes;
    OSStatus status;
    // The two kinds of refusal differ here. State for another component or of too many bytes is
    // turned away whole, and the opening document is saved. Bytes the scripts cannot read are kept
    // and saved back as they came, though the engine goes on playing the opening document.
    std::string after;   // the document saved afterwards
  } cases[] = {
      {"same bytes back", false, true, doc, noErr, doc},
      {"empty document", false, true, "", noErr, GainDoc(0.5)},
      {"kit entries only", false, false, "", noErr, GainDoc(0.5)},
      {"another component", true, true, doc, kAudioUnitErr_InvalidPropertyValue, GainDoc(0.5)},
      {"unreadable", false, true, "garbage", kAudioUnitErr_InvalidPropertyValue, "garbage"},
      {"truncated", false, true, doc.substr(0, 45), kAudioUnitErr_InvalidPropertyValue, doc.substr(0, 45)},
      {"oversized", false, true, std::string(GravelwispAU::kMaxStateBytes + 1, 'x'),
       kAudioUnitErr_InvalidPropertyValue, GainDoc(0.5)},
  };
  for (const Case& k : cases) {
    Component c;
    ClassInfo info;
    ASSERT_EQ(AudioUnitGetClassInfo(c.unit, &info), noErr);
    if (k.foreign) info.SetInt("manufacturer", MakeFourCC("Else"));
    if (k.hasKey) info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(k.bytes.begin(), k.bytes.end()));
    else info.Erase(GravelwispAU::kStateKey);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioUnitSetClassInfo(c.unit, info), k.status) << k.what;
    std::string printed = testing::internal::GetCapturedStdout();
    if (k.status != noErr) { EXPECT_NE(printed.find("Velbrin: "), std::string::npos) << k.what; }
    EXPECT_EQ(c.Saved(), k.after) << k.what;
    // What the engine plays is the document that stayed.
    if (k.status != noErr) {
      c.Settle();
      // An input of 1 makes the output equal to the gain: 0.5 is the opening document's, where a
      // wrongly accepted doc would give 0.3.
      for (uint32_t f = 0; f < 64; ++f) c.input[f] = 1.0f;
      std::vector<float> out;
      c.Render(64, &out);
      EXPECT_FLOAT_EQ(out[10], 0.5f) << k.what;
    }
  }
}

// The LV2 adapter's restore says why only for a document it was given and
// cannot take: a state without one (a host's default state, which holds
// the port values only, as jalv applies at every start) leaves the patch as
// it is, silently.
TEST(Component, Lv2RestoreSpeaksOnlyOfADocumentItCannotTake) {
  // Plays the host's part in a restore: the handle is the Retrieved itself and the key asked for
  // is ignored. A null return stands for a state without the document; otherwise the pointer leads
  // into the struct's own string, which has to live until the restore returns.
  struct Retrieved {
    bool present;
    LV2_URID type;
    std::string bytes;
    static const void* Get(LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) {
      const auto* r = static_cast<const Retrieved*>(h);
      if (!r->present) return nullptr;
      *size = r->bytes.size();
      *type = r->type;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return r->bytes.data();
    }
  };
  Uris uris;
  const LV2_URID chunk = uris(LV2_ATOM__Chunk), text = uris(LV2_ATOM__String);
  const std::string before = GainDoc(0.25);
  struct Case {
    const char* what;
    Retrieved state;
    LV2_State_Status status;
    const char* said;   // nothing printed when empty
    std::string after;  // the document saved afterwards
  } cases[] = {
      {"a state without the document", {false, chunk, ""}, LV2_STATE_ERR_NO_PROPERTY, "", before},
      {"a document it takes", {true, chunk, GainDoc(0.5)}, LV2_STATE_SUCCESS, "", GainDoc(0.5)},
      {"a document that is not a chunk", {true, text, GainDoc(0.5)}, LV2_STATE_ERR_BAD_TYPE,
       "Velbrin: the saved document is not a chunk of bytes", before},
      {"a document too large", {true, chunk, std::string(GravelwispAU::kMaxStateBytes + 1, 'x')},
       LV2_STATE_ERR_UNKNOWN, "Velbrin: the saved document is too large", before},
      {"a document the scripts cannot read", {true, chunk, "garbage"}, LV2_STATE_ERR_UNKNOWN, "Velbrin: ",
       "garbage"},
  };
  UseTestBundle();
  const LV2_Descriptor* d = VelbrinLv2Descriptor(0);
  LV2_Feature mapFeature{LV2_URID__map, &uris.map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LV2_Handle h = d->instantiate(d, 48000.0, VELBRIN_TEST_BUNDLE, features);
    ASSERT_NE(h, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    // A document with a gain of 0.25 goes in first, so that a patch left as it was can be told
    // from a fresh one, which has 0.5.
    Retrieved first{true, chunk, before};
    ASSERT_EQ(state->restore(h, &Retrieved::Get, &first, 0, features), LV2_STATE_SUCCESS);
    testing::internal::CaptureStdout();
    // The handle type is a plain void pointer, hence the cast; the callback only reads through it.
    EXPECT_EQ(state->restore(h, &Retrieved::Get, const_cast<Retrieved*>(&c.state), 0, features), c.status);
    const std::string printed = testing::internal::GetCapturedStdout();
    // An empty text asks for complete silence and not just for the absence of one message.
    if (*c.said) EXPECT_NE(printed.find(c.said), std::string::npos) << printed;
    else EXPECT_EQ(printed, "");
    ClassInfo info;
    ASSERT_EQ(AudioUnitGetClassInfo(VelbrinLv2Component(h)->GetComponentInstance(), &info), noErr);
    const ClassInfo::Bytes* saved = info.GetBytes(GravelwispAU::kStateKey);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(std::string(saved->begin(), saved->end()), c.after);
    d->cleanup(h);
  }
}

TEST(Component, UnreadableBytesStayUntilANewDocument) {
  Component c;
  ASSERT_EQ(c.Load("not a patch"), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(c.Saved(), "not a patch");
  // Saved a second time because a save must not use up the kept bytes.
  EXPECT_EQ(c.Saved(), "not a patch");
  c.self->NewDocument();
  EXPECT_EQ(c.Saved(), GainDoc(0.5));
  ASSERT_EQ(c.Load("not a patch"), kAudioUnitErr_InvalidPropertyValue);
  ASSERT_EQ(c.Load(GainDoc(0.125)), noErr);  // a document that loads ends it too
  EXPECT_EQ(c.Saved(), GainDoc(0.125));
}

// A hosted unit that cannot be made here keeps the state it was loaded with
// through a save and a restore into a fresh instance, in both script sets;
// the test set reads back the empty state field it writes for a unit that
// had no state.
TEST(Component, AUnitThatCannotBeMadeKeepsItsSavedState) {
  struct Case {
    const char* what;
    std::string bundle;  // the test bundle when empty
    std::string doc;
  } cases[] = {
      {"test scripts", "",
       Doc("unit 1 Nobody: No Such Unit\nunitstate 1 00017f80ff\noutput 2 0\nconnect 1 Output_0 2 out\n")},
      {"test scripts, an empty state", "", Doc("unit 1 Nobody: No Such Unit\nunitstate 1 \n")},
      {"product scripts", VELBRIN_PRODUCT_BUNDLE,
       "velbrin-patch 1\nview 1 0 0\nnode 1 \"Unit\" 0 0 \"Gone\"\nunit 1 \"Nobody: No Such Unit\" AAF/gP8=\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string saved = k.doc;
    // The second round loads what the first instance saved into a fresh one, so the unit's state
    // has to survive a save made without the unit ever having existed.
    for (int instance = 0; instance < 2; ++instance) {
      Component c(true, 2, 44100.0, 4096, k.bundle);
      ASSERT_EQ(c.Load(saved), noErr);
      saved = c.Saved();
      EXPECT_EQ(saved, k.doc);
    }
  }
}

// Over the product's editor scripts: a project from a newer Velbrin keeps
// its document through saves until the user makes the live one theirs (an
// edit, even one undone, or a document loaded in the window); looking
// around (the view) does not.
TEST(Component, RefusedBytesStayOnlyUntilTheFirstEditOrLoad) {
  const std::string newer = "velbrin-patch 2\nnode 1 \"Quantum Osc\" 0 0 \"Q\"\n";
  const std::string other = "velbrin-patch 1\nnode 1 \"Osc\" 10 20 \"Osc\"\n";
  struct Case {
    const char* what;
    std::function<void(Editor&)> act;
    bool keepsRefused;
  } cases[] = {
      {"nothing done", [](Editor&) {}, true},
      {"the view moved", [](Editor& e) { e.SetZoom(2.0f, 2.0f); e.SetPan(Vec2(30, 40)); }, true},
      {"an edit", [](Editor& e) { e.EvalLua("editor:AddNode('Noise', Vec2(50, 50))"); }, false},
      {"an edit undone", [](Editor& e) { e.EvalLua("editor:AddNode('Noise', Vec2(50, 50))"); e.Undo(); }, false},
      {"a document loaded", [&](Editor& e) { e.Load(Array<char>(other.begin(), other.end())); }, false},
      // A replay that fails leaves the editor as it was; one that loads a
      // document makes it the user's.
      {"a replay failed", [](Editor& e) {
         // The undo runs before the line that fails, so leaving the editor as it was also means
         // taking back a step the replay had already made.
         std::ofstream("failing.lua") << "editor:Undo()\nlocal x = nosuch_global\n";
         EXPECT_FALSE(e.PlayTranscript("failing.lua"));
       }, true},
      {"a replay loaded a document", [&](Editor& e) {
         // The script receives a backslash and an n inside its string, which Lua itself turns into
         // the line break that ends the document's first line.
         std::ofstream("loading.lua") << "editor = Editor.Load(\"" << "velbrin-patch 1\\n\")\n";
         EXPECT_TRUE(e.PlayTranscript("loading.lua"));
       }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Component c(true, 2, 44100.0, 4096, VELBRIN_BUNDLE_DIR);
    RefPtr<Editor> editor = c.self->GetEditor();
    // It also gives the replay's undo something to act on.
    editor->EvalLua("editor:AddNode('Osc', Vec2(0, 0))");  // unsaved work before the restore
    testing::internal::CaptureStdout();
    ASSERT_EQ(c.Load(newer), kAudioUnitErr_InvalidPropertyValue);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.Saved(), newer);
    k.act(*editor);
    // Taken after the action, so it is the live document as the user would now see it. The
    // component must save exactly this once the refused bytes are given up, and the newer
    // project's bytes until then.
    const Array<char> live = editor->Save();
    for (int save = 0; save < 2; ++save)
      EXPECT_EQ(c.Saved(), k.keepsRefused ? newer : std::string(live.begin(), live.end()));
  }
}

}  // namespace
