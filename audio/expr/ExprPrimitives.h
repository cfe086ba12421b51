// The primitives of the expression language: every operator and function of
// a formula is one function over whole blocks of samples, and the function
// table `funcs` names them.
//
// Block convention, shared by every primitive: f(base, n) finds its
// arguments one after the other in memory, each a block of n floats
// (argument k is base[k * n] .. base[k * n + n - 1]), and writes its result
// over the first argument's block. The other blocks are left as they were.
// n = 0 writes nothing. All arithmetic is single precision; primitives keep
// no state and allocate nothing.
#pragma once

#include <string>

namespace audio_expr {

typedef void (*Primitive)(float* base, int n);

// The same function with its arguments anywhere: kernel(args, out, n) reads
// args[k][0 .. n-1] for argument k and writes out[0 .. n-1]. `out` may be
// any argument's block exactly, or memory apart from all of them (each
// element is read before it is written). The primitive is its kernel run on
// its argument blocks with the first one as `out`, so the two give the same
// bits.
typedef void (*Kernel)(const float* const* args, float* out, int n);

struct FunctionRow {
  const char* name;  // as a formula spells it; the operators by their symbol
  int arity;
  Primitive fn;
  Kernel kernel;
};

// 38 rows, then a row whose name is null. Names are unique and compared
// exactly. "step" shares the primitive of ">", so a lookup by primitive
// (which takes the first match) names it ">".
extern const FunctionRow funcs[];

// The row named `name`, or null.
const FunctionRow* FindFunction(const std::string& name);
// The first row whose primitive is `fn`, or null.
const FunctionRow* FindFunction(Primitive fn);

// In the formulas below, a, b and c are arguments 0, 1 and 2 at one index.
void __uminus(float* base, int n);     // -a
void __add(float* base, int n);        // a + b
void __sub(float* base, int n);        // a - b
void __mul(float* base, int n);        // a * b
void __div(float* base, int n);        // a / b; 0 when the quotient is NaN or infinite
void __lt(float* base, int n);         // 1 when a < b, else 0
void __gt(float* base, int n);         // 1 when a > b, else 0
void __cond(float* base, int n);       // c when a is +0 or -0, else b (a NaN picks b)
void __eq(float* base, int n);         // 1 when a == b, else 0
void __sin(float* base, int n);
void __cos(float* base, int n);
void __tan(float* base, int n);
void __asin(float* base, int n);       // NaN becomes 0
void __acos(float* base, int n);       // NaN becomes 0
void __atan(float* base, int n);       // NaN becomes 0
void __sinh(float* base, int n);
void __cosh(float* base, int n);
void __tanh(float* base, int n);
void __asinh(float* base, int n);
void __acosh(float* base, int n);      // NaN below 1 stays NaN
void __atanh(float* base, int n);      // NaN outside [-1, 1] stays NaN
void __exp(float* base, int n);
void __exp2(float* base, int n);
void __ln(float* base, int n);         // NaN becomes 0; ln 0 = -infinity
void __log10(float* base, int n);      // NaN becomes 0
void __log2(float* base, int n);       // NaN becomes 0
void __pow(float* base, int n);        // a to the power b; NaN becomes 0
void __sqrt(float* base, int n);       // NaN becomes 0
void __floor(float* base, int n);
void __ceil(float* base, int n);
void __fract(float* base, int n);      // a - floor(a)
void __abs(float* base, int n);
void __mod(float* base, int n);        // fmodf(a, b): sign of a; NaN when b is 0
void __clamp(float* base, int n);      // b when b > a; else c when c < a; else a
void __min(float* base, int n);        // b when b < a, else a
void __max(float* base, int n);        // b when b > a, else a
void __smoothstep(float* base, int n); // edges a and b, value c (see the source)

}  // namespace audio_expr
