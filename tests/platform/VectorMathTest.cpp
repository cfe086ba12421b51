/*
 * Checks the block functions on float arrays by comparing them with plain scalar code, mostly bit
 * for bit. A table pairs each element-wise function with its formula, and one test drives the
 * whole table over generated data, so a new function needs only a new entry there. The remaining
 * tests cover what the table can't express: hand-worked argument order, table interpolation, and
 * reductions that return a sum instead of an array. The data comes from a fixed generator, so a
 * failure repeats with the same values on each run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/VectorMath.h"

namespace {

// One element-wise block function: how to call it on (a, b, out, n) and the
// scalar formula each element must equal bit for bit.
struct Case {
  // Goes into the failure messages, since one test runs the whole table.
  const char* name;
  // Functions with fewer inputs ignore the spare pointers, so one signature serves them all. The
  // test also passes out equal to a or to b.
  std::function<void(const float* a, const float* b, float* out, size_t n)> call;
  // The index i matters only to Ramp, whose value depends on position and not on the inputs.
  std::function<float(float a, float b, size_t i)> scalar;
};

// 0.37 has no exact binary form, so scaling and offsetting by it involve rounding. Call and
// formula share this one constant and so start from the same float.
const float kS = 0.37f;

// A formula has to round the way its function does, so the order of operations counts. Ramp
// multiplies the index by the step, giving about -0.76 at i = 2; adding the step repeatedly could
// drift in the last bits.
std::vector<Case> Cases() {
  return {
      {"Fill", [](const float*, const float*, float* o, size_t n) { VecFill(kS, o, n); },
       [](float, float, size_t) { return kS; }},
      {"Clear", [](const float*, const float*, float* o, size_t n) { VecClear(o, n); },
       [](float, float, size_t) { return 0.0f; }},
      {"Copy", [](const float* a, const float*, float* o, size_t n) { VecCopy(a, o, n); },
       [](float a, float, size_t) { return a; }},
      {"Add", [](const float* a, const float* b, float* o, size_t n) { VecAdd(a, b, o, n); },
       [](float a, float b, size_t) { return a + b; }},
      {"Sub", [](const float* a, const float* b, float* o, size_t n) { VecSub(a, b, o, n); },
       [](float a, float b, size_t) { return a - b; }},
      {"Mul", [](const float* a, const float* b, float* o, size_t n) { VecMul(a, b, o, n); },
       [](float a, float b, size_t) { return a * b; }},
      {"Div", [](const float* a, const float* b, float* o, size_t n) { VecDiv(a, b, o, n); },
       [](float a, float b, size_t) { return a / b; }},
      {"Scale", [](const float* a, const float*, float* o, size_t n) { VecScale(a, kS, o, n); },
       [](float a, float, size_t) { return a * kS; }},
      {"Offset", [](const float* a, const float*, float* o, size_t n) { VecOffset(a, kS, o, n); },
       [](float a, float, size_t) { return a + kS; }},
      {"Sin", [](const float* a, const float*, float* o, size_t n) { VecSin(a, o, n); },
       [](float a, float, size_t) { return sinf(a); }},
      {"Exp", [](const float* a, const float*, float* o, size_t n) { VecExp(a, o, n); },
       [](float a, float, size_t) { return expf(a); }},
      {"Clip",
       [](const float* a, const float*, float* o, size_t n) { VecClip(a, -0.5f, 0.25f, o, n); },
       [](float a, float, size_t) { return a < -0.5f ? -0.5f : (a > 0.25f ? 0.25f : a); }},
      {"Ramp",
       [](const float*, const float*, float* o, size_t n) { VecRamp(-1.5f, kS, o, n); },
       [](float, float, size_t i) { return -1.5f + float(i) * kS; }},
      // The C library's float functions: each element is the library's result,
      // NaN for arguments outside the domain included.
      {"Cos", [](const float* a, const float*, float* o, size_t n) { VecCos(a, o, n); },
       [](float a, float, size_t) { return cosf(a); }},
      {"Tan", [](const float* a, const float*, float* o, size_t n) { VecTan(a, o, n); },
       [](float a, float, size_t) { return tanf(a); }},
      {"Asin", [](const float* a, const float*, float* o, size_t n) { VecAsin(a, o, n); },
       [](float a, float, size_t) { return asinf(a); }},
      {"Acos", [](const float* a, const float*, float* o, size_t n) { VecAcos(a, o, n); },
       [](float a, float, size_t) { return acosf(a); }},
      {"Atan", [](const float* a, const float*, float* o, size_t n) { VecAtan(a, o, n); },
       [](float a, float, size_t) { return atanf(a); }},
      {"Sinh", [](const float* a, const float*, float* o, size_t n) { VecSinh(a, o, n); },
       [](float a, float, size_t) { return sinhf(a); }},
      {"Cosh", [](const float* a, const float*, float* o, size_t n) { VecCosh(a, o, n); },
       [](float a, float, size_t) { return coshf(a); }},
      {"Tanh", [](const float* a, const float*, float* o, size_t n) { VecTanh(a, o, n); },
       [](float a, float, size_t) { return tanhf(a); }},
      {"Asinh", [](const float* a, const float*, float* o, size_t n) { VecAsinh(a, o, n); },
       [](float a, float, size_t) { return asinhf(a); }},
      {"Acosh", [](const float* a, const float*, float* o, size_t n) { VecAcosh(a, o, n); },
       [](float a, float, size_t) { return acoshf(a); }},
      {"Atanh", [](const float* a, const float*, float* o, size_t n) { VecAtanh(a, o, n); },
       [](float a, float, size_t) { return atanhf(a); }},
      {"Exp2", [](const float* a, const float*, float* o, size_t n) { VecExp2(a, o, n); },
       [](float a, float, size_t) { return exp2f(a); }},
      {"Log", [](const float* a, const float*, float* o, size_t n) { VecLog(a, o, n); },
       [](float a, float, size_t) { return logf(a); }},
      {"Log10", [](const float* a, const float*, float* o, size_t n) { VecLog10(a, o, n); },
       [](float a, float, size_t) { return log10f(a); }},
      {"Log2", [](const float* a, const float*, float* o, size_t n) { VecLog2(a, o, n); },
       [](float a, float, size_t) { return log2f(a); }},
      {"Sqrt", [](const float* a, const float*, float* o, size_t n) { VecSqrt(a, o, n); },
       [](float a, float, size_t) { return sqrtf(a); }},
      {"Floor", [](const float* a, const float*, float* o, size_t n) { VecFloor(a, o, n); },
       [](float a, float, size_t) { return floorf(a); }},
      {"Ceil", [](const float* a, const float*, float* o, size_t n) { VecCeil(a, o, n); },
       [](float a, float, size_t) { return ceilf(a); }},
      {"Abs", [](const float* a, const float*, float* o, size_t n) { VecAbs(a, o, n); },
       [](float a, float, size_t) { return fabsf(a); }},
      {"Pow", [](const float* a, const float* b, float* o, size_t n) { VecPow(a, b, o, n); },
       [](float a, float b, size_t) { return powf(a, b); }},
      {"Mod", [](const float* a, const float* b, float* o, size_t n) { VecMod(a, b, o, n); },
       [](float a, float b, size_t) { return fmodf(a, b); }},
  };
}

// Uneven values of both signs and several magnitudes; b never 0.
std::vector<float> Data(int seed, size_t n) {
  std::vector<float> v(n);
  // Each seed starts its own sequence; seed 1 starts from 20264.
  unsigned x = 12345u + seed * 7919u;
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps on overflow, which this generator relies on. The low bits of such
    // a sequence repeat quickly, so the next line drops the lowest eight.
    x = x * 1103515245u + 12345u;
    float r = float((x >> 8) & 0xffff) / 65536.0f;  // [0, 1)
    // Every third element lies in about [-1.2, 1.8), the others in [-0.28, 0.42). With r = 0.5
    // that gives 0.3 at index 0 and 0.07 at index 1. The wide range takes Asin and Log outside
    // their domains as well as inside.
    v[i] = (r - 0.4f) * (i % 3 == 0 ? 3.0f : 0.7f);
    if (v[i] == 0.0f) v[i] = 0.125f;
  }
  return v;
}

// Plain == would reject two identical NaNs, which Log yields for negative input, and would accept
// -0 for +0.
bool SameBits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

}  // namespace

// Every function, for odd and even lengths (the vectorised body and its
// tail), out of place, in place on each input, and with n = 0.
TEST(VectorMathTest, EveryFunctionMatchesItsScalarFormula) {
  for (const Case& c : Cases()) {
    // 131 is 128 + 3, so bodies 4, 8 or 16 wide all leave a tail; length 1 is tail alone.
    for (size_t n : {size_t(1), size_t(7), size_t(64), size_t(131)}) {
      std::vector<float> a = Data(1, n), b = Data(2, n);
      std::vector<float> expect(n);
      // Worked out before any call, from inputs that stay unmodified, so the same results serve
      // all three runs below.
      for (size_t i = 0; i < n; i++) expect[i] = c.scalar(a[i], b[i], i);

      // A vector of zeros would hide elements that Clear failed to write.
      std::vector<float> out(n, -99.0f);
      c.call(a.data(), b.data(), out.data(), n);
      // ASSERT leaves the whole test at the first wrong element, so the functions after it are not
      // tried in that run.
      for (size_t i = 0; i < n; i++)
        ASSERT_TRUE(SameBits(out[i], expect[i])) << c.name << " n=" << n << " i=" << i;

      // Works on a copy because the third run needs the original a.
      std::vector<float> inA = a;  // out == a
      c.call(inA.data(), b.data(), inA.data(), n);
      for (size_t i = 0; i < n; i++)
        ASSERT_TRUE(SameBits(inA[i], expect[i])) << c.name << " in place on a, i=" << i;

      // For functions that ignore b this is simply another out-of-place call.
      std::vector<float> inB = b;  // out == b
      c.call(a.data(), inB.data(), inB.data(), n);
      for (size_t i = 0; i < n; i++)
        ASSERT_TRUE(SameBits(inB[i], expect[i])) << c.name << " in place on b, i=" << i;
    }
    float untouched[2] = {5.0f, 6.0f};
    float in[2] = {1.0f, 2.0f};
    c.call(in, in, untouched, 0);
    EXPECT_EQ(untouched[0], 5.0f) << c.name << " n=0";
    EXPECT_EQ(untouched[1], 6.0f) << c.name << " n=0";
  }
}

// The expected numbers are written by hand, so a swap made in both a call and its formula in the
// table still shows. Swapped arguments would give -4, 1/3, 64 and 4.
TEST(VectorMathTest, ArgumentOrderFollowsTheFormula) {
  float a[1] = {6.0f}, b[1] = {2.0f}, out[1];
  VecSub(a, b, out, 1);
  EXPECT_EQ(out[0], 4.0f);
  VecDiv(a, b, out, 1);
  EXPECT_EQ(out[0], 3.0f);
  VecPow(a, b, out, 1);  // base first, then the exponent
  EXPECT_EQ(out[0], 36.0f);
  float seven[1] = {7.0f}, four[1] = {4.0f};
  VecMod(seven, four, out, 1);  // dividend first, then the divisor
  EXPECT_EQ(out[0], 3.0f);
}

TEST(VectorMathTest, TableLerpReadsAcrossTheTableUnclamped) {
  // Positions run up to the second-to-last entry: nothing is clamped to a
  // length, so position 4.5 reads entries 4 and 5.
  float table[6] = {0.0f, 1.0f, 4.0f, 9.0f, 16.0f, 25.0f};
  // Positions are not negative, so the cast to long below rounds down. By that formula position
  // 5.0 would already read table[6], past the end.
  float pos[5] = {0.0f, 0.25f, 1.5f, 3.75f, 4.5f};
  float out[5];
  VecTableLerp(table, pos, out, 5);
  for (int i = 0; i < 5; i++) {
    long j = long(pos[i]);
    float f = pos[i] - float(j);
    float expect = table[j] + f * (table[j + 1] - table[j]);
    EXPECT_TRUE(SameBits(out[i], expect)) << i;
  }
  // 16 + 0.5 * (25 - 16) = 20.5, whereas squaring 4.5 would give 20.25.
  EXPECT_EQ(out[4], 20.5f);
  VecTableLerp(table, pos, pos, 5);  // in place on the positions
  EXPECT_EQ(pos[2], 2.5f);
  // pos now holds results such as 20.5, far outside the table, so only a length of 0 makes this
  // call valid.
  VecTableLerp(table, pos, out, 0);
}

// Float addition is not associative: adding in separate lanes and joining them at the end can
// change the last bits, which the comparison would reject.
TEST(VectorMathTest, ReductionsAccumulateInIndexOrder) {
  std::vector<float> a = Data(3, 131);
  float sum = 0.0f, squares = 0.0f;
  for (float v : a) {
    sum += v;
    squares += v * v;
  }
  EXPECT_TRUE(SameBits(VecSum(a.data(), a.size()), sum));
  EXPECT_TRUE(SameBits(VecSumOfSquares(a.data(), a.size()), squares));
  EXPECT_EQ(VecSum(a.data(), 0), 0.0f);
  EXPECT_EQ(VecSumOfSquares(a.data(), 0), 0.0f);
}

TEST(VectorMathTest, SumsOfSquaresSideBySideMatchOneByOne) {
  // Every group width and its remainders: 0 to 15 arrays of 131 values.
  std::vector<std::vector<float> > arrays;
  // Different seeds give the arrays different sums, so a result stored in the wrong slot shows.
  for (int k = 0; k < 15; k++) arrays.push_back(Data(k + 5, 131));
  std::vector<const float*> pointers;
  // These point into the buffers owned by arrays, which must stay unchanged while they are used.
  for (const std::vector<float>& a : arrays) pointers.push_back(a.data());
  for (size_t count = 0; count <= pointers.size(); count++) {
    for (size_t n : {size_t(0), size_t(1), size_t(131)}) {
      // The extra slot is a guard. A sum of squares is never negative, so -1 can't be mistaken for
      // a result.
      std::vector<float> out(count + 1, -1.0f);
      VecSumOfSquaresEach(pointers.data(), count, n, out.data());
      // The single-array function is the reference here; the test above holds it to a scalar loop.
      for (size_t k = 0; k < count; k++)
        EXPECT_TRUE(SameBits(out[k], VecSumOfSquares(pointers[k], n))) << count << " " << n << " " << k;
      EXPECT_EQ(out[count], -1.0f);  // nothing written past the last sum
    }
  }
}
