/*
 * Hosts one audio unit, either a component or an LV2 plug-in, as a node in an audio patch. The
 * constructor finds the unit by name, makes it at a sample rate and builds ports to match its
 * channels. ProcessVoices then feeds it parameter changes, inputs and MIDI, and the unit pulls its
 * inputs back through _RenderCallback. A detached service thread visits the live nodes to report
 * errors and remake units whose rate changed. Locks are taken in the order service mutex,
 * _remakeLock, _unitLock; the audio thread only tries _unitLock, so whoever holds it costs a
 * silent block.
 */
#include "shell/AUNode.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "audio/Patch.h"
#include "midi/MidiMessages.h"
#include "platform/VectorMath.h"
#include "shell/Component.h"
#include "shell/AUBase.h"
#include "shell/Lv2Unit.h"
#include "shell/UnitState.h"
#include "util/Error.h"
#include "util/Format.h"
#include "util/TestRegistry.h"

// Never destroyed: threads may still compare names at exit.
const std::string& GravelwispAudioUnitName = *new std::string("Quillmore: Velbrin");

namespace {

// The most frames one block renders; longer blocks fail (the unit's
// maximum frames per slice is the same).
constexpr uint32_t kMaxFrames = AUBase::kDefaultMaxFramesPerSlice;

// The order decides which unit wins when two share a name: _InitAudioUnit stops at the first
// match. GetAUNames walks the same order but lists both, so either entry opens the first one.
const FourCC kSearchTypes[] = {kAudioUnitType_Effect, kAudioUnitType_MusicEffect,
                               kAudioUnitType_MusicDevice, kAudioUnitType_Generator};

// The rate blocks last came at, for nodes made without one.
std::atomic<uint32_t> gLastBlockRate{0};

// With the sandbox bit set in both the flags and the mask, only components carrying that flag
// match. GetAUNames and _InitAudioUnit both search through this description, so what is listed can
// also be found.
AudioComponentDescription SearchDescription(FourCC type) {
  AudioComponentDescription d;
  d.componentType = type;
  // A sandboxed host only sees units that say they are safe there.
  if (getenv("APP_SANDBOX_CONTAINER_ID")) {
    d.componentFlags = kAudioComponentFlag_SandboxSafe;
    d.componentFlagsMask = kAudioComponentFlag_SandboxSafe;
  }
  return d;
}

// Walks the string one character at a time: the lead byte gives the number of bytes to follow, and
// each of those must start with the bits 10. An empty string passes; Offered turns empty names
// away before it calls this.
bool ValidUtf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte's top bits choose the count. For 0xC3 0xA9, 0xC3 >> 5 is 0x6, so one byte must
    // follow, and 0xA9 >> 6 is 0x2, so it is accepted. A continuation byte in lead position
    // matches no pattern and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // Rejects a character cut off by the end of the string: a lone 0xC3 has i = 0, extra = 1 and n
    // = 1, and 0 + 1 >= 1 fails it. For a single-byte character the bound moves up by one, so the
    // last byte of a string still passes.
    if (extra < 0 || i + extra >= n + (extra == 0)) return false;
    for (int k = 1; k <= extra; k++)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

// Whether a listed name may be offered; prints why not.
bool Offered(const std::string& name, bool named) {
  if (!named || name.empty()) {
    Println("Warning: null audio component name");
    return false;
  }
  if (!ValidUtf8(name)) {
    Println("Warning: Could not convert audio component name to UTF8String");
    return false;
  }
  return name != GravelwispAudioUnitName;
}

// ---- The service thread ----

struct Service {
  // The mutex guards both the set and the started flag. A service pass holds it from start to end,
  // so a node that has erased itself in its destructor can no longer be visited.
  std::mutex mutex;
  std::set<AudioAUNode*> nodes;
  bool started = false;
};

// The service is allocated once and never freed, because the detached thread may still use it
// while static objects are being destroyed at exit.
Service& TheService() {
  static Service* service = new Service;
  return *service;
}

// While true, the loop skips its passes. It does not interrupt a pass already running, and a
// direct call to _ServiceAll still does its work.
std::atomic<bool> gServiceHeld{false};

// Sleeps before each pass, so a rate change that nobody announced is noticed about 100 ms later at
// the earliest reckoning of one full interval, plus the time the passes themselves take.
void ServiceLoop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!gServiceHeld.load()) AudioAUNode::_ServiceAll();
  }
}

// Seconds on the steady clock, which does not jump when the system time is set. Only differences
// between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A unit's state as our bytes: kit units give their class info.
bool StateOfUnit(AudioUnit unit, const std::string& name, UnitState* state) {
  // A live LV2 instance writes its own state. Other units go through their class info, whose
  // values are bytes, integers or strings, each copied into an entry of the matching type.
  if (Lv2Instance* lv2 = Lv2InstanceOf(unit)) {
    *state = lv2->SaveState();
    return true;
  }
  ClassInfo info;
  if (AudioUnitGetClassInfo(unit, &info) != noErr) return false;
  state->kind = UnitStateKind::kKitUnit;
  // The name is stored as the identity, and ApplyStateToUnit refuses a kit state whose identity
  // differs from the name of the node it is given to.
  state->identity = name;
  for (const auto& [key, value] : info.Entries()) {
    UnitStateEntry e;
    e.key = key;
    if (const auto* bytes = std::get_if<ClassInfo::Bytes>(&value)) {
      e.type = UnitStateEntry::kBytes;
      e.data.assign(bytes->begin(), bytes->end());
    } else if (const auto* integer = std::get_if<int64_t>(&value)) {
      e.type = UnitStateEntry::kInteger;
      e.integer = *integer;
    } else {
      e.type = UnitStateEntry::kString;
      e.data = std::get<std::string>(value);
    }
    state->entries.push_back(std::move(e));
  }
  return true;
}

// The reverse of StateOfUnit. False means the state was refused, either here or by the unit
// itself.
bool ApplyStateToUnit(AudioUnit unit, const std::string& name, const UnitState& state) {
  if (Lv2Instance* lv2 = Lv2InstanceOf(unit)) {
    std::string error;
    return lv2->RestoreState(state, &error);
  }
  // An LV2 unit without a live instance is refused here instead of being handed class info meant
  // for kit units.
  if (IsLv2Unit(unit) || state.kind != UnitStateKind::kKitUnit || state.identity != name) return false;
  ClassInfo info;
  for (const UnitStateEntry& e : state.entries) {
    switch (e.type) {
      case UnitStateEntry::kBytes: info.SetBytes(e.key, ClassInfo::Bytes(e.data.begin(), e.data.end())); break;
      case UnitStateEntry::kInteger: info.SetInt(e.key, e.integer); break;
      case UnitStateEntry::kString: info.SetString(e.key, e.data); break;
      // An entry of unknown type refuses the whole state. The class info is only a local copy so
      // far, so the unit has not been touched.
      default: return false;
    }
  }
  return AudioUnitSetClassInfo(unit, info) == noErr;
}

}  // namespace

// ---- Construction and destruction -------------------------------------------

RefPtr<AudioAUNode> AudioAUNode::New(const RefPtr<AudioPatch>& patch, const std::string& name,
                                     double sampleRate) {
  return RefPtr<AudioAUNode>(new AudioAUNode(patch, name, sampleRate));
}

// Ends in one of two conditions: a valid node with a unit, ports, controls and a place in the
// service set, or an invalid one with no unit and two ports each way. It does not throw for a
// missing unit, so callers have to ask IsValid.
AudioAUNode::AudioAUNode(const RefPtr<AudioPatch>& patch, const std::string& name, double sampleRate)
    : AudioVoiceNode(patch), _name(name) {
  _SetReceivesMidi();
  // Written as a negated range so that NaN falls through to the fallback too. The upper bound is
  // 2^32, the first value a uint32_t rate cannot hold. The fallbacks are the patch's prepared
  // rate, then the rate of the last block any node saw, then 44100.
  if (!(sampleRate > 0.0 && sampleRate < 4294967296.0)) {
    uint32_t last = gLastBlockRate.load(std::memory_order_relaxed);
    if (uint32_t prepared = patch ? patch->GetPreparedRate() : 0) sampleRate = prepared;
    else sampleRate = last ? last : 44100.0;
  }
  if (_InitAudioUnit(name) && _MakeUnit(sampleRate)) {
    // _MakeUnit must have run first: it sets the channel counts used for the ports, the unit that
    // _ReadParameters queries and the _lv2 pointer.
    _MakePorts(_nInputs, _nOutputs);
    _controls = std::make_shared<UnitControls>(_ReadParameters(),
                                               _lv2 ? _lv2->GetControlOutputPorts() : Array<uint32_t>());
    Service& service = TheService();
    std::lock_guard<std::mutex> lock(service.mutex);
    // The node joins the set last, once its controls exist, because the service thread may visit
    // it as soon as the mutex is released.
    service.nodes.insert(this);
    if (!service.started) {
      service.started = true;
      std::thread(ServiceLoop).detach();
    }
    return;
  }
  // A unit that did not come up is let go at once: an invalid node has no
  // unit to show, save or restore.
  _DisposeUnit();
  _valid = false;
  _MakePorts(2, 2);
}

void AudioAUNode::_MakePorts(int inputs, int outputs) {
  for (int i = 0; i < inputs; i++)
    _inputPorts.push_back(std::make_unique<AudioInput>(AudioNodePtr(this), Format("Input %", i), 0.0f));
  for (int i = 0; i < outputs; i++)
    _outputPorts.push_back(std::make_unique<AudioOutput>(AudioNodePtr(this), Format("Output %", i)));
}

// Goes through the types in order, looking at the components of a type before the LV2 plug-ins of
// the same type, and keeps the first exact name match. It refuses the program's own unit up front,
// which Offered also leaves out of the list.
bool AudioAUNode::_InitAudioUnit(const std::string& name) {
  if (name == GravelwispAudioUnitName) {
    LogError("will not host '%' inside itself", name);
    return false;
  }
  for (FourCC type : kSearchTypes) {
    AudioComponentDescription d = SearchDescription(type);
    for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c && !_component;
         c = AudioComponentFindNext(c, &d)) {
      std::string found;
      if (AudioComponentCopyName(c, &found) == noErr && found == name) _component = c;
    }
    if (_component) break;
    for (const Lv2PluginInfo& info : Lv2Catalog::Get().GetPlugins()) {
      if (Lv2ComponentType(info.kind) == type && info.name == name) {
        _component = Lv2ComponentFor(info);
        break;
      }
    }
    if (_component) break;
  }
  if (!_component) {
    LogError("could not find audio unit '%'", name);
    return false;
  }
  return true;
}
// Creates, configures and initialises a unit at the given rate, for the constructor and for
// _RemakeAt. On failure it may leave a half-made unit in _audioUnit, so both callers call
// _DisposeUnit when it returns false.
bool AudioAUNode::_MakeUnit(double rate) {
  // Tells the first making from a remake. _RemakeAt has also cleared _audioUnit by now, but
  // _unitRate still holds the earlier nonzero rate.
  const bool first = _audioUnit == nullptr && _unitRate.load() == 0.0;
  AudioUnit unit = nullptr;
  OSStatus e = AudioComponentInstanceNew(_component, &unit);
  if (e != noErr || !unit) {
    LogError("error instantiating audio unit '%', error: %", _name, AudioStatusName(e));
    return false;
  }
  _audioUnit = unit;
  // The unit runs at the engine's rate on both sides.
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
    // A scope without elements, such as the input side of a generator, has no stream to give a
    // rate, so it is skipped. The rate is set before AudioUnitInitialize, since units generally
    // fix their format when initialised.
    uint32_t count = 0, size = sizeof count;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &count, &size) == noErr && count)
      AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, scope, 0, &rate, sizeof rate);
  }
  if (AudioUnitInitialize(unit) != noErr) {
    LogError("error initializing audio unit '%'", _name);
    return false;
  }
  int in = 0, out = 0;
  _GetNumChannels(&in, &out);
  // The first making fixes the channel counts. Ports and buffers are built from them once, so a
  // remade unit with other counts, say 1 output where there were 2, is rejected.
  if (first) {
    _nInputs = in;
    _nOutputs = out;
    Println("% inputs, % outputs", _nInputs, _nOutputs);
  } else if (in != _nInputs || out != _nOutputs) {
    LogError("audio unit '%' changed its channels when it was made again", _name);
    return false;
  }
  // Units without inputs get no callback. For the others the callback carries a raw pointer to
  // this node, so the node has to outlive the unit; the destructor disposes of the unit before the
  // node's memory goes.
  if (_nInputs > 0) {
    AURenderCallbackStruct callback;
    callback.inputProc = &AudioAUNode::_RenderCallback;
    callback.inputProcRefCon = this;
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                             sizeof callback) != noErr) {
      LogError("AudioUnitSetProperty(kAudioUnitProperty_SetRenderCallback) failed");
      return false;
    }
  }
  if (first) {
    // Allocated once here so that the audio thread need not allocate. _inputSums holds kMaxFrames
    // samples per input back to back, so the samples of input 1 start at index kMaxFrames.
    _outputBufferList.Reserve(uint32_t(_nOutputs));
    _blockInputs.assign(size_t(_nInputs), nullptr);
    _inputSums.assign(size_t(_nInputs) * kMaxFrames, 0.0f);
  }
  // Stored only after every step has succeeded. ProcessVoices compares it with the block's rate
  // and renders only when the two are equal.
  _unitRate.store(rate, std::memory_order_relaxed);
  _lv2 = Lv2InstanceOf(unit);
  return true;
}

// A side whose stream format cannot be read counts as having no channels, which is how a unit
// without inputs gets zero input ports.
void AudioAUNode::_GetNumChannels(int* in, int* out) const {
  AudioStreamFormat format;
  uint32_t size = sizeof format;
  *in = AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                             &size) == noErr
            ? int(format.channelsPerFrame)
            : 0;
  size = sizeof format;
  *out = AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                              &size) == noErr
             ? int(format.channelsPerFrame)
             : 0;
}

// Does nothing without a unit, so failure paths can call it freely. A failed uninitialise is
// logged and the unit is disposed of all the same. _lv2 is cleared with the unit because it was
// obtained from it; ports and controls stay, and a remake goes on using them.
void AudioAUNode::_DisposeUnit() {
  if (!_audioUnit) return;
  if (AudioUnitUninitialize(_audioUnit) != noErr) LogError("Error uninitializing audio unit.");
  AudioComponentInstanceDispose(_audioUnit);
  _audioUnit = nullptr;
  _lv2 = nullptr;
}

AudioAUNode::~AudioAUNode() {
  // The window goes with the node (on the window thread, after this).
  if (_view) UnitViews::Close(_view);
  {
    Service& service = TheService();
    std::lock_guard<std::mutex> lock(service.mutex);
    // Erasing waits for any service pass in progress. It happens before _unitLock is taken, since
    // a pass takes the service mutex first and _unitLock later, and the opposite order could
    // deadlock.
    service.nodes.erase(this);
  }
  MutexLock lock(_unitLock);
  if (_audioUnit && AudioUnitUninitialize(_audioUnit) != noErr) LogError("Error uninitializing audio unit.");
  _inputPorts.clear();
  _outputPorts.clear();
  if (_audioUnit) AudioComponentInstanceDispose(_audioUnit);
  _audioUnit = nullptr;
}

std::string AudioAUNode::GetHelpString() const { return "Hosts the unit '" + _name + "'."; }

// ---- Audio thread -------------------------------------------------------------

void AudioAUNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  if (!_valid) return;
  const uint32_t frames = info.frames;
  auto silence = [&] {
    for (auto& port : _outputPorts) voices.Out(*port).FillConstant(0, 0.0f);
  };
  // The audio thread must not wait for the editing side, which can hold this lock while it remakes
  // a unit or saves state. A missed block is counted and silent, and its MIDI events are left
  // unread.
  if (!_unitLock.TryLock()) {
    _missedBlocks.fetch_add(1, std::memory_order_relaxed);
    silence();
    return;
  }
  struct Unlock {
    Mutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{_unitLock};
  // Both rates are recorded before the mismatch test below, because _Service compares _blockRate
  // with _unitRate to learn that a remake is due.
  gLastBlockRate.store(info.sampleRate, std::memory_order_relaxed);
  _blockRate.store(info.sampleRate, std::memory_order_relaxed);
  MidiEvent event;
  if (!_audioUnit || double(info.sampleRate) != _unitRate.load(std::memory_order_relaxed)) {
    // Until the editing side remakes the unit: silence, and the MIDI meant
    // for this unit is dropped.
    while (_GetNextMidiEvent(&event)) {}
    silence();
    return;
  }
  _TakeParameterChanges();

  // The inputs: the one voice's buffer, or the sum of every voice upstream.
  const unsigned n = voices.Count();
  for (int i = 0; i < _nInputs; i++) {
    const AudioVoiceInput x = voices.InputAt(size_t(i));
    // A single voice is passed on without copying. Otherwise the voices are added into this
    // input's part of _inputSums: with 3 voices the cleared buffer gets three additions, and with
    // none it stays silent.
    if (n == 1) {
      _blockInputs[size_t(i)] = x.Buffer(0);
    } else if (frames <= kMaxFrames) {
      float* sum = _inputSums.data() + size_t(i) * kMaxFrames;
      VecClear(sum, frames);
      for (unsigned v = 0; v < n; v++) VecAdd(sum, x.Buffer(v), sum, frames);
      _blockInputs[size_t(i)] = sum;
    } else {
      // The sum buffer holds only kMaxFrames samples. A null entry makes _RenderCallback answer
      // paramErr, so a longer block fails instead of writing past the buffer.
      _blockInputs[size_t(i)] = nullptr;
    }
  }

  // MIDI first, so the render hears it.
  while (_GetNextMidiEvent(&event)) {
    int32_t message = PackMIDIMessage(event);
    if (!message) continue;
    // Unpacks status, first and second data byte from the low end up. A packed 0x643C90 gives
    // status 0x90, data1 0x3C (note 60) and data2 0x64 (velocity 100).
    uint32_t status = uint32_t(message) & 0xFF, data1 = (uint32_t(message) >> 8) & 0xFF,
             data2 = (uint32_t(message) >> 16) & 0xFF;
    // A note-on of velocity 0 would be a note-off to the unit.
    if ((status & 0xF0) == 0x90 && data2 == 0) data2 = 1;
    MusicDeviceMIDIEvent(_audioUnit, status, data1, data2, 0);
  }

  if (_nOutputs > 0) {
    AudioTimeStamp stamp;
    stamp.sampleTime = _sampleTime;
    stamp.hostTime = 0;
    stamp.flags = kAudioTimeStampSampleTimeValid;
    AudioBufferList& list = _outputBufferList.List();
    list.numberBuffers = uint32_t(_nOutputs);
    for (int o = 0; o < _nOutputs; o++) {
      const AudioVoiceOutput y = voices.Out(*_outputPorts[size_t(o)]);
      AudioBuffer& b = list.Buffer(uint32_t(o));
      b.numberChannels = 1;
      // Sizes are in bytes at 4 per sample, capped by the port's own buffer: 512 frames give 2048.
      // The unit is offered the port's memory directly, so it can render without a further copy.
      b.dataByteSize = std::min(frames, y.Size()) * 4;
      b.data = y.Buffer(0);
    }
    // Nonzero only while AudioUnitRender runs. _RenderCallback checks its frame count against it,
    // so a pull for samples outside a render is refused and stale input pointers are not read.
    _blockFrames = frames;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus e = AudioUnitRender(_audioUnit, &flags, &stamp, 0, frames, &list);
    _blockFrames = 0;
    for (int o = 0; o < _nOutputs; o++) {
      const AudioVoiceOutput y = voices.Out(*_outputPorts[size_t(o)]);
      const AudioBuffer& b = list.Buffer(uint32_t(o));
      // A unit may replace the buffer pointers with memory of its own, and then the samples have
      // to be copied into the port.
      if (b.data && b.data != y.Buffer(0)) std::memcpy(y.Buffer(0), b.data, std::min(frames, y.Size()) * 4);
      y.SetConstant(0, false);
    }
    if (e != noErr) {
      // Printing is left to _Service; the audio thread only keeps the last error and a running
      // count.
      _lastRenderError.store(e, std::memory_order_relaxed);
      _failedRenders.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Time moves on by the block length even when the render failed. Blocks that returned early
  // above do not advance it.
  _sampleTime += frames;
  _ReportParameters();
  _blocks.fetch_add(1, std::memory_order_relaxed);
}

OSStatus AudioAUNode::_RenderCallback(void* refCon, AudioUnitRenderActionFlags* flags,
                                      const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                                      AudioBufferList* data) {
  // Called by the unit from inside AudioUnitRender, on the thread that is in ProcessVoices and
  // already holds _unitLock, so it must not take that lock again. It copies the inputs gathered
  // for the current block.
  auto* node = static_cast<AudioAUNode*>(refCon);
  // Every condition is checked before anything is written.
  if (!node || !flags || !timeStamp || !data || bus != 0) return paramErr;
  // The unit may ask for fewer frames than the block has but not for more, because _blockInputs
  // holds only one block.
  if (data->numberBuffers != uint32_t(node->_nInputs) || frames > node->_blockFrames) return paramErr;
  for (uint32_t i = 0; i < data->numberBuffers; i++) {
    const AudioBuffer& b = data->Buffer(i);
    if (!b.data || b.dataByteSize != frames * 4 || !node->_blockInputs[i]) return paramErr;
  }
  for (uint32_t i = 0; i < data->numberBuffers; i++)
    std::memcpy(data->Buffer(i).data, node->_blockInputs[i], size_t(frames) * 4);
  return noErr;
}

// ---- Editing side: service --------------------------------------------------

void AudioAUNode::_HoldService(bool hold) { gServiceHeld.store(hold); }

// Holds the service mutex for the whole pass, so nodes being made or destroyed meanwhile wait
// until the last _Service returns, including any unit it remakes.
void AudioAUNode::_ServiceAll() {
  Service& service = TheService();
  std::lock_guard<std::mutex> lock(service.mutex);
  for (AudioAUNode* node : service.nodes) node->_Service();
}

// Lets the engine announce a rate ahead of its blocks, so the unit is remade here and not after
// some silent blocks. Does nothing for an invalid node, a rate of 0 or a rate the unit already
// runs at.
void AudioAUNode::_PrepareRate(uint32_t rate) {
  if (!_valid || !_component || rate == 0) return;
  std::lock_guard<std::mutex> remake(_remakeLock);
  MutexLock lock(_unitLock);
  // Blocks at the old rate are no sign of a rate nobody announced.
  _blockRate.store(rate, std::memory_order_relaxed);
  if (double(rate) != _unitRate.load(std::memory_order_relaxed)) _RemakeAt(rate);
}

// The caller holds _remakeLock and _unitLock. The state has to be read before the old unit is
// disposed of, and goes into the new one after it is initialised.
void AudioAUNode::_RemakeAt(uint32_t rate) {
  UnitState state;
  bool haveState = _audioUnit && StateOfUnit(_audioUnit, _name, &state);
  _DisposeUnit();
  if (!_MakeUnit(double(rate))) {
    _DisposeUnit();
    // With no unit but a matching rate, ProcessVoices stays silent and _Service sees nothing to
    // do. Another attempt comes only when a different rate turns up.
    _unitRate.store(double(rate), std::memory_order_relaxed);  // no retry at every pass
    LogError("could not make audio unit '%' again at % Hz", _name, rate);
    return;
  }
  if (haveState && !ApplyStateToUnit(_audioUnit, _name, state))
    LogError("audio unit '%' did not take its state back at % Hz", _name, rate);
  // Values the user set but no block has taken yet are applied after the old state, so the newer
  // ones win.
  _TakeParameterChanges();
  _ReportParameters();
}

// One visit to this node by a service pass. It avoids _unitLock unless there is work that needs
// it, since holding it can silence a block.
void AudioAUNode::_Service() {
  std::lock_guard<std::mutex> remake(_remakeLock);
  uint64_t failures = _failedRenders.load(std::memory_order_relaxed);
  double now = Now();
  // Reports at most once a second and folds the failures since the last report into one line: 7 in
  // total with 3 already reported prints 4 blocks.
  if (failures > _reportedFailures && now - _lastReport >= 1.0) {
    OSStatus e = _lastRenderError.load(std::memory_order_relaxed);
    Println("Error calling AudioUnitRender: %, % (% blocks)", e, AudioStatusName(e), failures - _reportedFailures);
    _reportedFailures = failures;
    _lastReport = now;
  }
  // The unit changes only under _remakeLock, held here, so the plug-in is
  // read without _unitLock (which would silence a block).
  if (_lv2)
    if (uint32_t dropped = _lv2->TakeDroppedLogLines())
      Println("%: % log lines dropped while rendering", _name, dropped);
  // Values wanted while no blocks come are taken here.
  const uint64_t blocks = _blocks.load(std::memory_order_relaxed);
  // An unchanged block count since the last visit means no block has been rendered in between.
  // When blocks are coming, ProcessVoices takes the pending values itself and this step would only
  // get in its way.
  if (_controls && _controls->HasPending() && blocks == _blocksAtLastService) {
    MutexLock lock(_unitLock);
    _TakeParameterChanges();
    _ReportParameters();
  }
  _blocksAtLastService = blocks;
  auto unannounced = [&] {
    uint32_t rate = _blockRate.load(std::memory_order_relaxed);
    return rate && _component && double(rate) != _unitRate.load(std::memory_order_relaxed);
  };
  if (!unannounced()) return;
  MutexLock lock(_unitLock);
  // Checked again under the lock: ProcessVoices stores _blockRate while holding _unitLock, so the
  // answer can change before the lock is won but not afterwards.
  if (!unannounced()) return;
  const uint32_t rate = _blockRate.load(std::memory_order_relaxed);
  Println("audio unit '%' was given blocks at % Hz, a rate no engine announced: "
          "silent until it is made again at that rate",
          _name, rate);
  _RemakeAt(rate);
}

// ---- Editing side: views --------------------------------------------------------

UnitViewSpec AudioAUNode::_ViewSpec() const {
  UnitViewSpec spec;
  spec.title = _name;
  spec.controls = _controls;
  return spec;
}

// Opens the window, or shows the one already open. The kinds of view are tried in turn, ending
// with the generic one built from _controls alone. The lock covers only the check for a unit, so
// no window is opened while the audio thread is shut out.
void AudioAUNode::ShowView() {
  if (!_valid || !_controls) return;
  {
    MutexLock lock(_unitLock);
    if (!_audioUnit) return;
  }
  if (_view) {
    UnitViews::Show(_view);
    return;
  }
  Println("Showing view for AudioAUNode");
  if (!_ShowCocoaView() && !_ShowCarbonView()) _ShowGenericView();
}

void AudioAUNode::HideView() {
  if (!_view) return;
  UnitViews::Close(_view);
  _view = nullptr;
}

UnitView::Status AudioAUNode::GetViewStatus() const {
  if (!_view) {
    UnitView::Status none;
    none.closed = true;
    return none;
  }
  return _view->GetStatus();
}

// Returns true only after opening an LV2 plug-in's own UI; on false ShowView goes on to the next
// kind. The lock is released before the UI is chosen and opened.
bool AudioAUNode::_ShowCocoaView() {
  // The unit's own view: an LV2 plug-in's UI that suil can put into a
  // window of ours.
  const Lv2PluginInfo* plugin = nullptr;
  {
    MutexLock lock(_unitLock);
    if (!_audioUnit) return false;
    plugin = Lv2PluginOf(_audioUnit);
    if (!plugin) {
      // A kit unit names its view with the view property; a view class of
      // the other platform cannot be loaded here.
      uint32_t size = 0;
      if (AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &size,
                                   nullptr) != noErr)
        return false;
      AudioUnitViewInfo info;
      size = sizeof info;
      if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size) !=
          noErr)
        return false;
      Println("cannot open the view '%' of '%' on this platform",
              std::string(info.factoryClassName, strnlen(info.factoryClassName, sizeof info.factoryClassName)), _name);
      return false;
    }
  }
  const Lv2UiInfo* ui = UnitViews::ChooseUi(*plugin);
  if (!ui) return false;
  UnitViewSpec spec = _ViewSpec();
  spec.pluginUri = plugin->uri;
  spec.ui = *ui;
  spec.ports = plugin->ports;
  _view = UnitViews::Open(std::move(spec));
  return true;
}

bool AudioAUNode::_ShowCarbonView() {
  // This platform has no second kind of unit view.
  Println("Error setting up carbon interface.");
  return false;
}

void AudioAUNode::_ShowGenericView() {
  Println("AudioAUNode::_ShowGenericView");
  _view = UnitViews::Open(_ViewSpec());
}

// ---- Editing side: parameters -------------------------------------------------------

Array<AudioAUNodeParameter> AudioAUNode::_ReadParameters() const {
  Array<AudioAUNodeParameter> parameters;
  uint32_t size = 0;
  if (AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                               nullptr) != noErr ||
      size == 0)
    return parameters;
  Array<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  size = uint32_t(ids.size() * sizeof(AudioUnitParameterID));
  if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(),
                           &size) != noErr)
    return parameters;
  // The second call may return fewer ids than the first one promised, so the list is cut to what
  // was really written.
  ids.resize(size / sizeof(AudioUnitParameterID));
  // An LV2 plug-in's parameter k is its k-th control input.
  const Lv2PluginInfo* plugin = Lv2PluginOf(_audioUnit);
  // Maps parameter number to port index. With ports audio in, control in, control out, control in,
  // this becomes {1, 3}, so parameter 1 belongs to port 3.
  Array<uint32_t> controlPorts;
  if (plugin)
    for (uint32_t i = 0; i < plugin->ports.size(); i++)
      if (plugin->ports[i].kind == Lv2PortInfo::kControl && plugin->ports[i].input) controlPorts.push_back(i);
  for (AudioUnitParameterID id : ids) {
    AudioUnitParameterInfo info;
    uint32_t infoSize = sizeof info;
    AudioAUNodeParameter p;
    p.id = id;
    if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                             &infoSize) == noErr) {
      p.name = std::string(info.name, strnlen(info.name, sizeof info.name));
      // Infinite or NaN bounds fall back to 0 and 1, and swapped bounds are put in order, so the
      // minimum is never above the maximum.
      p.minimum = std::isfinite(info.minValue) ? info.minValue : 0.0f;
      p.maximum = std::isfinite(info.maxValue) ? info.maxValue : 1.0f;
      if (p.maximum < p.minimum) std::swap(p.minimum, p.maximum);
      p.defaultValue = info.defaultValue;
      switch (info.unit) {
        case kAudioUnitParameterUnit_Indexed: p.kind = AudioAUNodeParameter::kInteger; break;
        case kAudioUnitParameterUnit_Boolean: p.kind = AudioAUNodeParameter::kToggle; break;
        case kAudioUnitParameterUnit_Percent: p.unit = "%"; break;
        case kAudioUnitParameterUnit_Seconds: p.unit = "s"; break;
        case kAudioUnitParameterUnit_Hertz: p.unit = "Hz"; break;
        case kAudioUnitParameterUnit_Decibels: p.unit = "dB"; break;
        case kAudioUnitParameterUnit_Milliseconds: p.unit = "ms"; break;
        default: break;
      }
      // A logarithmic scale needs a lowest value above zero, so the unit's flag is ignored for
      // ranges that reach zero or below.
      p.logarithmic = (info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) && p.minimum > 0.0f;
    } else {
      p.name = Format("Parameter %", id);
    }
    // For an LV2 plug-in the port description replaces the unit text and scale chosen above.
    // Toggled is tested before enumeration and enumeration before integer, so a port that is both
    // enumeration and integer becomes an enumeration.
    if (plugin && id < controlPorts.size()) {
      const Lv2PortInfo& port = plugin->ports[controlPorts[id]];
      p.port = int32_t(controlPorts[id]);
      p.unit = port.unit;
      p.logarithmic = port.logarithmic;
      p.choices = port.scalePoints;
      if (port.toggled) p.kind = AudioAUNodeParameter::kToggle;
      else if (port.enumeration) p.kind = AudioAUNodeParameter::kEnumeration;
      else if (port.integer) p.kind = AudioAUNodeParameter::kInteger;
    }
    AudioUnitGetParameter(_audioUnit, id, kAudioUnitScope_Global, 0, &p.value);
    parameters.push_back(std::move(p));
  }
  return parameters;
}

// Hands each wanted value in _controls to the unit. Once the node is in use the caller must hold
// _unitLock, as the unit could otherwise be disposed of during the call.
void AudioAUNode::_TakeParameterChanges() const {
  if (!_controls || !_audioUnit) return;
  _controls->TakePending([this](uint32_t id, float value) {
    AudioUnitSetParameter(_audioUnit, id, kAudioUnitScope_Global, 0, value);
  });
}

// Copies the unit's current values into _controls, where views and GetParameters read them without
// asking the unit. It needs _unitLock as _TakeParameterChanges does. A value that cannot be read
// leaves the earlier report in place.
void AudioAUNode::_ReportParameters() const {
  if (!_controls || !_audioUnit) return;
  for (size_t k = 0; k < _controls->Count(); k++) {
    AudioUnitParameterValue value = 0.0f;
    if (AudioUnitGetParameter(_audioUnit, _controls->Parameter(k).id, kAudioUnitScope_Global, 0, &value) == noErr)
      _controls->Report(k, value);
  }
  if (_lv2)
    for (size_t j = 0; j < _controls->OutputCount(); j++)
      _controls->ReportOutput(j, _lv2->GetControlOutput(_controls->OutputPort(j)));
}

Array<AudioAUNodeParameter> AudioAUNode::GetParameters() const {
  Array<AudioAUNodeParameter> parameters;
  if (!_controls) return parameters;
  {
    MutexLock lock(_unitLock);
    // Pending values go to the unit before its values are read back, so a SetParameter just before
    // this call shows up as the unit took it. The lock ends with this block, and the list is built
    // from _controls alone.
    _TakeParameterChanges();
    _ReportParameters();
  }
  for (size_t k = 0; k < _controls->Count(); k++) {
    AudioAUNodeParameter p = _controls->Parameter(k);
    p.value = _controls->Get(k);
    parameters.push_back(std::move(p));
  }
  return parameters;
}

// Does not touch the unit or wait for _unitLock: the value is left in _controls until the next
// block, service visit or state request takes it. An unknown id returns false.
bool AudioAUNode::SetParameter(uint32_t id, float value) {
  if (!_controls) return false;
  int k = _controls->Find(id);
  return k >= 0 && _controls->Set(size_t(k), value);
}

// ---- Editing side: state ----------------------------------------------------------

Array<char> AudioAUNode::GetState() const {
  // Waits for the lock and keeps it while the state is written and read back, so blocks arriving
  // meanwhile are silent. An empty array stands for each kind of failure, including a node without
  // a unit.
  MutexLock lock(_unitLock);
  if (!_audioUnit) return {};
  // What the user set last belongs to the state, rendered or not.
  _TakeParameterChanges();
  _ReportParameters();
  UnitState state;
  if (!StateOfUnit(_audioUnit, _name, &state)) {
    Println("Error getting audio unit state dictionary");
    return {};
  }
  std::string error;
  Array<char> bytes = WriteUnitState(state, &error);
  if (bytes.empty()) {
    LogError("the state of audio unit '%' cannot be saved: %", _name, error);
    return {};
  }
  // The bytes must read back to exactly what the unit gave.
  UnitState back;
  if (!ReadUnitState(bytes, &back) || !(back == state)) {
    LogError("the state of audio unit '%' does not read back; it is not saved", _name);
    return {};
  }
  return bytes;
}

// Leaves the pending values alone when the bytes cannot be read or the unit refuses them. After
// success they are dropped, since the next block would otherwise write them over the restored
// state.
void AudioAUNode::RestoreState(const Array<char>& bytes) {
  MutexLock lock(_unitLock);
  if (!_audioUnit) return;
  UnitState state;
  if (!ReadUnitState(bytes, &state) || !ApplyStateToUnit(_audioUnit, _name, state)) {
    Println("Error setting audio unit state dictionary");
    return;
  }
  // The state replaces what was wanted before it.
  if (_controls) _controls->DropPending();
  _ReportParameters();
}

// ---- Names --------------------------------------------------------------------------

Array<std::string> AudioAUNode::GetAUNames() {
  Array<std::string> names;
  for (FourCC type : kSearchTypes) {
    AudioComponentDescription d = SearchDescription(type);
    for (AudioComponent c = AudioComponentFindNext(nullptr, &d); c; c = AudioComponentFindNext(c, &d)) {
      std::string name;
      bool named = AudioComponentCopyName(c, &name) == noErr;
      if (Offered(name, named)) names.push_back(name);
    }
    for (const Lv2PluginInfo& info : Lv2Catalog::Get().GetPlugins())
      if (Lv2ComponentType(info.kind) == type && Offered(info.name, true)) names.push_back(info.name);
  }
  return names;
}

// ---- Self-check ------------------------------------------------------------------------

namespace {

// Makes the first hostable unit once and lets it go: instantiated,
// initialised, uninitialised and disposed of.
void testAudioAUNode() {
  VB_TRACE();
  Array<std::string> names = AudioAUNode::GetAUNames();
  if (names.empty()) {
    Println("testAudioAUNode: no unit can be hosted here; nothing to check");
    return;
  }
  RefPtr<AudioPatch> patch = AudioPatch::New();
  // The node is released when the function returns, and its destructor does the uninitialising and
  // disposing. Which unit gets checked depends on what is installed.
  RefPtr<AudioAUNode> node = AudioAUNode::New(patch, names[0]);
  VB_ASSERT(node->IsValid());
}

TestRegistration auNodeTestRegistration("testAudioAUNode", testAudioAUNode);

}  // namespace
