// AudioAUNode: a node that hosts a unit inside a patch: an effect, music
// effect, instrument or generator, chosen by its component name ("Maker:
// Name"). Units come through the component kit, so the kit's own units (the
// test units among them) and LV2 plug-ins (shell/Lv2Unit.h) take one path.
//
// The search runs over the types in the order effect, music effect,
// instrument, generator; within a type the kit's units come first, then
// the LV2 plug-ins in lilv's order; the first exact name (case counts)
// wins. A unit that cannot be set up leaves an inert placeholder with the
// ports "Input 0", "Input 1", "Output 0", "Output 1" that never writes its
// outputs. The system's own component is never hosted.
//
// A valid node has one input port "Input i" per channel of the unit's input
// element 0 (fallback 0) and one output port "Output i" per channel of its
// output element 0. It is one voice in the patch's sense: it reports one
// active voice, each input takes the sum of the voices upstream, and the
// unit renders once per block straight into the output ports, pulling its
// input through the node's render callback. The sample time handed to the
// unit starts at 0 and advances by each block's frames. MIDI the patch
// hands the node is packed and forwarded before the render; a note-on never
// reaches the unit with velocity byte 0 (the least is 1).
//
// Threads and real time: the node is made, changed and destroyed on the
// editing side. Editing-side calls on the unit (state, view, parameters,
// remaking it) hold the node's lock; the audio thread only tries it, and a
// block that finds it taken is silent (and counted), never waited for.
// Nothing on the audio thread prints, locks or allocates: failed renders are
// counted, and the editing side prints "Error calling AudioUnitRender: %, %"
// at most once a second with the count.
//
// Rates: a unit is made for the rate its patch is prepared for (the rate
// the engine announced, AudioPatch::PrepareRate), and made again for a newly
// announced rate on the editing side, carrying its state, so the first
// block at that rate already sounds. Blocks at a rate nobody announced are
// silent; the service thread then says so in one line and remakes the unit
// at that rate. The service thread also does the printing above (see
// _ServiceAll), about ten times a second.
//
// State: GetState answers the bytes of shell/UnitState.h (kit units: their
// class info; LV2 plug-ins: control values and plain-data properties) and
// checks that they read back to what the unit gave; RestoreState applies
// such bytes, and anything else leaves the unit as it was.
//
// Parameters: the unit's parameters are read once, when it is made, into
// controls shared with its views (shell/UnitControls.h). A value set from
// the editing side or a view is taken by the unit at the start of its next
// block, without a lock (or by the editing side when no blocks come); after
// each block the unit's values are reported back to the controls.
//
// Views (ShowView): the unit's own view when it has one that can be shown
// here (an LV2 plug-in's UI, through suil), else the generic view of its
// parameters; each in a top-level window of ours made on the window thread
// (shell/UnitViews.h). At most one window per node: a later ShowView shows
// the same window, closing it only hides it, HideView closes it, and the
// node closes it when it goes.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "shell/Component.h"
#include "shell/KitTypes.h"
#include "shell/UnitControls.h"
#include "shell/UnitViews.h"
#include "util/Array.h"
#include "util/RefPtr.h"
#include "util/Thread.h"

class Lv2Instance;

// The component name of the system's own unit: never hosted, never listed.
extern const std::string& GravelwispAudioUnitName;

class AudioAUNode : public AudioVoiceNode {
public:
  // A node for the named unit, made at `sampleRate` (0: the rate the patch
  // is prepared for, else the rate the last hosted unit's blocks came at,
  // else 44100). Not yet added to the patch.
  static RefPtr<AudioAUNode> New(const RefPtr<AudioPatch>& patch, const std::string& name,
                                 double sampleRate = 0.0);
  AudioAUNode(const RefPtr<AudioPatch>& patch, const std::string& name, double sampleRate = 0.0);
  ~AudioAUNode() override;

  bool IsValid() const { return _valid; }
  const std::string& GetUnitName() const { return _name; }
  unsigned GetActiveVoices() const override { return 1; }
  std::string GetHelpString() const override;

  // Audio thread, polyphonic: every voice upstream (the scheduled count)
  // for the inputs, mixed into the node's one output voice at the block's
  // key.
  VoiceShape _Shape(bool polyphonic) const override {
    unsigned n = polyphonic ? std::max(1u, _activeVoices.load(std::memory_order_relaxed)) : 1u;
    return n < 2 ? VoiceShape{1, false, false} : VoiceShape{n, true, false};
  }
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // ---- Editing side ----
  void ShowView();
  void HideView();
  Array<char> GetState() const;
  void RestoreState(const Array<char>& bytes);
  // The unit's parameters with their current values (pending changes
  // taken first).
  Array<AudioAUNodeParameter> GetParameters() const;
  // Wants the value (constrained to the parameter's range and steps) for
  // the unit's next block; false for an unknown parameter or NaN.
  bool SetParameter(uint32_t id, float value);
  // The controls the views share; null for a placeholder.
  const std::shared_ptr<UnitControls>& GetControls() const { return _controls; }
  // The window's status (a closed one when there is none); for tests.
  UnitView::Status GetViewStatus() const;
  // The sample rate the unit runs at (0 without a unit).
  double GetUnitSampleRate() const { return _unitRate.load(std::memory_order_relaxed); }
  // The engine announced `rate` (the patch is prepared for it): the unit is
  // made again at it, with its state, unless it runs at it already.
  void _PrepareRate(uint32_t rate) override;
  // Blocks rendered silent because the editing side held the unit.
  uint64_t GetMissedBlocks() const { return _missedBlocks.load(std::memory_order_relaxed); }
  // The hosted unit (null for a placeholder); for tests and tools.
  AudioUnit _GetAudioUnit() const { return _audioUnit; }

  // Names of the hostable units: per type in the search order, the kit's
  // units, then the LV2 plug-ins; never GravelwispAudioUnitName.
  static Array<std::string> GetAUNames();

  // One editing-side pass over every live node: prints render failures
  // (at most once a second per node) and remakes units whose blocks come
  // at a rate nobody announced. The service thread runs it; tests may call
  // it.
  static void _ServiceAll();
  // For tests: while held, the service thread makes no passes.
  static void _HoldService(bool hold);
  // The render callback installed on the unit's input element 0.
  static OSStatus _RenderCallback(void* refCon, AudioUnitRenderActionFlags* flags,
                                  const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                                  AudioBufferList* data);

private:
  bool _InitAudioUnit(const std::string& name);
  bool _MakeUnit(double rate);
  // Under _remakeLock and _unitLock: the unit made again at `rate`, with
  // its state.
  void _RemakeAt(uint32_t rate);
  void _MakePorts(int inputs, int outputs);
  void _DisposeUnit();
  void _Service();
  bool _ShowCocoaView();
  bool _ShowCarbonView();
  void _ShowGenericView();
  void _GetNumChannels(int* in, int* out) const;
  Array<AudioAUNodeParameter> _ReadParameters() const;
  // Holding the unit: pending values to the unit, the unit's values back.
  void _TakeParameterChanges() const;
  void _ReportParameters() const;
  UnitViewSpec _ViewSpec() const;

  std::string _name;
  int _nInputs = 0;
  int _nOutputs = 0;
  AudioComponent _component = nullptr;
  Lv2Instance* _lv2 = nullptr;  // the unit's plug-in, for an LV2 unit
  AudioUnit _audioUnit = nullptr;
  double _sampleTime = 0.0;
  AudioBufferListStorage _outputBufferList;
  Array<std::unique_ptr<AudioInput> > _inputPorts;
  Array<std::unique_ptr<AudioOutput> > _outputPorts;
  bool _valid = true;
  std::shared_ptr<UnitControls> _controls;
  std::shared_ptr<UnitView> _view;  // editing side

  // The block's inputs for the render callback (audio thread).
  Array<const float*> _blockInputs;
  Array<float> _inputSums;  // kMaxFrames per input, for several voices upstream
  uint32_t _blockFrames = 0;

  mutable Mutex _unitLock;  // editing side holds it; the audio thread tries it
  // Editing side only: one remake at a time (the service thread and the
  // engine's announcement), so the service reads the unit without
  // _unitLock.
  std::mutex _remakeLock;
  std::atomic<double> _unitRate{0.0};
  std::atomic<uint32_t> _blockRate{0};  // the rate blocks came at (audio thread)
  std::atomic<uint64_t> _missedBlocks{0};
  std::atomic<uint64_t> _blocks{0};  // blocks the unit rendered
  uint64_t _blocksAtLastService = 0;
  std::atomic<uint64_t> _failedRenders{0};
  std::atomic<int32_t> _lastRenderError{0};
  uint64_t _reportedFailures = 0;
  double _lastReport = -1e9;
};

class Lua;
// Publishes GetTestUnitLog(node): the log lines of the node's test unit
// (shell/TestUnits.h), an empty table for any other node. For tools that
// register the test units.
void WrapTestUnitLog(Lua& lua);
