// Input ports: a connection to one output or a fallback value, with gliding
// fallbacks and crossfaded connection changes.
#pragma once

#include <atomic>
#include <string>

#include "audio/Node.h"
#include "audio/State.h"
#include "util/Array.h"
#include "util/WeakPtr.h"

class AudioOutput;

class AudioInput : public WeakBase {
public:
  // A former connection still fading out.
  struct GhostInfo {
    WeakPtr<AudioOutput> output;
    float level;
  };

  AudioInput(const WeakPtr<AudioNode>& node, const std::string& name, float fallback);
  virtual ~AudioInput();

  // Editing side: requests a connection (a null output disconnects); it is
  // made by the audio thread at the start of the next block.
  void Connect(const WeakPtr<AudioOutput>& output);
  // Audio thread: carries a connection request out.
  void _MakeConnection(const WeakPtr<AudioOutput>& output);
  // Audio thread, once per block before the node runs: fallback glide,
  // crossfade buffers, ghost clean-up.
  void _Update();
  // _Update with its usual case inline: nothing new from the editing side,
  // no glide, no crossfade.
  void _UpdateQuick() {
    if (_fallbackSeq.load(std::memory_order_acquire) == _appliedSeq && _fallback == _smoothedFallback &&
        !(_connectionLevel < 1.0f) && _ghostConnections.empty()) {
      _fading = false;
      return;
    }
    _Update();
  }
  // Applies fallback values set on the editing side (part of _Update; the
  // single-pass test drivers call it alone, so SetFallback takes effect at
  // once without a glide step). Reads outside a block apply them too.
  void _TakeFallbacks();

  // Audio thread: the samples for the current voice, valid for the block.
  const float* GetBuffer() const;
  // Audio thread: whether the current voice's block holds one value.
  bool IsConstant() const;
  // The connected output's first sample for the current voice when the
  // connection is live, else the fallback. On the editing side this reads
  // the connection last requested and the value the output published.
  float GetValue() const;

  // Editing side. The audio thread picks the values up at the input's next
  // block (or at once when the same thread reads the input outside a block).
  void SetFallback(float value);
  void SetFallbackSmoothed(float value);

  Array<WeakPtr<AudioOutput> > GetGhostConnections() const;
  const std::string& GetName() const { return _name; }
  void SetName(const std::string& name) { _name = name; }
  // Editing side: takes the port out of its node's input list at once; its
  // destructor, which may then run on the audio thread, leaves the list
  // alone.
  void _Unlist();

  void _SetBufferSize(unsigned frames);
  // Editing side, while no block runs: room for blocks of `frames`, so that
  // _SetBufferSize up to it allocates nothing.
  void _ReserveFrames(unsigned frames);
  const float* _GetFallbackBuffer() const { return _fallbackBuffer.data(); }
  void _UpdateFallbackBuffer();
  // Audio thread: `buffer` (a voice's crossfade buffer) holding the
  // block's frames, zeros when it had none.
  Array<float>& _SizedFadeBuffer(Array<float>& buffer);
  static bool _IsGhostQuiet(const GhostInfo& ghost) { return double(ghost.level) < 0.001; }
  // For k = 0..3 copies voice first + k's samples into lane k of `out`
  // (_bufferSize four-float vectors).
  void GetVectorBuffer(AudioVoice first, float (*out)[4]) const;

  // Whether this block's reads come from the crossfade buffers rather than
  // the connection or the fallback (GetBuffer's choice).
  bool _ReadsFadeBuffers() const {
    return ((_connectionLevel < 1.0f) || !_ghostConnections.empty()) && _FadeConnections();
  }
  // Whether the fallback buffer holds one value (IsConstant without a
  // connection).
  bool _FallbackIsConstant() const {
    return _fallback == _smoothedFallback && (_fallbackBuffer.empty() || _fallbackBuffer.data()[0] == _fallback);
  }

  const WeakPtr<AudioOutput>& GetConnection() const { return _connection; }
  // Editing side: the connection last requested with Connect.
  const WeakPtr<AudioOutput>& GetRequestedConnection() const { return _requestedConnection; }
  bool IsFading() const { return _fading; }
  float GetConnectionLevel() const { return _connectionLevel; }
  const Array<GhostInfo>& _GetGhosts() const { return _ghostConnections; }
  float GetFallback() const { return _fallback; }

  AudioNodePtr _node;
  std::string _name;
  WeakPtr<AudioOutput> _connection;
  bool _fading = false;
  Array<GhostInfo> _ghostConnections;
  float _connectionLevel = 1.0f;
  float _fallback;
  float _smoothedFallback;
  Array<float> _fallbackBuffer;
  // Crossfade buffers, per voice. Most patches never crossfade, so they
  // start empty (the prototype has no samples) and a voice's buffer gets
  // its samples, and room for _fadeRoom frames, at its first crossfade
  // (_SizedFadeBuffer).
  AudioState<Array<float> > _fadeBuffers;
  unsigned _fadeRoom = 0;
  uint32_t _bufferSize;
  bool _listed = true;  // in its node's input list

private:
  void _UpdateFadeBuffer();
  void _UpdateFadeBufferForVoice();
  void _CleanGhostConnections();
  void _RequestSchedule();
  bool _FadeConnections() const;
  const float* _Direct() const;

  // Fallbacks handed from the editing side, as a small sequence-locked
  // record: the latest target (either setter), the latest immediate value
  // (SetFallback) and how many immediate values were set. The editing side
  // makes the sequence odd while it writes; the audio side applies a record
  // only when it read the same even sequence before and after.
  // Publishes one record; `immediate` is SetFallback's jump, else a glide.
  void _RequestFallback(float value, bool immediate);
  std::atomic<uint32_t> _fallbackSeq{0};
  std::atomic<float> _pendingTarget{0.0f};
  std::atomic<float> _pendingImmediate{0.0f};
  std::atomic<uint32_t> _pendingImmediateCount{0};
  uint32_t _appliedSeq = 0;
  uint32_t _appliedImmediateCount = 0;
  Mutex _fallbackMutex;  // editing-side writers only
  // Editing-side copies answering GetValue outside a block.
  WeakPtr<AudioOutput> _requestedConnection;
  std::atomic<float> _requestedFallback;
};
