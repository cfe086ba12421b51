#include "audio/expr/ExprFused.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace audio_expr {

namespace {

// Four samples side by side. The arithmetic on them is the same IEEE
// single-precision arithmetic as on one float, lane by lane.
typedef float V4 __attribute__((vector_size(16)));
typedef int M4 __attribute__((vector_size(16)));  // a comparison's lanes: all ones or zero

inline V4 Load(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
inline V4 Splat(float x) { return V4{x, x, x, x}; }

inline float Select(bool m, float x, float y) { return m ? x : y; }
inline V4 Select(M4 m, V4 x, V4 y) { return m ? x : y; }
inline float One(float) { return 1.0f; }
inline V4 One(V4) { return Splat(1.0f); }
inline float Zero(float) { return 0.0f; }
inline V4 Zero(V4) { return Splat(0.0f); }
inline float Broadcast(float, float x) { return x; }
inline V4 Broadcast(V4, float x) { return Splat(x); }

// The operations, each exactly as its primitive computes one sample.
template <int kOp>
struct Op;
template <>
struct Op<kFusedAdd> {
  template <class T>
  static T F(T a, T b) { return a + b; }
};
template <>
struct Op<kFusedSub> {
  template <class T>
  static T F(T a, T b) { return a - b; }
};
template <>
struct Op<kFusedMul> {
  template <class T>
  static T F(T a, T b) { return a * b; }
};
template <>
struct Op<kFusedDiv> {
  // The quotient, or 0 when it is not finite: q - q is 0 exactly when q is.
  template <class T>
  static T F(T a, T b) {
    T q = a / b;
    return Select(q - q == Zero(q), q, Zero(q));
  }
};
template <>
struct Op<kFusedLt> {
  template <class T>
  static T F(T a, T b) { return Select(a < b, One(a), Zero(a)); }
};
template <>
struct Op<kFusedGt> {
  template <class T>
  static T F(T a, T b) { return Select(a > b, One(a), Zero(a)); }
};
template <>
struct Op<kFusedEq> {
  template <class T>
  static T F(T a, T b) { return Select(a == b, One(a), Zero(a)); }
};
template <>
struct Op<kFusedMin> {
  template <class T>
  static T F(T a, T b) { return Select(b < a, b, a); }
};
template <>
struct Op<kFusedMax> {
  template <class T>
  static T F(T a, T b) { return Select(b > a, b, a); }
};

// clamp(a, lo, hi): lo when lo > a; else hi when hi < a; else a.
template <class T>
inline T Clamp(T a, T lo, T hi) {
  return Select(lo > a, lo, Select(hi < a, hi, a));
}

// One operand of a pass: a block, or a constant taken from k[].
template <bool kConstant>
struct Operand {
  Operand(const float* const* p, const float* k, int* pi, int* ki) {
    if (kConstant) {
      value = k[(*ki)++];
      splat = Splat(value);
    } else {
      block = p[(*pi)++];
    }
  }
  V4 At4(int i) const { return kConstant ? splat : Load(block + i); }
  float At(int i) const { return kConstant ? value : block[i]; }

  const float* block = nullptr;
  float value = 0.0f;
  V4 splat = {};
};

// Runs `f` over the block, four samples at a time and then one at a time;
// `f` takes the sample index and a value of the type to compute in.
template <class F>
inline void Pass(float* out, int n, F&& f) {
  int i = 0;
  for (; i + 4 <= n; i += 4) Store(out + i, f(i, V4{}));
  for (; i < n; i++) out[i] = f(i, 0.0f);
}

// Operand o at sample i, as one float or as four.
template <class T, bool kConstant>
inline T At(const Operand<kConstant>& o, int i, T) {
  if constexpr (sizeof(T) == sizeof(float))
    return o.At(i);
  else
    return o.At4(i);
}

template <int kOp, bool kA, bool kB, bool kClamp>
void Binary(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<kA> a(p, k, &pi, &ki);
  const Operand<kB> b(p, k, &pi, &ki);
  const float lo = kClamp ? k[ki] : 0.0f, hi = kClamp ? k[ki + 1] : 0.0f;
  Pass(out, n, [&](int i, auto t) {
    auto r = Op<kOp>::F(At(a, i, t), At(b, i, t));
    if constexpr (kClamp) r = Clamp(r, Broadcast(t, lo), Broadcast(t, hi));
    return r;
  });
}

template <int kOp1, int kOp2, bool kA, bool kB, bool kC, bool kCFirst, bool kClamp>
void Pair(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<kA> a(p, k, &pi, &ki);
  const Operand<kB> b(p, k, &pi, &ki);
  const Operand<kC> c(p, k, &pi, &ki);
  const float lo = kClamp ? k[ki] : 0.0f, hi = kClamp ? k[ki + 1] : 0.0f;
  Pass(out, n, [&](int i, auto t) {
    const auto inner = Op<kOp1>::F(At(a, i, t), At(b, i, t));
    decltype(t) r;
    if constexpr (kCFirst)
      r = Op<kOp2>::F(At(c, i, t), inner);
    else
      r = Op<kOp2>::F(inner, At(c, i, t));
    if constexpr (kClamp) r = Clamp(r, Broadcast(t, lo), Broadcast(t, hi));
    return r;
  });
}

template <bool kDifference, bool kA, bool kB, bool kC, bool kD, bool kClamp>
void Products(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<kA> a(p, k, &pi, &ki);
  const Operand<kB> b(p, k, &pi, &ki);
  const Operand<kC> c(p, k, &pi, &ki);
  const Operand<kD> d(p, k, &pi, &ki);
  const float lo = kClamp ? k[ki] : 0.0f, hi = kClamp ? k[ki + 1] : 0.0f;
  Pass(out, n, [&](int i, auto t) {
    const auto left = At(a, i, t) * At(b, i, t);
    const auto right = At(c, i, t) * At(d, i, t);
    auto r = kDifference ? left - right : left + right;
    if constexpr (kClamp) r = Clamp(r, Broadcast(t, lo), Broadcast(t, hi));
    return r;
  });
}

void ClampOnly(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 2;
  const float lo = k[0], hi = k[1];
  const Operand<false> a(p, k, &pi, &ki);
  Pass(out, n, [&](int i, auto t) { return Clamp(At(a, i, t), Broadcast(t, lo), Broadcast(t, hi)); });
}

// Whether a comparison gives 1 (else it gives 0).
template <int kCmp, class T>
inline auto Test(T a, T b) {
  static_assert(kCmp == kFusedLt || kCmp == kFusedGt || kCmp == kFusedEq);
  if constexpr (kCmp == kFusedLt) return a < b;
  if constexpr (kCmp == kFusedGt) return a > b;
  if constexpr (kCmp == kFusedEq) return a == b;
}

// "?" on a comparison: the comparison gives exactly 1 or 0, and "?" takes
// Z for 0 and Y otherwise, so both are computed in one pass: Y where the
// comparison holds.
template <int kCmp, bool kA, bool kB, bool kY, bool kZ>
void CompareSelect(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<kA> a(p, k, &pi, &ki);
  const Operand<kB> b(p, k, &pi, &ki);
  const Operand<kY> y(p, k, &pi, &ki);
  const Operand<kZ> z(p, k, &pi, &ki);
  Pass(out, n, [&](int i, auto t) { return Select(Test<kCmp>(At(a, i, t), At(b, i, t)), At(y, i, t), At(z, i, t)); });
}

// "?" on a block: Z where it is +0 or -0, else Y (a NaN picks Y).
template <bool kY, bool kZ>
void Choose(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<false> a(p, k, &pi, &ki);
  const Operand<kY> y(p, k, &pi, &ki);
  const Operand<kZ> z(p, k, &pi, &ki);
  Pass(out, n, [&](int i, auto t) {
    const auto c = At(a, i, t);
    return Select(c == Zero(c), At(z, i, t), At(y, i, t));
  });
}

// The functions of one argument a pass may apply, each called exactly as
// its primitive's kernel calls it (platform/VectorMath.cpp: VecSin, VecExp
// through std::sin and std::exp, the others through the C function).
inline float Sin(float x) { return std::sin(x); }
inline float Exp(float x) { return std::exp(x); }

// f(op(A, B)): a function of a run operation, one sample at a time (the
// functions are the C library's, one sample a call).
template <float (*F)(float), int kOp, bool kA, bool kB>
void Apply(const float* const* p, const float* k, int, float* out, int n) {
  int pi = 0, ki = 0;
  const Operand<kA> a(p, k, &pi, &ki);
  const Operand<kB> b(p, k, &pi, &ki);
  for (int i = 0; i < n; i++) out[i] = F(Op<kOp>::F(a.At(i), b.At(i)));
}

// A polynomial in Horner form. With kM > 0 it has m = kM coefficients:
// the terms stay in registers and the chain is unrolled (most formulas'
// polynomials are short). With kM = 0 it takes any m, the terms made into
// vectors once up to 32 and as it goes past them.
template <bool kXFirst, int kM>
void Horner(const float* const* p, const float* k, int given, float* out, int n) {
  const float* x = p[0];
  const int m = kM ? kM : given;
  constexpr int kKept = kM ? kM : 32;
  V4 terms[kKept];
#pragma GCC unroll 16
  for (int j = 0; j < m && j < kKept; j++) terms[j] = Splat(k[j]);
  auto term = [&](int j) { return j < kKept ? terms[j] : Splat(k[j]); };
  auto first = [&](V4 xv) { return (kXFirst ? xv * terms[0] : terms[0] * xv) + terms[1]; };
  int i = 0;
  // Sixteen samples at a time: four independent chains hide the latency.
  for (; i + 16 <= n; i += 16) {
    const V4 x0 = Load(x + i), x1 = Load(x + i + 4), x2 = Load(x + i + 8), x3 = Load(x + i + 12);
    V4 v0 = first(x0), v1 = first(x1), v2 = first(x2), v3 = first(x3);
#pragma GCC unroll 16
    for (int j = 2; j < m; j++) {
      const V4 c = term(j);
      v0 = v0 * x0 + c;
      v1 = v1 * x1 + c;
      v2 = v2 * x2 + c;
      v3 = v3 * x3 + c;
    }
    Store(out + i, v0);
    Store(out + i + 4, v1);
    Store(out + i + 8, v2);
    Store(out + i + 12, v3);
  }
  for (; i + 4 <= n; i += 4) {
    const V4 x0 = Load(x + i);
    V4 v0 = first(x0);
#pragma GCC unroll 16
    for (int j = 2; j < m; j++) v0 = v0 * x0 + term(j);
    Store(out + i, v0);
  }
  for (; i < n; i++) {
    const float xi = x[i];
    float v = (kXFirst ? xi * k[0] : k[0] * xi) + k[1];
    for (int j = 2; j < m; j++) v = v * xi + k[j];
    out[i] = v;
  }
}

constexpr int kFixedHorner = 16;  // coefficients of the longest unrolled polynomial

template <bool kXFirst, size_t... I>
constexpr auto HornerTable(std::index_sequence<I...>) {
  // Index: m - 3.
  return std::array<FusedKernel, sizeof...(I)>{{&Horner<kXFirst, int(I) + 3>...}};
}

// The tables of instances, indexed by the flags and operations.
template <size_t... I>
constexpr auto BinaryTable(std::index_sequence<I...>) {
  // Index: op * 8 + a * 4 + b * 2 + clamp.
  return std::array<FusedKernel, sizeof...(I)>{
      {&Binary<int(I / 8), bool(I / 4 % 2), bool(I / 2 % 2), bool(I % 2)>...}};
}
template <size_t... I>
constexpr auto PairTable(std::index_sequence<I...>) {
  // Index: ((op1 * 3 + op2) * 32) + a * 16 + b * 8 + c * 4 + cFirst * 2 + clamp.
  return std::array<FusedKernel, sizeof...(I)>{
      {&Pair<int(I / 32 / 3), int(I / 32 % 3), bool(I / 16 % 2), bool(I / 8 % 2), bool(I / 4 % 2), bool(I / 2 % 2),
             bool(I % 2)>...}};
}

template <size_t... I>
constexpr auto ProductsTable(std::index_sequence<I...>) {
  // Index: difference * 32 + a * 16 + b * 8 + c * 4 + d * 2 + clamp.
  return std::array<FusedKernel, sizeof...(I)>{{&Products<bool(I / 32), bool(I / 16 % 2), bool(I / 8 % 2),
                                                          bool(I / 4 % 2), bool(I / 2 % 2), bool(I % 2)>...}};
}

template <size_t... I>
constexpr auto CompareSelectTable(std::index_sequence<I...>) {
  // Index: (op - kFusedLt) * 16 + a * 8 + b * 4 + y * 2 + z.
  return std::array<FusedKernel, sizeof...(I)>{{&CompareSelect<int(I / 16) + kFusedLt, bool(I / 8 % 2),
                                                               bool(I / 4 % 2), bool(I / 2 % 2), bool(I % 2)>...}};
}

template <float (*F)(float), size_t... I>
constexpr auto ApplyTable(std::index_sequence<I...>) {
  // Index: op * 4 + a * 2 + b; both constant has no instance.
  return std::array<FusedKernel, sizeof...(I)>{
      {(I % 4 == 3 ? nullptr : &Apply<F, int(I / 4), bool(I / 2 % 2), bool(I % 2)>)...}};
}

const auto kBinary = BinaryTable(std::make_index_sequence<kFusedOps * 8>());
const auto kPair = PairTable(std::make_index_sequence<kFusedRunOps * kFusedRunOps * 32>());
const auto kProducts = ProductsTable(std::make_index_sequence<64>());
const auto kCompareSelect = CompareSelectTable(std::make_index_sequence<3 * 16>());
// The primitives a pass may apply to a run, with their functions' passes.
struct ApplyRow {
  Primitive fn;
  std::array<FusedKernel, kFusedRunOps * 4> kernels;
};
const ApplyRow kApply[] = {
    {__sin, ApplyTable<Sin>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__cos, ApplyTable<cosf>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__tan, ApplyTable<tanf>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__sinh, ApplyTable<sinhf>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__cosh, ApplyTable<coshf>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__tanh, ApplyTable<tanhf>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__exp, ApplyTable<Exp>(std::make_index_sequence<kFusedRunOps * 4>())},
    {__exp2, ApplyTable<exp2f>(std::make_index_sequence<kFusedRunOps * 4>())},
};
const auto kHornerX = HornerTable<true>(std::make_index_sequence<kFixedHorner - 2>());
const auto kHornerC = HornerTable<false>(std::make_index_sequence<kFixedHorner - 2>());

}  // namespace

int FusedOpOf(Primitive fn) {
  if (fn == __add) return kFusedAdd;
  if (fn == __sub) return kFusedSub;
  if (fn == __mul) return kFusedMul;
  if (fn == __div) return kFusedDiv;
  if (fn == __lt) return kFusedLt;
  if (fn == __gt) return kFusedGt;
  if (fn == __eq) return kFusedEq;
  if (fn == __min) return kFusedMin;
  if (fn == __max) return kFusedMax;
  return -1;
}

FusedKernel BinaryKernel(int op, bool aConstant, bool bConstant, bool clamp) {
  if (op < 0 || op >= kFusedOps || (aConstant && bConstant)) return nullptr;
  return kBinary[size_t(op * 8 + aConstant * 4 + bConstant * 2 + clamp)];
}

FusedKernel PairKernel(int op1, int op2, bool aConstant, bool bConstant, bool cConstant, bool cFirst, bool clamp) {
  if (op1 < 0 || op1 >= kFusedRunOps || op2 < 0 || op2 >= kFusedRunOps || (aConstant && bConstant)) return nullptr;
  return kPair[size_t((op1 * 3 + op2) * 32 + aConstant * 16 + bConstant * 8 + cConstant * 4 + cFirst * 2 + clamp)];
}

FusedKernel ProductsKernel(bool difference, bool aConstant, bool bConstant, bool cConstant, bool dConstant,
                           bool clamp) {
  if ((aConstant && bConstant) || (cConstant && dConstant)) return nullptr;
  return kProducts[size_t(difference * 32 + aConstant * 16 + bConstant * 8 + cConstant * 4 + dConstant * 2 + clamp)];
}

FusedKernel ClampKernel() { return ClampOnly; }

FusedKernel CompareSelectKernel(int op, bool aConstant, bool bConstant, bool yConstant, bool zConstant) {
  if (op < kFusedLt || op > kFusedEq || (aConstant && bConstant)) return nullptr;
  return kCompareSelect[size_t((op - kFusedLt) * 16 + aConstant * 8 + bConstant * 4 + yConstant * 2 + zConstant)];
}

FusedKernel ApplyKernel(Primitive fn, int op, bool aConstant, bool bConstant) {
  if (op < 0 || op >= kFusedRunOps || (aConstant && bConstant)) return nullptr;
  for (const ApplyRow& row : kApply)
    if (row.fn == fn) return row.kernels[size_t(op * 4 + aConstant * 2 + bConstant)];
  return nullptr;
}

FusedKernel ChooseKernel(bool yConstant, bool zConstant) {
  static const FusedKernel kChoose[4] = {Choose<false, false>, Choose<false, true>, Choose<true, false>,
                                         Choose<true, true>};
  return kChoose[yConstant * 2 + zConstant];
}

FusedKernel HornerKernel(bool xFirst, int m) {
  if (m >= 3 && m <= kFixedHorner) return (xFirst ? kHornerX : kHornerC)[size_t(m - 3)];
  return xFirst ? Horner<true, 0> : Horner<false, 0>;
}

}  // namespace audio_expr
