/*
 * Runs the effect's life between host and Editor. Loading the library registers the component, and
 * opening an instance checks the folders and editor scripts before an Editor is made. Initialize
 * then fixes the channel counts that the render path checks on each block before handing it to the
 * engine. Bundle and resources paths are shared by the process behind one lock, and an instance
 * copies them at opening, so later changes affect later instances. Saving, restoring and MIDI go
 * through the Editor, with version and document counters deciding what the host is told and which
 * bytes are saved.
 */
#include "shell/GravelwispAU.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "util/Error.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

// Process-wide paths. Both strings are read and written under lock, and readers take copies, so no
// reference to them outlives the lock.
struct Location {
  std::mutex lock;
  std::string bundle = VELBRIN_BUNDLE_DIR;
  std::string resources;  // empty: the bundle's
};

// Made on first use and never deleted, so it can be called from another file's static initialiser
// or destructor without depending on the order in which those run.
Location& TheLocation() {
  static Location* location = new Location();
  return *location;
}

// False for an empty path, for a path stat cannot reach and for a plain file. stat follows
// symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
  struct stat s;
  return !path.empty() && stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

OSStatus Entry(ComponentParameters* params, void* storage) {
  return GravelwispAUEntry(params, static_cast<GravelwispAU*>(storage));
}

// Registered when the library loads.
const AudioComponent registered = GravelwispAU::Component();

}  // namespace

OSStatus GravelwispAUEntry(ComponentParameters* params, GravelwispAU* storage) {
  return ComponentEntryPoint<GravelwispAU>::Dispatch(params, storage);
}

AudioComponentDescription GravelwispAU::Description() {
  AudioComponentDescription d;
  d.componentType = kAudioUnitType_MusicEffect;
  d.componentSubType = MakeFourCC("Vlbn");
  d.componentManufacturer = MakeFourCC("Qlmr");
  d.componentFlags = kAudioComponentFlag_SandboxSafe;
  return d;
}

// The local static makes registration happen once: the load-time initialiser makes the first call,
// and later callers get the same handle.
AudioComponent GravelwispAU::Component() {
  static AudioComponent component = AudioComponentRegister(Description(), kName, kVersion, &Entry);
  return component;
}

// Clearing the resources path makes the new bundle's own resources take effect. To use both
// settings, call this first and SetResourcesPath second; the other order loses the resources
// folder.
void GravelwispAU::SetBundlePath(const std::string& bundle) {
  Location& l = TheLocation();
  std::lock_guard<std::mutex> lock(l.lock);
  l.bundle = bundle;
  l.resources.clear();
}

// An empty string goes back to the bundle's resources.
void GravelwispAU::SetResourcesPath(const std::string& resources) {
  Location& l = TheLocation();
  std::lock_guard<std::mutex> lock(l.lock);
  l.resources = resources;
}

std::string GravelwispAU::GetBundlePath() {
  Location& l = TheLocation();
  std::lock_guard<std::mutex> lock(l.lock);
  return l.bundle;
}

// Builds the path without checking the disk: bundle "/opt/v" with no resources path gives
// "/opt/v/resources". The constructor does the checking.
std::string GravelwispAU::GetResourcesPath() {
  Location& l = TheLocation();
  std::lock_guard<std::mutex> lock(l.lock);
  return l.resources.empty() ? l.bundle + "/resources" : l.resources;
}

// A throw from here skips the destructor body, but members and bases already built are still
// destroyed.
GravelwispAU::GravelwispAU(AudioComponentInstance instance) : AUMIDIEffectBase(instance, true) {
  VB_TRACE();
  std::string resources;
  bool ownResources;
  {
    // Both paths are read under one lock. Calling the two getters instead could pair the bundle of
    // one setting with the resources of another.
    Location& l = TheLocation();
    std::lock_guard<std::mutex> lock(l.lock);
    _bundlePath = l.bundle;
    // With a resources folder of its own the instance opens even if the bundle folder is absent;
    // the view property checks that folder when it is asked for.
    ownResources = !l.resources.empty();
    resources = ownResources ? l.resources : l.bundle + "/resources";
  }
  // Outside folders: a missing one refuses the open, never ends the host.
  if (!ownResources && !IsFolder(_bundlePath)) {
    Println("Velbrin: the bundle folder '%' does not exist", _bundlePath);
    throw AUException{kAudioUnitErr_InvalidFile};
  }
  if (!IsFolder(resources)) {
    Println("Velbrin: the resources folder '%' does not exist", resources);
    throw AUException{kAudioUnitErr_InvalidFile};
  }
  std::string missing = MissingEditorModules(resources);
  // Problems are gathered rather than stopping at the first, so one message names both scripts if
  // both are unreadable, joined by "; ".
  for (const char* module : {"init.luajit", "Editor.luajit"})
    if (access((resources + "/" + module).c_str(), R_OK) != 0)
      missing += (missing.empty() ? "" : "; ") + std::string("no editor script '") + module +
                 "' in '" + resources + "'";
  if (!missing.empty()) {
    Println("Velbrin: %", missing);
    throw AUException{kAudioUnitErr_InvalidFile};
  }
  Println("bundle path: %", _bundlePath);
  // Every instance names the same folder; it is set again only when it
  // differs, so instances opened later do not rewrite it under running ones.
  if (!HasResourcesDir() || GetResourcesDirPath() != resources) SetResourcesDir(resources);
  // Editor scripts that fail to load refuse the open, naming the file.
  std::string error;
  _editor = Editor::Open(Array<char>(), &error);
  if (!_editor) {
    Println("Velbrin: %", error);
    throw AUException{kAudioUnitErr_InvalidFile};
  }
  // The component owns the Editor, so the Editor's pointer back is weak; a counted one would make
  // a cycle.
  _editor->SetAudioEngine(WeakPtr<AudioEngine>(static_cast<AudioEngine*>(this)));
  _editor->SetTheme("Midnight");
  // Read last, after the setup above, so the document the component opens with is not reported as
  // a change by TakeDocumentChange.
  _toldVersion.store(_editor->ReadVersion());
}

GravelwispAU::~GravelwispAU() {
  VB_TRACE();
  // The Editor goes first (an open view may keep it longer); the engine
  // part follows with the bases.
  _editor = nullptr;
}

OSStatus GravelwispAU::Initialize() {
  if (OSStatus status = AUMIDIEffectBase::Initialize()) return status;
  const unsigned in = GetInput(0)->GetChannels(), out = GetOutput(0)->GetChannels();
  std::string error;
  bool ok = false;
  // The scripts edit the patches under the Editor's lock: they wait while
  // the patches make room for the host's longest slice.
  _editor->RunLocked([&] {
    // The block size is set only once the format is accepted; otherwise error holds the text
    // printed below.
    ok = SetStreamFormat(AUEffectBase::GetSampleRate(), in, out, &error);
    if (ok) SetMaxBlockSize(GetMaxFramesPerSlice());
  });
  if (!ok) {
    Println("Velbrin: %", error);
    return kAudioUnitErr_FormatNotSupported;
  }
  // These sizes are the channel counts ProcessBufferLists compares against. Allocating here lets
  // it just overwrite pointers while rendering.
  _inputs.assign(in, nullptr);
  _outputs.assign(out, nullptr);
  return noErr;
}

unsigned GravelwispAU::GetInputChannels() {
  AUInputElement* e = GetInput(0);
  if (!e) throw long(kAudioUnitErr_InvalidElement);
  return e->GetChannels();
}

unsigned GravelwispAU::GetOutputChannels() {
  AUOutputElement* e = GetOutput(0);
  if (!e) throw long(kAudioUnitErr_InvalidElement);
  return e->GetChannels();
}

uint32_t GravelwispAU::SupportedNumChannels(const AUChannelInfo** info) {
  // The record lives in the instance, so the pointer is good only as long as the instance is. A
  // null info asks for the count alone.
  if (info) *info = &_channelInfo;
  return 1;
}

OSStatus GravelwispAU::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                          const AudioStreamFormat& previous,
                                          const AudioStreamFormat& next) {
  return AUBase::ChangeStreamFormat(scope, element, previous, next);
}

void GravelwispAU::GetInstrumentCount(uint32_t& count) const {
  Println("GetInstrumentCount");
  count = 0;
}

// The sizes given here must match what GetProperty writes, since a caller sizes its buffer from
// them. The view record, for example, is 1024 + 128 = 1152 bytes. The same IDs in another scope go
// to the base.
OSStatus GravelwispAU::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, uint32_t& size, bool& writable) {
  if (scope == kAudioUnitScope_Global) {
    switch (id) {
      case kEditorPointerProperty:
        size = sizeof(void*);
        writable = false;
        return noErr;
      case kMusicDeviceProperty_InstrumentCount:
        size = sizeof(uint32_t);
        writable = false;
        return noErr;
      case kAudioUnitProperty_CocoaUI:
        size = sizeof(AudioUnitViewInfo);
        writable = false;
        return noErr;
      default:
        break;
    }
  }
  return AUMIDIEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus GravelwispAU::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, void* data) {
  if (scope == kAudioUnitScope_Global) {
    switch (id) {
      case kEditorPointerProperty: {
        Editor* editor = _editor.get();
        // Copies the address itself and adds no reference.
        std::memcpy(data, &editor, sizeof editor);
        return noErr;
      }
      case kMusicDeviceProperty_InstrumentCount:
        GetInstrumentCount(*static_cast<uint32_t*>(data));
        return noErr;
      case kAudioUnitProperty_CocoaUI: {
        Println("GetProperty -- retreiving CocoaUI info");
        // Checked again on each request, because the folder may have gone since the open or was
        // not required then.
        if (!IsFolder(_bundlePath)) {
          Println("GetProperty -- could not find main bundle!");
          return fnfErr;
        }
        // Filled locally and copied out whole, so a refusal leaves the caller's buffer untouched.
        AudioUnitViewInfo info;
        // Leaves room for the ending zero: a path of 1023 bytes fits, one of 1024 is refused.
        if (_bundlePath.size() >= sizeof info.bundlePath) {
          Println("GetProperty -- could not construct bundleURL");
          return fnfErr;
        }
        std::memcpy(info.bundlePath, _bundlePath.c_str(), _bundlePath.size() + 1);
        // This copy has no length check, so the constant must stay under 128 characters.
        std::strcpy(info.factoryClassName, kViewFactoryClassName);
        *static_cast<AudioUnitViewInfo*>(data) = info;
        return noErr;
      }
      default:
        break;
    }
  }
  return AUMIDIEffectBase::GetProperty(id, scope, element, data);
}

OSStatus GravelwispAU::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* data, uint32_t size) {
  return AUMIDIEffectBase::SetProperty(id, scope, element, data, size);
}

OSStatus GravelwispAU::GetParameterInfo(AudioUnitScope, AudioUnitParameterID,
                                        AudioUnitParameterInfo& info) {
  info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
  // Answers an error for every ID: the unit publishes no parameters here.
  return kAudioUnitErr_InvalidParameter;
}

OSStatus GravelwispAU::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID,
                                                Array<std::string>*) {
  return kAudioUnitErr_InvalidProperty;
}

OSStatus GravelwispAU::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                                          AudioBufferList& output, uint32_t frames) {
  HostTransport transport;  // without the host's callback: stopped at 0
  if (HasHostTransport()) {
    bool playing = false, changed = false, cycling = false;
    double position = 0.0, cycleStart = 0.0, cycleEnd = 0.0;
    // The call's status is not looked at; values the host leaves alone stay stopped at 0. The
    // changed and cycle answers are not passed on.
    CallHostTransportState(&playing, &changed, &position, &cycling, &cycleStart, &cycleEnd);
    transport.playing = playing;
    transport.samplePosition = position;
    double beat = 0.0, tempo = 0.0;
    // Tempo is taken only from a successful answer, else the transport keeps its default.
    if (HasHostBeatAndTempo() && CallHostBeatAndTempo(&beat, &tempo) == noErr) transport.tempo = tempo;
  }
  // Must come before the pointer copies below, which would run past the arrays if the host sent
  // more buffers than Initialize sized them for.
  if (input.numberBuffers != _inputs.size() || output.numberBuffers != _outputs.size()) {
    for (uint32_t c = 0; c < output.numberBuffers; ++c)
      if (float* to = output.Channel(c)) std::memset(to, 0, size_t(frames) * sizeof(float));
    return kAudioUnitErr_FormatNotSupported;
  }
  for (uint32_t c = 0; c < input.numberBuffers; ++c) _inputs[c] = input.Channel(c);
  for (uint32_t c = 0; c < output.numberBuffers; ++c) _outputs[c] = output.Channel(c);
  // The qualified name picks the engine's overload, not this method. A refusal by the engine
  // becomes -1.
  bool ok = HostEngine::ProcessBufferLists(frames, _inputs.data(), input.numberBuffers,
                                           _outputs.data(), output.numberBuffers, &transport);
  return ok ? noErr : -1;
}

// ---- State ----

OSStatus GravelwispAU::SaveState(ClassInfo* info) {
  VB_TRACE();
  AUMIDIEffectBase::SaveState(info);
  // Must run before the choice below, or an edited document would lose to the old unread bytes.
  _ForgetUnreadStateIfEdited();
  ClassInfo::Bytes bytes = _hasUnreadState ? _unreadState : _editor->Save();
  // The limit is 32 << 20 = 33554432 bytes, the same one RestoreState applies, so a document saved
  // here is not refused for its size later.
  if (bytes.size() > kMaxStateBytes) {
    Println("Velbrin: the document is too large to save (% bytes, at most %)", bytes.size(),
            kMaxStateBytes);
    return kAudioUnitErr_InvalidPropertyValue;
  }
  info->SetBytes(kStateKey, std::move(bytes));
  return noErr;
}

OSStatus GravelwispAU::RestoreState(const ClassInfo& info) {
  VB_TRACE();
  OSStatus result = noErr;
  // Exceptions become a status, so a throw and a returned error take the same exit below.
  try {
    result = AUMIDIEffectBase::RestoreState(info);
    if (result != noErr)
      Println("Velbrin: the saved state is not this component's, result code: %", result);
  } catch (...) {
    result = AUStatusOfCurrentException();
    Println("Exception while calling AUEffectBase::RestoreState, result code: %", result);
  }
  // A dictionary the kit refuses loads no document either.
  if (result != noErr) return result;
  const ClassInfo::Bytes* bytes = info.GetBytes(kStateKey);
  // No document in the dictionary counts as success and leaves the current one, and any unread
  // bytes, as they were.
  if (!bytes || bytes->empty()) return noErr;
  if (bytes->size() > kMaxStateBytes) {
    Println("Velbrin: the saved document is too large (% bytes, at most %); the current one stays",
            bytes->size(), kMaxStateBytes);
    return kAudioUnitErr_InvalidPropertyValue;
  }
  if (!_editor->Load(*bytes)) {
    Println("Velbrin: the saved document could not be read; the current one stays");
    _unreadState = *bytes;
    _hasUnreadState = true;
    // The document that stays counts as unchanged from here: an edit to it
    // is what makes it the one saved.
    _editor->UpdateSavedState();
    // Noted so that a later load or new document shows as a different count.
    _unreadDocument = _editor->GetDocumentCount();
    return kAudioUnitErr_InvalidPropertyValue;
  }
  // A document that loads replaces any unread bytes kept from an earlier failed restore.
  _ForgetUnreadState();
  // The host knows the document it restored.
  _toldVersion.store(_editor->ReadVersion());
  return noErr;
}

void GravelwispAU::NewDocument() {
  // The told version is left alone, so the host still hears of the new document.
  _editor->New();
  _ForgetUnreadState();
}

bool GravelwispAU::TakeDocumentChange() {
  const uint64_t seen = _editor->GetSeenVersion();
  // With 7 told and 9 seen, this call stores 9 and answers true, and the next answers false: edits
  // between two calls are reported as one. Relaxed order is enough because just the number is
  // compared and no other data depends on it.
  if (seen == _toldVersion.load(std::memory_order_relaxed)) return false;
  _toldVersion.store(seen, std::memory_order_relaxed);
  return true;
}

void GravelwispAU::_ForgetUnreadStateIfEdited() {
  if (!_hasUnreadState) return;
  // Two tests, because a replaced document may itself have no edits: a count of 3 at the failed
  // restore and 4 now drops the bytes even if HasChanged is false.
  if (_editor->GetDocumentCount() != _unreadDocument || _editor->HasChanged()) _ForgetUnreadState();
}

void GravelwispAU::_ForgetUnreadState() {
  // Swapping with an empty temporary hands it the old storage, which is freed at once; the bytes
  // can be as large as the state limit.
  ClassInfo::Bytes().swap(_unreadState);
  _hasUnreadState = false;
}

// ---- MIDI ----

void GravelwispAU::_Send(const MidiEvent& event) {
  // The destructor clears the Editor, and an event after that is dropped.
  if (_editor) _editor->HandleMidiEvent(event);
}

void GravelwispAU::_Note(MidiEvent::Type type, uint8_t channel, uint8_t note, uint8_t velocity) {
  MidiEvent e;
  e.type = type;
  e.SetNoteNumber(note);
  // 64 gives 0.5 and 127 gives 0.9921875, so a 7-bit velocity never reaches 1.
  e.velocity = velocity * 0.0078125;  // byte / 128
  // The masks keep the indices inside the 16 by 128 table: channel 17 lands on row 1.
  _held[channel & 15][note & 127] = type == MidiEvent::NoteOn;
  _Send(e);
}

OSStatus GravelwispAU::HandleNoteOn(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t) {
  _Note(MidiEvent::NoteOn, channel, note, velocity);
  return noErr;
}

OSStatus GravelwispAU::HandleNoteOff(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t) {
  _Note(MidiEvent::NoteOff, channel, note, velocity);
  return noErr;
}

OSStatus GravelwispAU::HandleControlChange(uint8_t, uint8_t controller, uint8_t value, uint32_t) {
  MidiEvent e;
  e.type = MidiEvent::CC;
  e.number = controller;
  // Passed on as the raw byte, not scaled as velocity is.
  e.value = value;
  _Send(e);
  return noErr;
}

// Goes through HandleNoteOff, which also clears the held mark, so a second release in a row sends
// nothing. With notes 60 and 64 held it sends two note-offs of velocity 0.
void GravelwispAU::_ReleaseHeld(uint8_t channel) {
  for (int note = 0; note < 128; ++note)
    if (_held[channel & 15][note]) HandleNoteOff(channel, uint8_t(note), 0, 0);
}

OSStatus GravelwispAU::HandleAllSoundOff(uint8_t channel) {
  // The control change goes out before the note-offs, so the patch sees the controller first.
  HandleControlChange(channel, 120, 0, 0);
  _ReleaseHeld(channel);
  return noErr;
}

OSStatus GravelwispAU::HandleResetAllControllers(uint8_t channel) {
  // Held notes are left sounding and marked, unlike the two handlers around it.
  return HandleControlChange(channel, 121, 0, 0);
}

OSStatus GravelwispAU::HandleAllNotesOff(uint8_t channel) {
  HandleControlChange(channel, 123, 0, 0);
  _ReleaseHeld(channel);
  return noErr;
}
