// Node types that make signals from time, from a pseudo-random sequence or
// from a clock: "Time", "Random", "Noise", "Seq", "Seq16" and "Sample & Hold".
//
// These are the types whose output depends on earlier blocks, so where their
// memory lives matters: per-voice memory is in AudioState members (a new
// voice starts from the prototype), while the generator state of "Random"
// and "Noise" is a plain member shared by all voices of the node, so voice
// 1's stretch of the sequence continues where voice 0's ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "util/Array.h"
#include "util/RefPtr.h"

namespace generator_kernels {

// The pseudo-random sequence of "Random" and "Noise": the 31-bit linear
// congruential recurrence s = (s * 1103515245 + 12345) AND 0x7fffffff with
// 32-bit wrap-around, read as r = float(s) * 2^-31, which lies in 0..1
// inclusive (the largest states round up to exactly 1).
struct RandomSequence {
  static constexpr uint32_t kMultiplier = 1103515245u;
  static constexpr uint32_t kIncrement = 12345u;
  static constexpr uint32_t kMask = 0x7fffffffu;

  static uint32_t Next(uint32_t s) { return (s * kMultiplier + kIncrement) & kMask; }
  // s < 2^31, so the signed conversion is exact and vectorises.
  static float Value(uint32_t s) { return float(int32_t(s)) * 0x1p-31f; }

  // Writes the next n values and leaves `state` at the last one, bit for bit
  // as n calls of Next would.
  static void Fill(uint32_t& state, float* out, size_t n);
};

// "Time": out[i] = (playhead + i) / rate, the sum in 32-bit unsigned
// arithmetic (it wraps), the reciprocal and product in double.
void Time(uint32_t playhead, uint32_t sampleRate, float* out, size_t n);

// "Noise" over `count` voices: each voice's block takes the next n values r
// of the sequence (voice 0's first), then runs y = r * (1 - alpha) + y *
// alpha over them, each step in double from the single-precision r, alpha
// and y and rounded to single precision. memory[v] is voice v's y, updated.
// Voices are filtered side by side, each exactly as alone.
void Noise(uint32_t& state, float* const* memory, const float* alpha, float* const* out, unsigned count,
           size_t n);

// "Seq": step[i] = fmodf(time[i], n) and out[i] = table[trunc(step[i])]. An
// empty table gives 0 in both; a step that is not finite or at or below -1
// gives out 0.
void Seq(const float* table, size_t count, const float* time, float* out, float* step, size_t n);

// A rising edge: a sample above 0 after one at or below 0 (NaN on either
// side is never an edge).
inline bool RisingEdge(float previous, float now) { return now > 0.0f && previous <= 0.0f; }

// "Seq16" over a changing clock: advances `index` (0..15) at each rising
// edge and copies the selected step's sample, switching at the edge's own
// sample. `previous` is the clock sample before the block; both are updated.
void Seq16(const float* clock, const float* const steps[16], float& previous, int32_t& index, float* out,
           size_t n);

// "Sample & Hold" over a changing trigger: catches in[i] at each rising edge
// of the trigger and outputs the caught value. `previous` and `held` are
// updated.
void SampleAndHold(const float* in, const float* trigger, float& previous, float& held, float* out, size_t n);

}  // namespace generator_kernels

// "Time": the transport time of each sample in seconds. Never constant.
class AudioTimeNode : public AudioVoiceNode {
public:
  explicit AudioTimeNode(const RefPtr<AudioPatch>& patch);
  ~AudioTimeNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioOutput time;
};

// "Random": white noise in 0..1 from the node's sequence, one value per
// sample, continued across blocks and voices. Never constant.
class AudioRandomNode : public AudioVoiceNode {
public:
  explicit AudioRandomNode(const RefPtr<AudioPatch>& patch);
  ~AudioRandomNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioOutput out;
  uint32_t _generator = 0;  // shared by all voices
};

// "Noise": the node's sequence through a one-pole low-pass per voice. Alpha
// is read once per block (its first sample): 0 gives the raw sequence, 1
// holds the filter. A filter memory that went infinite or NaN starts over
// at 0 at the next block. Never constant.
class NoiseNode : public AudioVoiceNode {
public:
  explicit NoiseNode(const RefPtr<AudioPatch>& patch);
  ~NoiseNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioOutput out;
  AudioInput alpha;
  AudioState<float> _memory{0.0f};  // the voice's filter memory
  uint32_t _generator = 0;          // shared by all voices
};

// "Seq": the value of a table looked up by time modulo the table's length.
// The table is set on the editing side with SetTable and handed to the
// audio thread without a lock or an allocation there; while it is empty,
// "out" and "step" are 0. Never constant.
class AudioSeqNode : public AudioVoiceNode {
public:
  explicit AudioSeqNode(const RefPtr<AudioPatch>& patch);
  ~AudioSeqNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // Editing side: the values from the next block on. Tables the audio
  // thread has let go of are freed here.
  void SetTable(const Array<float>& values);

  AudioInput time;
  AudioOutput out;
  AudioOutput step;

private:
  struct Table {
    Array<float> values;
    Table* next = nullptr;  // in the list of retired tables
  };
  // Audio thread: takes up a table handed over since the last block.
  void _TakePendingTable();
  void _FreeRetired();

  Table* _current = nullptr;              // audio thread's table
  std::atomic<Table*> _pending{nullptr};  // editing side -> audio thread
  std::atomic<Table*> _retired{nullptr};  // audio thread -> editing side
};

// "Seq16": sixteen steps advanced by rising edges of "clock"; the output
// follows the selected step input, from "step1" for a new voice. The step
// inputs are made on the heap and listed after "clock".
class AudioSeq16Node : public AudioVoiceNode {
public:
  explicit AudioSeq16Node(const RefPtr<AudioPatch>& patch);
  ~AudioSeq16Node() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput& Step(int index) { return *_steps[index]; }  // index 0..15

  struct Voice {
    float previousClock = 0.0f;
    int32_t index = 0;  // the step sounding, 0..15
  };

  AudioInput clock;
  AudioOutput out;
  AudioState<Voice> _voice{Voice()};
  AudioInput* _steps[16];  // owned; "step1" to "step16"
};

// "Sample & Hold": catches "in" at each rising edge of "trigger" and holds
// it; a new voice holds 0.
class AudioSampleAndHoldNode : public AudioVoiceNode {
public:
  explicit AudioSampleAndHoldNode(const RefPtr<AudioPatch>& patch);
  ~AudioSampleAndHoldNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  struct Voice {
    float previousTrigger = 0.0f;
    float held = 0.0f;
  };

  AudioInput in;
  AudioOutput out;
  AudioInput trigger;
  AudioState<Voice> _voice{Voice()};
};
