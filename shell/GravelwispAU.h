// GravelwispAU: the effect component a host loads, registered with the
// component kit as "Quillmore: Velbrin" (a music effect: audio in and out,
// and MIDI). It is at once a unit of the kit (an AUMIDIEffectBase) and the
// system's engine (a HostEngine): the host's render drives the engine, and
// the engine's questions about channels are answered from the elements'
// stream formats. It owns the Editor that runs the editor scripts, gives it
// a weak pointer to itself as the engine, and publishes the Editor through
// the private property kEditorPointerProperty and GetEditor.
//
// Where it finds its files: a bundle folder (the LV2 bundle, or the build's
// bundle in process) whose resources are "<bundle>/resources", or a
// resources folder given directly (velbrin-host's --resources). Both are
// process-wide settings read when a component opens; a missing bundle or
// resources folder, or resources without the editor scripts, refuses the
// open with a message (the entry answers kAudioUnitErr_InvalidFile).
//
// Saved state: the kit's class information plus "VelbrinState", the bytes
// of the Editor's Save. Restoring checks the kit's entries first (a
// dictionary naming another component loads nothing), refuses editor bytes
// over kMaxStateBytes, and reports a document the scripts cannot read as an
// error; the old document then stays (marked saved), and SaveState hands
// back the unreadable bytes unchanged, so that opening a project in an
// older Velbrin loses nothing, until the user makes the live document
// theirs: from the first edit (the scripts' Changed()) or a document loaded
// or started anew (a later restore that loads, an import in the window,
// NewDocument), the live document is saved.
//
// MIDI: note-on, note-off and control changes become MidiEvent values
// (velocity byte / 128) handed to the Editor, which queues them for the
// patch the engine plays (through the engine's MIDI intake) and for the
// scripts. Controllers 120, 121 and 123 reach the patch as control changes
// too; 120 and 123 also release every note seen held on that channel.
// Events carry channel 0 and timestamp 0; the render thread takes no patch
// reference and no lock for them.
#pragma once

#include <atomic>

#include <cstdint>
#include <string>

#include "audio/HostEngine.h"
#include "modular/Editor.h"
#include "shell/AUBase.h"
#include "util/RefPtr.h"

// The component's private property: the address of its Editor
// (sizeof(void*) bytes, global scope, read-only). A reader that keeps the
// Editor takes a counted reference of its own.
constexpr AudioUnitPropertyID kEditorPointerProperty = 65540;

class GravelwispAU : public AUMIDIEffectBase, public HostEngine {
public:
  static constexpr uint32_t kVersion = 0x00010A00;
  static constexpr const char* kName = "Quillmore: Velbrin";
  static constexpr const char* kViewFactoryClassName =
      "ComQuillmoreVelbrinEffectGravelwispAUViewFactory";
  static constexpr const char* kStateKey = "VelbrinState";
  // The largest document the component saves or restores.
  static constexpr size_t kMaxStateBytes = size_t(32) << 20;

  static AudioComponentDescription Description();
  // The registered component (registered from a static initialiser).
  static AudioComponent Component();

  // Where the next component opened finds its files: a bundle folder (its
  // resources are "<bundle>/resources"), or a resources folder of its own
  // (the bundle path stays the build's). Process-wide.
  static void SetBundlePath(const std::string& bundle);
  static void SetResourcesPath(const std::string& resources);
  static std::string GetBundlePath();
  static std::string GetResourcesPath();

  explicit GravelwispAU(AudioComponentInstance instance);
  ~GravelwispAU() override;

  // ---- Unit slots ----
  uint32_t Version() override { return kVersion; }
  // The kit's checks, then the engine's stream (its scratch is made here)
  // and its longest block: the host's MaximumFramesPerSlice (the engine
  // renders at most AudioEngine::kMaxBlockSize frames in one piece). The
  // patches get room for it here, so the render thread never grows a
  // buffer; the kit refuses a new maximum while initialised and a render
  // longer than it (kAudioUnitErr_TooManyFramesToProcess).
  OSStatus Initialize() override;
  void Cleanup() override {}
  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           uint32_t& size, bool& writable) override;
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* data) override;
  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, uint32_t size) override;
  // The host's transport (its playing flag and position, and its tempo
  // when it gives one) and buffers through one engine block (longer blocks
  // split by the engine). A buffer count unlike the stream format
  // answers kAudioUnitErr_FormatNotSupported with the output silent.
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                              AudioBufferList& output, uint32_t frames) override;
  using HostEngine::ProcessBufferLists;
  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                            AudioUnitParameterInfo& info) override;
  OSStatus SaveState(ClassInfo* info) override;
  OSStatus RestoreState(const ClassInfo& info) override;
  OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id,
                                    Array<std::string>* strings) override;
  double GetTailTime() override { return 0.0; }
  bool SupportsTail() override { return true; }
  uint32_t SupportedNumChannels(const AUChannelInfo** info) override;
  OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                              const AudioStreamFormat& previous,
                              const AudioStreamFormat& next) override;

  // ---- Engine ----
  // Channels of input (output) element 0; throws kAudioUnitErr_InvalidElement
  // as a long without it.
  unsigned GetInputChannels() override;
  unsigned GetOutputChannels() override;

  // Prints "GetInstrumentCount" and reports 0.
  void GetInstrumentCount(uint32_t& count) const;
  // The component's Editor (the property 65540's Editor, counted).
  RefPtr<Editor> GetEditor() const { return _editor; }
  // Starts a new document in the Editor and forgets unreadable restored bytes.
  void NewDocument();
  // Whether the document changed since the host last heard of it: true once
  // per change the user made (an edit, undo, import, new document, sub-patch
  // import or replay in the editor), never for a document the host restored
  // or the one the component opened with.
  // The render thread asks; no lock, no allocation. The edit shows here
  // once the Editor's update thread has ticked after it.
  bool TakeDocumentChange();
  std::string _GetBundlePath() const { return _bundlePath; }

protected:
  OSStatus HandleNoteOn(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t startFrame) override;
  OSStatus HandleNoteOff(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t startFrame) override;
  OSStatus HandleControlChange(uint8_t channel, uint8_t controller, uint8_t value,
                               uint32_t startFrame) override;
  OSStatus HandleAllSoundOff(uint8_t channel) override;
  OSStatus HandleResetAllControllers(uint8_t channel) override;
  OSStatus HandleAllNotesOff(uint8_t channel) override;

private:
  void _Send(const MidiEvent& event);
  void _Note(MidiEvent::Type type, uint8_t channel, uint8_t note, uint8_t velocity);
  void _ReleaseHeld(uint8_t channel);

  std::string _bundlePath;
  RefPtr<Editor> _editor;
  AUChannelInfo _channelInfo{-1, -1};
  // Channel pointers of one block, sized at Initialize.
  Array<const float*> _inputs;
  Array<float*> _outputs;
  // Restored bytes the scripts could not read, handed back by SaveState
  // while the Editor still shows the document it kept then (its document
  // count as it was, and no edit since).
  ClassInfo::Bytes _unreadState;
  bool _hasUnreadState = false;
  uint64_t _unreadDocument = 0;
  // The Editor's version the host knows of (TakeDocumentChange).
  std::atomic<uint64_t> _toldVersion{0};
  // Drops the unread bytes once the live document is the user's.
  void _ForgetUnreadStateIfEdited();
  void _ForgetUnreadState();
  // Notes seen held, per channel (the MIDI handlers' thread only).
  bool _held[16][128] = {};
};

// The component's entry: the kit's dispatcher for GravelwispAU.
OSStatus GravelwispAUEntry(ComponentParameters* params, GravelwispAU* storage);
