// Helpers for the plug-in shell's tests: the component opened through the
// registry over the test bundle (its resources hold the test script set),
// fed by a render callback, and sound measured.
#pragma once

#include <gtest/gtest.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../dsp/SoundMeasure.h"
#include "shell/GravelwispAU.h"
#include "util/Resources.h"

namespace shell_test {

// A host's URID map: each URI gets the next number, from 1. uris(uri)
// maps one; `map` is the feature's data.
struct Uris {
  Uris() = default;
  Uris(const Uris&) = delete;
  Uris& operator=(const Uris&) = delete;
  std::map<std::string, LV2_URID> ids;
  LV2_URID_Map map{this, &Uris::Map};
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto& ids = static_cast<Uris*>(h)->ids;
    return ids.emplace(uri, LV2_URID(ids.size() + 1)).first->second;
  }
  LV2_URID operator()(const char* uri) { return Map(this, uri); }
};

// The test script set's documents ("velbrin test patch 1" lines).
inline std::string Doc(const std::string& body) { return "velbrin test patch 1\n" + body; }

// A stereo gain patch: out = gain × in on both channels.
inline std::string GainDoc(double gain) {
  std::ostringstream text;
  text << gain;
  std::string g = text.str();
  return Doc("input 1 0\ninput 2 1\nnode 3 Mult\nnode 4 Mult\nset 3 b " + g + "\nset 4 b " + g +
             "\noutput 5 0\noutput 6 1\nconnect 1 in 3 a\nconnect 2 in 4 a\n"
             "connect 3 product 5 out\nconnect 4 product 6 out\n");
}

// A sine at the held note's pitch, its amplitude the note's velocity.
inline std::string NoteDoc() {
  return Doc("midinote 1 Mono\nnode 2 Osc\noutput 3 0\noutput 4 1\n"
             "connect 1 pitch 2 pitch\nconnect 1 velocity 2 amplitude\n"
             "connect 2 out 3 out\nconnect 2 out 4 out\n");
}

inline void UseTestBundle() {
  GravelwispAU::SetBundlePath(VELBRIN_TEST_BUNDLE);
  char* cwd = getcwd(nullptr, 0);
  if (cwd) SetLogDir(cwd);
  free(cwd);
}

// The component, open, with stereo streams and its input fed from `input`
// (channel after channel, `maxFrames` each).
struct Component {
  // bundle: the test bundle when empty.
  explicit Component(bool initialize = true, uint32_t channels = 2, double rate = 44100.0,
                     uint32_t maxFrames = 4096, const std::string& bundle = "") {
    UseTestBundle();
    if (!bundle.empty()) GravelwispAU::SetBundlePath(bundle);
    AudioComponentDescription d = GravelwispAU::Description();
    AudioComponent c = AudioComponentFindNext(nullptr, &d);
    EXPECT_NE(c, nullptr);
    status = AudioComponentInstanceNew(c, &unit);
    if (status != noErr) return;
    self = static_cast<GravelwispAU*>(unit->storage);
    self->GetEditor()->_HoldTicks(true);
    AudioStreamFormat format;
    format.sampleRate = rate;
    format.channelsPerFrame = channels;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                         &maxFrames, 4);
    stride = maxFrames;
    input.assign(size_t(channels) * maxFrames, 0.0f);
    Feed(true);
    if (initialize) { EXPECT_EQ(AudioUnitInitialize(unit), noErr); }
  }
  ~Component() {
    if (unit) AudioComponentInstanceDispose(unit);
  }
  void Feed(bool on) {
    AURenderCallbackStruct cb{on ? &Pull : nullptr, this};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                         sizeof cb);
  }
  static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                       uint32_t frames, AudioBufferList* data) {
    auto* c = static_cast<Component*>(refCon);
    for (uint32_t ch = 0; ch < data->numberBuffers; ++ch)
      for (uint32_t f = 0; f < frames; ++f) data->Channel(ch)[f] = c->input[ch * c->stride + f];
    ++c->pulls;
    return noErr;
  }
  // Renders into `out` (channels × frames, channel after channel).
  OSStatus Render(uint32_t frames, std::vector<float>* out) {
    const uint32_t channels = uint32_t(input.size() / stride);
    out->assign(size_t(channels) * frames, 7.0f);
    AudioBufferListStorage list(channels);
    for (uint32_t c = 0; c < channels; ++c) {
      list->buffers[c].data = out->data() + size_t(c) * frames;
      list->buffers[c].dataByteSize = frames * 4;
    }
    AudioTimeStamp ts;
    ts.flags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, &ts, 0, frames, &list.List());
  }
  // Loads a document and lets its patch play at full level from the next
  // block (one block rendered first, so its edits are in place).
  OSStatus Load(const std::string& doc) {
    ClassInfo info;
    AudioUnitGetClassInfo(unit, &info);
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(doc.begin(), doc.end()));
    OSStatus s = AudioUnitSetClassInfo(unit, info);
    Settle();
    return s;
  }
  void Settle() {
    self->FinishFades();
    std::vector<float> scratch;
    Render(64, &scratch);
    self->FinishFades();
  }
  std::string Saved() {
    ClassInfo info;
    EXPECT_EQ(AudioUnitGetClassInfo(unit, &info), noErr);
    const ClassInfo::Bytes* b = info.GetBytes(GravelwispAU::kStateKey);
    return b ? std::string(b->begin(), b->end()) : std::string("(none)");
  }

  AudioUnit unit = nullptr;
  GravelwispAU* self = nullptr;
  OSStatus status = noErr;
  std::vector<float> input;
  uint32_t stride = 0;
  int pulls = 0;
};

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// A file's bytes as they stand (nothing added, no bound), and a file
// written with exactly these bytes.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test in a folder of its own, named after it, so no test sees
// another's outputs.
class InItsOwnFolder : public testing::Test {
protected:
  void SetUp() override {
    _previous = std::filesystem::current_path();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(name);
    std::filesystem::current_path(name);
  }
  void TearDown() override { std::filesystem::current_path(_previous); }

private:
  std::filesystem::path _previous;
};

}  // namespace shell_test
