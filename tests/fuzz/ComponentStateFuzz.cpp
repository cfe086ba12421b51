// Fuzz target: the component's saved state, as hosts hand it back.
//
// The first byte picks the way in, the rest is the saved state:
//   even: the kit's serialised class information (ClassInfo::Parse), set as
//         the component's class information (its RestoreState);
//   odd:  the LV2 state's document chunk, through the LV2 adapter's restore.
// Rules: class information that parses serialises to bytes that parse to
// the same dictionary; a refused state leaves the editor's document as it
// was, and what the component then saves is either what it saved before or
// (a document the scripts cannot read) the refused bytes, kept for the
// host; after an accepted state the component's saved state restores
// (unless it is such kept bytes) and saves again to the same bytes; the
// component renders finite output within [-1, 1] afterwards.
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "shell/Component.h"
#include "shell/GravelwispAU.h"
#include "shell/Lv2Adapter.h"
#include "shell/TestUnits.h"

namespace {

const std::string kDocHeader = "velbrin test patch 1\n";

// ---- The kit's way in ----

struct KitComponent {
  AudioUnit unit = nullptr;
  GravelwispAU* self = nullptr;
  std::vector<float> input, output;
  static constexpr uint32_t kFrames = 64;

  KitComponent() {
    GravelwispAU::SetBundlePath(fuzz::BundlePath());
    AudioComponentDescription d = GravelwispAU::Description();
    AudioComponent c = AudioComponentFindNext(nullptr, &d);
    FUZZ_CHECK(c && AudioComponentInstanceNew(c, &unit) == noErr);
    self = static_cast<GravelwispAU*>(unit->storage);
    self->GetEditor()->_HoldTicks(true);
    AudioStreamFormat format;
    format.sampleRate = 44100.0;
    format.channelsPerFrame = 2;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    AURenderCallbackStruct callback{&Pull, this};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                         &callback, sizeof callback);
    input.resize(2 * kFrames);
    uint32_t noise = 1;
    for (float& x : input) x = float(int32_t(noise = noise * 1664525u + 1013904223u)) * 0x1p-31f;
    output.resize(2 * kFrames);
    FUZZ_CHECK(AudioUnitInitialize(unit) == noErr);
  }
  ~KitComponent() {
    AudioUnitUninitialize(unit);
    AudioComponentInstanceDispose(unit);
  }

  static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                       uint32_t frames, AudioBufferList* data) {
    auto* self = static_cast<KitComponent*>(refCon);
    for (uint32_t c = 0; c < data->numberBuffers && c < 2; ++c)
      std::memcpy(data->Channel(c), self->input.data() + c * kFrames, frames * 4);
    return noErr;
  }

  ClassInfo Saved() {
    ClassInfo info;
    FUZZ_CHECK(AudioUnitGetClassInfo(unit, &info) == noErr);
    return info;
  }

  void RenderBounded() {
    AudioBufferListStorage list(2);
    for (uint32_t c = 0; c < 2; ++c) {
      list->buffers[c].data = output.data() + c * kFrames;
      list->buffers[c].dataByteSize = kFrames * 4;
    }
    AudioTimeStamp ts;
    ts.flags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    FUZZ_CHECK(AudioUnitRender(unit, &flags, &ts, 0, kFrames, &list.List()) == noErr);
    FUZZ_CHECK(fuzz::Bounded(output.data(), output.size()));
  }
};

std::unique_ptr<KitComponent> gKit;

KitComponent& Kit() {
  if (!gKit) gKit = std::make_unique<KitComponent>();
  return *gKit;
}

const ClassInfo::Bytes* Document(const ClassInfo& info) {
  return info.GetBytes(GravelwispAU::kStateKey);
}

void ThroughKit(const char* bytes, size_t size) {
  ClassInfo info;
  if (!ClassInfo::Parse(bytes, size, &info)) return;
  // What parses serialises to bytes that parse to the same dictionary (its
  // keys in order: the bytes equal the input's when those were in order).
  ClassInfo::Bytes again;
  FUZZ_CHECK(info.Serialize(&again));
  ClassInfo reread;
  FUZZ_CHECK(ClassInfo::Parse(again, &reread) && reread == info);

  KitComponent& kit = Kit();
  const ClassInfo before = kit.Saved();
  const Array<char> documentBefore = kit.self->GetEditor()->Save();
  const OSStatus status = AudioUnitSetClassInfo(kit.unit, info);
  const ClassInfo after = kit.Saved();
  if (status != noErr) {
    FUZZ_CHECK(kit.self->GetEditor()->Save() == documentBefore);
    const ClassInfo::Bytes* offered = Document(info);
    FUZZ_CHECK(after == before || (offered && Document(after) && *Document(after) == *offered));
  } else {
    // Saved bytes restore (but for refused document bytes the component
    // still keeps for the host) and save again unchanged.
    const Array<char> document = kit.self->GetEditor()->Save();
    const bool kept = Document(after) && *Document(after) != document;
    FUZZ_CHECK(AudioUnitSetClassInfo(kit.unit, after) == noErr || kept);
    FUZZ_CHECK(kit.Saved() == after);
  }
  kit.RenderBounded();
}

// ---- The LV2 adapter's way in ----

class UridMap {
public:
  LV2_URID Map(const char* uri) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto [at, added] = _ids.emplace(uri, LV2_URID(_ids.size() + 1));
    return at->second;
  }
  static LV2_URID MapThunk(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<UridMap*>(handle)->Map(uri);
  }

private:
  std::mutex _mutex;
  std::map<std::string, LV2_URID> _ids;
};

struct Lv2Component {
  UridMap uris;
  LV2_URID_Map map{&uris, &UridMap::MapThunk};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[2] = {&mapFeature, nullptr};
  const LV2_Descriptor* descriptor = VelbrinLv2Descriptor(0);
  LV2_Handle handle = nullptr;
  const LV2_State_Interface* state = nullptr;
  LV2_URID chunk = 0, key = 0;
  float in[2][64] = {}, out[2][64] = {};

  Lv2Component() {
    handle = descriptor->instantiate(descriptor, 44100.0, fuzz::BundlePath().c_str(), features);
    FUZZ_CHECK(handle);
    state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    FUZZ_CHECK(state);
    VelbrinLv2Component(handle)->GetEditor()->_HoldTicks(true);
    chunk = uris.Map(LV2_ATOM__Chunk);
    key = uris.Map(kVelbrinLv2StateKey);
    for (uint32_t p = 0; p < 2; ++p) {
      descriptor->connect_port(handle, p, in[p]);
      descriptor->connect_port(handle, p + 2, out[p]);
      for (int f = 0; f < 64; ++f) in[p][f] = (f % 7 - 3) * 0.3f;
    }
    descriptor->activate(handle);
  }
  ~Lv2Component() {
    if (descriptor->deactivate) descriptor->deactivate(handle);
    descriptor->cleanup(handle);
  }

  // What a host stores from a save: the document chunk.
  struct Stored {
    std::string bytes;
    uint32_t type = 0;
    bool saved = false;
  };
  static LV2_State_Status Store(LV2_State_Handle handle, uint32_t, const void* value, size_t size,
                                uint32_t type, uint32_t) {
    auto* stored = static_cast<Stored*>(handle);
    stored->bytes.assign(static_cast<const char*>(value), size);
    stored->type = type;
    stored->saved = true;
    return LV2_STATE_SUCCESS;
  }
  std::string Save() {
    Stored stored;
    FUZZ_CHECK(state->save(handle, &Store, &stored, 0, features) == LV2_STATE_SUCCESS);
    FUZZ_CHECK(stored.saved && stored.type == chunk);
    return stored.bytes;
  }

  struct Offered {
    const std::string* bytes;
    uint32_t key, type;
  };
  static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) {
    auto* offered = static_cast<Offered*>(handle);
    if (key != offered->key) return nullptr;
    *size = offered->bytes->size();
    *type = offered->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return offered->bytes->data();
  }
  LV2_State_Status Restore(const std::string& bytes) {
    Offered offered{&bytes, key, chunk};
    return state->restore(handle, &Retrieve, &offered, 0, features);
  }

  void RunBounded() {
    descriptor->run(handle, 64);
    for (auto& channel : out) FUZZ_CHECK(fuzz::Bounded(channel, 64));
  }
};

std::unique_ptr<Lv2Component> gLv2;

Lv2Component& Lv2() {
  if (!gLv2) gLv2 = std::make_unique<Lv2Component>();
  return *gLv2;
}

void ThroughLv2(const char* bytes, size_t size) {
  Lv2Component& lv2 = Lv2();
  const std::string before = lv2.Save();
  const Array<char> documentBefore = VelbrinLv2Component(lv2.handle)->GetEditor()->Save();
  const std::string offered(bytes, size);
  if (lv2.Restore(offered) != LV2_STATE_SUCCESS) {
    FUZZ_CHECK(VelbrinLv2Component(lv2.handle)->GetEditor()->Save() == documentBefore);
    const std::string after = lv2.Save();
    FUZZ_CHECK(after == before || after == offered);
  } else {
    const std::string saved = lv2.Save();
    const Array<char> document = VelbrinLv2Component(lv2.handle)->GetEditor()->Save();
    const bool kept = saved != std::string(document.begin(), document.end());
    FUZZ_CHECK(lv2.Restore(saved) == LV2_STATE_SUCCESS || kept);
    FUZZ_CHECK(lv2.Save() == saved);
  }
  lv2.RunBounded();
}

std::string Serialized(const ClassInfo& info) {
  ClassInfo::Bytes bytes;
  FUZZ_CHECK(info.Serialize(&bytes));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  if (data[0] % 2 == 0) ThroughKit(rest, size - 1);
  else ThroughLv2(rest, size - 1);
  return 0;
}

Array<fuzz::Seed> FuzzSeeds() {
  Array<fuzz::Seed> seeds;
  KitComponent& kit = Kit();
  // Documents saved by the component itself, through both ways.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"gain", kDocHeader + "input 1 0\ninput 2 1\nnode 3 Mult\nnode 4 Mult\nset 3 b 0.25\n"
                            "set 4 b 0.75\noutput 5 0\noutput 6 1\nconnect 1 in 3 a\n"
                            "connect 2 in 4 a\nconnect 3 product 5 out\nconnect 4 product 6 out\n"},
      {"note", kDocHeader + "midinote 1 Mono\nnode 2 Osc\noutput 3 0\noutput 4 1\n"
                            "connect 1 pitch 2 pitch\nconnect 1 velocity 2 amplitude\n"
                            "connect 2 out 3 out\nconnect 2 out 4 out\n"},
  };
  seeds.push_back({"kit-new", std::string(1, '\0') + Serialized(kit.Saved())});
  for (const auto& [name, text] : documents) {
    ClassInfo info = kit.Saved();
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(text.begin(), text.end()));
    FUZZ_CHECK(AudioUnitSetClassInfo(kit.unit, info) == noErr);
    seeds.push_back({"kit-" + name, std::string(1, '\0') + Serialized(kit.Saved())});
    Lv2Component& lv2 = Lv2();
    FUZZ_CHECK(lv2.Restore(text) == LV2_STATE_SUCCESS);
    seeds.push_back({"lv2-" + name, std::string(1, '\1') + lv2.Save()});
  }
  // Another component's saved state: a kit test unit's.
  RegisterTestUnits();
  AudioComponentDescription d{};
  d.componentType = kAudioUnitType_Effect;
  for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c; c = AudioComponentFindNext(c, &d)) {
    std::string name;
    if (AudioComponentCopyName(c, &name) != noErr || name != "Velbrin Test: Gain") continue;
    AudioUnit other = nullptr;
    if (AudioComponentInstanceNew(c, &other) != noErr) break;
    ClassInfo info;
    if (AudioUnitGetClassInfo(other, &info) == noErr)
      seeds.push_back({"kit-other-component", std::string(1, '\0') + Serialized(info)});
    AudioComponentInstanceDispose(other);
    break;
  }
  return seeds;
}

void FuzzFinish() {
  gKit.reset();
  gLv2.reset();
}
