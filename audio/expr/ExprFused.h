// Fused passes: several cheap operations of a formula computed in one pass
// over the block, the intermediate values staying in registers. The
// compiled program (audio/expr/ExprParser.h) uses them for runs of
// arithmetic, comparisons, min and max, clamps to constant bounds,
// polynomials in Horner form and "?" (with the comparison it tests), and
// for operations with a constant operand, which they read as one number
// instead of a block of copies.
//
// Every pass computes each sample with the very operations the primitives
// would apply (ExprPrimitives.h), in the same order and with the operands
// in the same order, so the results are the same bits. Four samples are
// done at once with the compiler's vector types, the rest one at a time.
//
// A pass reads its block operands from p[] and its constants from k[], each
// in the order the operands appear in its formula below, and writes n
// samples to `out`, which may be any block operand exactly (each sample is
// read before it is written) or memory apart from all of them.
#pragma once

#include "audio/expr/ExprPrimitives.h"

namespace audio_expr {

typedef void (*FusedKernel)(const float* const* p, const float* k, int m, float* out, int n);

// The binary operations a pass computes. Sums, differences and products
// come first: runs of them fuse two at a time (PairKernel).
enum FusedOp { kFusedAdd, kFusedSub, kFusedMul, kFusedDiv, kFusedLt, kFusedGt, kFusedEq, kFusedMin, kFusedMax };
constexpr int kFusedOps = 9;
constexpr int kFusedRunOps = 3;  // kFusedAdd, kFusedSub, kFusedMul

// The operation of a binary primitive (__add .. __max), or -1.
int FusedOpOf(Primitive fn);

// out = op(A, B); with `clamp`, then clamped to the two constants that come
// last in k[] (as clamp(value, low, high) does). Null when both operands
// are constants.
FusedKernel BinaryKernel(int op, bool aConstant, bool bConstant, bool clamp);
// out = op2(op1(A, B), C), or op2(C, op1(A, B)) when `cFirst`; op1 and op2
// are run operations. With `clamp`, then clamped as above. Null when A and
// B are both constants.
FusedKernel PairKernel(int op1, int op2, bool aConstant, bool bConstant, bool cConstant, bool cFirst, bool clamp);
// out = (A * B) + (C * D), or (A * B) - (C * D) when `difference`; with
// `clamp`, then clamped as above. Null when A and B, or C and D, are both
// constants.
FusedKernel ProductsKernel(bool difference, bool aConstant, bool bConstant, bool cConstant, bool dConstant,
                           bool clamp);
// out = clamp(A, k[0], k[1]) for a block A.
FusedKernel ClampKernel();
// out = op(A, B) ? Y : Z, as "?" computes it on a comparison's 1 or 0, for
// op kFusedLt, kFusedGt or kFusedEq. Null for another op or when A and B
// are both constants.
FusedKernel CompareSelectKernel(int op, bool aConstant, bool bConstant, bool yConstant, bool zConstant);
// out = A ? Y : Z for a block A: Z where A is +0 or -0, else Y.
FusedKernel ChooseKernel(bool yConstant, bool zConstant);
// out = f(op(A, B)) for a run operation op and the primitive `fn` of one
// argument, when it is one computed sample by sample by the C library
// (sin, cos, tan, sinh, cosh, tanh, exp, exp2); else null, as when A and B
// are both constants.
FusedKernel ApplyKernel(Primitive fn, int op, bool aConstant, bool bConstant);
// A polynomial in Horner form over the block x = p[0] and m >= 2
// coefficients: v = k[0] * x (x * k[0] when `xFirst`), v = v + k[1], then
// v = v * x, v = v + k[j] for j = 2 .. m - 1. The kernel returned is made
// for m coefficients (the pass is still given m).
FusedKernel HornerKernel(bool xFirst, int m);

}  // namespace audio_expr
