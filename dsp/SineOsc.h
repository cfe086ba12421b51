// The plain sine oscillator: linear interpolation in a 2048-point table of
// one period. The table is built once per process and shared read-only.
#pragma once

#include <cstdint>

class SineOsc {
public:
  static constexpr int kTableSize = 2048;

  SineOsc();

  // A rate of 0 makes every frequency read as 0 Hz.
  void SetSampleRate(unsigned rate) {
    _sampleRate = rate;
    _nyquist = float(rate) * 0.5f;
    _stepPerHz = rate == 0 ? 0.0f : float(kTableSize) / float(rate);
  }

  // count samples at frequency[i] hertz into out. Frequencies are clamped to
  // [0, Nyquist]; NaN and infinities read as 0 Hz. A rising edge of sync
  // (from at most 0 to above 0) restarts the period from the next sample.
  void Generate(const float* frequency, const float* sync, float* out, int count);

  // The shared table: kTableSize + 1 values, the last a guard of 0.
  static const float* GetTable();

  float GetPhase() const { return _phase; }

private:
  float _phase = 0.0f;  // table positions in [0, kTableSize)
  const float* _table;
  float _lastSync = 0.0f;
  uint32_t _sampleRate = 44100;
  float _nyquist = 22050.0f;
  float _stepPerHz = float(kTableSize) / 44100.0f;
};
