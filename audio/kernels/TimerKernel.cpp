/*
 * Counts samples since the trigger last rose and writes them as seconds, carrying the count and
 * the last trigger sample from block to block.
 */
#include "audio/kernels/TimerKernel.h"

#include "audio/NodeFactory.h"
#include "audio/kernels/KernelNode.h"

const char* const AudioTimerKernel::inputNames[] = {"trigger", nullptr};
const char* const AudioTimerKernel::outputNames[] = {"time", nullptr};

void AudioTimerKernel::Process(const AudioNode::StreamInfo& info) {
  // A rate of 0 would make every time infinite; such a block reads as time 0.
  double inv = info.sampleRate == 0 ? 0.0 : 1.0 / double(info.sampleRate);
  const float* in = trigger.GetBuffer();
  float* out = time.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) {
    float x = in[i];
    // Only the rise resets, not a held trigger: 0, 1, 1, 0, 1 on a fresh kernel gives counts 0, 0,
    // 1, 2, 0.
    if (x > 0.0f && !(_last > 0.0f)) _count = 0;
    _last = x;
    out[i] = float(double(_count) * inv);
    _count++;
  }
}

static AudioNodeRegistration<AudioKernelNode<AudioTimerKernel> > __audio_register_node__(
    "Timer", "Seconds since the last trigger");
