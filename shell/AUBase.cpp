/*
 * Runs an audio unit for its host: ComponentEntryDispatch unpacks a selector call and turns it
 * into a state change, a property or parameter access, a MIDI event or a render. Properties pass
 * through GetPropertyInfo first, and the get and set code relies on that check. DoInitialize
 * allocates the element buffers that DoRender later offers to the virtual Render, so it must come
 * before any rendering. An effect's Render pulls its input, then processes the block whole or,
 * when parameter changes are queued, in slices cut at their frames. The MIDI part splits raw
 * messages into handler calls.
 */
#include "shell/AUBase.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "util/Error.h"

// ---- Elements ----

void AUIOElement::AllocateBuffers(uint32_t maxFrames) {
  // All channels share one block, each with room for maxFrames samples: 2 channels of 512 frames
  // make 1024 floats, with the second channel starting at index 512. PrepareBuffer relies on this
  // layout and on the list having an entry per channel.
  const uint32_t channels = GetChannels();
  _storage.assign(size_t(channels) * maxFrames, 0.0f);
  if (_list.Capacity() < channels) _list.Reserve(channels);
  _maxFrames = maxFrames;
  PrepareBuffer(0);
}

void AUIOElement::DeallocateBuffers() {
  // Swapping with a temporary gives the memory back, which clearing alone need not do. With
  // _maxFrames at 0, a later PrepareBuffer for one or more frames yields null pointers.
  Array<float>().swap(_storage);
  _maxFrames = 0;
  _list->numberBuffers = 0;
}

// Points the list back at the element's own storage, undoing whatever SetBufferList or an input
// source put there. It allocates nothing: a request beyond _maxFrames gives null data and size 0,
// which BufferListValid then rejects.
AudioBufferList& AUIOElement::PrepareBuffer(uint32_t frames) {
  const uint32_t channels = std::min(GetChannels(), _list.Capacity());
  AudioBufferList& list = _list.List();
  list.numberBuffers = channels;
  const bool room = frames <= _maxFrames;
  for (uint32_t c = 0; c < channels; ++c) {
    AudioBuffer& b = list.Buffer(c);
    b.numberChannels = 1;
    b.data = room && !_storage.empty() ? _storage.data() + size_t(c) * _maxFrames : nullptr;
    b.dataByteSize = room ? frames * 4 : 0;
  }
  return list;
}

AudioBufferList& AUIOElement::SetBufferList(const AudioBufferList& from) {
  // The check comes before any write, so a list that does not fit leaves the old one intact. What
  // is copied below is pointers and sizes, not samples: the memory stays the caller's and must
  // outlive the use of this list.
  if (from.numberBuffers > _list.Capacity()) throw AUException{-1};
  AudioBufferList& list = _list.List();
  list.numberBuffers = from.numberBuffers;
  for (uint32_t i = 0; i < from.numberBuffers; ++i) list.Buffer(i) = from.Buffer(i);
  return list;
}

bool AUIOElement::BufferListValid(uint32_t frames) const {
  const AudioBufferList& list = _list.List();
  if (list.numberBuffers != GetChannels() || list.numberBuffers > _list.Capacity()) return false;
  for (uint32_t i = 0; i < list.numberBuffers; ++i) {
    const AudioBuffer& b = list.Buffer(i);
    if (frames > 0 && (!b.data || b.dataByteSize < frames * 4)) return false;
  }
  return true;
}

void AUInputElement::SetConnection(const AudioUnitConnection& connection) {
  _connection = connection;
  // Connection and callback exclude each other: setting a real one clears the other. A connection
  // with a null source unit just removes the connection and leaves a callback in place.
  if (connection.sourceAudioUnit) _callback = AURenderCallbackStruct();
}

void AUInputElement::SetInputCallback(AURenderCallback proc, void* refCon) {
  _callback.inputProc = proc;
  _callback.inputProcRefCon = refCon;
  if (proc) _connection = AudioUnitConnection();
}

OSStatus AUInputElement::PullInput(AudioUnitRenderActionFlags& flags,
                                   const AudioTimeStamp& timeStamp, AudioUnitElement element,
                                   uint32_t frames) {
  if (!IsActive()) return kAudioUnitErr_NoConnection;
  // Rebuilt for every pull, because the source may have replaced the pointers in the list during
  // the last one. After the call the list may again point at the source's memory, so the effect's
  // Render reads it back from the element and checks it.
  AudioBufferList& list = PrepareBuffer(frames);
  if (_callback.inputProc)
    return _callback.inputProc(_callback.inputProcRefCon, &flags, &timeStamp, element, frames,
                               &list);
  // The source unit is asked for its own output number, not for this unit's input element, which
  // the callback receives.
  return AudioUnitRender(_connection.sourceAudioUnit, &flags, &timeStamp,
                         _connection.sourceOutputNumber, frames, &list);
}

// ---- AUBase ----

AUBase::AUBase(AudioComponentInstance instance, uint32_t inputs, uint32_t outputs)
    : _instance(instance) {
  for (uint32_t i = 0; i < inputs; ++i) _inputs.push_back(new AUInputElement());
  for (uint32_t i = 0; i < outputs; ++i) _outputs.push_back(new AUOutputElement());
}

AUBase::~AUBase() {
  for (AUInputElement* e : _inputs) delete e;
  for (AUOutputElement* e : _outputs) delete e;
}

AudioComponentDescription AUBase::GetComponentDescription() const {
  AudioComponentDescription d;
  AudioComponentGetDescription(AudioComponentInstanceGetComponent(_instance), &d);
  return d;
}

AUIOElement* AUBase::GetIOElement(AudioUnitScope scope, AudioUnitElement element) {
  if (scope == kAudioUnitScope_Input) return GetInput(element);
  if (scope == kAudioUnitScope_Output) return GetOutput(element);
  return nullptr;
}

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

// A count of 0 with a null table means the unit states no channel rules: the property is then
// reported as invalid, and AUEffectBase::Initialize asks for equal input and output counts.
uint32_t AUBase::SupportedNumChannels(const AUChannelInfo** info) {
  if (info) *info = nullptr;
  return 0;
}

// Formats are frozen while initialized because DoInitialize sized the buffers from the channel
// counts.
bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement) { return !_initialized; }

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                    const AudioStreamFormat&, const AudioStreamFormat& next) {
  AUIOElement* e = GetIOElement(scope, element);
  if (!e) return kAudioUnitErr_InvalidElement;
  e->SetStreamFormat(next);
  return noErr;
}

OSStatus AUBase::ComponentMIDIEvent(uint32_t, uint32_t, uint32_t, uint32_t) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::ComponentSysEx(const uint8_t*, uint32_t) { return kAudioUnitErr_InvalidProperty; }

OSStatus AUBase::ProcessScheduledSlice(void*, uint32_t, uint32_t, uint32_t) { return noErr; }

OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, uint32_t) {
  return noErr;
}

AudioUnitParameterValue* AUBase::_FindParameter(AudioUnitParameterID id) {
  for (auto& p : _parameters)
    if (p.first == id) return &p.second;
  return nullptr;
}

void AUBase::DeclareParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
  // Declaring an id twice overwrites the value in place, so ids stay unique and the order seen in
  // the parameter list and the saved state does not change.
  if (AudioUnitParameterValue* v = _FindParameter(id)) *v = value;
  else _parameters.emplace_back(id, value);
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&) {
  return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                              AudioUnitParameterValue& value) {
  // Parameters exist in the global scope alone, whatever the element; another scope looks like an
  // unknown id, and value is left untouched.
  AudioUnitParameterValue* v = scope == kAudioUnitScope_Global ? _FindParameter(id) : nullptr;
  if (!v) return kAudioUnitErr_InvalidParameter;
  value = *v;
  return noErr;
}

OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                              AudioUnitParameterValue value, uint32_t) {
  AudioUnitParameterValue* v = scope == kAudioUnitScope_Global ? _FindParameter(id) : nullptr;
  if (!v) return kAudioUnitErr_InvalidParameter;
  // NaN and infinity are refused and the old value stays; no range limit is applied. The frame
  // offset is ignored here, since ProcessForScheduledParams has already split the block when it
  // calls this.
  if (!std::isfinite(value)) return kAudioUnitErr_InvalidPropertyValue;
  *v = value;
  return noErr;
}

OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID,
                                          Array<std::string>*) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::SaveState(ClassInfo* info) {
  if (!info) return paramErr;
  AudioComponentDescription d = GetComponentDescription();
  info->Clear();
  info->SetInt("version", 0);
  info->SetInt("type", d.componentType);
  info->SetInt("subtype", d.componentSubType);
  info->SetInt("manufacturer", d.componentManufacturer);
  info->SetString("name", "Untitled");
  ClassInfo::Bytes data;
  for (const auto& [id, value] : _parameters) {
    // Each parameter takes 8 bytes, its id and then its float bits, low byte first whatever the
    // machine's order. Id 1 with value 1.0 (bits 0x3F800000) is written as 01 00 00 00 00 00 80
    // 3F.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (uint32_t word : {id, bits})
      for (int i = 0; i < 4; ++i) data.push_back(char((word >> (8 * i)) & 0xff));
  }
  info->SetBytes("data", std::move(data));
  return noErr;
}

OSStatus AUBase::RestoreState(const ClassInfo& info) {
  AudioComponentDescription d = GetComponentDescription();
  // All four identity fields must be present and match before any parameter is touched, so a state
  // saved by another unit changes nothing.
  const int64_t* version = info.GetInt("version");
  const int64_t* type = info.GetInt("type");
  const int64_t* subtype = info.GetInt("subtype");
  const int64_t* manufacturer = info.GetInt("manufacturer");
  if (!version || *version != 0 || !type || *type != d.componentType || !subtype ||
      *subtype != d.componentSubType || !manufacturer || *manufacturer != d.componentManufacturer)
    return kAudioUnitErr_InvalidPropertyValue;
  if (const ClassInfo::Bytes* data = info.GetBytes("data")) {
    // Two parameters make 16 bytes; a length such as 12 would end inside a record and is refused
    // whole. A state without data is accepted and leaves the parameters as they are.
    if (data->size() % 8 != 0) return kAudioUnitErr_InvalidPropertyValue;
    for (size_t at = 0; at < data->size(); at += 8) {
      uint32_t words[2] = {0, 0};
      for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i) words[w] |= uint32_t(uint8_t((*data)[at + 4 * w + i])) << (8 * i);
      float value;
      // The value goes straight into _parameters below, not through SetParameter, so an override
      // of SetParameter does not see restored values. A non-finite value is skipped and the
      // current one kept.
      std::memcpy(&value, &words[1], 4);
      // Parameters the unit does not have are passed over.
      if (AudioUnitParameterValue* v = _FindParameter(words[0]); v && std::isfinite(value)) *v = value;
    }
  }
  return noErr;
}

OSStatus AUBase::CallHostTransportState(bool* isPlaying, bool* changed, double* samplePosition,
                                        bool* isCycling, double* cycleStart, double* cycleEnd) {
  if (!_hostCallbacks.transportStateProc) return kAudioUnitErr_InvalidProperty;
  return _hostCallbacks.transportStateProc(_hostCallbacks.hostUserData, isPlaying, changed,
                                           samplePosition, isCycling, cycleStart, cycleEnd);
}

OSStatus AUBase::CallHostBeatAndTempo(double* currentBeat, double* currentTempo) {
  if (!_hostCallbacks.beatAndTempoProc) return kAudioUnitErr_InvalidProperty;
  return _hostCallbacks.beatAndTempoProc(_hostCallbacks.hostUserData, currentBeat, currentTempo);
}

// Decides which properties exist, in which scope and for which elements. GetProperty and
// SetProperty dereference elements without a null check on the strength of this, so a case added
// there needs its check here, and size must be the full length of the data they read or write.
OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element, uint32_t& size, bool& writable) {
  writable = false;
  switch (id) {
    case kAudioUnitProperty_ClassInfo:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      size = sizeof(ClassInfo);
      writable = true;
      return noErr;
    case kAudioUnitProperty_MakeConnection:
      if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
      if (!GetInput(element)) return kAudioUnitErr_InvalidElement;
      size = sizeof(AudioUnitConnection);
      writable = true;
      return noErr;
    case kAudioUnitProperty_SetRenderCallback:
      if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
      if (!GetInput(element)) return kAudioUnitErr_InvalidElement;
      size = sizeof(AURenderCallbackStruct);
      writable = true;
      return noErr;
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
      if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
        return kAudioUnitErr_InvalidScope;
      if (!GetIOElement(scope, element)) return kAudioUnitErr_InvalidElement;
      size = id == kAudioUnitProperty_SampleRate ? sizeof(double) : sizeof(AudioStreamFormat);
      writable = StreamFormatWritable(scope, element);
      return noErr;
    case kAudioUnitProperty_ElementCount:
      size = sizeof(uint32_t);
      writable = false;
      return noErr;
    case kAudioUnitProperty_ParameterList:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      size = uint32_t(_parameters.size() * sizeof(AudioUnitParameterID));
      return noErr;
    case kAudioUnitProperty_ParameterInfo:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      // For this property the element argument carries the parameter id.
      if (!_FindParameter(element)) return kAudioUnitErr_InvalidParameter;
      size = sizeof(AudioUnitParameterInfo);
      return noErr;
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (id == kAudioUnitProperty_TailTime && !SupportsTail()) return kAudioUnitErr_InvalidProperty;
      size = sizeof(double);
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      // A null argument asks for the count alone. GetProperty later asks again with a table, and
      // both calls must report the same count for the size to fit.
      if (uint32_t n = SupportedNumChannels(nullptr); n > 0) {
        size = n * uint32_t(sizeof(AUChannelInfo));
        return noErr;
      }
      return kAudioUnitErr_InvalidProperty;
    case kAudioUnitProperty_MaximumFramesPerSlice:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      size = sizeof(uint32_t);
      writable = !_initialized;
      return noErr;
    case kAudioUnitProperty_HostCallbacks:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      size = sizeof(HostCallbackInfo);
      writable = true;
      return noErr;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

// Takes no size: data must have room for what GetPropertyInfo reported for the same request.
OSStatus AUBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element, void* data) {
  switch (id) {
    case kAudioUnitProperty_ClassInfo:
      return SaveState(static_cast<ClassInfo*>(data));
    case kAudioUnitProperty_SampleRate:
      *static_cast<double*>(data) = GetIOElement(scope, element)->GetStreamFormat().sampleRate;
      return noErr;
    case kAudioUnitProperty_StreamFormat:
      *static_cast<AudioStreamFormat*>(data) = GetIOElement(scope, element)->GetStreamFormat();
      return noErr;
    case kAudioUnitProperty_ElementCount:
      *static_cast<uint32_t*>(data) = scope == kAudioUnitScope_Input    ? GetInputCount()
                                      : scope == kAudioUnitScope_Output ? GetOutputCount()
                                                                        : 1;
      return noErr;
    case kAudioUnitProperty_ParameterList: {
      auto* ids = static_cast<AudioUnitParameterID*>(data);
      for (size_t i = 0; i < _parameters.size(); ++i) ids[i] = _parameters[i].first;
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
      return GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(data));
    case kAudioUnitProperty_Latency:
      *static_cast<double*>(data) = GetLatency();
      return noErr;
    case kAudioUnitProperty_TailTime:
      *static_cast<double*>(data) = GetTailTime();
      return noErr;
    case kAudioUnitProperty_SupportedNumChannels: {
      const AUChannelInfo* infos = nullptr;
      uint32_t n = SupportedNumChannels(&infos);
      if (n && infos) std::memcpy(data, infos, n * sizeof(AUChannelInfo));
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
      *static_cast<uint32_t*>(data) = _maxFramesPerSlice;
      return noErr;
    case kAudioUnitProperty_HostCallbacks:
      *static_cast<HostCallbackInfo*>(data) = _hostCallbacks;
      return noErr;
    // The connection and the render callback end here too: GetPropertyInfo accepts them, but they
    // can be set and not read.
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AUBase::_SetStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                  const AudioStreamFormat& format) {
  AUIOElement* e = GetIOElement(scope, element);
  if (!e) return kAudioUnitErr_InvalidElement;
  if (!format.IsCanonical()) return kAudioUnitErr_FormatNotSupported;
  AudioStreamFormat previous = e->GetStreamFormat();
  // Setting the format already in use succeeds even while initialized, because this test comes
  // before the writable one. A host that repeats its format gets no error.
  if (previous == format) return noErr;
  if (!StreamFormatWritable(scope, element)) return kAudioUnitErr_Initialized;
  return ChangeStreamFormat(scope, element, previous, format);
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                             AudioUnitElement element, const void* data, uint32_t size) {
  switch (id) {
    case kAudioUnitProperty_ClassInfo:
      return RestoreState(*static_cast<const ClassInfo*>(data));
    case kAudioUnitProperty_MakeConnection:
      GetInput(element)->SetConnection(*static_cast<const AudioUnitConnection*>(data));
      return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
      const auto* cb = static_cast<const AURenderCallbackStruct*>(data);
      GetInput(element)->SetInputCallback(cb->inputProc, cb->inputProcRefCon);
      return noErr;
    }
    case kAudioUnitProperty_SampleRate: {
      AudioStreamFormat format = GetIOElement(scope, element)->GetStreamFormat();
      format.sampleRate = *static_cast<const double*>(data);
      return _SetStreamFormat(scope, element, format);
    }
    case kAudioUnitProperty_StreamFormat:
      return _SetStreamFormat(scope, element, *static_cast<const AudioStreamFormat*>(data));
    case kAudioUnitProperty_MaximumFramesPerSlice: {
      uint32_t frames = *static_cast<const uint32_t*>(data);
      if (frames == 0 || frames > kMaxMaxFramesPerSlice) return kAudioUnitErr_InvalidPropertyValue;
      if (frames == _maxFramesPerSlice) return noErr;
      if (_initialized) return kAudioUnitErr_Initialized;
      _maxFramesPerSlice = frames;
      return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
      // A shorter record from an older host fills only what it holds.
      HostCallbackInfo info;
      std::memcpy(&info, data, std::min<size_t>(size, sizeof info));
      _hostCallbacks = info;
      return noErr;
    }
    default:
      return kAudioUnitErr_PropertyNotWritable;
  }
}

OSStatus AUBase::_DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                          AudioUnitElement element, uint32_t* size,
                                          bool* writable) {
  uint32_t s = 0;
  bool w = false;
  OSStatus status = GetPropertyInfo(id, scope, element, s, w);
  if (size) *size = s;
  if (writable) *writable = w;
  return status;
}

OSStatus AUBase::DoInitialize() {
  if (_initialized) return noErr;
  // The buffers come first so that Initialize can already use them. _initialized is set last:
  // during Initialize the unit still counts as uninitialized, and a failure leaves it so.
  for (AUInputElement* e : _inputs) e->AllocateBuffers(_maxFramesPerSlice);
  for (AUOutputElement* e : _outputs) e->AllocateBuffers(_maxFramesPerSlice);
  OSStatus status;
  try {
    status = Initialize();
  } catch (...) {
    status = AUStatusOfCurrentException();
  }
  if (status != noErr) {
    for (AUInputElement* e : _inputs) e->DeallocateBuffers();
    for (AUOutputElement* e : _outputs) e->DeallocateBuffers();
    return status;
  }
  _initialized = true;
  return noErr;
}

void AUBase::DoCleanup() {
  if (!_initialized) return;
  // Cleanup runs while the buffers still exist and _initialized still holds. Queued parameter
  // events are dropped at the end, so they cannot reach a later session.
  Cleanup();
  _initialized = false;
  for (AUInputElement* e : _inputs) e->DeallocateBuffers();
  for (AUOutputElement* e : _outputs) e->DeallocateBuffers();
  _eventCount = 0;
}

namespace {

void Silence(AudioBufferList& list, uint32_t frames) {
  for (uint32_t i = 0; i < list.numberBuffers; ++i) {
    AudioBuffer& b = list.Buffer(i);
    if (b.data) std::memset(b.data, 0, std::min<size_t>(b.dataByteSize, size_t(frames) * 4));
  }
}

}  // namespace

// Checks the request, aims the output element at the host's memory or at its own storage, calls
// Render, then brings the result to ioData. Refusals and failures hand back silence wherever
// ioData has memory, except for an unknown bus, which returns at once.
OSStatus AUBase::DoRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                          uint32_t bus, uint32_t frames, AudioBufferList& ioData) {
  // A longer slice than the host announced is the host's fault: refused
  // with silence, the unit untouched.
  if (!_initialized || frames > _maxFramesPerSlice) {
    Silence(ioData, frames);
    return _initialized ? kAudioUnitErr_TooManyFramesToProcess : kAudioUnitErr_Uninitialized;
  }
  AUOutputElement* output = GetOutput(bus);
  if (!output) return kAudioUnitErr_InvalidElement;
  if (ioData.numberBuffers != output->GetChannels()) {
    Silence(ioData, frames);
    return kAudioUnitErr_FormatNotSupported;
  }
  bool hostBuffers = true;
  for (uint32_t i = 0; i < ioData.numberBuffers; ++i) {
    const AudioBuffer& b = ioData.Buffer(i);
    // A single null pointer makes the whole list the unit's to fill in; the other pointers are
    // then replaced too after the render.
    if (!b.data) hostBuffers = false;
    else if (b.dataByteSize < frames * 4) {
      Silence(ioData, frames);
      return kAudioUnitErr_InvalidPropertyValue;
    }
  }
  if (hostBuffers) {
    // The output now refers to the host's memory, so Render can write straight into it. The sizes
    // are trimmed to this slice, as the host's buffers may be longer.
    AudioBufferList& list = output->SetBufferList(ioData);
    for (uint32_t i = 0; i < list.numberBuffers; ++i) list.Buffer(i).dataByteSize = frames * 4;
    // Tells an effect not to take over its input's buffers: the samples have to land in the host's
    // memory.
    output->SetWillAllocateBuffer(false);
  } else {
    output->PrepareBuffer(frames);
    output->SetWillAllocateBuffer(true);
  }
  OSStatus status;
  try {
    status = Render(flags, timeStamp, frames);
  } catch (...) {
    status = AUStatusOfCurrentException();
  }
  AudioBufferList& rendered = output->GetBufferList();
  if (status != noErr) {
    if (hostBuffers) Silence(ioData, frames);
    else {
      // The caller gets the output's own storage, silenced.
      output->PrepareBuffer(frames);
      // PrepareBuffer has just turned the list away from buffers that an in-place Render may have
      // borrowed from the input.
      for (uint32_t i = 0; i < ioData.numberBuffers; ++i) ioData.Buffer(i) = rendered.Buffer(i);
      Silence(ioData, frames);
    }
    return status;
  }
  // Without host buffers the caller receives the rendered list's pointers and no samples are
  // copied. With them, equal pointers mean the samples are already in place; otherwise they are
  // moved over, and a null source gives silence.
  for (uint32_t i = 0; i < ioData.numberBuffers; ++i) {
    AudioBuffer& to = ioData.Buffer(i);
    const AudioBuffer& from = rendered.Buffer(i);
    if (!hostBuffers) {
      to = from;
    } else if (to.data != from.data) {
      if (from.data) std::memmove(to.data, from.data, size_t(frames) * 4);
      else std::memset(to.data, 0, size_t(frames) * 4);
    }
  }
  return noErr;
}

OSStatus AUBase::DoScheduleParameters(const AudioUnitParameterEvent* events, uint32_t count) {
  // The sum is taken in 64 bits: 10 queued events plus a count of 4294967295 would wrap to 9 in 32
  // bits and pass. A batch that does not fit is refused whole.
  if (_eventCount + uint64_t(count) > kMaxScheduledEvents) return kAudioUnitErr_TooManyFramesToProcess;
  for (uint32_t i = 0; i < count; ++i) _events[_eventCount++] = events[i];
  return noErr;
}

OSStatus AUBase::ProcessForScheduledParams(uint32_t frames, void* userData) {
  // Stable insertion sort by frame: events of one frame keep their order.
  for (uint32_t i = 1; i < _eventCount; ++i)
    for (uint32_t j = i; j > 0 && _events[j - 1].bufferOffset > _events[j].bufferOffset; --j)
      std::swap(_events[j - 1], _events[j]);
  // With 512 frames and events at 0, 100 and 600, the first is applied, frames 0 to 99 are
  // processed, the second is applied, frames 100 to 511 follow, and the third is applied after the
  // block.
  OSStatus result = noErr;
  uint32_t start = 0, next = 0;
  do {
    // The changes due at or before this slice's first frame.
    while (next < _eventCount && _events[next].bufferOffset <= start) {
      const AudioUnitParameterEvent& e = _events[next++];
      SetParameter(e.parameter, e.scope, e.element, e.value, e.bufferOffset);
    }
    uint32_t end = frames;
    // The loop above has taken every event due by start, so the next one lies beyond it and each
    // slice advances by at least one frame while frames remain.
    if (next < _eventCount && _events[next].bufferOffset < frames) end = _events[next].bufferOffset;
    result = ProcessScheduledSlice(userData, start, end - start, frames);
    // On an error the remaining events are not applied, and the queue is emptied all the same.
    if (result != noErr) break;
    start = end;
  } while (start < frames);
  // Changes past the block's end take effect after it.
  for (; result == noErr && next < _eventCount; ++next) {
    const AudioUnitParameterEvent& e = _events[next];
    SetParameter(e.parameter, e.scope, e.element, e.value, e.bufferOffset);
  }
  _eventCount = 0;
  return result;
}

// To be called from inside a catch block: the bare throw raises the exception being handled again
// so that it can be sorted by type, and with none in flight it would end the program. Thrown
// integers are taken as status codes; an unknown type gives -1.
OSStatus AUStatusOfCurrentException() {
  try {
    throw;
  } catch (const AUException& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (int e) {
    return OSStatus(e);
  } catch (long e) {
    return OSStatus(e);
  } catch (short e) {
    return OSStatus(e);
  } catch (...) {
    return -1;
  }
}

// The selector decides which fields of the parameter block are read and what they mean; one that
// is not listed gives paramErr.
OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* p, AUBase* unit) {
  switch (p->what) {
    case kComponentVersionSelect:
      return OSStatus(unit->Version());
    case kAudioUnitInitializeSelect:
      return unit->DoInitialize();
    case kAudioUnitUninitializeSelect:
      unit->DoCleanup();
      return noErr;
    case kAudioUnitResetSelect:
      return unit->Reset(p->scope, p->element);
    case kAudioUnitGetPropertyInfoSelect:
      return unit->_DispatchGetPropertyInfo(p->id, p->scope, p->element, p->outSize, p->outWritable);
    case kAudioUnitGetPropertySelect: {
      if (!p->data) return paramErr;
      uint32_t size = 0;
      bool writable = false;
      // Every property the unit answers is first checked by its info (scope,
      // element), so GetProperty sees only requests it can serve.
      OSStatus status = unit->GetPropertyInfo(p->id, p->scope, p->element, size, writable);
      if (status != noErr) return status;
      return unit->GetProperty(p->id, p->scope, p->element, p->data);
    }
    case kAudioUnitSetPropertySelect: {
      uint32_t size = 0;
      bool writable = false;
      OSStatus status = unit->GetPropertyInfo(p->id, p->scope, p->element, size, writable);
      if (status != noErr) return status;
      // Null data is refused even when the aim is to clear something: a source is disconnected by
      // passing a record whose pointer is null.
      if (!p->inData) return paramErr;
      // Host callbacks may come as a shorter record; everything else whole.
      if (p->id == kAudioUnitProperty_HostCallbacks ? p->inSize < sizeof(void*)
                                                    : p->inSize < size)
        return kAudioUnitErr_InvalidPropertyValue;
      return unit->SetProperty(p->id, p->scope, p->element, p->inData, p->inSize);
    }
    case kAudioUnitGetParameterSelect:
      if (!p->outValue) return paramErr;
      return unit->GetParameter(p->id, p->scope, p->element, *p->outValue);
    case kAudioUnitSetParameterSelect:
      return unit->SetParameter(p->id, p->scope, p->element, p->value, 0);
    case kAudioUnitScheduleParametersSelect:
      // Here inSize is a number of events, not of bytes.
      return unit->DoScheduleParameters(static_cast<const AudioUnitParameterEvent*>(p->inData),
                                        p->inSize);
    case kAudioUnitRenderSelect:
      if (!p->flags || !p->timeStamp || !p->ioData) return paramErr;
      return unit->DoRender(*p->flags, *p->timeStamp, p->bus, p->frames, *p->ioData);
    case kMusicDeviceMIDIEventSelect:
      return unit->ComponentMIDIEvent(p->status, p->data1, p->data2, p->offsetSampleFrame);
    case kMusicDeviceSysExSelect:
      return unit->ComponentSysEx(static_cast<const uint8_t*>(p->inData), p->inSize);
    default:
      return paramErr;
  }
}

// ---- AUEffectBase ----

AUEffectBase::AUEffectBase(AudioComponentInstance instance, bool processesInPlace)
    : AUBase(instance, 1, 1), _inPlace(processesInPlace) {}

double AUEffectBase::GetSampleRate() { return GetOutput(0)->GetStreamFormat().sampleRate; }

OSStatus AUEffectBase::Initialize() {
  const int inChannels = int(GetInput(0)->GetChannels());
  const int outChannels = int(GetOutput(0)->GetChannels());
  const AUChannelInfo* infos = nullptr;
  uint32_t n = SupportedNumChannels(&infos);
  bool supported = false;
  if (n == 0 || !infos) {
    supported = inChannels == outChannels;
  } else {
    for (uint32_t i = 0; i < n && !supported; ++i) {
      // In an entry -1 accepts any count: {-1, 2} takes any input with 2 outputs, {-1, -1} needs
      // equal counts, and {-1, -2} lets both differ freely. Two plain numbers such as {1, 2} match
      // exactly that pair. The first entry that fits ends the loop.
      const int in = infos[i].inChannels, out = infos[i].outChannels;
      if (in == -1 && out == -1) supported = inChannels == outChannels;
      else if (in == -1 && out == -2) supported = true;
      else if (in == -1) supported = out == outChannels;
      else if (out == -1) supported = in == inChannels;
      else supported = in == inChannels && out == outChannels;
    }
  }
  if (!supported) return kAudioUnitErr_FormatNotSupported;
  if (GetInput(0)->GetStreamFormat().sampleRate != GetOutput(0)->GetStreamFormat().sampleRate)
    return kAudioUnitErr_FormatNotSupported;
  // ProcessScheduledSlice builds its views in these lists and cuts them to their capacity, so
  // there must be room for every channel before rendering starts.
  _sliceIn.Reserve(uint32_t(inChannels));
  _sliceOut.Reserve(uint32_t(outChannels));
  return noErr;
}

// Errors leave here both as a returned status and as an exception; DoRender handles either the
// same way.
OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                              uint32_t frames) {
  AUOutputElement* output = GetOutput(0);
  if (!output) throw AUException{kAudioUnitErr_InvalidElement};
  AUInputElement* input = GetInput(0);
  if (!input || !input->IsActive()) return kAudioUnitErr_NoConnection;
  if (OSStatus status = input->PullInput(flags, timeStamp, 0, frames)) return status;
  // The source may have swapped in its own buffers, so count, pointers and sizes are checked again
  // before samples are read.
  if (!input->BufferListValid(frames)) throw AUException{-1};
  const AudioBufferList& in = input->GetBufferList();
  // In place only where the output renders into buffers of its own: the
  // output then takes over the input's.
  const bool inPlace = _inPlace && output->WillAllocateBuffer();
  // From here in and out name the same sample memory, so ProcessBufferLists must cope with reading
  // and writing one buffer.
  if (inPlace) output->SetBufferList(in);
  AudioBufferList& out = output->GetBufferList();
  if (ShouldBypassEffect()) {
    if (inPlace) return noErr;
    if (!output->BufferListValid(frames)) throw AUException{-1};
    for (uint32_t i = 0; i < out.numberBuffers; ++i) {
      // Surplus outputs repeat the last input channel: with 1 input and 2 outputs, i = 1 gives
      // min(1, 0) = 0, so both outputs carry channel 0.
      const AudioBuffer& from = in.Buffer(std::min(i, in.numberBuffers - 1));
      AudioBuffer& to = out.Buffer(i);
      if (from.data != to.data) std::memmove(to.data, from.data, size_t(frames) * 4);
      to.dataByteSize = from.dataByteSize;
    }
    return noErr;
  }
  if (!output->BufferListValid(frames)) throw AUException{-1};
  // With no events queued the block is processed in one call. Otherwise lists lives on this stack
  // frame, which is enough because the slices are finished before the call returns.
  if (!HasScheduledParameterEvents()) return ProcessBufferLists(flags, in, out, frames);
  SliceLists lists{&flags, &in, &out};
  return ProcessForScheduledParams(frames, &lists);
}

OSStatus AUEffectBase::ProcessScheduledSlice(void* userData, uint32_t startFrame,
                                             uint32_t sliceFrames, uint32_t) {
  const SliceLists& lists = *static_cast<SliceLists*>(userData);
  // Slices are views of the whole block's buffers; the block's lists are
  // never moved, so nothing needs setting back afterwards.
  auto view = [&](const AudioBufferList& whole, AudioBufferListStorage& slice) -> AudioBufferList& {
    AudioBufferList& s = slice.List();
    s.numberBuffers = std::min(whole.numberBuffers, slice.Capacity());
    for (uint32_t i = 0; i < s.numberBuffers; ++i) {
      s.Buffer(i).numberChannels = whole.Buffer(i).numberChannels;
      // The cast makes startFrame count samples, not bytes: a slice of 412 frames from frame 100
      // starts 400 bytes in and is 1648 bytes long.
      s.Buffer(i).data = static_cast<float*>(whole.Buffer(i).data) + startFrame;
      s.Buffer(i).dataByteSize = sliceFrames * 4;
    }
    return s;
  };
  AudioBufferList& in = view(*lists.input, _sliceIn);
  AudioBufferList& out = view(*lists.output, _sliceOut);
  return ProcessBufferLists(*lists.flags, in, out, sliceFrames);
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, uint32_t& size, bool& writable) {
  if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    size = sizeof(uint32_t);
    writable = true;
    return noErr;
  }
  return AUBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, void* data) {
  if (id == kAudioUnitProperty_BypassEffect) {
    *static_cast<uint32_t*>(data) = ShouldBypassEffect() ? 1 : 0;
    return noErr;
  }
  if (id == kAudioUnitProperty_InPlaceProcessing) {
    *static_cast<uint32_t*>(data) = _inPlace ? 1 : 0;
    return noErr;
  }
  return AUBase::GetProperty(id, scope, element, data);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* data, uint32_t size) {
  if (id == kAudioUnitProperty_BypassEffect) {
    SetBypassEffect(*static_cast<const uint32_t*>(data) != 0);
    return noErr;
  }
  if (id == kAudioUnitProperty_InPlaceProcessing) {
    // Render reads this once per block, so a change shows from the next block on.
    _inPlace = *static_cast<const uint32_t*>(data) != 0;
    return noErr;
  }
  return AUBase::SetProperty(id, scope, element, data, size);
}

// ---- AUMIDIBase ----

OSStatus AUMIDIBase::MIDIEvent(uint32_t status, uint32_t data1, uint32_t data2,
                               uint32_t offsetSampleFrame) {
  if (!_unit->IsInitialized()) return kAudioUnitErr_Uninitialized;
  if (status < 0x80 || status > 0xff) return paramErr;
  // The status byte holds the message kind in its high half and the channel in its low half: 0x93
  // is kind 0x90, a note on, for channel 3 counted from 0.
  const uint8_t kind = uint8_t(status & 0xf0);
  const uint8_t channel = uint8_t(status & 0x0f);
  const uint8_t d1 = uint8_t(data1 & 0x7f), d2 = uint8_t(data2 & 0x7f);
  switch (kind) {
    case 0x80: return HandleNoteOff(channel, d1, d2, offsetSampleFrame);
    case 0x90:
      // By MIDI convention a note on with velocity 0 is a note off.
      if (d2 == 0) return HandleNoteOff(channel, d1, 0, offsetSampleFrame);
      return HandleNoteOn(channel, d1, d2, offsetSampleFrame);
    case 0xa0: return HandlePolyPressure(channel, d1, d2, offsetSampleFrame);
    case 0xb0:
      // Controllers 120, 121 and 123 are channel mode messages; their value and frame offset are
      // not passed on. The other mode numbers reach HandleControlChange like ordinary controllers.
      switch (d1) {
        case 120: return HandleAllSoundOff(channel);
        case 121: return HandleResetAllControllers(channel);
        case 123: return HandleAllNotesOff(channel);
        default: return HandleControlChange(channel, d1, d2, offsetSampleFrame);
      }
    case 0xc0: return HandleProgramChange(channel, d1);
    case 0xd0: return HandleChannelPressure(channel, d1, offsetSampleFrame);
    // The wheel's 14 bits arrive low half first and are handed on unjoined; the centre, 0x2000, is
    // d1 = 0 and d2 = 64.
    case 0xe0: return HandlePitchWheel(channel, d1, d2, offsetSampleFrame);
    default: return noErr;  // system messages
  }
}

OSStatus AUMIDIBase::SysEx(const uint8_t* data, uint32_t length) {
  if (!_unit->IsInitialized()) return kAudioUnitErr_Uninitialized;
  return HandleSysEx(data, length);
}

// The defaults from here down accept each message and do nothing, so a derived class overrides
// just those it responds to, and the host sees no error for the rest.
OSStatus AUMIDIBase::HandleNoteOn(uint8_t, uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandleNoteOff(uint8_t, uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandleControlChange(uint8_t, uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandleAllSoundOff(uint8_t) { return noErr; }
OSStatus AUMIDIBase::HandleResetAllControllers(uint8_t) { return noErr; }
OSStatus AUMIDIBase::HandleAllNotesOff(uint8_t) { return noErr; }
OSStatus AUMIDIBase::HandlePolyPressure(uint8_t, uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandleProgramChange(uint8_t, uint8_t) { return noErr; }
OSStatus AUMIDIBase::HandleChannelPressure(uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandlePitchWheel(uint8_t, uint8_t, uint8_t, uint32_t) { return noErr; }
OSStatus AUMIDIBase::HandleSysEx(const uint8_t*, uint32_t) { return noErr; }
