// Output ports and the per-voice buffers behind them.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio/Node.h"
#include "audio/State.h"
#include "util/Array.h"
#include "util/WeakPtr.h"

// One buffer per voice. Buffers keep their storage across voice-count and
// size changes: a change drops every voice's contents (each voice reads the
// prototype's zeros until its producer writes again) but the next write
// reuses the voice's old storage. Every buffer has room for the patch's
// largest block (AudioPatch::ReserveFrames), reserved on the editing side,
// so resizing on the audio thread up to that size allocates nothing.
class AudioBus {
public:
  // Buffers of `bufferSize` frames with room for `reserved`.
  explicit AudioBus(unsigned long bufferSize, unsigned long reserved = 0);

  void SetVoices(unsigned voices);
  void Resize(unsigned bufferSize);
  // Editing side, while no block runs: room for `frames` in every buffer.
  void Reserve(unsigned frames);

  unsigned GetBufferSize() const { return _bufferSize; }
  unsigned GetVoices() const { return _voices; }

  uint32_t _bufferSize;
  uint32_t _voices = 1;
  AudioState<Array<float> > _buffers;
};

class AudioInput;
class AudioPublishBatch;

class AudioOutput : public WeakBase {
public:
  // Whether every sample of a voice's current block holds one value.
  struct _ConstantInfo {
    bool isConstant = false;
  };

  AudioOutput(const AudioNodePtr& node, const std::string& name);
  virtual ~AudioOutput();

  const std::string& GetName() const { return _name; }
  // Editing side (the audio thread never reads port names).
  void SetName(const std::string& name) { _name = name; }

  // Editing side reads (also safe inside a block, where they read the
  // buffers themselves). Outside a block they read what the audio thread
  // published when the producer last ran.
  float GetValue() const;
  float GetValueForVoice(AudioVoice voice) const;
  float GetRMS() const;
  float GetRMSForVoice(AudioVoice voice) const;

  unsigned GetBufferSize() const;
  bool IsPolyphonic() const;
  unsigned GetActiveVoices() const;

  // Producer side (audio thread), for the current voice.
  Array<float>& GetBufferArray() { return _bus->_buffers.Get(); }
  float* GetBuffer() { return GetBufferArray().data(); }
  void SetConstant(bool constant) { _constantInfo.Get().isConstant = constant; }
  // Reader side (audio thread), for the current voice.
  const float* GetReadBuffer() const { return _Buffers().Get().data(); }
  // The buffers, read-only: lookups walk up to the nearest entry.
  const AudioState<Array<float> >& _Buffers() const { return _bus->_buffers; }
  bool IsConstant() const { return _constantInfo.Get().isConstant; }

  // Zeroes the current voice's buffer.
  void Clear();
  // Asks the input to connect to this output (takes effect at the next block).
  void Connect(const WeakPtr<AudioInput>& input);
  // Editing side: takes the port out of its node's output list at once; its
  // destructor, which may then run on the audio thread, leaves the list
  // alone.
  void _Unlist();

  void _SetBufferSize(unsigned frames);
  // Editing side, while no block runs: room for blocks of `frames`.
  void _ReserveFrames(unsigned frames);
  // Scheduling: the bus follows the node's voice count; when it changes the
  // constant flags start over too.
  void SetVoices(unsigned voices);
  void ResetIsConstant();
  // Audio thread, after the producer ran for the current voice: publishes
  // the voice's first sample for the editing side, and its level when
  // `batch` flushes (the sums run alongside other outputs' and voices').
  void _Publish(AudioPublishBatch& batch);

  const std::shared_ptr<AudioBus>& GetBus() const { return _bus; }

  AudioNodePtr _node;
  std::string _name;
  std::shared_ptr<AudioBus> _bus;
  AudioState<_ConstantInfo> _constantInfo;
  bool _listed = true;  // in its node's output list

  // What the editing side may read while audio runs.
  struct _Published {
    _Published() = default;
    _Published(const _Published& o)
        : value(o.value.load(std::memory_order_relaxed)), rms(o.rms.load(std::memory_order_relaxed)) {}
    _Published& operator=(const _Published& o) {
      value.store(o.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      rms.store(o.rms.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    std::atomic<float> value{0.0f};
    std::atomic<float> rms{0.0f};
  };
  AudioState<_Published> _published;

  // Levels cost a sum of squares per sample, so a block sums an output's
  // levels only when the editing side read a level of it since the last
  // block that did, or when kLevelInterval samples have passed since then
  // (the first block always does). Values are published every block.
  static constexpr uint32_t kLevelInterval = 1024;
  // Audio thread, once per block: whether this block sums the levels.
  bool _TakeLevelTurn(uint32_t frames) {
    bool read = _levelRead.load(std::memory_order_relaxed);
    if (read || _samplesSinceLevel >= kLevelInterval) {
      if (read) _levelRead.store(false, std::memory_order_relaxed);
      _samplesSinceLevel = frames;
      return true;
    }
    _samplesSinceLevel += frames;
    return false;
  }
  mutable std::atomic<bool> _levelRead{false};
  uint32_t _samplesSinceLevel = kLevelInterval;

private:
  float _BufferRMS() const;
};

// Publishes the levels of several outputs (or voices of one) together. A
// level's sum of squares is one long chain of additions in index order; the
// batch runs several such chains side by side, each still in index order, so
// every level is the same bit for bit as published alone. Buffers handed to
// the batch must stay unchanged until it flushes (it flushes when it fills
// up, when the block size differs and when it goes out of scope).
class AudioPublishBatch {
public:
  AudioPublishBatch() = default;
  ~AudioPublishBatch() { Flush(); }
  AudioPublishBatch(const AudioPublishBatch&) = delete;
  AudioPublishBatch& operator=(const AudioPublishBatch&) = delete;

  void Add(const float* buffer, unsigned frames, std::atomic<float>* rms);
  void Flush();

private:
  static constexpr int kSize = 8;
  const float* _buffers[kSize];
  std::atomic<float>* _levels[kSize];
  unsigned _frames = 0;
  int _count = 0;
};
