// The parser object: its dump, the compiled programs, stack depths and
// slots, and block-wise evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "audio/expr/ExprParser.h"

using namespace audio_expr;

namespace {

// The program's instructions as the dump writes them.
std::vector<std::string> Program(const AudioExprParser& parser) {
  std::vector<std::string> lines;
  if (!parser.code) return lines;
  for (const Instruction& instruction : *parser.code) {
    std::ostringstream text;
    text << instruction;
    lines.push_back(text.str());
  }
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Parses quietly (the dump is captured and dropped).
bool ParseQuietly(AudioExprParser& parser, const std::string& text) {
  testing::internal::CaptureStdout();
  bool ok = parser.Parse(text);
  testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace

TEST(ExprParserTest, DumpOfTheExampleFormula) {
  AudioExprParser parser;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(parser.Parse("x * 2 + sin(y)"));
  const std::vector<std::string> want = {
      "(+ (* x 2) (sin y))", "ast after folding: (+ (* x 2) (sin y))", "Compiled code: ",
      "var 0", "push 2", "fcall *", "var 1", "fcall sin", "fcall +", "end compiled code"};
  EXPECT_EQ(Lines(testing::internal::GetCapturedStdout()), want);
  EXPECT_EQ(parser.stackSize, 2);
  EXPECT_EQ(parser.GetVariables(), (Array<std::string>{"x", "y"}));
  EXPECT_EQ(parser.slots.at("x"), 0);
  EXPECT_EQ(parser.slots.at("y"), 1);
  EXPECT_EQ(parser.slotInputs.size(), 2u);

  // Folding shows in the second tree; a failed parse prints nothing.
  AudioExprParser folded;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(folded.Parse("a + 2 * 3"));
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "(+ a (* 2 3))");
  EXPECT_EQ(lines[1], "ast after folding: (+ a 6)");
  AudioExprParser bad;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bad.Parse("a +"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Compiled programs, stack depths and slot order, one formula a row.
TEST(ExprParserTest, ProgramsStacksAndSlots) {
  struct Case {
    const char* formula;
    std::vector<std::string> program;
    int stack;
    std::vector<std::string> variables;  // slot k is name k
  };
  const Case cases[] = {
      {"x", {"var 0"}, 1, {"x"}},
      {"2", {"push 2"}, 1, {}},
      {"pi", {"push 3.14159"}, 1, {}},
      {"0.5 * x", {"push 0.5", "var 0", "fcall *"}, 2, {"x"}},
      {"x + x", {"var 0", "var 0", "fcall +"}, 2, {"x"}},
      {"b * a + a", {"var 0", "var 1", "fcall *", "var 1", "fcall +"}, 2, {"b", "a"}},
      {"a + (b + (c + d))",
       {"var 0", "var 1", "var 2", "var 3", "fcall +", "fcall +", "fcall +"}, 4, {"a", "b", "c", "d"}},
      {"((a + b) + c) + d",
       {"var 0", "var 1", "fcall +", "var 2", "fcall +", "var 3", "fcall +"}, 2, {"a", "b", "c", "d"}},
      {"step(x, 0)", {"var 0", "push 0", "fcall >"}, 2, {"x"}},
      {"-x", {"var 0", "fcall -unary"}, 1, {"x"}},
      {"clamp(x, -1, 1)", {"var 0", "push -1", "push 1", "fcall clamp"}, 3, {"x"}},
      {"x > 0 ? y : 2", {"var 0", "push 0", "fcall >", "var 1", "push 2", "fcall ?"}, 3, {"x", "y"}},
      {"sin(cos(x))", {"var 0", "fcall cos", "fcall sin"}, 1, {"x"}},
  };
  for (const Case& c : cases) {
    AudioExprParser parser;
    ASSERT_TRUE(ParseQuietly(parser, c.formula)) << c.formula;
    EXPECT_EQ(Program(parser), c.program) << c.formula;
    EXPECT_EQ(parser.stackSize, c.stack) << c.formula;
    const Array<std::string> variables = parser.GetVariables();
    std::vector<std::string> names(variables.begin(), variables.end());
    EXPECT_EQ(names, c.variables) << c.formula;
    for (size_t k = 0; k < c.variables.size(); k++) EXPECT_EQ(parser.slots.at(c.variables[k]), int(k)) << c.formula;
    EXPECT_EQ(parser.slotInputs.size(), c.variables.size()) << c.formula;
  }
}

// A formula that fails: no variables, a block of zeros, nothing at n = 0;
// and a new parser is silent too.
TEST(ExprParserTest, InvalidFormulasGiveZeros) {
  for (const char* formula : {"", "a +", "sin(1, 2)", "foo(x)", "sin + 1"}) {
    AudioExprParser parser;
    EXPECT_FALSE(ParseQuietly(parser, formula)) << formula;
    EXPECT_FALSE(parser.valid);
    EXPECT_TRUE(parser.GetVariables().empty()) << formula;
    std::vector<float> out(8, 7.0f);
    parser.Eval(0, out.data());
    EXPECT_EQ(out, std::vector<float>(8, 7.0f)) << formula;
    parser.Eval(5, out.data());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 7, 7, 7})) << formula;
  }
  AudioExprParser fresh;
  EXPECT_TRUE(fresh.GetVariables().empty());
  EXPECT_EQ(fresh.error, "");
  float one = 3.0f;
  fresh.Eval(1, &one);
  EXPECT_EQ(one, 0.0f);
  // An empty formula leaves the error text empty; a wrong one names the fault.
  AudioExprParser wrong;
  ParseQuietly(wrong, "sin(1, 2)");
  EXPECT_EQ(wrong.error, "sin takes 1 argument, 2 given");
}

// Values match the primitives sample by sample, whatever the formula's
// shape; a valid program writes n samples and nothing at n = 0.
TEST(ExprParserTest, EvaluatesFormulasPerSample) {
  struct Case {
    const char* formula;
    float (*expect)(float x, float y);
  };
  const Case cases[] = {
      {"x * 2 + sin(y)", [](float x, float y) { return x * 2.0f + std::sin(y); }},
      {"x - y - 1", [](float x, float y) { return (x - y) - 1.0f; }},
      {"2 * 3", [](float, float) { return 6.0f; }},
      {"x > 0.5 ? y : -y", [](float x, float y) { return x > 0.5f ? y : -y; }},
      {"min(x, y) / max(x, 0.25)", [](float x, float y) {
         float q = (y < x ? y : x) / (0.25f > x ? 0.25f : x);
         return std::isfinite(q) ? q : 0.0f;
       }},
  };
  const int n = 37;
  std::vector<float> x(n), y(n);
  for (int i = 0; i < n; i++) {
    x[i] = float(i) / 20.0f - 0.4f;
    y[i] = float(i % 7) * 0.3f - 1.0f;
  }
  for (const Case& c : cases) {
    AudioExprParser parser;
    ASSERT_TRUE(ParseQuietly(parser, c.formula)) << c.formula;
    for (const std::string& name : parser.GetVariables())
      parser.slotInputs[size_t(parser.slots.at(name))] = name == "x" ? x.data() : y.data();
    std::vector<float> out(n + 1, -9.0f);
    parser.Eval(0, out.data());
    EXPECT_EQ(out[0], -9.0f) << c.formula;
    parser.Eval(n, out.data());
    for (int i = 0; i < n; i++) EXPECT_EQ(out[i], c.expect(x[i], y[i])) << c.formula << " sample " << i;
    EXPECT_EQ(out[n], -9.0f) << c.formula;
    // _Eval on a stack of the caller's: the same first block.
    std::vector<float> stack(size_t(parser.stackSize) * n);
    parser._Eval(stack.data(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(stack[i], out[i]) << c.formula;
  }
}

// Runs of cheap operations are computed in fused passes (a pair of
// operations a pass, a Horner polynomial in one, constants read as numbers,
// a clamp to constant bounds in the pass before it): whatever the shape,
// the samples are the plain stack interpreter's, bit for bit (any NaN for
// a NaN), for every block length and with the output over an input.
TEST(ExprParserTest, FusedPassesKeepEveryBit) {
  struct Case {
    std::string formula;
    int passes;  // the passes a block takes (0: not checked)
  };
  // A polynomial of 40 terms.
  std::string longPolynomial = "0.5 * x + 0.01";
  for (int j = 2; j < 40; j++) longPolynomial = "(" + longPolynomial + ") * x + " + std::to_string(0.01 * j);
  std::vector<Case> cases = {
      {longPolynomial, 1},
      {"a*b", 1},
      {"a / 2", 1},
      {"2 / a", 1},
      {"a < 0.5", 1},
      {"0.5 > a", 1},
      {"a == 0", 1},
      {"min(a, 0.25) + max(2, b)", 3},
      {"a * 2 + b", 1},
      {"2 * a - b * 3", 1},
      {"a * b + c * 0.5", 1},
      {"0.25 * a - b * c", 1},
      {"clamp(a * b - 2 * c, -0.5, 0.5)", 1},
      {"(a * b + c * a) * 2", 2},
      {"sin(a) * b + c * sin(a)", 4},
      {"sin(a * b + c * 2)", 2},
      {"-(a + b) * c", 2},
      {"a - b * c", 1},
      {"(a + 1) * (b + 2)", 2},
      {"a + b + c + a + b + c + 1", 3},
      {"sin(a) * (b + 1) + 2", 3},
      {"sin(a) + ((b * 2 + 1) * c - a) * 3", 5},
      {"(a * b + c) * (b - 0.5) - (c * a + 1)", 0},
      {"clamp(a * 0.5 + b * 0.25, -1, 1)", 1},
      {"clamp(a, -0, 1)", 1},
      {"clamp(sin(a), -0.5, 0.5)", 2},
      {"clamp(a * 2, b, 1)", 0},
      {"((((((0.1 * x + 0.2) * x + 0.3) * x + 0.4) * x + 0.5) * x + 0.6) * x + 0.7) * x + 0.8", 1},
      {"((x * 3 + 2) * x - 1) * x + 4", 0},
      {"(x * 3 + 2) * x + 1", 1},
      {"clamp(((2 * x + 1) * x + 3) * x + 4, -2, 2)", 2},
      {"((2 * x + 1) * y + 3) * x + 4", 0},
      {"a > 0.5 ? sin(a * 6.2831855) : cos(b)", 3},
      {"exp(-a) + cos(a - 0.5) * tanh(2 * b)", 5},
      {"sin(a * b) + tan(1 - c) + sinh(a + 2) + cosh(b * c) + exp2(c - a)", 0},
      {"sin(a + b + c)", 2},
      {"a < b ? 1 : c", 1},
      {"0.5 == a ? b : -2", 1},
      {"a ? b : c", 1},
      {"a ? 0 : b * 2", 2},
      {"sin(a) > 0 ? a : b", 3},
      {"a > 0 ? (b < 0 ? 1 : 2) : (c == 1 ? a * 2 : 3)", 0},
      {"(a > 0) * b + (b > a ? c : 1)", 0},
      {"smoothstep(0, 1, x) * exp(-x)", 0},
      {"-a", 1},
      {"-(-a * 2)", 2},
      {"a", 0},
      {"3", 0},
  };
  // Polynomials of every length up to past the unrolled ones, x first or
  // last.
  for (int m = 3; m <= 18; m++) {
    std::string p = m % 2 ? "x * 0.3 + 0.7" : "0.3 * x + 0.7";
    for (int j = 2; j < m; j++) p = "(" + p + ") * x + " + std::to_string(0.05 * j);
    cases.push_back({p, 1});
  }
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-40f, -1e-40f, 3e38f, -3e38f, INFINITY, -INFINITY,
                            NAN, -NAN, 0.25f, 7.5f, -2.0f, 1e-3f};
  const int kMax = 67;
  std::vector<std::vector<float> > inputs(4, std::vector<float>(kMax));
  for (size_t k = 0; k < inputs.size(); k++)
    for (int i = 0; i < kMax; i++)
      inputs[k][size_t(i)] = i % 3 == 0 ? specials[(size_t(i) / 3 + k * 5) % std::size(specials)]
                                        : std::sin(float(i) * 0.37f + float(k)) * 1.5f;
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); };
  for (const Case& c : cases) {
    AudioExprParser parser;
    ASSERT_TRUE(ParseQuietly(parser, c.formula)) << c.formula;
    if (c.passes) {
      EXPECT_EQ(int(parser._steps.size()), c.passes) << c.formula;
    }
    for (int n : {1, 3, 4, 7, 8, 9, 16, 64, kMax}) {
      for (size_t k = 0; k < parser.slotInputs.size(); k++) parser.slotInputs[k] = inputs[k].data();
      std::vector<float> want(size_t(parser.stackSize) * size_t(n));
      parser._Eval(want.data(), n);
      std::vector<float> got(size_t(n) + 1, -9.0f);
      parser.Eval(n, got.data());
      EXPECT_EQ(got[size_t(n)], -9.0f) << c.formula << " wrote past " << n;
      // The output over the first variable's input.
      std::vector<float> over = inputs[0];
      if (!parser.slotInputs.empty()) parser.slotInputs[0] = over.data();
      parser.Eval(n, over.data());
      for (int i = 0; i < n; i++) {
        ASSERT_TRUE(same(got[size_t(i)], want[size_t(i)]))
            << c.formula << " n=" << n << " sample " << i << ": " << got[size_t(i)] << " vs " << want[size_t(i)];
        if (!parser.slotInputs.empty()) {
          ASSERT_TRUE(same(over[size_t(i)], want[size_t(i)])) << c.formula << " over its input, n=" << n << " sample " << i;
        }
      }
    }
  }
}

// Blocks of 64, 512 and 64 frames give what each block alone gives, and
// the stack grows once, to 512 samples a block.
TEST(ExprParserTest, BlockLengthsChange) {
  const char* formula = "a * 0.5 + sin(b) * (a - b)";
  std::vector<float> a(640), b(640);
  for (int i = 0; i < 640; i++) {
    a[i] = std::sin(float(i) * 0.01f);
    b[i] = float(i % 50) / 25.0f - 1.0f;
  }
  AudioExprParser running;
  ASSERT_TRUE(ParseQuietly(running, formula));
  std::vector<float> got(640);
  const int lengths[] = {64, 512, 64};
  int start = 0;
  size_t capacityAfter512 = 0;
  for (int k = 0; k < 3; k++) {
    const int n = lengths[k];
    running.slotInputs[0] = a.data() + start;
    running.slotInputs[1] = b.data() + start;
    running.Eval(n, got.data() + start);
    if (k == 1) capacityAfter512 = running.stack.capacity();
    // The same block on a parser of its own.
    AudioExprParser alone;
    ASSERT_TRUE(ParseQuietly(alone, formula));
    alone.slotInputs[0] = a.data() + start;
    alone.slotInputs[1] = b.data() + start;
    std::vector<float> want(n);
    alone.Eval(n, want.data());
    for (int i = 0; i < n; i++) ASSERT_EQ(got[start + i], want[i]) << "block " << k << " sample " << i;
    start += n;
  }
  EXPECT_EQ(capacityAfter512, size_t(running.stackSize) * 512);
  EXPECT_EQ(running.stack.capacity(), capacityAfter512);
}
