// The in-process component registry and the calls through which code hosts
// a unit.
//
// A component is registered once with its description (type, subtype,
// manufacturer, flags), its name in the form "Maker: Name", a version and
// one entry function. Opening a component calls the entry with the open
// selector, which makes the unit and returns it as the instance's storage;
// every later call on the instance goes through the same entry with its own
// selector and the storage, and the close selector destroys the unit. An
// entry never lets an exception out: a thrown code becomes the call's
// result (ComponentEntryPoint in AUBase.h).
//
// Registrations are process-wide and are never freed, so a component
// handle stays valid for the life of the process; unregistering only hides
// a component from FindNext. Registering, unregistering and opening may run
// on any thread (one lock); the calls on an instance follow the unit's own
// rules (render on one thread at a time, see AUBase.h).
#pragma once

#include <cstdint>
#include <string>

#include "shell/ClassInfo.h"
#include "shell/KitTypes.h"

struct AudioComponentDescription {
  FourCC componentType = 0;
  FourCC componentSubType = 0;
  FourCC componentManufacturer = 0;
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;
};

// Entry selectors.
enum ComponentSelector : int16_t {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentVersionSelect = -4,
  kAudioUnitInitializeSelect = 1,
  kAudioUnitUninitializeSelect = 2,
  kAudioUnitGetPropertyInfoSelect = 3,
  kAudioUnitGetPropertySelect = 4,
  kAudioUnitSetPropertySelect = 5,
  kAudioUnitGetParameterSelect = 6,
  kAudioUnitSetParameterSelect = 7,
  kAudioUnitResetSelect = 9,
  kAudioUnitRenderSelect = 14,
  kAudioUnitScheduleParametersSelect = 17,
  kMusicDeviceMIDIEventSelect = 0x0101,
  kMusicDeviceSysExSelect = 0x0102,
};

// One call's selector and arguments; which fields a selector reads is
// listed beside them.
struct ComponentParameters {
  int16_t what = 0;
  // open: the instance being opened (its storage is set by the entry).
  AudioComponentInstance instance = nullptr;
  // properties and parameters
  AudioUnitPropertyID id = 0;  // property ID, or parameter ID
  AudioUnitScope scope = 0;
  AudioUnitElement element = 0;
  void* data = nullptr;             // get property: where to write
  const void* inData = nullptr;     // set property, sysex, scheduled events
  uint32_t inSize = 0;              // set property: bytes; sysex: length; events: count
  uint32_t* outSize = nullptr;      // property info: size
  bool* outWritable = nullptr;      // property info: writable
  AudioUnitParameterValue value = 0.0f;           // set parameter
  AudioUnitParameterValue* outValue = nullptr;    // get parameter
  // render
  AudioUnitRenderActionFlags* flags = nullptr;
  const AudioTimeStamp* timeStamp = nullptr;
  uint32_t bus = 0;
  uint32_t frames = 0;
  AudioBufferList* ioData = nullptr;
  // MIDI
  uint32_t status = 0, data1 = 0, data2 = 0, offsetSampleFrame = 0;
};

// The entry function of a component: `storage` is null for the open
// selector and the unit afterwards.
using AudioComponentEntry = OSStatus (*)(ComponentParameters* params, void* storage);

struct AudioComponentRecord;
using AudioComponent = const AudioComponentRecord*;

// The instance record behind an AudioUnit handle.
struct AudioComponentInstanceRecord {
  AudioComponent component = nullptr;
  void* storage = nullptr;
};

// Registers a component. A name not of the form "Maker: Name" (both parts
// non-empty) or a null entry is a programming error (fatal). The same name
// and description registered again give the existing component back.
AudioComponent AudioComponentRegister(const AudioComponentDescription& description,
                                      const std::string& name, uint32_t version,
                                      AudioComponentEntry entry);
// Hides the component from FindNext; open instances stay usable.
void AudioComponentUnregister(AudioComponent component);

// The next registered component after `start` (null: from the first) that
// matches: type, subtype and manufacturer each equal unless 0 in the
// description, and the component's flags equal to the description's under
// the description's flags mask. Null when there is none.
AudioComponent AudioComponentFindNext(AudioComponent start, const AudioComponentDescription* description);
OSStatus AudioComponentCopyName(AudioComponent component, std::string* name);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* out);
OSStatus AudioComponentGetVersion(AudioComponent component, uint32_t* version);

// Opens an instance (the open selector, under the kit's process-wide open
// lock). On failure *instance is null and the entry's code is answered.
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance);
// Closes and frees the instance; null is ignored.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance);

OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* size, bool* writable);
// With `data` null only *size is answered. Otherwise *size must be at least
// the property's size (else kAudioUnitErr_InvalidPropertyValue and nothing
// written) and becomes the size written.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, uint32_t* size);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t size);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value);
// Changes applied at their frames during the next render.
OSStatus AudioUnitScheduleParameters(AudioUnit unit, const AudioUnitParameterEvent* events,
                                     uint32_t count);
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* flags,
                         const AudioTimeStamp* timeStamp, uint32_t outputBus, uint32_t frames,
                         AudioBufferList* ioData);
OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame);
OSStatus MusicDeviceSysEx(AudioUnit unit, const uint8_t* data, uint32_t length);

// The unit's class information as a dictionary (the ClassInfo property).
OSStatus AudioUnitGetClassInfo(AudioUnit unit, ClassInfo* info);
OSStatus AudioUnitSetClassInfo(AudioUnit unit, const ClassInfo& info);
