// The tempo the scripts share: one value for the whole process. A host's
// render thread may set it (the host's tempo) while scripts read it.
#pragma once

#include <atomic>

class Metronome {
public:
  static void SetBPM(double bpm) { _bpm.store(bpm, std::memory_order_relaxed); }
  static double GetBPM() { return _bpm.load(std::memory_order_relaxed); }
  static std::atomic<double> _bpm;
};
