#include "dsp/Wavetable.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  if (rate == _sampleRate) return;  // called every block: nothing to work out again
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

inline void Wavetable::_AdvancePhase() { _phase = _Advance(_phase, _increment); }

void Wavetable::Process(const float* frequency, const float* sync, float* out, int count) {
  float posLo[kChunk], posHi[kChunk], xf[kChunk], a[kChunk], b[kChunk];
  const float tableScale = _tableScale;
  Run r = _Begin();
  for (int start = 0; start < count; start += kChunk) {
    const int m = count - start < kChunk ? count - start : kChunk;
    for (int i = 0; i < m; i++) {
      _Check(r, sync[start + i], frequency[start + i]);
      const float offset = r.phase * tableScale;
      posLo[i] = r.loBase + offset;
      posHi[i] = r.hiBase + offset;
      xf[i] = r.crossfade;
      r.phase = _Advance(r.phase, r.increment);
    }
    // out = a + (b - a) * xf over the chunk.
    VecTableLerp(_allTables, posLo, a, m);
    VecTableLerp(_allTables, posHi, b, m);
    VecSub(b, a, b, m);
    VecMul(b, xf, b, m);
    VecAdd(a, b, out + start, m);
  }
  _End(r);
}

void Wavetable::PlayLanes(Wavetable* const w[4], const float frequency[4], const float* const sync[4],
                          const float* const amplitude[4], float* const out[4], int count,
                          bool steadyAmplitude) {
  typedef float F4 __attribute__((vector_size(16)));
  typedef int32_t I4 __attribute__((vector_size(16)));
  typedef int64_t L2 __attribute__((vector_size(16)));
  if (count <= 0) return;
  Run r[4];
  for (int k = 0; k < 4; k++) {
    r[k] = w[k]->_Begin();
    w[k]->_Check(r[k], sync[k][0], frequency[k]);
  }
  const float* const t0 = w[0]->_allTables;
  const float* const t1 = w[1]->_allTables;
  const float* const t2 = w[2]->_allTables;
  const float* const t3 = w[3]->_allTables;
  const float* const a0 = amplitude[0];
  const float* const a1 = amplitude[1];
  const float* const a2 = amplitude[2];
  const float* const a3 = amplitude[3];
  float* const o0 = out[0];
  float* const o1 = out[1];
  float* const o2 = out[2];
  float* const o3 = out[3];
  F4 phase = {r[0].phase, r[1].phase, r[2].phase, r[3].phase};
  const F4 increment = {r[0].increment, r[1].increment, r[2].increment, r[3].increment};
  const F4 crossfade = {r[0].crossfade, r[1].crossfade, r[2].crossfade, r[3].crossfade};
  const F4 loBase = {r[0].loBase, r[1].loBase, r[2].loBase, r[3].loBase};
  const F4 hiBase = {r[0].hiBase, r[1].hiBase, r[2].hiBase, r[3].hiBase};
  const F4 tableScale = {w[0]->_tableScale, w[1]->_tableScale, w[2]->_tableScale, w[3]->_tableScale};
  // Every phase the double-precision test wraps is above the float next
  // below float(2 pi), so a block of lanes all at or below it skips the test.
  const float below = std::nextafter(float(kTwoPi), 0.0f);
  const F4 guard = {below, below, below, below};
  // Each lane runs Play's steady loop: the same single-precision operations
  // in the same order, four voices per instruction. A steady amplitude is
  // the same number in every sample: read once, it multiplies alike.
  auto run = [&](auto steady) {
    const F4 steadyGain = {a0[0], a1[0], a2[0], a3[0]};
    // The two neighbouring table points each lane interpolates between.
    auto points = [&](const I4 j, F4& a, F4& b) __attribute__((always_inline)) {
#if defined(__SSE2__)
      // Each lane's pair in one 8-byte load, then sorted into the four
      // first points and the four second ones.
      auto pair = [](const float* t) __attribute__((always_inline)) {
        int64_t bits;
        std::memcpy(&bits, t, sizeof bits);
        return _mm_castsi128_ps(_mm_cvtsi64_si128(bits));
      };
      const __m128 low = _mm_unpacklo_ps(pair(t0 + j[0]), pair(t1 + j[1]));   // a0 a1 b0 b1
      const __m128 high = _mm_unpacklo_ps(pair(t2 + j[2]), pair(t3 + j[3]));  // a2 a3 b2 b3
      a = F4(_mm_movelh_ps(low, high));
      b = F4(_mm_movehl_ps(high, low));
#else
      a = F4{t0[j[0]], t1[j[1]], t2[j[2]], t3[j[3]]};
      b = F4{t0[j[0] + 1], t1[j[1] + 1], t2[j[2] + 1], t3[j[3] + 1]};
#endif
    };
    // Sample i of the four lanes; advances the phases.
    auto sample = [&](int i) __attribute__((always_inline)) {
      const F4 offset = phase * tableScale;
      const F4 pl = loBase + offset, ph = hiBase + offset;
      const I4 jl = __builtin_convertvector(pl, I4), jh = __builtin_convertvector(ph, I4);
      const F4 fl = pl - __builtin_convertvector(jl, F4), fh = ph - __builtin_convertvector(jh, F4);
      F4 al, bl, ah, bh;
      points(jl, al, bl);
      points(jh, ah, bh);
      const F4 lo = al + fl * (bl - al);
      const F4 hi = ah + fh * (bh - ah);
      F4 gain;
      if constexpr (decltype(steady)::value)
        gain = steadyGain;
      else
        gain = F4{a0[i], a1[i], a2[i], a3[i]};
      const F4 y = (lo + (hi - lo) * crossfade) * gain;
      phase = phase + increment;
      const L2 wraps = (L2)(phase > guard);
      if (__builtin_expect((wraps[0] | wraps[1]) != 0, 0))
        for (int k = 0; k < 4; k++)
          if (double(phase[k]) >= kTwoPi) phase[k] = float(double(phase[k]) - kTwoPi);
      return y;
    };
    int i = 0;
#if defined(__SSE2__)
    // Four samples at a time, turned from "per sample" into "per lane" and
    // stored whole. Every read of sample i (an amplitude) comes before the
    // writes of sample i, as in the loop below, so an output over an input
    // reads the same.
    for (; i + 4 <= count; i += 4) {
      __m128 y0 = __m128(sample(i)), y1 = __m128(sample(i + 1));
      __m128 y2 = __m128(sample(i + 2)), y3 = __m128(sample(i + 3));
      _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
      _mm_storeu_ps(o0 + i, y0);
      _mm_storeu_ps(o1 + i, y1);
      _mm_storeu_ps(o2 + i, y2);
      _mm_storeu_ps(o3 + i, y3);
    }
#endif
    for (; i < count; i++) {
      const F4 y = sample(i);
      o0[i] = y[0];
      o1[i] = y[1];
      o2[i] = y[2];
      o3[i] = y[3];
    }
  };
  if (steadyAmplitude)
    run(std::true_type());
  else
    run(std::false_type());
  for (int k = 0; k < 4; k++) {
    r[k].phase = phase[k];
    w[k]->_End(r[k]);
  }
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
