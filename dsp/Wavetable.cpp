#include "dsp/Wavetable.h"

#include <atomic>
#include <cmath>

#include "dsp/ComplexFft.h"
#include "platform/VectorMath.h"
#include "util/Error.h"
#include "util/Thread.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// Samples per block of the scratch arrays Process keeps on the stack.
constexpr int kChunk = 256;

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The process-wide banks: a list that only grows. Readers walk it without a
// lock; a new bank is built and published under the build mutex.
struct BankEntry {
  WavetableBank::Shape shape;
  int n;
  const WavetableBank* bank;
  const BankEntry* next;
};

constinit std::atomic<const BankEntry*> gBanks{nullptr};

Mutex& BuildMutex() {
  static Mutex* mutex = new Mutex;  // never destroyed: used until exit
  return *mutex;
}

const WavetableBank* FindBank(WavetableBank::Shape shape, int n) {
  for (const BankEntry* e = gBanks.load(std::memory_order_acquire); e; e = e->next)
    if (e->shape == shape && e->n == n) return e->bank;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// WavetableBank

const WavetableBank& WavetableBank::Get(Shape shape, int n) {
  if (const WavetableBank* bank = FindBank(shape, n)) return *bank;
  MutexLock lock(BuildMutex());
  if (const WavetableBank* bank = FindBank(shape, n)) return *bank;
  // Banks live until the process ends: oscillators may run during exit.
  const WavetableBank* bank = new WavetableBank(shape, n);
  gBanks.store(new BankEntry{shape, n, bank, gBanks.load(std::memory_order_relaxed)},
               std::memory_order_release);
  return *bank;
}

WavetableBank::WavetableBank(Shape shape, int n) : _n(n) {
  VB_TRACE();
  if (!IsPowerOfTwo(n)) Fatal("Wavetable size % is not a power of two", n);

  // One period of the shape as the real parts of n complex values.
  Array<float> spectrum(size_t(2 * n));
  const float delta = float(kTwoPi / n);
  for (int i = 0; i < n; i++) spectrum[2 * i] = shape(float(i) * delta);
  ComplexFft(spectrum.data(), n, -1);

  // One table per octave: bins k to n - 1 cleared for k = n, n/2, ..., 1.
  // Clearing the upper half also clears the negative frequencies, so every
  // table but the first is scaled by 2 to give its harmonics their full
  // amplitude (its mean comes out doubled).
  Array<float> work(size_t(2 * n));
  const int count = int(std::log2(double(n))) + 1;
  // Exactly the final size, so a read past the end is a read past the block.
  _allTables.reserve(size_t(n + 1) * size_t(count) + 1);
  for (int k = n; k > 0; k /= 2) {
    work = spectrum;
    for (int b = k; b < n; b++) work[2 * b] = work[2 * b + 1] = 0.0f;
    ComplexFft(work.data(), n, +1);
    const float s = k == n ? 1.0f : 2.0f;
    const float first = work[0] * s / float(n);
    for (int j = 0; j < n; j++) _allTables.push_back(work[2 * j] * s / float(n));
    _allTables.push_back(first);
    _limits.push_back(float(kPi / k));
    _tableCount++;
  }
  // The extra guard: a read at the very end of the last table's period
  // interpolates towards it.
  _allTables.push_back(_allTables[_allTables.size() - 1]);

  VB_ASSERT_EQ(_allTables.size(), size_t(_n + 1) * size_t(_tableCount) + 1);
}

// ---------------------------------------------------------------------------
// Wavetable

Wavetable::Wavetable(WavetableBank::Shape shape, int n) : Wavetable(WavetableBank::Get(shape, n)) {}

Wavetable::Wavetable(const WavetableBank& bank)
    : _bank(&bank),
      _n(bank.GetSize()),
      _tableCount(bank.GetTableCount()),
      _octaveBase(float(kPi / _n)),
      loP(bank.GetTable(0)),
      hiP(bank.GetTable(0)),
      _tableScale(float(_n / kTwoPi)),
      _radiansPerHz(float(kTwoPi / 44100.0)),
      _allTables(bank.GetAllTables()) {}

void Wavetable::SetSampleRate(unsigned rate) {
  _sampleRate = rate;
  _nyquist = float(rate) * 0.5f;
  _radiansPerHz = rate == 0 ? 0.0f : float(kTwoPi / rate);
}

void Wavetable::_ApplyFrequency(float f) {
  _lastFrequency = f;
  float c = 0.0f;
  if (std::isfinite(f) && f > 0.0f) c = f < _nyquist ? f : _nyquist;
  _increment = c * _radiansPerHz;
  // At most half a period per sample, whatever the rounding of the rate:
  // this keeps the phase, and with it every table position, in range.
  if (!(_increment <= float(kPi))) _increment = float(kPi);

  // Octave search: table j serves the increments below _octaveBase * 2^j.
  float h = _octaveBase;
  float c0 = 0.0f;
  int j = 0;
  while (!(_increment < h)) {
    j++;
    c0 = h;
    h = 2.0f * h;
    if (j >= _tableCount) break;
  }
  if (j >= _tableCount - 1) {
    _loIndex = _hiIndex = _tableCount - 1;
    _crossfade = 0.0f;
  } else if (j == 0) {
    _loIndex = _hiIndex = 0;
    _crossfade = 0.0f;
  } else {
    _loIndex = j;
    _hiIndex = j + 1;
    _crossfade = (_increment - c0) / (h - c0);
  }
  loP = _bank->GetTable(_loIndex);
  hiP = _bank->GetTable(_hiIndex);
}

inline void Wavetable::_AdvancePhase() {
  _phase = _phase + _increment;
  if (double(_phase) >= kTwoPi) _phase = float(double(_phase) - kTwoPi);
}

void Wavetable::Process(const float* frequency, const float* sync, float* out, int count) {
  float posLo[kChunk], posHi[kChunk], xf[kChunk], a[kChunk], b[kChunk];
  const float stride = float(_n + 1);
  // The phase and the sync memory live in locals through the loop: the
  // input arrays could alias members, which would force a store and a load
  // of both per sample.
  float phase = _phase;
  float lastSync = _lastSync;
  // The frequency-derived fields, refreshed whenever the frequency changes.
  float lastFrequency = _lastFrequency, increment = _increment, crossfade = _crossfade;
  float loBase = float(_loIndex) * stride, hiBase = float(_hiIndex) * stride;
  const float tableScale = _tableScale;
  for (int start = 0; start < count; start += kChunk) {
    const int m = count - start < kChunk ? count - start : kChunk;
    for (int i = 0; i < m; i++) {
      const float s = sync[start + i];
      if ((lastSync > 0.0f) != (s > 0.0f)) phase = 0.0f;
      lastSync = s;
      const float f = frequency[start + i];
      if (f != lastFrequency) {  // also when either is NaN
        _ApplyFrequency(f);
        lastFrequency = f;
        increment = _increment;
        crossfade = _crossfade;
        loBase = float(_loIndex) * stride;
        hiBase = float(_hiIndex) * stride;
      }
      const float offset = phase * tableScale;
      posLo[i] = loBase + offset;
      posHi[i] = hiBase + offset;
      xf[i] = crossfade;
      phase = phase + increment;
      if (double(phase) >= kTwoPi) phase = float(double(phase) - kTwoPi);
    }
    // out = a + (b - a) * xf over the chunk.
    VecTableLerp(_allTables, posLo, a, m);
    VecTableLerp(_allTables, posHi, b, m);
    VecSub(b, a, b, m);
    VecMul(b, xf, b, m);
    VecAdd(a, b, out + start, m);
  }
  _phase = phase;
  _lastSync = lastSync;
}

float Wavetable::Tick() {
  VB_ASSERT(loP);
  VB_ASSERT(hiP);
  const float pos = _phase * _tableScale;
  const int i0 = int(pos);
  const float r = pos - float(i0);
  const int k0 = i0 % _n;
  const int k1 = (i0 + 1) % _n;
  const float lo = loP[k0] * (1.0f - r) + loP[k1] * r;
  const float hi = hiP[k0] * (1.0f - r) + hiP[k1] * r;
  const float y = float((1.0 - double(_crossfade)) * lo + double(_crossfade) * hi);
  _AdvancePhase();
  return y;
}

Array<float> Wavetable::GetTable(int i) const {
  if (unsigned(i) >= unsigned(_tableCount)) return Array<float>();
  const float* t = _bank->GetTable(i);
  return Array<float>(t, t + _n);
}

// ---------------------------------------------------------------------------
// Wavetable4

Wavetable4::Wavetable4(WavetableBank::Shape shape, int n)
    : _bank(&WavetableBank::Get(shape, n)),
      _n(n),
      _octaveBase(float(kPi / n)),
      _twoPiOverN(float(kTwoPi / n)),
      _radiansPerHz(float(kTwoPi / 44100.0)) {
  const float scale = float(n / kTwoPi);
  _tableScale = Lanes{scale, scale, scale, scale};
}

Array<float> Wavetable4::GetTable(int i) const {
  if (unsigned(i) >= unsigned(_bank->GetTableCount())) return Array<float>();
  const float* t = _bank->GetTable(i);
  return Array<float>(t, t + _n);
}
