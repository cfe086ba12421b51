// The block primitives of formulas: their special values, one table per
// number of arguments, each run at n = 0, at n = 1 and over a long block
// that must equal the one-sample results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/expr/ExprPrimitives.h"

using namespace audio_expr;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The C library's result at run time: the compiler's own folding of a
// constant call may round differently from the library.
[[gnu::noinline]] float Lib(float (*f)(float), float x) {
  volatile float v = x;
  return f(v);
}
[[gnu::noinline]] float Lib(float (*f)(float, float), float x, float y) {
  volatile float v = x, w = y;
  return f(v, w);
}

// Equal values, the sign of zero included; any NaN matches any NaN.
bool Same(float got, float want) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&got, &want, sizeof got) == 0;
}

Primitive Lookup(const char* name, int arity) {
  const FunctionRow* row = FindFunction(name);
  EXPECT_TRUE(row) << name;
  if (!row) return nullptr;
  EXPECT_EQ(row->arity, arity) << name;
  return row->fn;
}

// Runs fn on one sample: the arguments one after the other, result in
// place of the first.
float RunOne(Primitive fn, const std::vector<float>& args) {
  std::vector<float> block = args;
  fn(block.data(), 1);
  return block[0];
}

// The block form: `length` samples per argument, sample i of argument k
// taken from the case's row i % rows; every sample must equal its
// one-sample result, the blocks after the first must be left as they
// were, and n = 0 must write nothing.
void ExpectBlockMatchesSamples(Primitive fn, const std::vector<std::vector<float> >& rows,
                               const std::string& name) {
  const int length = 600;  // past __fract's chunk of the stack
  size_t arity = rows[0].size();
  std::vector<float> block(arity * length);
  for (int i = 0; i < length; i++)
    for (size_t k = 0; k < arity; k++) block[k * length + i] = rows[i % rows.size()][k];
  std::vector<float> before = block;
  fn(block.data(), length);
  for (int i = 0; i < length; i++)
    ASSERT_TRUE(Same(block[i], RunOne(fn, rows[i % rows.size()]))) << name << " sample " << i;
  for (size_t j = length; j < block.size(); j++)
    ASSERT_TRUE(Same(block[j], before[j])) << name << " changed argument block at " << j;

  std::vector<float> untouched = before;
  fn(untouched.data(), 0);
  for (size_t j = 0; j < untouched.size(); j++)
    ASSERT_TRUE(Same(untouched[j], before[j])) << name << " wrote with n = 0";
}

struct Case {
  const char* name;
  std::vector<float> args;
  float want;
};

void RunTable(const std::vector<Case>& cases, int arity) {
  for (const Case& c : cases) {
    Primitive fn = Lookup(c.name, arity);
    ASSERT_TRUE(fn);
    EXPECT_TRUE(Same(RunOne(fn, c.args), c.want))
        << c.name << " gave " << RunOne(fn, c.args) << ", want " << c.want;
  }
  // Each primitive's cases together as the rows of one long block.
  for (const Case& c : cases) {
    std::vector<std::vector<float> > rows;
    for (const Case& other : cases)
      if (std::string(other.name) == c.name) rows.push_back(other.args);
    ExpectBlockMatchesSamples(Lookup(c.name, arity), rows, c.name);
  }
}

}  // namespace

TEST(ExprPrimitivesTest, OneArgument) {
  RunTable(
      {
          {"-unary", {2.0f}, -2.0f},           {"-unary", {0.0f}, -0.0f},
          {"-unary", {kInf}, -kInf},           {"sin", {0.0f}, 0.0f},
          {"sin", {kInf}, kNaN},               {"sin", {1.0f}, Lib(sinf, 1.0f)},
          {"cos", {0.0f}, 1.0f},               {"cos", {2.0f}, Lib(cosf, 2.0f)},
          {"tan", {0.5f}, Lib(tanf, 0.5f)},         {"asin", {2.0f}, 0.0f},
          {"asin", {0.5f}, Lib(asinf, 0.5f)},       {"asin", {kNaN}, 0.0f},
          {"acos", {2.0f}, 0.0f},              {"acos", {-1.0f}, Lib(acosf, -1.0f)},
          {"atan", {kNaN}, 0.0f},              {"atan", {kInf}, Lib(atanf, kInf)},
          {"sinh", {1.0f}, Lib(sinhf, 1.0f)},       {"sinh", {100.0f}, kInf},
          {"cosh", {-1.0f}, Lib(coshf, -1.0f)},     {"tanh", {kInf}, 1.0f},
          {"asinh", {-2.0f}, Lib(asinhf, -2.0f)},   {"acosh", {0.5f}, kNaN},
          {"acosh", {2.0f}, Lib(acoshf, 2.0f)},     {"atanh", {2.0f}, kNaN},
          {"atanh", {1.0f}, kInf},             {"atanh", {0.5f}, Lib(atanhf, 0.5f)},
          {"exp", {-kInf}, 0.0f},              {"exp", {1.0f}, Lib(expf, 1.0f)},
          {"exp", {kNaN}, kNaN},               {"exp2", {3.0f}, 8.0f},
          {"exp2", {0.5f}, Lib(exp2f, 0.5f)},       {"ln", {-1.0f}, 0.0f},
          {"ln", {0.0f}, -kInf},               {"ln", {2.0f}, Lib(logf, 2.0f)},
          {"log10", {-1.0f}, 0.0f},            {"log10", {0.0f}, -kInf},
          {"log10", {1000.0f}, 3.0f},          {"log2", {-1.0f}, 0.0f},
          {"log2", {0.0f}, -kInf},             {"log2", {8.0f}, 3.0f},
          {"sqrt", {-1.0f}, 0.0f},             {"sqrt", {kNaN}, 0.0f},
          {"sqrt", {2.0f}, Lib(sqrtf, 2.0f)},       {"sqrt", {-0.0f}, -0.0f},
          {"floor", {-0.5f}, -1.0f},           {"floor", {2.5f}, 2.0f},
          {"ceil", {-0.5f}, -0.0f},            {"ceil", {2.5f}, 3.0f},
          {"fract", {-0.25f}, 0.75f},          {"fract", {1.5f}, 0.5f},
          {"fract", {kInf}, kNaN},             {"fract", {-3.0f}, 0.0f},
          {"abs", {-kInf}, kInf},              {"abs", {-0.0f}, 0.0f},
      },
      1);
}

TEST(ExprPrimitivesTest, TwoArguments) {
  RunTable(
      {
          {"+", {1.0f, 2.0f}, 3.0f},       {"+", {kInf, -kInf}, kNaN},
          {"-", {5.0f, 3.0f}, 2.0f},       {"-", {kInf, kInf}, kNaN},
          {"*", {4.0f, 0.5f}, 2.0f},       {"*", {0.0f, kInf}, kNaN},
          {"/", {1.0f, 0.0f}, 0.0f},       {"/", {-1.0f, 0.0f}, 0.0f},
          {"/", {0.0f, 0.0f}, 0.0f},       {"/", {1.0f, 3.0f}, 1.0f / 3.0f},
          {"/", {kInf, 2.0f}, 0.0f},       {"/", {1e30f, 1e-30f}, 0.0f},
          {"/", {-1.0f, kInf}, -0.0f},     {"<", {1.0f, 2.0f}, 1.0f},
          {"<", {2.0f, 1.0f}, 0.0f},       {"<", {kNaN, 1.0f}, 0.0f},
          {">", {2.0f, 1.0f}, 1.0f},       {">", {1.0f, 1.0f}, 0.0f},
          {">", {1.0f, kNaN}, 0.0f},       {"==", {1.0f, 1.0f}, 1.0f},
          {"==", {-0.0f, 0.0f}, 1.0f},     {"==", {kNaN, kNaN}, 0.0f},
          {"pow", {-8.0f, 1.0f / 3.0f}, 0.0f}, {"pow", {0.0f, -1.0f}, kInf},
          {"pow", {2.0f, 0.5f}, Lib(powf, 2.0f, 0.5f)}, {"pow", {kNaN, 0.0f}, 1.0f},
          {"pow", {-2.0f, 3.0f}, -8.0f},   {"mod", {5.0f, 0.0f}, kNaN},
          {"mod", {-5.0f, 3.0f}, -2.0f},   {"mod", {5.5f, 2.0f}, 1.5f},
          {"mod", {5.0f, -3.0f}, 2.0f},    {"min", {kNaN, 1.0f}, kNaN},
          {"min", {1.0f, kNaN}, 1.0f},     {"min", {2.0f, 1.0f}, 1.0f},
          {"max", {kNaN, 1.0f}, kNaN},     {"max", {1.0f, kNaN}, 1.0f},
          {"max", {1.0f, 2.0f}, 2.0f},     {"step", {2.0f, 1.0f}, 1.0f},
          {"step", {1.0f, 2.0f}, 0.0f},    {"step", {1.0f, 1.0f}, 0.0f},
      },
      2);
}

TEST(ExprPrimitivesTest, ThreeArguments) {
  RunTable(
      {
          {"?", {kNaN, 1.0f, 2.0f}, 1.0f},   {"?", {-0.0f, 1.0f, 2.0f}, 2.0f},
          {"?", {0.0f, 1.0f, 2.0f}, 2.0f},   {"?", {-3.0f, 1.0f, 2.0f}, 1.0f},
          {"clamp", {5.0f, 0.0f, 1.0f}, 1.0f},   {"clamp", {-1.0f, 0.0f, 1.0f}, 0.0f},
          {"clamp", {0.5f, 1.0f, 0.0f}, 1.0f},   {"clamp", {0.5f, 0.0f, 1.0f}, 0.5f},
          {"clamp", {kNaN, 0.0f, 1.0f}, kNaN},   {"clamp", {2.0f, kNaN, 1.0f}, 1.0f},
          {"clamp", {0.5f, kNaN, kNaN}, 0.5f},
          {"smoothstep", {0.0f, 1.0f, 0.5f}, 0.5f},  {"smoothstep", {0.0f, 1.0f, 2.0f}, 1.0f},
          {"smoothstep", {0.0f, 1.0f, -1.0f}, 0.0f}, {"smoothstep", {1.0f, 1.0f, 2.0f}, 1.0f},
          {"smoothstep", {1.0f, 1.0f, 0.0f}, 0.0f},  {"smoothstep", {1.0f, 1.0f, 1.0f}, kNaN},
          {"smoothstep", {0.0f, 4.0f, 1.0f}, 0.15625f},
      },
      3);
}

// The lookup by primitive takes the first row: "step" shares ">", so a
// compiled step names itself ">". Names are looked up exactly.
TEST(ExprPrimitivesTest, TableLookups) {
  const FunctionRow* step = FindFunction("step");
  ASSERT_TRUE(step);
  EXPECT_STREQ(FindFunction(step->fn)->name, ">");
  EXPECT_STREQ(FindFunction(__fract)->name, "fract");
  EXPECT_EQ(FindFunction("Sin"), nullptr);
  EXPECT_EQ(FindFunction("sin "), nullptr);
  EXPECT_EQ(FindFunction("pi"), nullptr);
}
