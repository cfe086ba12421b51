/*
 * Computes the operators and functions of a formula on whole blocks of single-precision samples.
 * The arithmetic sits in kernels that take separate argument pointers and an output; a macro wraps
 * each kernel into a primitive that lays its arguments out from one base pointer and writes over
 * the first. The table `funcs` ties name, arity, primitive and kernel together, and the two
 * lookups scan it up to its null row. Nothing here keeps state, so a result depends on the
 * arguments alone. A new operation needs a kernel, a primitive, a declaration in the header and a
 * table row.
 */
#include "audio/expr/ExprPrimitives.h"

#include <cmath>
#include <cstring>

#include "platform/VectorMath.h"

namespace audio_expr {

namespace {

// Replaces every NaN of the block by 0; infinities stay.
void NanToZero(float* a, int n) {
  // The test runs on finished results, so the cause of the NaN does not matter: ln(-1) ends as 0,
  // while the -infinity of ln(0) is no NaN and is kept.
  for (int i = 0; i < n; i++)
    if (std::isnan(a[i])) a[i] = 0.0f;
}

}  // namespace

// Each primitive is written once, in its kernel form (ExprPrimitives.h); the
// block form hands the kernel its argument blocks and the first one as the
// result.
#define VB_EXPR_PRIMITIVE(name, kernel, arity)                                         \
  void name(float* base, int n) {                                                      \
    const float* const args[3] = {base, (arity) > 1 ? base + n : base, (arity) > 2 ? base + 2 * n : base}; \
    kernel(args, base, n);                                                             \
  }

// Element-wise kernels: `body` computes out[i] from a, b and c at i.
#define VB_EXPR_KERNEL(kernel, body)                                    \
  void kernel(const float* const* args, float* out, int n) {            \
    const float* a = args[0];                                           \
    const float* b = args[1];                                           \
    const float* c = args[2];                                           \
    (void)b;                                                            \
    (void)c;                                                            \
    for (int i = 0; i < n; i++) out[i] = (body);                        \
  }

namespace {

// Every kernel reads a[i] (and b[i], c[i]) before it writes out[i].
VB_EXPR_KERNEL(UminusKernel, a[i] * -1.0f)
VB_EXPR_KERNEL(AddKernel, a[i] + b[i])
VB_EXPR_KERNEL(SubKernel, a[i] - b[i])
VB_EXPR_KERNEL(MulKernel, a[i] * b[i])
VB_EXPR_KERNEL(LtKernel, a[i] < b[i] ? 1.0f : 0.0f)
VB_EXPR_KERNEL(GtKernel, a[i] > b[i] ? 1.0f : 0.0f)
VB_EXPR_KERNEL(CondKernel, a[i] == 0.0f ? c[i] : b[i])
VB_EXPR_KERNEL(EqKernel, a[i] == b[i] ? 1.0f : 0.0f)
// b when b > a; else c when c < a; else a.
VB_EXPR_KERNEL(ClampKernel, b[i] > a[i] ? b[i] : (c[i] < a[i] ? c[i] : a[i]))
VB_EXPR_KERNEL(MinKernel, b[i] < a[i] ? b[i] : a[i])
VB_EXPR_KERNEL(MaxKernel, b[i] > a[i] ? b[i] : a[i])

void DivKernel(const float* const* args, float* out, int n) {
  // The quotient is tested after the division, not the divisor before it. That catches 1 / 0 and 0
  // / 0, and also a quotient too large for a float: 1e38 / 1e-38 overflows to infinity and gives
  // 0.
  const float* a = args[0];
  const float* b = args[1];
  for (int i = 0; i < n; i++) {
    // Both operands are read into q before out[i] is written, so `out` may be the block of either
    // one.
    float q = a[i] / b[i];
    out[i] = std::isfinite(q) ? q : 0.0f;
  }
}

// t = (c - a) / (b - a), 0 when below 0, 1 when above 1 (a NaN t stays NaN);
// the result is t * t * (t * -2 + 3). Equal edges get no special case: the
// division by zero follows the single-precision rules.
void SmoothstepKernel(const float* const* args, float* out, int n) {
  // The edges come first and the value last, so a formula writes smoothstep(edge, edge, value).
  const float* a = args[0];
  const float* b = args[1];
  const float* c = args[2];
  for (int i = 0; i < n; i++) {
    // With edges 0 and 2 and value 0.5, t is 0.25 and the result 0.0625 * 2.5 = 0.15625. With both
    // edges at 1, a value of 2 gives +infinity and so 1, a value of 0.5 gives -infinity and so 0,
    // and a value of 1 gives 0 / 0, a NaN.
    float t = (c[i] - a[i]) / (b[i] - a[i]);
    // Both comparisons are false for a NaN, which is how it falls through to the last branch
    // unchanged. Swapping the comparisons for min and max calls could change that.
    t = 0.0f > t ? 0.0f : (t > 1.0f ? 1.0f : t);
    out[i] = t * t * (t * -2.0f + 3.0f);
  }
}

void PowKernel(const float* const* args, float* out, int n) {
  // A negative n must stop here, because the cast to size_t below would turn it into a huge
  // length.
  if (n <= 0) return;
  VecPow(args[0], args[1], out, size_t(n));
  // A negative base with a fractional exponent has no real power and gives NaN, which becomes 0
  // here. An infinite power is left as it is.
  NanToZero(out, n);
}

void ModKernel(const float* const* args, float* out, int n) {
  // Unlike pow there is no NaN pass, so the NaN of a zero divisor goes on to whatever uses the
  // result. The test on n guards the cast, as in PowKernel.
  if (n > 0) VecMod(args[0], args[1], out, size_t(n));
}

void FractKernel(const float* const* args, float* out, int n) {
  // The floors go through a fixed block on the stack, a chunk at a time, so
  // the stack use does not grow with n.
  const int kChunk = 256;
  // The floors need memory of their own because `out` may be the argument's block: floored in
  // place, the samples would be gone before the subtraction.
  float floors[kChunk];
  const float* a = args[0];
  for (int start = 0; start < n; start += kChunk) {
    // The last chunk takes what is left: n = 600 runs as 256, 256 and 88. The loop is not entered
    // for n of 0 or less, so m lies in 1..256.
    size_t m = size_t(n - start < kChunk ? n - start : kChunk);
    VecFloor(a + start, floors, m);
    // Subtracting the floor keeps the result from going negative for negative input: -1.25 has
    // floor -2 and gives 0.75, not -0.25.
    VecSub(a + start, floors, out + start, m);
  }
}

}  // namespace

// One vector function of the first argument; with the NaN pass where the
// table asks for it.
#define VB_EXPR_UNARY(kernel, vec)                                 \
  void kernel(const float* const* args, float* out, int n) {      \
    if (n > 0) vec(args[0], out, size_t(n));                       \
  }
// The pass goes over `out` after the vector call, so it also clears a NaN that was already in the
// argument and came through the function.
#define VB_EXPR_UNARY_NAN_TO_ZERO(kernel, vec)                     \
  void kernel(const float* const* args, float* out, int n) {      \
    if (n <= 0) return;                                            \
    vec(args[0], out, size_t(n));                                  \
    NanToZero(out, n);                                             \
  }

namespace {
// The choice of macro decides where a NaN stops. The NaN of acosh(0.5) stays, and a sine taken of
// it is NaN too, but a square root or an arc tangent taken of it gives 0.
VB_EXPR_UNARY(SinKernel, VecSin)
VB_EXPR_UNARY(CosKernel, VecCos)
VB_EXPR_UNARY(TanKernel, VecTan)
VB_EXPR_UNARY_NAN_TO_ZERO(AsinKernel, VecAsin)
VB_EXPR_UNARY_NAN_TO_ZERO(AcosKernel, VecAcos)
VB_EXPR_UNARY_NAN_TO_ZERO(AtanKernel, VecAtan)
VB_EXPR_UNARY(SinhKernel, VecSinh)
VB_EXPR_UNARY(CoshKernel, VecCosh)
VB_EXPR_UNARY(TanhKernel, VecTanh)
VB_EXPR_UNARY(AsinhKernel, VecAsinh)
VB_EXPR_UNARY(AcoshKernel, VecAcosh)
VB_EXPR_UNARY(AtanhKernel, VecAtanh)
VB_EXPR_UNARY(ExpKernel, VecExp)
VB_EXPR_UNARY(Exp2Kernel, VecExp2)
VB_EXPR_UNARY_NAN_TO_ZERO(LnKernel, VecLog)
VB_EXPR_UNARY_NAN_TO_ZERO(Log10Kernel, VecLog10)
VB_EXPR_UNARY_NAN_TO_ZERO(Log2Kernel, VecLog2)
VB_EXPR_UNARY_NAN_TO_ZERO(SqrtKernel, VecSqrt)
VB_EXPR_UNARY(FloorKernel, VecFloor)
VB_EXPR_UNARY(CeilKernel, VecCeil)
VB_EXPR_UNARY(AbsKernel, VecAbs)
}  // namespace

#undef VB_EXPR_UNARY
#undef VB_EXPR_UNARY_NAN_TO_ZERO
#undef VB_EXPR_KERNEL

// The last macro argument says how many blocks lie behind `base`. With n = 64, clamp reads at
// base, base + 64 and base + 128 and writes at base. A kernel of lower arity gets `base` again in
// the unused places, so the element-wise kernels can load all three pointers without forming one
// past the arguments. The number must agree with the arity in the matching row of `funcs`.
VB_EXPR_PRIMITIVE(__uminus, UminusKernel, 1)
VB_EXPR_PRIMITIVE(__add, AddKernel, 2)
VB_EXPR_PRIMITIVE(__sub, SubKernel, 2)
VB_EXPR_PRIMITIVE(__mul, MulKernel, 2)
VB_EXPR_PRIMITIVE(__div, DivKernel, 2)
VB_EXPR_PRIMITIVE(__lt, LtKernel, 2)
VB_EXPR_PRIMITIVE(__gt, GtKernel, 2)
VB_EXPR_PRIMITIVE(__cond, CondKernel, 3)
VB_EXPR_PRIMITIVE(__eq, EqKernel, 2)
VB_EXPR_PRIMITIVE(__sin, SinKernel, 1)
VB_EXPR_PRIMITIVE(__cos, CosKernel, 1)
VB_EXPR_PRIMITIVE(__tan, TanKernel, 1)
VB_EXPR_PRIMITIVE(__asin, AsinKernel, 1)
VB_EXPR_PRIMITIVE(__acos, AcosKernel, 1)
VB_EXPR_PRIMITIVE(__atan, AtanKernel, 1)
VB_EXPR_PRIMITIVE(__sinh, SinhKernel, 1)
VB_EXPR_PRIMITIVE(__cosh, CoshKernel, 1)
VB_EXPR_PRIMITIVE(__tanh, TanhKernel, 1)
VB_EXPR_PRIMITIVE(__asinh, AsinhKernel, 1)
VB_EXPR_PRIMITIVE(__acosh, AcoshKernel, 1)
VB_EXPR_PRIMITIVE(__atanh, AtanhKernel, 1)
VB_EXPR_PRIMITIVE(__exp, ExpKernel, 1)
VB_EXPR_PRIMITIVE(__exp2, Exp2Kernel, 1)
VB_EXPR_PRIMITIVE(__ln, LnKernel, 1)
VB_EXPR_PRIMITIVE(__log10, Log10Kernel, 1)
VB_EXPR_PRIMITIVE(__log2, Log2Kernel, 1)
VB_EXPR_PRIMITIVE(__pow, PowKernel, 2)
VB_EXPR_PRIMITIVE(__sqrt, SqrtKernel, 1)
VB_EXPR_PRIMITIVE(__floor, FloorKernel, 1)
VB_EXPR_PRIMITIVE(__ceil, CeilKernel, 1)
VB_EXPR_PRIMITIVE(__fract, FractKernel, 1)
VB_EXPR_PRIMITIVE(__abs, AbsKernel, 1)
VB_EXPR_PRIMITIVE(__mod, ModKernel, 2)
VB_EXPR_PRIMITIVE(__clamp, ClampKernel, 3)
VB_EXPR_PRIMITIVE(__min, MinKernel, 2)
VB_EXPR_PRIMITIVE(__max, MaxKernel, 2)
VB_EXPR_PRIMITIVE(__smoothstep, SmoothstepKernel, 3)

#undef VB_EXPR_PRIMITIVE

const FunctionRow funcs[] = {
    {"-unary", 1, __uminus, UminusKernel},
    {"+", 2, __add, AddKernel},
    {"-", 2, __sub, SubKernel},
    {"*", 2, __mul, MulKernel},
    {"/", 2, __div, DivKernel},
    {"<", 2, __lt, LtKernel},
    {">", 2, __gt, GtKernel},
    {"?", 3, __cond, CondKernel},
    {"==", 2, __eq, EqKernel},
    {"sin", 1, __sin, SinKernel},
    {"cos", 1, __cos, CosKernel},
    {"tan", 1, __tan, TanKernel},
    {"asin", 1, __asin, AsinKernel},
    {"acos", 1, __acos, AcosKernel},
    {"atan", 1, __atan, AtanKernel},
    {"sinh", 1, __sinh, SinhKernel},
    {"cosh", 1, __cosh, CoshKernel},
    {"tanh", 1, __tanh, TanhKernel},
    {"asinh", 1, __asinh, AsinhKernel},
    {"acosh", 1, __acosh, AcoshKernel},
    {"atanh", 1, __atanh, AtanhKernel},
    {"exp", 1, __exp, ExpKernel},
    {"exp2", 1, __exp2, Exp2Kernel},
    {"ln", 1, __ln, LnKernel},
    {"log10", 1, __log10, Log10Kernel},
    {"log2", 1, __log2, Log2Kernel},
    {"pow", 2, __pow, PowKernel},
    {"sqrt", 1, __sqrt, SqrtKernel},
    {"floor", 1, __floor, FloorKernel},
    {"ceil", 1, __ceil, CeilKernel},
    {"fract", 1, __fract, FractKernel},
    {"abs", 1, __abs, AbsKernel},
    {"mod", 2, __mod, ModKernel},
    {"clamp", 3, __clamp, ClampKernel},
    {"min", 2, __min, MinKernel},
    {"max", 2, __max, MaxKernel},
    {"step", 2, __gt, GtKernel},
    {"smoothstep", 3, __smoothstep, SmoothstepKernel},
    {nullptr, 0, nullptr, nullptr},
};

// A linear scan from the top. The result points into the static table, so the caller does not own
// it and it stays valid.
const FunctionRow* FindFunction(const std::string& name) {
  for (const FunctionRow* row = funcs; row->name; row++)
    if (name == row->name) return row;
  return nullptr;
}

// The loop ends at the null name before it compares that row's primitive, so a null `fn` finds
// nothing rather than the end row.
const FunctionRow* FindFunction(Primitive fn) {
  for (const FunctionRow* row = funcs; row->name; row++)
    if (row->fn == fn) return row;
  return nullptr;
}

}  // namespace audio_expr
