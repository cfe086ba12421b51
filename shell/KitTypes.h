// The component kit's plain types: status codes, scopes, property IDs, the
// stream format of an element, buffer lists, time stamps, the render
// callback and the host's callbacks. They are plain records shared by the
// units of the kit (our own effect, test units, adapters for other plug-in
// formats) and by the code that hosts them.
//
// The kit has one sample format: 32-bit float samples, one buffer per
// channel (not interleaved).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using OSStatus = int32_t;
using FourCC = uint32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;

// 'abcd' as the four bytes' big-endian number.
constexpr FourCC MakeFourCC(const char (&text)[5]) {
  return (FourCC(uint8_t(text[0])) << 24) | (FourCC(uint8_t(text[1])) << 16) |
         (FourCC(uint8_t(text[2])) << 8) | FourCC(uint8_t(text[3]));
}

// Status codes. Every call of the kit answers one of these (0 for success);
// calls inside a unit may also throw one (see ComponentEntryPoint).
enum : OSStatus {
  noErr = 0,
  fnfErr = -43,
  paramErr = -50,
  memFullErr = -108,
  kAudioUnitErr_InvalidProperty = -10879,
  kAudioUnitErr_InvalidParameter = -10878,
  kAudioUnitErr_InvalidElement = -10877,
  kAudioUnitErr_NoConnection = -10876,
  kAudioUnitErr_FailedInitialization = -10875,
  kAudioUnitErr_TooManyFramesToProcess = -10874,
  kAudioUnitErr_InvalidFile = -10871,
  kAudioUnitErr_FormatNotSupported = -10868,
  kAudioUnitErr_Uninitialized = -10867,
  kAudioUnitErr_InvalidScope = -10866,
  kAudioUnitErr_PropertyNotWritable = -10865,
  kAudioUnitErr_CannotDoInCurrentContext = -10863,
  kAudioUnitErr_InvalidPropertyValue = -10851,
  kAudioUnitErr_Initialized = -10849,
  kAudioComponentErr_InstanceInvalidated = -66749,
};

enum : AudioUnitScope {
  kAudioUnitScope_Global = 0,
  kAudioUnitScope_Input = 1,
  kAudioUnitScope_Output = 2,
};

// Property IDs. The data of each is described where it is answered
// (AUBase.h); our effect's own properties are in GravelwispAU.h.
enum : AudioUnitPropertyID {
  kAudioUnitProperty_ClassInfo = 0,              // ClassInfo, global
  kAudioUnitProperty_MakeConnection = 1,         // AudioUnitConnection, input (set only)
  kAudioUnitProperty_SampleRate = 2,             // double, input/output
  kAudioUnitProperty_ParameterList = 3,          // AudioUnitParameterID[], global
  kAudioUnitProperty_ParameterInfo = 4,          // AudioUnitParameterInfo, global (element: ID)
  kAudioUnitProperty_StreamFormat = 8,           // AudioStreamFormat, input/output
  kAudioUnitProperty_ElementCount = 11,          // uint32_t, any scope
  kAudioUnitProperty_Latency = 12,               // double seconds, global
  kAudioUnitProperty_SupportedNumChannels = 13,  // AUChannelInfo[], global
  kAudioUnitProperty_MaximumFramesPerSlice = 14, // uint32_t, global
  kAudioUnitProperty_GetUIComponentList = 18,    // never answered on this platform
  kAudioUnitProperty_TailTime = 20,              // double seconds, global
  kAudioUnitProperty_BypassEffect = 21,          // uint32_t, global (effects)
  kAudioUnitProperty_SetRenderCallback = 23,     // AURenderCallbackStruct, input (set only)
  kAudioUnitProperty_HostCallbacks = 27,         // HostCallbackInfo, global
  kAudioUnitProperty_InPlaceProcessing = 29,     // uint32_t, global (effects)
  kAudioUnitProperty_CocoaUI = 31,               // AudioUnitViewInfo, global
  kMusicDeviceProperty_InstrumentCount = 1000,   // uint32_t, global
};

// Component types.
constexpr FourCC kAudioUnitType_Effect = MakeFourCC("aufx");
constexpr FourCC kAudioUnitType_MusicEffect = MakeFourCC("aumf");
constexpr FourCC kAudioUnitType_MusicDevice = MakeFourCC("aumu");
constexpr FourCC kAudioUnitType_Generator = MakeFourCC("augn");

// Component flags.
enum : uint32_t { kAudioComponentFlag_SandboxSafe = 2 };

// The format of an element's stream. Only 32-bit float samples in one
// buffer per channel are accepted; the sample rate is a positive finite
// number and the channel count at most kMaxChannels.
struct AudioStreamFormat {
  static constexpr uint32_t kMaxChannels = 64;
  double sampleRate = 44100.0;
  uint32_t channelsPerFrame = 2;
  uint32_t bytesPerFrame = 4;  // per channel buffer: one float
  bool interleaved = false;

  bool operator==(const AudioStreamFormat&) const = default;
  // Whether the kit can carry this format.
  bool IsCanonical() const;
};

// One channel's buffer of a buffer list.
struct AudioBuffer {
  uint32_t numberChannels = 1;
  uint32_t dataByteSize = 0;
  void* data = nullptr;
};

// A list of buffers, one per channel. The record is variable-sized: it is
// made with room for a number of buffers (AudioBufferListStorage) and
// `numberBuffers` says how many are in use.
struct AudioBufferList {
  uint32_t numberBuffers = 0;
  AudioBuffer buffers[1];

  // The record's byte size with room for `count` buffers.
  static constexpr size_t SizeFor(uint32_t count) {
    return offsetof(AudioBufferList, buffers) + sizeof(AudioBuffer) * (count ? count : 1);
  }
  AudioBuffer& Buffer(uint32_t i) { return buffers[i]; }
  const AudioBuffer& Buffer(uint32_t i) const { return buffers[i]; }
  float* Channel(uint32_t i) const { return static_cast<float*>(buffers[i].data); }
};

// An owned buffer list with room for a fixed number of buffers. Made off
// the audio thread; the audio thread only rewrites its pointers and sizes.
class AudioBufferListStorage {
public:
  explicit AudioBufferListStorage(uint32_t capacity = 0) { Reserve(capacity); }
  ~AudioBufferListStorage();
  AudioBufferListStorage(const AudioBufferListStorage&) = delete;
  AudioBufferListStorage& operator=(const AudioBufferListStorage&) = delete;

  // Room for `capacity` buffers; the list then holds that many, empty.
  void Reserve(uint32_t capacity);
  uint32_t Capacity() const { return _capacity; }
  AudioBufferList& List() { return *_list; }
  const AudioBufferList& List() const { return *_list; }
  AudioBufferList* operator->() { return _list; }

private:
  AudioBufferList* _list = nullptr;
  uint32_t _capacity = 0;
};

enum : uint32_t {
  kAudioTimeStampSampleTimeValid = 1,
  kAudioTimeStampHostTimeValid = 2,
};

struct AudioTimeStamp {
  double sampleTime = 0.0;
  uint64_t hostTime = 0;
  double rateScalar = 0.0;
  uint32_t flags = 0;
};

// Render-action flags (passed through unchanged by the kit).
enum : AudioUnitRenderActionFlags {
  kAudioUnitRenderAction_PreRender = 1u << 2,
  kAudioUnitRenderAction_PostRender = 1u << 3,
  kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
};

// Called by a unit to pull its input: fills `data` with `frames` frames of
// input element `bus`. The buffers already point at the unit's storage; the
// callback may point them elsewhere for the rest of the call.
using AURenderCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* flags,
                                      const AudioTimeStamp* timeStamp, uint32_t bus,
                                      uint32_t frames, AudioBufferList* data);

struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

struct AudioComponentInstanceRecord;
using AudioComponentInstance = AudioComponentInstanceRecord*;
using AudioUnit = AudioComponentInstance;

// An input fed by another unit's output (source null: no connection).
struct AudioUnitConnection {
  AudioUnit sourceAudioUnit = nullptr;
  uint32_t sourceOutputNumber = 0;
  uint32_t destInputNumber = 0;
};

// The host's transport, asked for at the start of a block. Any out-argument
// may be null.
using HostTransportStateProc = OSStatus (*)(void* hostUserData, bool* isPlaying,
                                            bool* transportStateChanged,
                                            double* currentSampleInTimeLine, bool* isCycling,
                                            double* cycleStartBeat, double* cycleEndBeat);

// The host's tempo (beats per minute) and the beat the block starts on
// (counted from the timeline's start), asked for at the start of a block.
// Any out-argument may be null.
using HostBeatAndTempoProc = OSStatus (*)(void* hostUserData, double* currentBeat,
                                          double* currentTempo);

// What the host tells a unit about its timeline. A host may give a shorter
// record (an older one without the tempo).
struct HostCallbackInfo {
  void* hostUserData = nullptr;
  HostTransportStateProc transportStateProc = nullptr;
  HostBeatAndTempoProc beatAndTempoProc = nullptr;
};

// One supported channel configuration: -1 on both sides means any count
// with as many outputs as inputs; -1 on one side any count there.
struct AUChannelInfo {
  int16_t inChannels = 0;
  int16_t outChannels = 0;
};

enum : uint32_t {
  kAudioUnitParameterFlag_IsReadable = 0x40000000u,
  kAudioUnitParameterFlag_IsWritable = 0x80000000u,
};

struct AudioUnitParameterInfo {
  char name[52] = {};
  float minValue = 0.0f;
  float maxValue = 1.0f;
  float defaultValue = 0.0f;
  uint32_t flags = 0;
};

// A parameter change scheduled at a frame of the next render.
struct AudioUnitParameterEvent {
  AudioUnitScope scope = kAudioUnitScope_Global;
  AudioUnitElement element = 0;
  AudioUnitParameterID parameter = 0;
  uint32_t bufferOffset = 0;
  AudioUnitParameterValue value = 0.0f;
};

// The view property's answer: where the unit's view comes from (a bundle
// path) and the class name of its view factory.
struct AudioUnitViewInfo {
  char bundlePath[1024] = {};
  char factoryClassName[128] = {};
};

// The name of a status code the kit knows ("kAudioUnitErr_InvalidElement"),
// else the number as text.
std::string AudioStatusName(OSStatus status);
