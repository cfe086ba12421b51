// "Timer": seconds since the last rising edge of "trigger".
#pragma once

#include <cstdint>

#include "audio/kernels/Kernel.h"

class AudioTimerKernel final : public AudioKernel {
public:
  static const char* const inputNames[];
  static const char* const outputNames[];

  AudioTimerKernel() : trigger(this), time(this) {}

  // "time" is 0 on the sample of a rising edge (from zero, negative or NaN
  // to positive) and grows by 1 / sampleRate per sample; before the first
  // edge it counts from the kernel's first block. The first sample of a
  // fresh kernel compares against 0.
  void Process(const AudioNode::StreamInfo& info) override;

  Input trigger;
  Output time;
  uint32_t _count = 0;  // samples since the last reset
  float _last = 0.0f;   // the previous trigger sample
};
