// LV2 plug-ins hosted inside a patch: discovery through lilv and one running
// instance with the host features we give.
//
// Discovery (Lv2Catalog) runs once per process, on the editing side, over the
// bundles lilv finds (LV2_PATH, else its default folders). A plug-in is
// listed when everything it requires is something we provide and each of
// its ports has a kind we can connect; for each plug-in left out one line
// names it and says why. The system's own bundle is never listed.
//
// Features we provide: urid map and unmap, options (minimum and maximum
// block length, sequence size, sample rate), bounded block length and log.
// Ports: audio ports carry the unit's channels; the first MIDI atom input
// receives the unit's MIDI; every other port (control outputs, CV, other atom
// ports) gets a scratch buffer of its own.
//
// Threads: the catalog, making an instance, its controls and its state run
// on the editing side; Run and QueueMidi on the audio thread, never at the
// same time as the editing side's calls on the same instance (the owner
// serialises them). Run allocates nothing, takes no lock and prints nothing:
// messages a plug-in logs while it runs are counted, not printed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/UnitState.h"
#include "util/Array.h"

struct LilvPluginImpl;
struct LilvInstanceImpl;

// The kind of unit a plug-in is, from its ports.
enum class Lv2UnitKind {
  kEffect,       // audio in, no MIDI in
  kMusicEffect,  // audio in and MIDI in
  kInstrument,   // MIDI in, no audio in
  kGenerator,    // neither
};

struct Lv2PortInfo {
  enum Kind { kAudio, kControl, kCV, kAtom };
  Kind kind = kAudio;
  bool input = true;
  bool midi = false;  // an atom input that takes MIDI events
  std::string symbol;
  std::string name;
  float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
  // Control ports: how a generic view shows the value.
  std::string unit;          // the unit's symbol ("dB", "Hz", "ms"), or empty
  bool toggled = false;      // off (the minimum) or on (the maximum)
  bool integer = false;      // whole numbers only
  bool enumeration = false;  // only the scale points' values
  bool logarithmic = false;  // best moved on a logarithmic scale
  Array<std::pair<float, std::string> > scalePoints;  // value and label, by value
};

// One UI a plug-in offers, as its description names it.
struct Lv2UiInfo {
  std::string uri;
  Array<std::string> types;      // the UI's classes (ui:X11UI, ui:Gtk3UI, ...)
  std::string bundlePath;        // the UI's bundle folder
  std::string binaryPath;        // its shared library
  Array<std::string> requiredFeatures;
};

// One hostable plug-in as discovery found it.
struct Lv2PluginInfo {
  std::string uri;
  std::string name;  // "<author name>: <doap:name>", the URI's host without an author
  Lv2UnitKind kind = Lv2UnitKind::kEffect;
  unsigned audioInputs = 0;
  unsigned audioOutputs = 0;
  Array<Lv2PortInfo> ports;  // in port index order
  Array<Lv2UiInfo> uis;      // the UIs it offers, in its description's order
  const LilvPluginImpl* plugin = nullptr;
};

class Lv2Catalog {
public:
  // The process's catalog, discovered at the first call.
  static Lv2Catalog& Get();
  // A catalog of the bundles found on `path` alone (folders as in
  // LV2_PATH); for tests. Instances made from it must go before it does.
  explicit Lv2Catalog(const std::string& path);
  ~Lv2Catalog();
  Lv2Catalog(const Lv2Catalog&) = delete;
  Lv2Catalog& operator=(const Lv2Catalog&) = delete;

  // The hostable plug-ins in lilv's order.
  const Array<Lv2PluginInfo>& GetPlugins() const { return _plugins; }
  // The plug-in of that exact name (the first one), or null.
  const Lv2PluginInfo* Find(const std::string& name) const;

  // Process-wide URI mapping (thread-safe; never on the audio thread).
  static uint32_t Map(const char* uri);
  // The URI of an id, or null; the text lives as long as the process.
  static const char* Unmap(uint32_t id);

private:
  Lv2Catalog();
  void _Discover();

  struct LilvWorldImpl* _world = nullptr;
  Array<Lv2PluginInfo> _plugins;
};

// The longest block one run of a plug-in gets; longer blocks are split.
constexpr unsigned kLv2MaxBlock = 4096;
// The URI of the system's own bundle: never hosted.
constexpr const char* kOwnPluginUri = "urn:quillmore:velbrin";

class Lv2Instance {
public:
  // A running instance at `rate`; null with the reason in *error when the
  // plug-in does not instantiate.
  static std::unique_ptr<Lv2Instance> Make(const Lv2PluginInfo& info, double rate, std::string* error);
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  const Lv2PluginInfo& GetInfo() const { return _info; }
  double GetSampleRate() const { return _rate; }

  // ---- Audio thread ----
  // Queues one MIDI message for the next Run (at its first frame); false
  // when the plug-in takes no MIDI or the queue is full (it is dropped).
  bool QueueMidi(const uint8_t* bytes, uint32_t size);
  // Runs the plug-in over `frames` frames: inputs[i] for audio input i,
  // outputs[o] for audio output o. Blocks longer than kLv2MaxBlock run in
  // pieces; queued MIDI reaches the first piece.
  void Run(const float* const* inputs, float* const* outputs, uint32_t frames);
  // Messages the plug-in logged while running, since the last call.
  uint32_t TakeDroppedLogLines() { return _droppedLogLines.exchange(0); }

  // ---- Editing side ----
  // The control inputs, in port order: name, range and current value.
  struct Control {
    std::string name;
    float minimum, maximum, value;
  };
  Array<Control> GetControls() const;
  size_t GetControlCount() const { return _controls.size(); }
  // The port index of control input `index`, and the control outputs' port
  // indices; a control output's last value (0 for any other port).
  uint32_t GetControlPort(size_t index) const { return index < _controlPorts.size() ? _controlPorts[index] : 0; }
  const Array<uint32_t>& GetControlOutputPorts() const { return _controlOutputPorts; }
  float GetControlOutput(uint32_t port) const;
  float GetControlValue(size_t index) const { return index < _controls.size() ? _controls[index] : 0.0f; }
  // Sets control input `index` (of GetControls), clamped to its range;
  // false for a bad index or a value that is not a number.
  bool SetControl(size_t index, float value);

  // Control values by symbol, then the state interface's plain-data
  // properties by URI.
  UnitState SaveState() const;
  // Applies a state made by SaveState for the same plug-in. Checks it whole
  // first; a state for another plug-in or with a value that is not a number
  // is refused (false, *error), and so is one the plug-in itself refuses,
  // after which the state from before the call is put back.
  bool RestoreState(const UnitState& state, std::string* error);

  // Log callback plumbing (the plug-in's log feature).
  int _Log(uint32_t type, const char* format, va_list args);

private:
  Lv2Instance(const Lv2PluginInfo& info, double rate);
  bool _Init(std::string* error);
  void _RunPiece(const float* const* inputs, float* const* outputs, uint32_t offset, uint32_t frames);
  void _ResetAtomPorts();
  bool _ApplyState(const UnitState& state, std::string* error);

  struct Port {
    Lv2PortInfo::Kind kind;
    bool input;
    int control = -1;     // index into _controls for control inputs
    Array<float> scratch;  // control outputs (1 value), CV (kLv2MaxBlock)
    Array<uint64_t> atom;  // atom ports: 8-byte aligned storage
  };

  Lv2PluginInfo _info;
  double _rate;
  LilvInstanceImpl* _instance = nullptr;
  const void* _stateInterface = nullptr;
  Array<Port> _ports;
  Array<float> _controls;         // control input values, port order
  Array<uint32_t> _controlPorts;  // their port indices
  Array<uint32_t> _controlOutputPorts;
  Array<uint32_t> _audioIn, _audioOut;
  int _midiPort = -1;
  uint32_t _midiUsed = 0;  // bytes of events in the MIDI port's sequence
  Array<float> _silence;   // for missing inputs
  Array<float> _discard;   // for missing outputs
  std::atomic<uint32_t> _droppedLogLines{0};

  // Feature records; their addresses go to the plug-in.
  struct Features;
  std::unique_ptr<Features> _features;
};
