/*
 * Keeps the process-wide list of components and turns the C-style unit calls into messages for a
 * component's entry function. A component is registered, found by walking the list, and opened
 * into an instance whose storage must be set by the time the entry reports success. After that
 * each unit call packs a selector and its arguments into a ComponentParameters, and Call forwards
 * it to the entry of the instance's component. One lock guards the list and another, recursive one
 * guards opening. Calls on an open instance take no lock here, so callers must keep them apart
 * where the unit needs it.
 */
#include "shell/Component.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "util/Error.h"

struct AudioComponentRecord {
  AudioComponentDescription description;
  std::string name;
  uint32_t version = 0;
  AudioComponentEntry entry = nullptr;
  // False hides the record from searches only; handles to it and instances made from it go on
  // working.
  bool listed = true;
  AudioComponentRecord* next = nullptr;
};

namespace {

// The registry: a list that only grows, built on first use and never
// destroyed (components register from static initialisers, and handles
// stay valid to the end of the process).
struct Registry {
  // Guards the links and the listed flags. It is not held while an entry runs, so an entry may
  // search or register components.
  std::mutex lock;
  // Recursive, so an entry that opens another component while it is itself being opened does not
  // block its own thread.
  std::recursive_mutex openLock;
  AudioComponentRecord* first = nullptr;
  AudioComponentRecord* last = nullptr;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// A zero type, subtype or manufacturer in the wanted description matches anything. Flags are
// compared only in the bits of the mask: with mask 2 and flags 2, a component with flags 3 matches
// and one with flags 1 does not; with mask 0 the flags do not matter.
bool Matches(const AudioComponentRecord& c, const AudioComponentDescription& d) {
  const AudioComponentDescription& own = c.description;
  if (d.componentType && d.componentType != own.componentType) return false;
  if (d.componentSubType && d.componentSubType != own.componentSubType) return false;
  if (d.componentManufacturer && d.componentManufacturer != own.componentManufacturer) return false;
  return (own.componentFlags & d.componentFlagsMask) == (d.componentFlags & d.componentFlagsMask);
}

// Both sides of the first ": " must have text: "A: B" passes (1 + 2 < 4), while ": B" and "A: "
// fail.
bool ValidName(const std::string& name) {
  size_t colon = name.find(": ");
  return colon != std::string::npos && colon > 0 && colon + 2 < name.size();
}

OSStatus Call(AudioUnit unit, ComponentParameters& p) {
  // Storage is null until the entry has set it, so a call made on an instance too early in its own
  // opening is refused here.
  if (!unit || !unit->component || !unit->storage) return kAudioComponentErr_InstanceInvalidated;
  return unit->component->entry(&p, unit->storage);
}

}  // namespace

// A status without a case comes out as its decimal number.
std::string AudioStatusName(OSStatus status) {
  switch (status) {
    case noErr: return "noErr";
    case fnfErr: return "fnfErr";
    case paramErr: return "paramErr";
    case memFullErr: return "memFullErr";
    case kAudioUnitErr_InvalidProperty: return "kAudioUnitErr_InvalidProperty";
    case kAudioUnitErr_InvalidParameter: return "kAudioUnitErr_InvalidParameter";
    case kAudioUnitErr_InvalidElement: return "kAudioUnitErr_InvalidElement";
    case kAudioUnitErr_NoConnection: return "kAudioUnitErr_NoConnection";
    case kAudioUnitErr_FailedInitialization: return "kAudioUnitErr_FailedInitialization";
    case kAudioUnitErr_TooManyFramesToProcess: return "kAudioUnitErr_TooManyFramesToProcess";
    case kAudioUnitErr_InvalidFile: return "kAudioUnitErr_InvalidFile";
    case kAudioUnitErr_FormatNotSupported: return "kAudioUnitErr_FormatNotSupported";
    case kAudioUnitErr_Uninitialized: return "kAudioUnitErr_Uninitialized";
    case kAudioUnitErr_InvalidScope: return "kAudioUnitErr_InvalidScope";
    case kAudioUnitErr_PropertyNotWritable: return "kAudioUnitErr_PropertyNotWritable";
    case kAudioUnitErr_CannotDoInCurrentContext: return "kAudioUnitErr_CannotDoInCurrentContext";
    case kAudioUnitErr_InvalidPropertyValue: return "kAudioUnitErr_InvalidPropertyValue";
    case kAudioUnitErr_Initialized: return "kAudioUnitErr_Initialized";
    case kAudioComponentErr_InstanceInvalidated: return "kAudioComponentErr_InstanceInvalidated";
    default: return std::to_string(status);
  }
}

// The upper limit is 2^32, so an accepted rate still fits a uint32_t once its fraction is dropped.
// NaN fails the first comparison, and zero channels are accepted.
bool AudioStreamFormat::IsCanonical() const {
  return sampleRate > 0.0 && sampleRate < 4294967296.0 && channelsPerFrame <= kMaxChannels &&
         bytesPerFrame == 4 && !interleaved;
}

// Frees the list alone, not the sample memory its buffers point to.
AudioBufferListStorage::~AudioBufferListStorage() { ::operator delete(_list); }

// Makes a fresh list: old buffer entries are not carried over, and pointers to the old list are
// dead afterwards. The new block is allocated before the old one is freed, so a throwing
// allocation leaves the old list in place. Because it allocates, it has no place on the audio
// thread.
void AudioBufferListStorage::Reserve(uint32_t capacity) {
  void* block = ::operator new(AudioBufferList::SizeFor(capacity));
  AudioBufferList* list = new (block) AudioBufferList();
  // The block is raw memory, so each buffer has to be constructed in place. With capacity 0 one
  // buffer is still built, though numberBuffers says 0.
  for (uint32_t i = 0; i < (capacity ? capacity : 1); ++i) new (&list->buffers[i]) AudioBuffer();
  list->numberBuffers = capacity;
  ::operator delete(_list);
  _list = list;
  _capacity = capacity;
}

AudioComponent AudioComponentRegister(const AudioComponentDescription& description,
                                      const std::string& name, uint32_t version,
                                      AudioComponentEntry entry) {
  VB_ASSERT(entry);
  if (!ValidName(name)) Fatal("a component's name must read \"Maker: Name\", not '%'", name);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  // Registering the same name and identifiers again answers the existing record, unlisted or not,
  // and lists it once more. It keeps the version and entry it was first given; the ones passed now
  // are not used.
  for (AudioComponentRecord* c = r.first; c; c = c->next)
    if (c->name == name && c->description.componentType == description.componentType &&
        c->description.componentSubType == description.componentSubType &&
        c->description.componentManufacturer == description.componentManufacturer) {
      c->listed = true;
      return c;
    }
  auto* c = new AudioComponentRecord{description, name, version, entry, true, nullptr};
  // Appending keeps the list in registration order, which is the order searches answer in.
  if (r.last) r.last->next = c;
  else r.first = c;
  r.last = c;
  return c;
}

void AudioComponentUnregister(AudioComponent component) {
  if (!component) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  // Handles are const for callers, but each record was created non-const in
  // AudioComponentRegister, so it may be written here. It stays linked because a search may still
  // start from it.
  const_cast<AudioComponentRecord*>(component)->listed = false;
}

// Null starts at the head; passing the last answer goes on after it. An unlisted start works too,
// since its link is kept.
AudioComponent AudioComponentFindNext(AudioComponent start,
                                      const AudioComponentDescription* description) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  AudioComponentDescription any;
  const AudioComponentDescription& d = description ? *description : any;
  for (const AudioComponentRecord* c = start ? start->next : r.first; c; c = c->next)
    if (c->listed && Matches(*c, d)) return c;
  return nullptr;
}

OSStatus AudioComponentCopyName(AudioComponent component, std::string* name) {
  if (!component || !name) return paramErr;
  *name = component->name;
  return noErr;
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* out) {
  if (!component || !out) return paramErr;
  *out = component->description;
  return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent component, uint32_t* version) {
  if (!component || !version) return paramErr;
  *version = component->version;
  return noErr;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance) {
  if (!component || !instance) return paramErr;
  *instance = nullptr;
  // The record exists before the entry runs because the entry is handed it as p.instance.
  auto* record = new AudioComponentInstanceRecord{component, nullptr};
  ComponentParameters p;
  p.what = kComponentOpenSelect;
  p.instance = record;
  OSStatus status;
  {
    std::lock_guard<std::recursive_mutex> lock(TheRegistry().openLock);
    // Called directly rather than through Call, which would refuse an instance that has no storage
    // yet.
    status = component->entry(&p, nullptr);
  }
  // Success without storage counts as a failed initialization. No close message follows a failed
  // open, so the entry itself must release whatever it had made.
  if (status != noErr || !record->storage) {
    delete record;
    return status != noErr ? status : kAudioUnitErr_FailedInitialization;
  }
  *instance = record;
  return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
  if (!instance) return noErr;
  ComponentParameters p;
  p.what = kComponentCloseSelect;
  OSStatus status = Call(instance, p);
  // The record goes even when the close reports an error, so the handle is dead whatever status
  // comes back.
  delete instance;
  return status;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance) {
  return instance ? instance->component : nullptr;
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
  ComponentParameters p;
  p.what = kAudioUnitInitializeSelect;
  return Call(unit, p);
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
  ComponentParameters p;
  p.what = kAudioUnitUninitializeSelect;
  return Call(unit, p);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element) {
  ComponentParameters p;
  p.what = kAudioUnitResetSelect;
  p.scope = scope;
  p.element = element;
  return Call(unit, p);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* size, bool* writable) {
  // The entry writes into locals, so the caller may pass null for either result, and its variables
  // stay unchanged on failure.
  uint32_t ownSize = 0;
  bool ownWritable = false;
  ComponentParameters p;
  p.what = kAudioUnitGetPropertyInfoSelect;
  p.id = id;
  p.scope = scope;
  p.element = element;
  p.outSize = &ownSize;
  p.outWritable = &ownWritable;
  OSStatus status = Call(unit, p);
  if (status == noErr) {
    if (size) *size = ownSize;
    if (writable) *writable = ownWritable;
  }
  return status;
}

// Sends two messages, one for the size and one for the data, so the property must not change size
// in between. Null data asks for the size only.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, uint32_t* size) {
  if (!size) return paramErr;
  uint32_t needed = 0;
  OSStatus status = AudioUnitGetPropertyInfo(unit, id, scope, element, &needed, nullptr);
  if (status != noErr) return status;
  if (!data) {
    *size = needed;
    return noErr;
  }
  // The second message carries no size, so this is where a short buffer is stopped. If 8 bytes are
  // needed, *size 4 fails and stays 4, while *size 16 succeeds and becomes 8.
  if (*size < needed) return kAudioUnitErr_InvalidPropertyValue;
  ComponentParameters p;
  p.what = kAudioUnitGetPropertySelect;
  p.id = id;
  p.scope = scope;
  p.element = element;
  p.data = data;
  status = Call(unit, p);
  if (status == noErr) *size = needed;
  return status;
}

// Data and size go on as given, null included; the entry has to judge them.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t size) {
  ComponentParameters p;
  p.what = kAudioUnitSetPropertySelect;
  p.id = id;
  p.scope = scope;
  p.element = element;
  p.inData = data;
  p.inSize = size;
  return Call(unit, p);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value) {
  if (!value) return paramErr;
  ComponentParameters p;
  p.what = kAudioUnitGetParameterSelect;
  p.id = id;
  p.scope = scope;
  p.element = element;
  p.outValue = value;
  return Call(unit, p);
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value) {
  ComponentParameters p;
  p.what = kAudioUnitSetParameterSelect;
  p.id = id;
  p.scope = scope;
  p.element = element;
  p.value = value;
  return Call(unit, p);
}

OSStatus AudioUnitScheduleParameters(AudioUnit unit, const AudioUnitParameterEvent* events,
                                     uint32_t count) {
  if (count && !events) return paramErr;
  ComponentParameters p;
  p.what = kAudioUnitScheduleParametersSelect;
  p.inData = events;
  // Here inSize counts events, not bytes. A count of 0 with null events is allowed.
  p.inSize = count;
  return Call(unit, p);
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* flags,
                         const AudioTimeStamp* timeStamp, uint32_t outputBus, uint32_t frames,
                         AudioBufferList* ioData) {
  if (!timeStamp || !ioData) return paramErr;
  // Stands in for missing flags so the entry has somewhere to read and write them; whatever it
  // sets there is dropped.
  AudioUnitRenderActionFlags none = 0;
  ComponentParameters p;
  p.what = kAudioUnitRenderSelect;
  p.flags = flags ? flags : &none;
  p.timeStamp = timeStamp;
  p.bus = outputBus;
  p.frames = frames;
  p.ioData = ioData;
  return Call(unit, p);
}

// The status and data values are passed on without masking or range checks, so the caller must
// pack valid ones.
OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame) {
  ComponentParameters p;
  p.what = kMusicDeviceMIDIEventSelect;
  p.status = status;
  p.data1 = data1;
  p.data2 = data2;
  p.offsetSampleFrame = offsetSampleFrame;
  return Call(unit, p);
}

OSStatus MusicDeviceSysEx(AudioUnit unit, const uint8_t* data, uint32_t length) {
  if (length && !data) return paramErr;
  ComponentParameters p;
  p.what = kMusicDeviceSysExSelect;
  p.inData = data;
  // In this message inSize is a length in bytes, unlike in AudioUnitScheduleParameters.
  p.inSize = length;
  return Call(unit, p);
}

OSStatus AudioUnitGetClassInfo(AudioUnit unit, ClassInfo* info) {
  if (!info) return paramErr;
  // The property travels as a live C++ object, not as serialised bytes: this is the size of the
  // object itself, however much it holds. So info must point to a constructed ClassInfo.
  uint32_t size = sizeof(ClassInfo);
  return AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, info,
                              &size);
}

// Hands over the address of the caller's object, so a unit that wants to keep the contents must
// copy them before it returns.
OSStatus AudioUnitSetClassInfo(AudioUnit unit, const ClassInfo& info) {
  return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info,
                              sizeof(ClassInfo));
}
