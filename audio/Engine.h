// The host-facing engine: plays one patch at a time into interleaved sample
// buffers. A newly set patch fades in from silence while the one it replaces
// keeps sounding as a "ghost" that fades out. The engine keeps a running time
// and a transport playhead and hands both to the patch in every block's
// description. What reaches the host is always finite and within [-1, 1].
//
// The engine is abstract: a host class derives from it, supplies the device
// operations, sets the transport before every block and calls ProcessSamples
// from its render call (see audio/HostEngine.h). Scripts reach it through the
// Lua class "AudioEngine".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/Node.h"
#include "audio/Patch.h"
#include "midi/MidiCounter.h"
#include "midi/MidiEvent.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class AudioInputNode;
class AudioOutputNode;

// Something that follows an engine. The engine only keeps the list.
class AudioEngineListener {
public:
  virtual ~AudioEngineListener();
};

class AudioEngine : public PtrBase, public WeakBase, public PatchListener {
public:
  // Gain steps per frame of a fade-in and of a ghost's fade-out.
  static constexpr float kFadeStep = 1e-4f;
  // A ghost whose gain has fallen to this or below is dropped.
  static constexpr double kGhostFloor = 0.01;

  struct GhostInfo {
    RefPtr<AudioPatch> patch;
    float gain = 0.0f;
  };

  AudioEngine();
  ~AudioEngine() override;

  // Device operations, supplied by the host class.
  virtual void Sleep(unsigned count) = 0;
  virtual bool IsProcessing() const = 0;
  virtual double GetCpuLoad() const = 0;

  // PatchListener.
  void PatchWillDestruct(const WeakPtr<AudioPatch>& patch) override;
  void InputNodeRenamed(WeakPtr<AudioInputNode> inputNode) override;
  void OutputNodeRenamed(WeakPtr<AudioOutputNode> outputNode) override;

  virtual Array<std::string> GetInputDeviceNames() = 0;
  virtual Array<std::string> GetOutputDeviceNames() = 0;
  virtual std::string GetInputDeviceName() const = 0;
  virtual std::string GetOutputDeviceName() const = 0;
  virtual void SetDevices(std::string input, std::string output) = 0;
  // Interleaved channels of the buffers given to ProcessSamples; the same
  // value every time within a block.
  virtual unsigned GetInputChannels() = 0;
  virtual unsigned GetOutputChannels() = 0;

  // Editing side: makes the patch the current one with a crossfade. An empty
  // reference fades the old patch out and leaves silence. Setting the
  // playing patch again changes nothing.
  void SetPatch(const RefPtr<AudioPatch>& patch);
  // The current patch while it lives (read without the engine's lock).
  WeakPtr<AudioPatch> GetPatch() const { return _currentPatch; }

  // The longest block the engine renders in one piece, and the longest
  // block it expects until its host says otherwise.
  static constexpr unsigned kMaxBlockSize = 4096;
  // Editing side, while the engine renders nothing (a host's set-up): the
  // longest block the host will hand ProcessSamples, 1 to kMaxBlockSize
  // (values outside are brought to the nearest). The patches the engine
  // plays, every patch it takes up later and its own mixing buffer get room
  // for blocks of that length, so no block up to it allocates on the audio
  // thread. Call it again after the output channel count changes.
  void SetMaxBlockSize(unsigned frames);
  unsigned GetMaxBlockSize() const { return _maxBlockSize.load(std::memory_order_relaxed); }
  // Editing side, as SetMaxBlockSize: the sample rate of the blocks to come
  // (0: unknown). What nodes build for a sample rate is then built on the
  // editing side, for the patches played and every patch taken up later.
  void PrepareSampleRate(uint32_t rate);

  // Audio thread: one block. The input holds info.frames frames of
  // GetInputChannels() interleaved samples; the output has room for
  // info.frames frames of GetOutputChannels() samples and is overwritten
  // whole. The caller's playhead and playRate are ignored. A block longer
  // than GetMaxBlockSize (the host's fault) is rendered in pieces of that
  // length.
  void ProcessSamples(const float* input, float* output, const AudioNode::StreamInfo& info);

  // One producer thread (a host's render thread): queues an event for the
  // patch the engine plays at the start of the next block. No lock, no
  // allocation, no patch reference taken; a full intake (1023 waiting)
  // drops the event, and events that find no patch playing, or find its
  // own queue full, are dropped. Every drop is counted.
  void HandleMidiEvent(const MidiEvent& event) {
    _midiCounter.Received();
    if (!_midiIntake.Push(event)) _midiCounter.Dropped();
  }
  // What became of the events HandleMidiEvent was given: handed to the
  // playing patch (it passes them to its MIDI nodes in the same block) or
  // dropped. Events still waiting in the intake are neither yet.
  MidiCounts GetMidiCounts() const { return _midiCounter.Get(); }

  // Editing side: releases the patches whose ghosts the audio thread has
  // dropped, and stops following those the engine no longer plays. Runs from
  // SetPatch and the destructor; hosts may call it at any quiet moment.
  void CollectDroppedPatches();
  // Editing side: the current patch plays at full level from the next block
  // and the ghosts are gone. For offline rendering, where no fade is heard.
  void FinishFades();

  // Transport and time; no lock.
  void SetPlayhead(double seconds);
  double GetPlayhead() const;
  void StartPlayhead() { _playing.store(true, std::memory_order_relaxed); }
  void StopPlayhead() { _playing.store(false, std::memory_order_relaxed); }
  bool IsPlaying() const { return _playing.load(std::memory_order_relaxed); }
  double GetTime() const { return _time.load(std::memory_order_relaxed); }
  // Samples per second of the last block (44100 before the first); the
  // playhead's seconds are counted in it.
  uint32_t GetSampleRate() const { return _sampleRate.load(std::memory_order_relaxed); }
  // The host sets these before every block.
  void _SetPlaying(bool playing) { _playing.store(playing, std::memory_order_relaxed); }
  void _SetPlayheadSamples(uint32_t samples) { _playhead.store(samples, std::memory_order_relaxed); }
  uint32_t _GetPlayheadSamples() const { return _playhead.load(std::memory_order_relaxed); }

  void AddListener(AudioEngineListener* listener);
  void RemoveListener(AudioEngineListener* listener);

  // For tests: the fade-in gain the next frame of the current patch gets,
  // and the ghosts still sounding.
  float _GetFadeInGain() const { return _fadeInGain; }
  size_t _GetGhostCount();

protected:
  // Renders one patch's block into `output` (already zeroed). The engine
  // calls it once per block for the current patch and for every ghost.
  virtual void _ProcessPatch(AudioPatch& patch, const float* input, unsigned long inputChannels,
                             float* output, unsigned long outputChannels,
                             const AudioNode::StreamInfo& info);

private:
  // Under _mutex: whether the engine still plays the patch (current or ghost).
  bool _Plays(const AudioPatch* patch) const;
  // One block of at most GetMaxBlockSize() frames.
  void _ProcessBlock(const float* input, float* output, const AudioNode::StreamInfo& info);
  // Under _mutex: the ghosts' scratch holds `samples`, and a block of the
  // longest length at the current output channel count.
  void _SizeScratch(size_t samples);

  WeakPtr<AudioPatch> _currentPatch;
  float _fadeInGain = 0.0f;
  Mutex _mutex;
  Array<GhostInfo> _ghosts;
  bool _crossfade = true;
  std::atomic<uint32_t> _sampleRate{44100};
  std::atomic<bool> _playing{false};
  std::atomic<uint32_t> _playhead{0};
  std::atomic<double> _time{0.0};
  Array<AudioEngineListener*> _listeners;

  // Patches the engine is registered with as a listener (editing side,
  // under _mutex).
  Array<WeakPtr<AudioPatch> > _followed;
  // Ghost patches the audio thread dropped, waiting for the editing side to
  // release them; its capacity always covers every ghost, so the audio
  // thread never grows it.
  Array<RefPtr<AudioPatch> > _dropped;
  // Scratch block for the ghosts: sized on the editing side for the longest
  // block; grown by the audio thread only when the output channels changed
  // without a SetMaxBlockSize.
  Array<float> _scratch;
  std::atomic<uint32_t> _maxBlockSize{kMaxBlockSize};
  std::atomic<uint32_t> _preparedRate{0};
  size_t _lastBlockSamples = 0;
  // MIDI from HandleMidiEvent, drained by the audio thread at block start.
  LightPipe<MidiEvent> _midiIntake{1024};
  MidiCounter _midiCounter;
};

// Whether the engine behind a script value still exists.
bool Engine_Alive(const WeakPtr<AudioEngine>& engine);
