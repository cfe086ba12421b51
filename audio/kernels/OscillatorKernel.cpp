/*
 * Generates one block of an oscillator's output, for a single voice or for four voices side by
 * side. Process picks a generator from the waveform input: the table oscillators do frequency,
 * sync and amplitude in one pass, while the sine is generated in chunks and scaled afterwards.
 * ProcessKernels gathers voices whose frequency and sync hold still into groups of four and sends
 * the rest through Process. Both paths get the table from _Table and a steady transposition from
 * _Transposition, so they agree on waveform and pitch.
 */
#include "audio/kernels/OscillatorKernel.h"

#include <algorithm>
#include <cmath>

#include "audio/NodeFactory.h"
#include "audio/kernels/KernelNode.h"
#include "dsp/WaveShapes.h"
#include "platform/VectorMath.h"

// The node binds the i-th name to the kernel's i-th input slot, so this order has to match the
// slots; the closing nullptr ends the node's loop over the names.
const char* const AudioOscillatorKernel::inputNames[] = {"pitch", "sync", "amplitude", "waveform",
                                                         "semitones", "cents", nullptr};
const char* const AudioOscillatorKernel::outputNames[] = {"out", nullptr};

namespace {

constexpr int kTableSize = 512;
// Frequencies are worked out this many samples at a time in a stack buffer.
constexpr uint32_t kChunk = 256;

// 12 semitones double the frequency and 1200 cents do the same, so 12 semitones with -1200 cents
// give 2 * 0.5 = 1.
inline float Transposition(float semitones, float cents) {
  return exp2f(semitones / 12.0f) * exp2f(cents / 1200.0f);
}

}  // namespace

AudioOscillatorKernel::AudioOscillatorKernel()
    : pitch(this),
      sync(this),
      amplitude(this),
      waveform(this),
      semitones(this),
      cents(this),
      out(this),
      _saw(sawtooth_wave, kTableSize),
      _square(square_wave, kTableSize),
      _triangle(triangle_wave, kTableSize) {}

void AudioOscillatorKernel::Process(const AudioNode::StreamInfo& info) {
  if (amplitude.IsConstant() && amplitude.GetValue() == 0.0f) {
    out.FillConstant(0.0f);
    return;
  }
  uint32_t n = info.frames;
  const float* pitches = pitch.GetBuffer();
  const float* syncs = sync.GetBuffer();
  const float* semis = semitones.GetBuffer();
  const float* cent = cents.GetBuffer();
  const float* gains = amplitude.GetBuffer();
  float* dst = out.GetBuffer();

  bool fixedFactor = semitones.IsConstant() && cents.IsConstant();
  float factor = fixedFactor ? _Transposition(semis[0], cent[0]) : 1.0f;

  Wavetable* table = _Table(info);
  if (table) {
    // One pass: frequency, sync, table read and amplitude per sample.
    table->SetSampleRate(info.sampleRate);
    const bool steadySync = sync.IsConstant();
    // With a moving transposition the frequency changes per sample even under a constant pitch,
    // hence the false in the second call.
    if (fixedFactor)
      table->Play([&](int i) { return pitches[i] * factor; }, pitch.IsConstant(), syncs, steadySync, gains,
                  dst, int(n));
    else
      table->Play([&](int i) { return pitches[i] * Transposition(semis[i], cent[i]); }, false, syncs,
                  steadySync, gains, dst, int(n));
    out.SetConstant(false);
    return;
  }
  _sine.SetSampleRate(info.sampleRate);
  float f[kChunk];
  // The stack buffer holds 256 frequencies, so a block of 600 frames runs as 256, 256 and 88.
  for (uint32_t start = 0; start < n; start += kChunk) {
    uint32_t count = std::min(kChunk, n - start);
    if (fixedFactor)
      VecScale(pitches + start, factor, f, count);
    else
      for (uint32_t i = 0; i < count; i++)
        f[i] = pitches[start + i] * Transposition(semis[start + i], cent[start + i]);
    _sine.Generate(f, syncs + start, dst + start, int(count));
  }
  // The sine comes out at full level, so amplitude is applied here; the table path has already
  // applied it inside Play.
  VecMul(dst, gains, dst, n);
  out.SetConstant(false);
}

float AudioOscillatorKernel::_Transposition(float semis, float cent) {
  // The same two calls as ever; a NaN never equals itself, so it is worked
  // out again each time.
  if (semis != _semitones || cent != _cents) {
    _semitones = semis, _cents = cent;
    _factor = Transposition(semis, cent);
  }
  return _factor;
}

Wavetable* AudioOscillatorKernel::_Table(const AudioNode::StreamInfo& info) {
  float w = info.frames > 0 ? waveform.GetBuffer()[0] : 0.0f;
  // The comparisons are strict: 3.0 still plays the triangle and 2.0 the square. A block of no
  // frames counts as 0 and gets null.
  return w > 3.0f ? &_saw : w > 2.0f ? &_triangle : w > 1.0f ? &_square : nullptr;
}

// AudioKernelNode calls this once per block in place of each voice's Process. With six voices
// where voice 2 has a moving pitch, voice 2 runs Process at once, voices 0, 1, 3 and 4 share a
// PlayLanes call, and voice 5 runs Process at the end.
void AudioOscillatorKernel::ProcessKernels(const AudioNode::StreamInfo& info,
                                           const AudioVoiceState<std::shared_ptr<AudioOscillatorKernel> >& kernels,
                                           unsigned count) {
  Wavetable* tables[4];
  float frequencies[4];
  const float* syncs[4];
  const float* gains[4];
  float* outs[4];
  AudioOscillatorKernel* lanes[4];
  int filled = 0;
  bool steadyGains = true;  // every filled lane's amplitude is constant
  if (count < 4) {  // no lanes to fill
    for (unsigned v = 0; v < count; v++) kernels[v]->Process(info);
    return;
  }
  for (unsigned v = 0; v < count; v++) {
    AudioOscillatorKernel& k = *kernels[v];
    // Assigned by the last term of the condition below, so it is set and non-null whenever steady
    // is true. The test for frames comes first because the code after it reads sample 0 of the
    // inputs.
    Wavetable* table = nullptr;
    // What Process would play with a steady frequency and sync.
    const bool steady = info.frames > 0 && k.pitch.IsConstant() && k.sync.IsConstant() &&
                        k.semitones.IsConstant() && k.cents.IsConstant() &&
                        !(k.amplitude.IsConstant() && k.amplitude.GetValue() == 0.0f) &&
                        (table = k._Table(info)) != nullptr;
    if (!steady) {
      k.Process(info);
      continue;
    }
    table->SetSampleRate(info.sampleRate);
    tables[filled] = table;
    frequencies[filled] = k.pitch.GetBuffer()[0] * k._Transposition(k.semitones.GetBuffer()[0], k.cents.GetBuffer()[0]);
    syncs[filled] = k.sync.GetBuffer();
    gains[filled] = k.amplitude.GetBuffer();
    // One moving amplitude clears the flag for its whole group of four; it is set again when the
    // next group starts.
    steadyGains = steadyGains && k.amplitude.IsConstant();
    outs[filled] = k.out.GetBuffer();
    lanes[filled++] = &k;
    if (filled == 4) {
      Wavetable::PlayLanes(tables, frequencies, syncs, gains, outs, int(info.frames), steadyGains);
      // PlayLanes is given bare buffers, so the constant flags have to be cleared through the
      // kernels kept in lanes.
      for (AudioOscillatorKernel* lane : lanes) lane->out.SetConstant(false);
      filled = 0;
      steadyGains = true;
    }
  }
  // Fewer than four left: each alone.
  for (int i = 0; i < filled; i++) lanes[i]->Process(info);
}

static AudioNodeRegistration<AudioKernelNode<AudioOscillatorKernel> > __audio_register_node__(
    "Osc", "Oscillator: sine, square, triangle or sawtooth at a pitch in hertz");
