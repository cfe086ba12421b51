/*
 * Wraps each LV2 plug-in as a component of the kit and runs it behind the AUBase interface.
 * Lv2ComponentFor registers a component once per plug-in and records it in a list under a mutex; a
 * new unit finds its plug-in again by looking its component up there. Initialize creates the
 * running instance, Render feeds it audio, and Cleanup drops it. Parameters live in AUBase as well
 * as in the instance, so values set before Initialize carry over.
 */
#include "shell/Lv2Unit.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "shell/AUBase.h"

namespace {

constexpr FourCC kManufacturer = MakeFourCC("LV2 ");

// Ties a component to its plug-in by address. The info is not copied, and units hold references
// into it, so it must stay in place for as long as either is used.
struct Lv2Component {
  AudioComponent component;
  const Lv2PluginInfo* info;
};

std::mutex& ComponentsMutex() {
  // Never deleted, so code that runs while the process exits can still lock it.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Callers hold ComponentsMutex for as long as they use the list.
Array<Lv2Component>& Components() {
  static Array<Lv2Component>* components = new Array<Lv2Component>;
  return *components;
}

const Lv2PluginInfo* InfoOf(AudioComponent component) {
  std::lock_guard<std::mutex> lock(ComponentsMutex());
  for (const Lv2Component& c : Components())
    if (c.component == component) return c.info;
  return nullptr;
}

// The description's subtype: a hash of the plug-in's URI (the name tells
// components apart in any case).
FourCC UriHash(const std::string& uri) {
  uint32_t h = 2166136261u;
  // 32-bit FNV-1a, wrapping modulo 2^32. Reading the bytes as unsigned char keeps those above 0x7f
  // from being sign-extended, which would change the hash.
  for (unsigned char c : uri) h = (h ^ c) * 16777619u;
  return h;
}

class Lv2Unit : public AUBase {
public:
  // InfoFor is static because AUBase needs the element counts before _info exists. When it throws,
  // no unit comes into being.
  explicit Lv2Unit(AudioComponentInstance instance)
      : AUBase(instance, InfoFor(instance).audioInputs ? 1 : 0, InfoFor(instance).audioOutputs ? 1 : 0),
        _info(InfoFor(instance)) {
    for (AUIOElement* e : {static_cast<AUIOElement*>(GetInput(0)), static_cast<AUIOElement*>(GetOutput(0))}) {
      if (!e) continue;
      AudioStreamFormat format = e->GetStreamFormat();
      // Just the channel count is replaced; the rest of the element's format, its sample rate
      // included, stays.
      format.channelsPerFrame = e == GetInput(0) ? _info.audioInputs : _info.audioOutputs;
      e->SetStreamFormat(format);
    }
    for (const Lv2PortInfo& p : _info.ports)
      if (p.kind == Lv2PortInfo::kControl && p.input) {
        // The parameter id is the position among the control inputs, not the port index: with
        // ports audio in, audio out, gain, meter output, mix, gain becomes 0 and mix 1. The size
        // must be read before the push below.
        DeclareParameter(AudioUnitParameterID(_controls.size()), p.defaultValue);
        _controls.push_back(&p);
      }
    // Sized once here, so Render only overwrites entries.
    _inputs.assign(_info.audioInputs, nullptr);
    _outputs.assign(_info.audioOutputs, nullptr);
  }

  static const Lv2PluginInfo& InfoFor(AudioComponentInstance instance) {
    const Lv2PluginInfo* info = InfoOf(AudioComponentInstanceGetComponent(instance));
    if (!info) throw AUException{kAudioUnitErr_FailedInitialization};
    if (info->audioInputs > AudioStreamFormat::kMaxChannels || info->audioOutputs > AudioStreamFormat::kMaxChannels)
      throw AUException{kAudioUnitErr_FormatNotSupported};
    return *info;
  }

  Lv2Instance* GetInstance() const { return _instance.get(); }
  const Lv2PluginInfo& GetInfo() const { return _info; }

  OSStatus Initialize() override {
    double rate = 44100.0;
    if (GetOutput(0)) rate = GetOutput(0)->GetStreamFormat().sampleRate;
    else if (GetInput(0)) rate = GetInput(0)->GetStreamFormat().sampleRate;
    // The instance runs at one rate and nothing here converts, so both sides must agree.
    if (GetInput(0) && GetOutput(0) &&
        GetInput(0)->GetStreamFormat().sampleRate != GetOutput(0)->GetStreamFormat().sampleRate)
      return kAudioUnitErr_FormatNotSupported;
    std::string error;
    _instance = Lv2Instance::Make(_info, rate, &error);
    if (!_instance) return kAudioUnitErr_FailedInitialization;
    for (size_t k = 0; k < _controls.size(); k++) {
      AudioUnitParameterValue v = 0.0f;
      // Calls the base version on purpose: the override would read from the instance just made
      // instead of the values set earlier.
      AUBase::GetParameter(AudioUnitParameterID(k), kAudioUnitScope_Global, 0, v);
      _instance->SetControl(k, v);
    }
    return noErr;
  }

  // From here GetParameter answers from AUBase again and Render refuses, until the next
  // Initialize.
  void Cleanup() override { _instance.reset(); }

  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                            AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global || id >= _controls.size()) return kAudioUnitErr_InvalidParameter;
    const Lv2PortInfo& p = *_controls[id];
    // Cuts a name that is too long for the field and still ends it with a null.
    std::snprintf(info.name, sizeof info.name, "%s", p.name.c_str());
    info.minValue = p.minimum;
    info.maxValue = p.maximum;
    info.defaultValue = p.defaultValue;
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
  }

  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue& value) override {
    if (_instance && scope == kAudioUnitScope_Global && id < _controls.size()) {
      value = _instance->GetControlValue(id);
      return noErr;
    }
    return AUBase::GetParameter(id, scope, element, value);
  }

  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, uint32_t offset) override {
    // Clamped before it is stored, so AUBase and the instance get the same value: 1.5 in a range
    // of 0 to 1 becomes 1.
    if (scope == kAudioUnitScope_Global && id < _controls.size() && std::isfinite(value))
      value = std::clamp(value, _controls[id]->minimum, _controls[id]->maximum);
    OSStatus status = AUBase::SetParameter(id, scope, element, value, offset);
    // Comes after the base call, so a value AUBase refuses does not reach the instance.
    if (status == noErr && _instance) _instance->SetControl(id, value);
    return status;
  }

  OSStatus ComponentMIDIEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t) override {
    if (!IsInitialized()) return kAudioUnitErr_Uninitialized;
    if (status < 0x80 || status > 0xff) return paramErr;
    if (!_instance || _instance->GetInfo().kind == Lv2UnitKind::kEffect ||
        _instance->GetInfo().kind == Lv2UnitKind::kGenerator)
      return kAudioUnitErr_InvalidProperty;
    const uint8_t kind = uint8_t(status & 0xf0);
    // Data bytes are cut to 7 bits, so 200 becomes 72.
    uint8_t bytes[3] = {uint8_t(status), uint8_t(data1 & 0x7f), uint8_t(data2 & 0x7f)};
    // Program change and channel pressure carry one data byte: status 0xc3 queues 2 bytes, 0x93
    // queues 3.
    uint32_t size = kind == 0xc0 || kind == 0xd0 ? 2 : 3;
    if (kind == 0xf0) return noErr;  // system messages are not passed on
    _instance->QueueMidi(bytes, size);
    return noErr;
  }

  OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                  uint32_t frames) override {
    if (!_instance) return kAudioUnitErr_Uninitialized;
    if (AUInputElement* input = GetInput(0)) {
      if (!input->IsActive()) return kAudioUnitErr_NoConnection;
      // Must come before the channel pointers are taken, since it fills the buffers they point
      // into. The pointers are fetched anew on every call.
      if (OSStatus status = input->PullInput(flags, timeStamp, 0, frames)) return status;
      if (!input->BufferListValid(frames)) return kAudioUnitErr_FormatNotSupported;
      const AudioBufferList& in = input->GetBufferList();
      for (uint32_t c = 0; c < _inputs.size(); c++) _inputs[c] = in.Channel(c);
    }
    if (AUOutputElement* output = GetOutput(0)) {
      if (!output->BufferListValid(frames)) return kAudioUnitErr_FormatNotSupported;
      const AudioBufferList& out = output->GetBufferList();
      for (uint32_t c = 0; c < _outputs.size(); c++) _outputs[c] = out.Channel(c);
    }
    _instance->Run(_inputs.data(), _outputs.data(), frames);
    return noErr;
  }

private:
  const Lv2PluginInfo& _info;
  Array<const Lv2PortInfo*> _controls;
  Array<const float*> _inputs;
  Array<float*> _outputs;
  std::unique_ptr<Lv2Instance> _instance;
};

}  // namespace

FourCC Lv2ComponentType(Lv2UnitKind kind) {
  switch (kind) {
    case Lv2UnitKind::kEffect: return kAudioUnitType_Effect;
    case Lv2UnitKind::kMusicEffect: return kAudioUnitType_MusicEffect;
    case Lv2UnitKind::kInstrument: return kAudioUnitType_MusicDevice;
    case Lv2UnitKind::kGenerator: return kAudioUnitType_Generator;
  }
  // Reached only by a value outside the enumerators.
  return kAudioUnitType_Effect;
}

AudioComponent Lv2ComponentFor(const Lv2PluginInfo& info) {
  {
    // The lock covers just the search and is released before the registry is called.
    std::lock_guard<std::mutex> lock(ComponentsMutex());
    for (const Lv2Component& c : Components())
      if (c.info == &info) return c.component;
  }
  AudioComponentDescription d;
  d.componentType = Lv2ComponentType(info.kind);
  d.componentSubType = UriHash(info.uri);
  d.componentManufacturer = kManufacturer;
  AudioComponent component =
      AudioComponentRegister(d, info.name, 0x00010000, &ComponentEntryPoint<Lv2Unit>::Entry);
  // The component stays in use after this: its handle goes into the list and to the caller for
  // making units.
  AudioComponentUnregister(component);
  std::lock_guard<std::mutex> lock(ComponentsMutex());
  Components().push_back(Lv2Component{component, &info});
  return component;
}

bool IsLv2Unit(AudioUnit unit) {
  return unit && unit->storage && InfoOf(AudioComponentInstanceGetComponent(unit)) != nullptr;
}

Lv2Instance* Lv2InstanceOf(AudioUnit unit) {
  if (!IsLv2Unit(unit)) return nullptr;
  // The cast holds because IsLv2Unit accepts just components registered with the Lv2Unit entry
  // point. The unit owns the instance, so the pointer is good only until Cleanup.
  return static_cast<Lv2Unit*>(unit->storage)->GetInstance();
}

const Lv2PluginInfo* Lv2PluginOf(AudioUnit unit) {
  if (!IsLv2Unit(unit)) return nullptr;
  return &static_cast<Lv2Unit*>(unit->storage)->GetInfo();
}
