// "Osc": per voice, a sine, square, triangle or sawtooth wave at a pitch in
// hertz, transposed by semitones and cents, scaled by an amplitude signal,
// with a sync input that restarts the period.
#pragma once

#include <memory>

#include "audio/kernels/Kernel.h"
#include "dsp/SineOsc.h"
#include "dsp/Wavetable.h"

class AudioOscillatorKernel final : public AudioKernel {
public:
  static const char* const inputNames[];
  static const char* const outputNames[];

  // The wavetables play the banks every oscillator shares, so a new voice's
  // kernel builds no tables.
  AudioOscillatorKernel();

  // A constant amplitude of 0 fills the output with 0 and flags it constant
  // without running any generator (every phase stands still). Otherwise the
  // first "waveform" sample of the block chooses: above 3 the sawtooth, above
  // 2 the triangle, above 1 the square, else (NaN too) the sine; only the
  // chosen generator advances.
  void Process(const AudioNode::StreamInfo& info) override;
  // Every voice's kernel of a block: the voices whose pitch, sync and
  // transposition hold one value for the block and that play a table run
  // four side by side, each exactly as its own Process would; the others
  // run Process.
  static void ProcessKernels(const AudioNode::StreamInfo& info,
                             const AudioVoiceState<std::shared_ptr<AudioOscillatorKernel> >& kernels,
                             unsigned count);

  // The factor `semis` semitones and `cent` cents transpose by, worked out
  // again only when they change.
  float _Transposition(float semis, float cent);
  // The table the first "waveform" sample chooses, or null for the sine.
  Wavetable* _Table(const AudioNode::StreamInfo& info);

  Input pitch;
  Input sync;
  Input amplitude;
  Input waveform;
  Input semitones;
  Input cents;
  Output out;
  Wavetable _saw;
  Wavetable _square;
  Wavetable _triangle;
  SineOsc _sine;
  float _semitones = 0.0f, _cents = 0.0f;
  float _factor = 1.0f;  // exp2f(0) * exp2f(0)
};
