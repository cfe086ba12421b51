// Band-limited table oscillators.
//
// A WavetableBank samples one period of a shape, transforms it and cuts it
// into one table per octave, each keeping half the harmonics of the one
// before. Banks are built once per process for each shape and size and are
// read-only afterwards, so every oscillator of that shape shares them.
//
// A Wavetable plays a bank: for the current frequency it picks the two
// tables around the phase increment and crossfades between them, so no
// harmonic reaches the Nyquist frequency. It holds only its phase and the
// frequency-derived fields, so making one allocates nothing once its bank
// exists (call WavetableBank::Get off the audio thread to build it early).
#pragma once

#include <cstdint>

#include "util/Array.h"

class WavetableBank {
public:
  using Shape = float (*)(float);

  // The bank of shape at n points (a power of two), built on first use and
  // shared by every caller for the rest of the process. Looking up a bank
  // that exists takes no lock and allocates nothing; building one does both.
  static const WavetableBank& Get(Shape shape, int n);

  // Builds a private bank (Get shares them). Ends the process when n is not
  // a power of two.
  WavetableBank(Shape shape, int n);

  int GetSize() const { return _n; }
  int GetTableCount() const { return _tableCount; }
  // Every table followed by a copy of its first value (the guard point),
  // tables in order, and after the last one more guard: table t occupies
  // positions t * (n + 1) to t * (n + 1) + n, and the read one past the last
  // guard stays inside the array.
  const float* GetAllTables() const { return _allTables.data(); }
  size_t GetAllTablesSize() const { return _allTables.size(); }
  // Table t without its guard point.
  const float* GetTable(int t) const { return _allTables.data() + size_t(t) * size_t(_n + 1); }
  // For each table the largest phase increment it serves, pi / (bins kept).
  const Array<float>& GetLimits() const { return _limits; }

private:
  int _n;
  int _tableCount = 0;
  Array<float> _allTables;
  Array<float> _limits;
};

class Wavetable {
public:
  // An oscillator over the shared bank of shape at n points.
  Wavetable(WavetableBank::Shape shape, int n);
  explicit Wavetable(const WavetableBank& bank);

  // Takes effect at the next change of frequency. A rate of 0 makes every
  // frequency read as 0 Hz.
  void SetSampleRate(unsigned rate);
  // Applies f (hertz) when it differs from the frequency last applied.
  // Negative frequencies read as 0 Hz, frequencies above the Nyquist
  // frequency as the Nyquist frequency, NaN and infinities as 0 Hz.
  void SetFrequency(float f) {
    if (f != _lastFrequency) _ApplyFrequency(f);  // also true when either is NaN
  }

  // count samples at frequency[i] hertz into out. A sync sample whose sign
  // differs from the previous one (above 0 or not) restarts the period at
  // that sample.
  void Process(const float* frequency, const float* sync, float* out, int count);
  // Process fused with the frequency computation and an amplitude in one
  // pass: out[i] = (the sample Process would give at frequency(i)) *
  // amplitude[i], bit for bit. `steadyFrequency` and `steadySync` promise
  // that frequency(i) and sync[i] hold one value for the whole block, so
  // only the first sample needs their checks.
  template <class Frequency>
  void Play(Frequency&& frequency, bool steadyFrequency, const float* sync, bool steadySync,
            const float* amplitude, float* out, int count);
  // Four oscillators side by side, each with one frequency and one sync
  // value for the whole block: lane k writes to out[k] exactly what
  // w[k]->Play would write given frequency[k] and sync[k] as steady inputs.
  // The four oscillators are distinct; their banks may differ.
  // `steadyAmplitude` promises that each amplitude holds one value for the
  // whole block: its first sample is then read once.
  static void PlayLanes(Wavetable* const w[4], const float frequency[4], const float* const sync[4],
                        const float* const amplitude[4], float* const out[4], int count,
                        bool steadyAmplitude = false);
  // One sample at the frequency last applied, without sync.
  float Tick();

  // A copy of table i without its guard point; empty when i is out of range.
  Array<float> GetTable(int i) const;
  int GetTableCount() const { return _tableCount; }

  int GetLoIndex() const { return _loIndex; }
  int GetHiIndex() const { return _hiIndex; }
  float GetCrossfade() const { return _crossfade; }
  float GetIncrement() const { return _increment; }
  float GetPhase() const { return _phase; }
  unsigned GetSampleRate() const { return _sampleRate; }

private:
  // What a block loop keeps in locals: the phase, the sync memory and the
  // fields derived from the last frequency, with the table offsets as
  // positions in the bank's array. Locals, because the loop's input arrays
  // could alias the members, which would force a store and a load of each
  // per sample.
  struct Run {
    float phase, lastSync, lastFrequency, increment, crossfade, loBase, hiBase;
  };
  Run _Begin() const {
    const float stride = float(_n + 1);
    return Run{_phase,     _lastSync, _lastFrequency, _increment, _crossfade, float(_loIndex) * stride,
               float(_hiIndex) * stride};
  }
  void _End(const Run& r) {
    _phase = r.phase;
    _lastSync = r.lastSync;
  }
  // The checks before one sample: a change of the sync sign restarts the
  // period, a new frequency (also when either is NaN) is applied.
  void _Check(Run& r, float sync, float f) {
    if ((r.lastSync > 0.0f) != (sync > 0.0f)) r.phase = 0.0f;
    r.lastSync = sync;
    if (f != r.lastFrequency) {
      _ApplyFrequency(f);
      r = Run{r.phase, r.lastSync, f, _increment, _crossfade, float(_loIndex) * float(_n + 1),
              float(_hiIndex) * float(_n + 1)};
    }
  }
  // The next phase: one increment on, wrapped into [0, 2 pi) by a test and a
  // subtraction in double precision.
  static float _Advance(float phase, float increment) {
    constexpr double kTwoPi = 6.283185307179586;
    phase = phase + increment;
    return double(phase) >= kTwoPi ? float(double(phase) - kTwoPi) : phase;
  }
  void _ApplyFrequency(float f);
  void _AdvancePhase();

  const WavetableBank* _bank;
  int _n;
  int _tableCount;
  float _octaveBase;  // largest increment table 0 serves (radians per sample)
  int _loIndex = 0;
  int _hiIndex = 0;
  const float* loP;
  const float* hiP;
  float _phase = 0.0f;  // radians in [0, 2 pi)
  float _lastFrequency = 0.0f;
  float _increment = 0.0f;  // radians per sample, in [0, pi]
  float _crossfade = 0.0f;  // weight of the hiP table
  float _tableScale;        // radians to table positions
  uint32_t _sampleRate = 44100;
  float _nyquist = 22050.0f;
  float _radiansPerHz;
  float _lastSync = 0.0f;
  const float* _allTables;
};

template <class Frequency>
void Wavetable::Play(Frequency&& frequency, bool steadyFrequency, const float* sync, bool steadySync,
                     const float* amplitude, float* out, int count) {
  const float* tables = _allTables;
  const float tableScale = _tableScale;
  Run r = _Begin();
  // The same operations, in the same order, as Process followed by the
  // amplitude multiply: a table read is a + f * (b - a) at each position,
  // the crossfade lo + (hi - lo) * crossfade.
  auto sample = [&](int i) {
    const float offset = r.phase * tableScale;
    const float pl = r.loBase + offset, ph = r.hiBase + offset;
    const long jl = long(pl), jh = long(ph);
    const float fl = pl - float(jl), fh = ph - float(jh);
    const float al = tables[jl], ah = tables[jh];
    const float lo = al + fl * (tables[jl + 1] - al);
    const float hi = ah + fh * (tables[jh + 1] - ah);
    out[i] = (lo + (hi - lo) * r.crossfade) * amplitude[i];
    r.phase = _Advance(r.phase, r.increment);
  };
  int i = 0;
  if (steadyFrequency && steadySync && count > 0) {
    // Neither can change after the first sample (a NaN frequency applies
    // the same fields every time).
    _Check(r, sync[0], frequency(0));
    sample(0);
    for (i = 1; i < count; i++) sample(i);
  } else {
    for (; i < count; i++) {
      _Check(r, sync[i], frequency(i));
      sample(i);
    }
  }
  _End(r);
}

// The table construction for four lanes. It keeps the bank, the increment
// limits of its tables and the per-lane constants; it has no lookup.
class Wavetable4 {
public:
  typedef float Lanes __attribute__((vector_size(16)));

  Wavetable4(WavetableBank::Shape shape, int n);
  Array<float> GetTable(int i) const;
  const Array<float>& GetLimits() const { return _bank->GetLimits(); }

private:
  const WavetableBank* _bank;
  int _n;
  float _octaveBase;
  float _twoPiOverN;
  Lanes _tableScale;
  uint32_t _sampleRate = 44100;
  float _radiansPerHz;
  Lanes _phase = {0, 0, 0, 0};
  Lanes _increment = {0, 0, 0, 0};
  Lanes _crossfade = {0, 0, 0, 0};
};
