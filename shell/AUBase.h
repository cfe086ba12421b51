// The component kit's unit classes: elements with their stream formats and
// buffers, the unit base `AUBase` (properties, parameters, class
// information, initialisation, render entry), the effect base
// `AUEffectBase` (pull the input, in-place hand-over, bypass, slicing at
// scheduled parameter changes, then ProcessBufferLists), the MIDI dispatch
// `AUMIDIBase` and their combination `AUMIDIEffectBase`, and the entry
// dispatcher `ComponentEntryPoint<T>`.
//
// Threads: the host calls properties, parameters and state on its own
// threads and Render and MIDI on its render thread; the kit takes no lock.
// A host must not render while it initialises, uninitialises or changes a
// stream format or the maximum frames per slice (as with any plug-in).
// Buffers are made by Initialize, never on the render thread: the render
// path allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "shell/ClassInfo.h"
#include "shell/Component.h"
#include "shell/KitTypes.h"
#include "util/Array.h"
#include "util/RefPtr.h"

// Thrown inside a unit to make a status the call's result.
struct AUException {
  OSStatus status;
};

class AUBase;

class AUElement {
public:
  virtual ~AUElement() = default;
  const AudioStreamFormat& GetStreamFormat() const { return _format; }
  void SetStreamFormat(const AudioStreamFormat& format) { _format = format; }
  uint32_t GetChannels() const { return _format.channelsPerFrame; }

private:
  AudioStreamFormat _format;
};

// An input or output element: its stream format plus storage for
// MaximumFramesPerSlice frames of every channel and the buffer list the
// render uses (pointing at that storage or at buffers taken over).
class AUIOElement : public AUElement {
public:
  // Makes the storage and a list with room for the channels (Initialize).
  void AllocateBuffers(uint32_t maxFrames);
  void DeallocateBuffers();
  // Points the list at the element's own storage, `frames` per buffer.
  AudioBufferList& PrepareBuffer(uint32_t frames);
  // Points the list at `from`'s buffers; throws AUException{-1} when the
  // list has room for fewer buffers than `from` holds.
  AudioBufferList& SetBufferList(const AudioBufferList& from);
  AudioBufferList& GetBufferList() { return _list.List(); }
  const AudioBufferList& GetBufferList() const { return _list.List(); }
  float* GetChannelData(uint32_t channel) { return _list->Channel(channel); }
  // Whether the element renders into its own storage (the host gave no
  // buffers of its own).
  bool WillAllocateBuffer() const { return _willAllocate; }
  void SetWillAllocateBuffer(bool on) { _willAllocate = on; }
  // The list holds one buffer per channel, each with data for `frames`.
  bool BufferListValid(uint32_t frames) const;

private:
  Array<float> _storage;
  AudioBufferListStorage _list;
  uint32_t _maxFrames = 0;
  bool _willAllocate = true;
};

class AUInputElement : public AUIOElement {
public:
  void SetConnection(const AudioUnitConnection& connection);
  void SetInputCallback(AURenderCallback proc, void* refCon);
  // Whether the input has a source: a connection or a render callback.
  bool IsActive() const { return _callback.inputProc || _connection.sourceAudioUnit; }
  bool IsCallback() const { return _callback.inputProc != nullptr; }
  // Fills the element's list with `frames` frames from the source: the
  // render callback (called with the list pointing at the element's
  // storage) or the connected unit's render. kAudioUnitErr_NoConnection
  // without a source.
  OSStatus PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                     AudioUnitElement element, uint32_t frames);

private:
  AudioUnitConnection _connection;
  AURenderCallbackStruct _callback;
};

class AUOutputElement : public AUIOElement {};

class AUBase {
public:
  static constexpr uint32_t kDefaultMaxFramesPerSlice = 4096;
  static constexpr uint32_t kMaxMaxFramesPerSlice = 1u << 16;
  static constexpr uint32_t kMaxScheduledEvents = 64;

  AUBase(AudioComponentInstance instance, uint32_t inputs, uint32_t outputs);
  virtual ~AUBase();
  AUBase(const AUBase&) = delete;
  AUBase& operator=(const AUBase&) = delete;

  // ---- Slots a unit may override, in the kit's order ----
  virtual void PostConstructor() {}
  virtual uint32_t Version() { return 0x00010000; }
  virtual OSStatus Initialize() { return noErr; }
  virtual void Cleanup() {}
  virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
  virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, uint32_t& size, bool& writable);
  virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                               AudioUnitElement element, void* data);
  virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                               AudioUnitElement element, const void* data, uint32_t size);
  // Renders `frames` frames into the output elements' lists.
  virtual OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                          uint32_t frames);
  virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                    AudioUnitParameterInfo& info);
  virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                AudioUnitElement element, AudioUnitParameterValue& value);
  virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                AudioUnitElement element, AudioUnitParameterValue value,
                                uint32_t bufferOffset);
  // The kit's entries: "version", "type", "subtype", "manufacturer" (ints),
  // "name" (text) and "data" (the global parameters' values).
  virtual OSStatus SaveState(ClassInfo* info);
  // Checks that the dictionary names this component (else
  // kAudioUnitErr_InvalidPropertyValue, nothing changed) and restores the
  // parameters.
  virtual OSStatus RestoreState(const ClassInfo& info);
  virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                            Array<std::string>* strings);
  virtual double GetLatency() { return 0.0; }
  virtual double GetTailTime() { return 0.0; }
  virtual bool SupportsTail() { return false; }
  // The supported channel configurations; 0 when any is accepted.
  virtual uint32_t SupportedNumChannels(const AUChannelInfo** info);
  virtual bool StreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
  virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                      const AudioStreamFormat& previous,
                                      const AudioStreamFormat& next);
  // A short MIDI message; units without MIDI answer kAudioUnitErr_InvalidProperty.
  virtual OSStatus ComponentMIDIEvent(uint32_t status, uint32_t data1, uint32_t data2,
                                      uint32_t offsetSampleFrame);
  virtual OSStatus ComponentSysEx(const uint8_t* data, uint32_t length);
  // One slice of a block cut at scheduled parameter changes.
  virtual OSStatus ProcessScheduledSlice(void* userData, uint32_t startFrame,
                                         uint32_t sliceFrames, uint32_t framesInBuffer);

  // ---- The kit's dispatch ----
  // The selectors after open and before close, for any unit.
  static OSStatus ComponentEntryDispatch(ComponentParameters* params, AUBase* unit);
  OSStatus DoInitialize();
  void DoCleanup();
  // The render entry: checks the state, the bus and the caller's list (a
  // list whose buffer count differs from the output's channels answers
  // kAudioUnitErr_FormatNotSupported with its buffers silenced), renders,
  // and hands the output's buffers to the caller. Any failure leaves the
  // caller's buffers silent.
  OSStatus DoRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                    uint32_t bus, uint32_t frames, AudioBufferList& ioData);
  OSStatus DoScheduleParameters(const AudioUnitParameterEvent* events, uint32_t count);

  // ---- For units ----
  bool IsInitialized() const { return _initialized; }
  uint32_t GetMaxFramesPerSlice() const { return _maxFramesPerSlice; }
  uint32_t GetInputCount() const { return uint32_t(_inputs.size()); }
  uint32_t GetOutputCount() const { return uint32_t(_outputs.size()); }
  AUInputElement* GetInput(uint32_t i) { return i < _inputs.size() ? _inputs[i] : nullptr; }
  AUOutputElement* GetOutput(uint32_t i) { return i < _outputs.size() ? _outputs[i] : nullptr; }
  // The input or output element, or null (the global scope has none).
  AUIOElement* GetIOElement(AudioUnitScope scope, AudioUnitElement element);
  AudioComponentInstance GetComponentInstance() const { return _instance; }
  AudioComponentDescription GetComponentDescription() const;
  // The host's transport callback, when the host set one.
  bool HasHostTransport() const { return _hostCallbacks.transportStateProc != nullptr; }
  OSStatus CallHostTransportState(bool* isPlaying, bool* changed, double* samplePosition,
                                  bool* isCycling, double* cycleStart, double* cycleEnd);
  // The host's beat and tempo, when the host set that callback.
  bool HasHostBeatAndTempo() const { return _hostCallbacks.beatAndTempoProc != nullptr; }
  OSStatus CallHostBeatAndTempo(double* currentBeat, double* currentTempo);
  bool HasScheduledParameterEvents() const { return _eventCount > 0; }
  // Cuts the block at the scheduled changes: each slice's changes are
  // applied, then ProcessScheduledSlice runs for it; the events are gone
  // afterwards. A block of 0 frames is one slice of 0 frames.
  OSStatus ProcessForScheduledParams(uint32_t frames, void* userData);
  // Makes a global parameter (or sets its value).
  void DeclareParameter(AudioUnitParameterID id, AudioUnitParameterValue value);

private:
  OSStatus _DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, uint32_t* size, bool* writable);
  OSStatus _SetStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                            const AudioStreamFormat& format);
  AudioUnitParameterValue* _FindParameter(AudioUnitParameterID id);

  AudioComponentInstance _instance;
  Array<AUInputElement*> _inputs;
  Array<AUOutputElement*> _outputs;
  bool _initialized = false;
  uint32_t _maxFramesPerSlice = kDefaultMaxFramesPerSlice;
  HostCallbackInfo _hostCallbacks;
  Array<std::pair<AudioUnitParameterID, AudioUnitParameterValue> > _parameters;
  AudioUnitParameterEvent _events[kMaxScheduledEvents];
  uint32_t _eventCount = 0;
};

// An effect: one input and one output element; ProcessBufferLists turns
// the pulled input into the output.
class AUEffectBase : public AUBase {
public:
  explicit AUEffectBase(AudioComponentInstance instance, bool processesInPlace = true);

  // Checks the channel counts against SupportedNumChannels (none listed:
  // as many outputs as inputs) and the two sample rates, and makes the
  // slice lists.
  OSStatus Initialize() override;
  // Pulls input 0, hands its buffers to the output when processing in
  // place, copies or passes the input through when bypassed, else runs
  // ProcessBufferLists, cut at scheduled parameter changes.
  OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                  uint32_t frames) override;
  virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags,
                                      const AudioBufferList& input, AudioBufferList& output,
                                      uint32_t frames) = 0;
  OSStatus ProcessScheduledSlice(void* userData, uint32_t startFrame, uint32_t sliceFrames,
                                 uint32_t framesInBuffer) override;
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           uint32_t& size, bool& writable) override;
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* data) override;
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, uint32_t size) override;

  // Bypass may change on a host's thread while another renders.
  bool ShouldBypassEffect() const { return _bypass.load(std::memory_order_relaxed); }
  void SetBypassEffect(bool on) { _bypass.store(on, std::memory_order_relaxed); }
  bool ProcessesInPlace() const { return _inPlace; }
  void SetProcessesInPlace(bool on) { _inPlace = on; }
  // The sample rate of output element 0.
  double GetSampleRate();

private:
  struct SliceLists {
    AudioUnitRenderActionFlags* flags;
    const AudioBufferList* input;
    AudioBufferList* output;
  };
  std::atomic<bool> _bypass{false};
  bool _inPlace;
  AudioBufferListStorage _sliceIn;
  AudioBufferListStorage _sliceOut;
};

// MIDI dispatch for a unit: refuses every message while the unit is not
// initialised (kAudioUnitErr_Uninitialized), else routes it by status:
//   note-off                          HandleNoteOff
//   note-on, velocity 0               HandleNoteOff with velocity 0
//   note-on                           HandleNoteOn
//   control change 120 / 121 / 123    HandleAllSoundOff / HandleResetAllControllers /
//                                     HandleAllNotesOff
//   other control changes             HandleControlChange
//   key pressure, program change,     HandlePolyPressure, HandleProgramChange,
//   channel pressure, pitch wheel     HandleChannelPressure, HandlePitchWheel
// Data bytes are taken as 7-bit values; a status below 0x80 answers
// paramErr; system messages are accepted and dropped. The handlers here do
// nothing and answer noErr.
class AUMIDIBase {
public:
  explicit AUMIDIBase(AUBase* unit) : _unit(unit) {}
  virtual ~AUMIDIBase() = default;

  OSStatus MIDIEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offsetSampleFrame);
  OSStatus SysEx(const uint8_t* data, uint32_t length);

protected:
  virtual OSStatus HandleNoteOn(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t startFrame);
  virtual OSStatus HandleNoteOff(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t startFrame);
  virtual OSStatus HandleControlChange(uint8_t channel, uint8_t controller, uint8_t value,
                                       uint32_t startFrame);
  virtual OSStatus HandleAllSoundOff(uint8_t channel);
  virtual OSStatus HandleResetAllControllers(uint8_t channel);
  virtual OSStatus HandleAllNotesOff(uint8_t channel);
  virtual OSStatus HandlePolyPressure(uint8_t channel, uint8_t note, uint8_t value, uint32_t startFrame);
  virtual OSStatus HandleProgramChange(uint8_t channel, uint8_t value);
  virtual OSStatus HandleChannelPressure(uint8_t channel, uint8_t value, uint32_t startFrame);
  virtual OSStatus HandlePitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb, uint32_t startFrame);
  virtual OSStatus HandleSysEx(const uint8_t* data, uint32_t length);

private:
  AUBase* _unit;
};

class AUMIDIEffectBase : public AUEffectBase, public AUMIDIBase {
public:
  explicit AUMIDIEffectBase(AudioComponentInstance instance, bool processesInPlace = true)
      : AUEffectBase(instance, processesInPlace), AUMIDIBase(this) {}
  OSStatus ComponentMIDIEvent(uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame) override {
    return MIDIEvent(status, data1, data2, offsetSampleFrame);
  }
  OSStatus ComponentSysEx(const uint8_t* data, uint32_t length) override {
    return SysEx(data, length);
  }
};

// Turns whatever a unit's call threw into the call's result.
OSStatus AUStatusOfCurrentException();

// The entry function of a component of class T (T derives AUBase and is
// made from the component instance). Open makes T under the kit's open lock
// (the caller of AudioComponentInstanceNew holds it), runs PostConstructor
// and stores it as the instance's storage; close destroys it (a reference-
// counted unit is released); every other selector goes to
// AUBase::ComponentEntryDispatch. Nothing thrown leaves: an AUException
// gives its status, a failed allocation memFullErr (-108), a thrown integer
// its value, anything else -1.
template <typename T>
struct ComponentEntryPoint {
  static OSStatus Dispatch(ComponentParameters* params, T* unit) {
    if (!params) return paramErr;
    try {
      if (params->what == kComponentOpenSelect) {
        if (!params->instance) return paramErr;
        T* made = new T(params->instance);
        if constexpr (std::is_base_of_v<PtrBase, T>) made->_AddRef();
        try {
          made->PostConstructor();
        } catch (...) {
          Destroy(made);
          throw;
        }
        params->instance->storage = made;
        return noErr;
      }
      if (!unit) return paramErr;
      if (params->what == kComponentCloseSelect) {
        Destroy(unit);
        return noErr;
      }
      return AUBase::ComponentEntryDispatch(params, unit);
    } catch (...) {
      return AUStatusOfCurrentException();
    }
  }
  static OSStatus Entry(ComponentParameters* params, void* storage) {
    return Dispatch(params, static_cast<T*>(storage));
  }

private:
  static void Destroy(T* unit) {
    if constexpr (std::is_base_of_v<PtrBase, T>) unit->_Release();
    else delete unit;
  }
};
