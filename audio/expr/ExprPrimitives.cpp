#include "audio/expr/ExprPrimitives.h"

#include <cmath>
#include <cstring>

#include "platform/VectorMath.h"

namespace audio_expr {

namespace {

// Replaces every NaN of the block by 0; infinities stay.
void NanToZero(float* a, int n) {
  for (int i = 0; i < n; i++)
    if (std::isnan(a[i])) a[i] = 0.0f;
}

// The three argument blocks of a primitive.
struct Args {
  Args(float* base, int n) : a(base), b(base + n), c(base + 2 * n) {}
  float* a;
  float* b;
  float* c;
};

}  // namespace

void __uminus(float* base, int n) {
  if (n > 0) VecScale(base, -1.0f, base, size_t(n));
}

void __add(float* base, int n) {
  if (n > 0) VecAdd(base, base + n, base, size_t(n));
}

void __sub(float* base, int n) {
  if (n > 0) VecSub(base, base + n, base, size_t(n));
}

void __mul(float* base, int n) {
  if (n > 0) VecMul(base, base + n, base, size_t(n));
}

void __div(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) {
    float q = x.a[i] / x.b[i];
    x.a[i] = std::isfinite(q) ? q : 0.0f;
  }
}

void __lt(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.a[i] < x.b[i] ? 1.0f : 0.0f;
}

void __gt(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.a[i] > x.b[i] ? 1.0f : 0.0f;
}

void __cond(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.a[i] == 0.0f ? x.c[i] : x.b[i];
}

void __eq(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.a[i] == x.b[i] ? 1.0f : 0.0f;
}

// One vector function over the first block, in place; with the NaN pass
// where the table asks for it.
#define VB_EXPR_UNARY(name, vec)                      \
  void name(float* base, int n) {                     \
    if (n > 0) vec(base, base, size_t(n));            \
  }
#define VB_EXPR_UNARY_NAN_TO_ZERO(name, vec)          \
  void name(float* base, int n) {                     \
    if (n <= 0) return;                               \
    vec(base, base, size_t(n));                       \
    NanToZero(base, n);                               \
  }

VB_EXPR_UNARY(__sin, VecSin)
VB_EXPR_UNARY(__cos, VecCos)
VB_EXPR_UNARY(__tan, VecTan)
VB_EXPR_UNARY_NAN_TO_ZERO(__asin, VecAsin)
VB_EXPR_UNARY_NAN_TO_ZERO(__acos, VecAcos)
VB_EXPR_UNARY_NAN_TO_ZERO(__atan, VecAtan)
VB_EXPR_UNARY(__sinh, VecSinh)
VB_EXPR_UNARY(__cosh, VecCosh)
VB_EXPR_UNARY(__tanh, VecTanh)
VB_EXPR_UNARY(__asinh, VecAsinh)
VB_EXPR_UNARY(__acosh, VecAcosh)
VB_EXPR_UNARY(__atanh, VecAtanh)
VB_EXPR_UNARY(__exp, VecExp)
VB_EXPR_UNARY(__exp2, VecExp2)
VB_EXPR_UNARY_NAN_TO_ZERO(__ln, VecLog)
VB_EXPR_UNARY_NAN_TO_ZERO(__log10, VecLog10)
VB_EXPR_UNARY_NAN_TO_ZERO(__log2, VecLog2)
VB_EXPR_UNARY_NAN_TO_ZERO(__sqrt, VecSqrt)
VB_EXPR_UNARY(__floor, VecFloor)
VB_EXPR_UNARY(__ceil, VecCeil)
VB_EXPR_UNARY(__abs, VecAbs)

#undef VB_EXPR_UNARY
#undef VB_EXPR_UNARY_NAN_TO_ZERO

void __pow(float* base, int n) {
  if (n <= 0) return;
  VecPow(base, base + n, base, size_t(n));
  NanToZero(base, n);
}

void __mod(float* base, int n) {
  if (n > 0) VecMod(base, base + n, base, size_t(n));
}

void __fract(float* base, int n) {
  // The floors go through a fixed block on the stack, a chunk at a time, so
  // the stack use does not grow with n.
  const int kChunk = 256;
  float floors[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    size_t m = size_t(n - start < kChunk ? n - start : kChunk);
    VecFloor(base + start, floors, m);
    VecSub(base + start, floors, base + start, m);
  }
}

void __clamp(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) {
    float a = x.a[i], lo = x.b[i], hi = x.c[i];
    x.a[i] = lo > a ? lo : (hi < a ? hi : a);
  }
}

void __min(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.b[i] < x.a[i] ? x.b[i] : x.a[i];
}

void __max(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) x.a[i] = x.b[i] > x.a[i] ? x.b[i] : x.a[i];
}

// t = (c - a) / (b - a), 0 when below 0, 1 when above 1 (a NaN t stays NaN);
// the result is t * t * (t * -2 + 3). Equal edges get no special case: the
// division by zero follows the single-precision rules.
void __smoothstep(float* base, int n) {
  Args x(base, n);
  for (int i = 0; i < n; i++) {
    float t = (x.c[i] - x.a[i]) / (x.b[i] - x.a[i]);
    t = 0.0f > t ? 0.0f : (t > 1.0f ? 1.0f : t);
    x.a[i] = t * t * (t * -2.0f + 3.0f);
  }
}

const FunctionRow funcs[] = {
    {"-unary", 1, __uminus},
    {"+", 2, __add},
    {"-", 2, __sub},
    {"*", 2, __mul},
    {"/", 2, __div},
    {"<", 2, __lt},
    {">", 2, __gt},
    {"?", 3, __cond},
    {"==", 2, __eq},
    {"sin", 1, __sin},
    {"cos", 1, __cos},
    {"tan", 1, __tan},
    {"asin", 1, __asin},
    {"acos", 1, __acos},
    {"atan", 1, __atan},
    {"sinh", 1, __sinh},
    {"cosh", 1, __cosh},
    {"tanh", 1, __tanh},
    {"asinh", 1, __asinh},
    {"acosh", 1, __acosh},
    {"atanh", 1, __atanh},
    {"exp", 1, __exp},
    {"exp2", 1, __exp2},
    {"ln", 1, __ln},
    {"log10", 1, __log10},
    {"log2", 1, __log2},
    {"pow", 2, __pow},
    {"sqrt", 1, __sqrt},
    {"floor", 1, __floor},
    {"ceil", 1, __ceil},
    {"fract", 1, __fract},
    {"abs", 1, __abs},
    {"mod", 2, __mod},
    {"clamp", 3, __clamp},
    {"min", 2, __min},
    {"max", 2, __max},
    {"step", 2, __gt},
    {"smoothstep", 3, __smoothstep},
    {nullptr, 0, nullptr},
};

const FunctionRow* FindFunction(const std::string& name) {
  for (const FunctionRow* row = funcs; row->name; row++)
    if (name == row->name) return row;
  return nullptr;
}

const FunctionRow* FindFunction(Primitive fn) {
  for (const FunctionRow* row = funcs; row->name; row++)
    if (row->fn == fn) return row;
  return nullptr;
}

}  // namespace audio_expr
