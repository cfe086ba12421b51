#include "shell/Lv2Adapter.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/FileSettings.h"
#include "shell/GravelwispAU.h"
#include "shell/Lv2Timeline.h"
#include "util/Error.h"

namespace {

struct Instance {
  AudioUnit unit = nullptr;
  GravelwispAU* component = nullptr;
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  const LV2_Atom_Sequence* midi = nullptr;
  void* notify = nullptr;
  LV2_URID_Map* map = nullptr;
  LV2_URID midiEvent = 0, chunk = 0, stateKey = 0, frameTime = 0;
  LV2_URID sequence = 0, object = 0, stateChanged = 0;
  Lv2TimelineUrids timeUrids;
  // The host's timeline: the component's transport callbacks answer from it.
  HostTimeline timeline;
  uint32_t maxSlice = AUBase::kDefaultMaxFramesPerSlice;
  // The current slice's inputs, read by the render callback.
  const float* sliceIn[2] = {nullptr, nullptr};
  Array<float> silence;
  Array<float> discard[2];
  AudioBufferListStorage output{2};
  double sampleTime = 0.0;

  ~Instance() {
    if (unit) {
      AudioUnitUninitialize(unit);
      AudioComponentInstanceDispose(unit);
    }
  }
};

// One event of an atom sequence, read field by field: hosts do not always
// align the port's buffer.
struct SequenceEvent {
  int64_t frames;  // the offset in the run; 0 when the sequence counts in beats
  LV2_URID type;
  const uint8_t* body;
  uint32_t size;
};

// Calls f(event) for each event of the sequence in order; an event whose
// body would reach past the sequence ends the walk.
template <typename F>
void ForEachEvent(const LV2_Atom_Sequence* sequence, LV2_URID frameTime, F f) {
  if (!sequence) return;
  const auto* base = reinterpret_cast<const uint8_t*>(sequence);
  LV2_Atom_Sequence seq;
  std::memcpy(&seq, base, sizeof seq);
  const bool inFrames = seq.body.unit == 0 || seq.body.unit == frameTime;
  const size_t end = sizeof(LV2_Atom) + seq.atom.size;
  for (size_t at = sizeof(LV2_Atom_Sequence); at + sizeof(LV2_Atom_Event) <= end;) {
    LV2_Atom_Event event;
    std::memcpy(&event, base + at, sizeof event);
    const uint8_t* bytes = base + at + sizeof event;
    const uint32_t n = event.body.size;
    if (n > end - at - sizeof event) break;
    at += (sizeof event + n + 7) & ~size_t(7);
    f(SequenceEvent{inFrames ? event.time.frames : 0, event.body.type, bytes, n});
  }
}

OSStatus PullInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t bus,
                   uint32_t frames, AudioBufferList* data) {
  auto* self = static_cast<Instance*>(refCon);
  if (bus != 0 || data->numberBuffers != 2) return kAudioUnitErr_InvalidElement;
  for (uint32_t c = 0; c < 2; ++c) {
    if (!data->Channel(c) || data->Buffer(c).dataByteSize < frames * 4) return -1;
    std::memcpy(data->Channel(c), self->sliceIn[c], size_t(frames) * 4);
  }
  return noErr;
}

// The longest run the host announces through the options feature:
// maxBlockLength, else nominalBlockLength (runs longer than that are cut
// into pieces of it), else 0. Values past the component's limit are
// brought to it; malformed entries are passed over.
uint32_t AnnouncedBlockLength(const LV2_Options_Option* options, LV2_URID_Map* map) {
  if (!options || !map) return 0;
  const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  const LV2_URID longType = map->map(map->handle, LV2_ATOM__Long);
  int64_t longest = 0, nominal = 0;
  for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
    if (o->context != LV2_OPTIONS_INSTANCE || !o->value || (o->key != maxKey && o->key != nominalKey))
      continue;
    int64_t value = 0;
    if (o->type == intType && o->size == sizeof(int32_t)) {
      int32_t v;
      std::memcpy(&v, o->value, sizeof v);
      value = v;
    } else if (o->type == longType && o->size == sizeof(int64_t)) {
      std::memcpy(&value, o->value, sizeof value);
    } else {
      continue;
    }
    if (value < 1) continue;
    (o->key == maxKey ? longest : nominal) = value;
  }
  const int64_t announced = longest ? longest : nominal;
  return uint32_t(std::min<int64_t>(announced, AUBase::kMaxMaxFramesPerSlice));
}

// Serialises opening: the component's location is process-wide.
std::mutex& OpenLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
  try {
    std::string bundle = bundlePath ? bundlePath : "";
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    struct stat s;
    if (bundle.empty() || stat(bundle.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
      Println("Velbrin: the plug-in's bundle folder '%' does not exist", bundle);
      return nullptr;
    }
    // The user's settings (read by the scripts), without a thread of ours:
    // the host may unload the library.
    InstallUserSettings(false);
    auto self = std::make_unique<Instance>();
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
      if (std::strcmp((*f)->URI, LV2_URID__map) == 0) self->map = static_cast<LV2_URID_Map*>((*f)->data);
      if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
        options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (uint32_t announced = AnnouncedBlockLength(options, self->map)) self->maxSlice = announced;
    if (self->map) {
      self->midiEvent = self->map->map(self->map->handle, LV2_MIDI__MidiEvent);
      self->chunk = self->map->map(self->map->handle, LV2_ATOM__Chunk);
      self->stateKey = self->map->map(self->map->handle, kVelbrinLv2StateKey);
      self->frameTime = self->map->map(self->map->handle, LV2_ATOM__frameTime);
      self->sequence = self->map->map(self->map->handle, LV2_ATOM__Sequence);
      self->object = self->map->map(self->map->handle, LV2_ATOM__Object);
      self->stateChanged = self->map->map(self->map->handle, LV2_STATE__StateChanged);
      self->timeUrids.Map(self->map);
    }
    self->timeline.SetSampleRate(rate);
    OSStatus status;
    {
      std::lock_guard<std::mutex> lock(OpenLock());
      GravelwispAU::SetBundlePath(bundle);
      status = AudioComponentInstanceNew(GravelwispAU::Component(), &self->unit);
    }
    if (status != noErr) {
      Println("Velbrin: the plug-in could not be opened (%)", AudioStatusName(status));
      return nullptr;
    }
    self->component = static_cast<GravelwispAU*>(self->unit->storage);
    AudioStreamFormat format;
    format.sampleRate = rate;
    format.channelsPerFrame = 2;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      if ((status = AudioUnitSetProperty(self->unit, kAudioUnitProperty_StreamFormat, scope, 0,
                                         &format, sizeof format)) != noErr) {
        Println("Velbrin: the sample rate % cannot be used (%)", rate, AudioStatusName(status));
        return nullptr;
      }
    // The host's transport as its positions tell it; before the first one
    // (or without a URID map) the component runs stopped at 0.
    HostCallbackInfo host;
    host.hostUserData = &self->timeline;
    host.transportStateProc = &HostTimeline::TransportState;
    host.beatAndTempoProc = &HostTimeline::BeatAndTempo;
    AudioUnitSetProperty(self->unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                         &host, sizeof host);
    AURenderCallbackStruct callback{&PullInput, self.get()};
    AudioUnitSetProperty(self->unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                         0, &callback, sizeof callback);
    // The engine makes room for the longest slice before the first run.
    AudioUnitSetProperty(self->unit, kAudioUnitProperty_MaximumFramesPerSlice,
                         kAudioUnitScope_Global, 0, &self->maxSlice, sizeof self->maxSlice);
    if ((status = AudioUnitInitialize(self->unit)) != noErr) {
      Println("Velbrin: the plug-in could not be initialised (%)", AudioStatusName(status));
      return nullptr;
    }
    self->silence.assign(self->maxSlice, 0.0f);
    for (Array<float>& d : self->discard) d.assign(self->maxSlice, 0.0f);
    return self.release();
  } catch (...) {
    Println("Velbrin: the plug-in could not be opened");
    return nullptr;
  }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* self = static_cast<Instance*>(handle);
  switch (port) {
    case 0: self->in[0] = static_cast<const float*>(data); break;
    case 1: self->in[1] = static_cast<const float*>(data); break;
    case 2: self->out[0] = static_cast<float*>(data); break;
    case 3: self->out[1] = static_cast<float*>(data); break;
    case 4: self->midi = static_cast<const LV2_Atom_Sequence*>(data); break;
    case 5: self->notify = data; break;
    default: break;
  }
}

void Activate(LV2_Handle handle) { static_cast<Instance*>(handle)->sampleTime = 0.0; }

// Renders frames [from, to) of the run in slices of at most the
// component's longest, the timeline moving on after each.
void RenderFrames(Instance* self, uint32_t from, uint32_t to) {
  AudioBufferList& list = self->output.List();
  for (uint32_t done = from; done < to;) {
    const uint32_t n = std::min(to - done, self->maxSlice);
    for (int c = 0; c < 2; ++c) {
      self->sliceIn[c] = self->in[c] ? self->in[c] + done : self->silence.data();
      list.numberBuffers = 2;
      list.Buffer(c).numberChannels = 1;
      list.Buffer(c).data = self->out[c] ? self->out[c] + done : self->discard[c].data();
      list.Buffer(c).dataByteSize = n * 4;
    }
    AudioTimeStamp ts;
    ts.sampleTime = self->sampleTime;
    ts.flags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    // A failed slice comes back silent.
    AudioUnitRender(self->unit, &flags, &ts, 0, n, &list);
    self->sampleTime += n;
    self->timeline.Advance(n);
    done += n;
  }
}

// Fills the notification output: a sequence holding state:StateChanged at
// frame 0 when the user changed the document since the host last heard,
// else empty. The host gives the buffer's room in the atom's size; written
// byte by byte, since hosts do not always align it. Without a URID map the
// port is left as the host gave it.
void Notify(Instance* self) {
  if (!self->notify || !self->map) return;
  auto* base = static_cast<uint8_t*>(self->notify);
  LV2_Atom_Sequence seq;
  std::memcpy(&seq, base, sizeof seq.atom);
  const uint32_t room = seq.atom.size;
  if (room < sizeof(LV2_Atom_Sequence_Body)) return;
  seq.atom.type = self->sequence;
  seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq.body.unit = 0;
  seq.body.pad = 0;
  constexpr uint32_t kEvent = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body);
  if (room >= sizeof(LV2_Atom_Sequence_Body) + kEvent && self->component->TakeDocumentChange()) {
    LV2_Atom_Event event;
    event.time.frames = 0;
    event.body.size = sizeof(LV2_Atom_Object_Body);
    event.body.type = self->object;
    const LV2_Atom_Object_Body body{0, self->stateChanged};
    std::memcpy(base + sizeof seq, &event, sizeof event);
    std::memcpy(base + sizeof seq + sizeof event, &body, sizeof body);
    seq.atom.size += kEvent;
  }
  std::memcpy(base, &seq, sizeof seq);
}

void Run(LV2_Handle handle, uint32_t frames) {
  auto* self = static_cast<Instance*>(handle);
  // Without a URID map the atom input is never read: a host that has none
  // (lv2apply) may connect it to anything.
  const LV2_Atom_Sequence* events = self->map ? self->midi : nullptr;
  // The run's MIDI reaches the patch at the start of its first slice.
  if (self->midiEvent)
    ForEachEvent(events, self->frameTime, [&](const SequenceEvent& e) {
      if (e.type != self->midiEvent || e.size == 0 || e.body[0] < 0x80 || e.body[0] >= 0xf0) return;
      const uint32_t offset = e.frames > 0 && e.frames < frames ? uint32_t(e.frames) : 0;
      MusicDeviceMIDIEvent(self->unit, e.body[0], e.size > 1 ? e.body[1] : 0,
                           e.size > 2 ? e.body[2] : 0, offset);
    });
  // Positions cut the run: each holds from its own frame on (one out of
  // order, or past the run's end, from the frame reached).
  uint32_t done = 0;
  ForEachEvent(events, self->frameTime, [&](const SequenceEvent& e) {
    Lv2Position position;
    if (!ReadLv2Position(self->timeUrids, e.type, e.body, e.size, &position)) return;
    const uint32_t at = e.frames > int64_t(done) ? uint32_t(std::min<int64_t>(e.frames, frames)) : done;
    RenderFrames(self, done, at);
    done = at;
    self->timeline.Apply(position);
  });
  RenderFrames(self, done, frames);
  Notify(self);
}

void Cleanup(LV2_Handle handle) {
  try {
    delete static_cast<Instance*>(handle);
  } catch (...) {
  }
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle storeHandle, uint32_t, const LV2_Feature* const*) {
  auto* self = static_cast<Instance*>(handle);
  if (!self->map || !store) return LV2_STATE_ERR_NO_FEATURE;
  try {
    ClassInfo info;
    if (AudioUnitGetClassInfo(self->unit, &info) != noErr) return LV2_STATE_ERR_UNKNOWN;
    const ClassInfo::Bytes* bytes = info.GetBytes(GravelwispAU::kStateKey);
    if (!bytes) return LV2_STATE_ERR_UNKNOWN;
    return store(storeHandle, self->stateKey, bytes->data(), bytes->size(), self->chunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle retrieveHandle, uint32_t, const LV2_Feature* const*) {
  auto* self = static_cast<Instance*>(handle);
  if (!self->map || !retrieve) return LV2_STATE_ERR_NO_FEATURE;
  try {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(retrieveHandle, self->stateKey, &size, &type, &flags);
    // A state without our document (a host's default state holds the
    // port values only) leaves the patch as it is, and says nothing.
    if (!data) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != self->chunk) {
      Println("Velbrin: the saved document is not a chunk of bytes");
      return LV2_STATE_ERR_BAD_TYPE;
    }
    if (size > GravelwispAU::kMaxStateBytes) {
      Println("Velbrin: the saved document is too large (% bytes)", size);
      return LV2_STATE_ERR_UNKNOWN;
    }
    // The component's own class information, with the saved document.
    ClassInfo info;
    if (AudioUnitGetClassInfo(self->unit, &info) != noErr) return LV2_STATE_ERR_UNKNOWN;
    const char* bytes = static_cast<const char*>(data);
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(bytes, bytes + size));
    return AudioUnitSetClassInfo(self->unit, info) == noErr ? LV2_STATE_SUCCESS
                                                           : LV2_STATE_ERR_UNKNOWN;
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

const LV2_State_Interface kStateInterface = {&Save, &Restore};

const void* ExtensionData(const char* uri) {
  if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {kVelbrinLv2Uri, &Instantiate, &ConnectPort, &Activate,
                                    &Run,           nullptr,      &Cleanup,     &ExtensionData};

}  // namespace

const LV2_Descriptor* VelbrinLv2Descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

GravelwispAU* VelbrinLv2Component(LV2_Handle handle) {
  return handle ? static_cast<Instance*>(handle)->component : nullptr;
}
