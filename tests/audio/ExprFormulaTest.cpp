// Formulas through the parse step and the passes: trees, folded values,
// error texts and positions, and the bounds on a formula's size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/expr/ExprNumeral.h"
#include "audio/expr/ExprPasses.h"

using namespace audio_expr;

namespace {

// A formula through the steps a parser runs: parse, collect the variables,
// check, fold.
struct Steps {
  explicit Steps(const std::string& text, std::string previousError = "") : error(previousError) {
    parsed = ParseFormula(text, tree, error);
    if (!parsed) return;
    printed = PrintedTree(tree);
    boost::apply_visitor(ast_vars(&variables), tree.expr);
    ast_check check(&error);
    boost::apply_visitor(check, tree.expr);
    checked = check.ok;
    if (!checked) return;
    folded = boost::apply_visitor(ast_fold(), tree.expr);
    foldedText = PrintedTree(folded);
  }
  bool Valid() const { return parsed && checked; }
  double Value() const {
    const double* value = boost::get<double>(&folded.expr);
    return value ? *value : -12345.0;
  }

  expression_ast tree, folded;
  bool parsed = false, checked = false;
  std::string error, printed, foldedText;
  Array<std::string> variables;
};

std::string ParseError(char c) { return std::string("Parse error at '") + c + "'"; }

// The errors of the bounds: where the bound was crossed, and which bound.
std::string TooLong(char c) { return ParseError(c) + ": the formula is longer than 16384 bytes"; }
std::string TooDeep(char c) { return ParseError(c) + ": the formula nests more than 64 levels deep"; }
std::string TooHigh(char c) { return ParseError(c) + ": the formula's tree grows past 1024 levels"; }

}  // namespace

// Precedence and grouping: the tree as parsed and after folding.
TEST(ExprFormulaTest, PrecedenceAndGrouping) {
  struct Case {
    const char* formula;
    const char* tree;
    const char* folded;
  };
  const Case cases[] = {
      {"2^3^2", "(pow (pow 2 3) 2)", "64"},
      {"-2^2", "(pow (-unary 2) 2)", "4"},
      {"2^-1", "(pow 2 (-unary 1))", "0.5"},
      {"-x^2", "(pow (-unary x) 2)", "(pow (-unary x) 2)"},
      {"2 - 3 - 4", "(- (- 2 3) 4)", "-5"},
      {"8 / 2 / 2", "(/ (/ 8 2) 2)", "2"},
      {"1 < 2 < 3", "(< (< 1 2) 3)", "1"},
      {"3 > 2 > 1", "(> (> 3 2) 1)", "0"},
      {"a == b == c", "(== (== a b) c)", "(== (== a b) c)"},
      {"a ? b : c ? d : f", "(? a b (? c d f))", "(? a b (? c d f))"},
      {"a ? b ? c : d : f", "(? a (? b c d) f)", "(? a (? b c d) f)"},
      {"a ? b : e", "(? a b 2.71828)", "(? a b 2.71828)"},
      {"a == b ? c : d", "(? (== a b) c d)", "(? (== a b) c d)"},
      {"a ? b : c + 1", "(? a b (+ c 1))", "(? a b (+ c 1))"},
      {"(a ? b : c) ? d : f", "(? (? a b c) d f)", "(? (? a b c) d f)"},
      {"1 ? x : y", "(? 1 x y)", "(? 1 x y)"},
      {"1 ? 2 : 3", "(? 1 2 3)", "2"},
      {"a + b * c", "(+ a (* b c))", "(+ a (* b c))"},
      {"(a + b) * c", "(* (+ a b) c)", "(* (+ a b) c)"},
      {"x * -y", "(* x (-unary y))", "(* x (-unary y))"},
      {"x * +2", "(* x 2)", "(* x 2)"},
      {"--5", "(-unary -5)", "5"},
      {"-5", "(-unary 5)", "-5"},
      {"+5", "5", "5"},
      {"2 * +5", "(* 2 5)", "10"},
      {"-+5", "(-unary 5)", "-5"},
      {"sin (x)", "(sin x)", "(sin x)"},
      {"x + 2 * sin(y)", "(+ x (* 2 (sin y)))", "(+ x (* 2 (sin y)))"},
      {"2 * 3 + x", "(+ (* 2 3) x)", "(+ 6 x)"},
      {"x + 2 * 3", "(+ x (* 2 3))", "(+ x 6)"},
      {"x + 2 + 3", "(+ (+ x 2) 3)", "(+ (+ x 2) 3)"},
      {"pi * x", "(* 3.14159 x)", "(* 3.14159 x)"},
      {"(a)", "a", "a"},
      {"2", "2", "2"},
      {"1e6 * 1", "(* 1e+06 1)", "1e+06"},
      {"clamp(x, 0, 1) + min(2, 3)", "(+ (clamp x 0 1) (min 2 3))", "(+ (clamp x 0 1) 2)"},
      {"step(2, 1)", "(step 2 1)", "1"},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    ASSERT_TRUE(run.Valid()) << c.formula << ": " << run.error;
    EXPECT_EQ(run.printed, c.tree) << c.formula;
    EXPECT_EQ(run.foldedText, c.folded) << c.formula;
  }
}

// Numerals (the double parser with its default policies), identifiers and
// blanks.
TEST(ExprFormulaTest, NumeralsNamesAndBlanks) {
  struct Case {
    const char* formula;
    const char* tree;
  };
  const Case cases[] = {
      {".5", "0.5"},       {"5.", "5"},         {"1e3", "1000"},      {"1E-3", "0.001"},
      {"+2", "2"},         {"nan", "nan"},      {"NaN", "nan"},       {"nan(abc)", "nan"},
      {"inf", "inf"},      {"INFINITY", "inf"}, {"-inf", "(-unary inf)"},
      {"pi", "3.14159"},   {"e", "2.71828"},    {"PI", "PI"},         {"E", "E"},
      {"e1", "e1"},        {"Pi2x", "Pi2x"},
      {" \t\n\v\f\rx \t\n\v\f\r", "x"},
      {"a==b", "(== a b)"},
      {"\n1\t+\r2 ", "(+ 1 2)"},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    ASSERT_TRUE(run.parsed) << c.formula << ": " << run.error;
    EXPECT_EQ(run.printed, c.tree) << c.formula;
  }
}

// Decimal digits of 5^k, most significant first.
std::string PowerOfFiveDigits(int k) {
  std::vector<int> digits{1};  // least significant first
  for (int i = 0; i < k; i++) {
    int carry = 0;
    for (int& d : digits) {
      const int v = d * 5 + carry;
      d = v % 10;
      carry = v / 10;
    }
    for (; carry; carry /= 10) digits.push_back(carry % 10);
  }
  std::string text;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += char('0' + *it);
  return text;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A numeral of any length, mantissa and exponent alike, reads as the nearest
// double (ties to even); one below the smallest double reads as zero with
// its sign, one beyond the largest is refused.
TEST(ExprFormulaTest, NumeralsOfAnyLengthReadAsTheNearestDouble) {
  auto zeros = [](size_t n) { return std::string(n, '0'); };
  const std::string nines(2000, '9');
  // Exactly halfway between 0 and the smallest double: 2^-1075, that is
  // 5^1075 / 10^1075.
  const std::string fives = PowerOfFiveDigits(1075);
  const std::string half = "0." + zeros(1075 - fives.size()) + fives;
  struct Case {
    std::string numeral;
    double value;
  };
  const Case cases[] = {
      {"0." + zeros(614) + "1", 0.0},
      {"-0." + zeros(614) + "1", -0.0},
      {"0." + zeros(300) + "1", 1e-301},
      {"1" + zeros(400) + "e-400", 1.0},
      {"." + zeros(2000) + "123e2003", 123.0},
      {"1e" + zeros(1999) + "1", 10.0},
      {"1E+" + zeros(1996) + "0308", 1e308},
      {"1e-" + nines, 0.0},
      {"-1e-" + nines, -0.0},
      {"0e" + nines, 0.0},
      {"0." + zeros(2000) + "e" + nines, 0.0},
      {"0.1" + zeros(1990) + "1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // halfway: to the even one below
      {"9007199254740995", 9007199254740996.0},  // halfway: to the even one above
      {"9007199254740993." + zeros(1000) + "1", 9007199254740994.0},
      {"9007199254740992." + nines, 9007199254740992.0},
      {half, 0.0},
      {half + "1", 4.9406564584124654e-324},
      {"-" + half + zeros(500) + "1", -4.9406564584124654e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"17976931348623158" + zeros(292), 1.7976931348623157e308},
      {"4.9e-324", 4.9406564584124654e-324},
      {"2.4e-324", 0.0},
  };
  for (const Case& c : cases) {
    double value = -12345.0;
    EXPECT_EQ(ReadNumeral(c.numeral.data(), c.numeral.data() + c.numeral.size(), &value),
              c.numeral.size())
        << c.numeral.substr(0, 40);
    EXPECT_TRUE(SameDouble(value, c.value))
        << c.numeral.substr(0, 40) << "... (" << c.numeral.size() << " bytes) read as " << value;
    // In a formula, between blanks; a leading minus is the unary minus of
    // the rest, which folding applies.
    Steps run(" " + c.numeral + "\t");
    ASSERT_TRUE(run.Valid()) << c.numeral.substr(0, 40) << ": " << run.error;
    const double folded = c.numeral[0] == '-' ? double(float(c.value)) : c.value;
    EXPECT_TRUE(SameDouble(run.Value(), folded)) << c.numeral.substr(0, 40);
  }
  // The numeral of the report that used to stop the program, in a formula.
  Steps sum("x + 0." + zeros(614) + "1");
  ASSERT_TRUE(sum.Valid()) << sum.error;
  EXPECT_EQ(sum.printed, "(+ x 0)");
  // A sign right after another minus belongs to the numeral.
  Steps negated("--1e-" + nines);
  ASSERT_TRUE(negated.Valid()) << negated.error;
  EXPECT_EQ(negated.printed, "(-unary -0)");

  // Beyond the largest double: a parse error, as for any numeral that does
  // not read.
  struct Refused {
    std::string numeral;
    char at;
  };
  const Refused overflows[] = {
      {"1e" + nines, '1'},     {"1" + zeros(309), '1'},  {"1.8e308", '1'},
      {"17976931348623159" + zeros(292), '1'},            {"-1e400", '-'},
      {"." + zeros(100) + "1e" + zeros(1990) + "500", '.'},
  };
  for (const Refused& c : overflows) {
    Steps run(c.numeral);
    EXPECT_FALSE(run.parsed) << c.numeral.substr(0, 40);
    EXPECT_EQ(run.error, ParseError(c.at)) << c.numeral.substr(0, 40);
  }
  EXPECT_EQ(Steps("x + 1e" + nines).error, ParseError('+'));
}

// Every parse error names the character where the grammar stopped: the
// first one left over, or the text's first when nothing was recognised.
TEST(ExprFormulaTest, ParseErrorsQuoteWhereTheGrammarStopped) {
  struct Case {
    std::string formula;
    char at;
  };
  const Case cases[] = {
      {"x +", '+'},       {"2 * (3", '*'},    {"f()", '('},       {"f( )", '('},
      {"f(x,)", '('},     {"a = b", '='},     {"a <= b", '<'},    {"a = = b", '='},
      {"x_1", '_'},       {"3x", 'x'},        {"info", 'o'},      {"nancy", 'c'},
      {"  +x", ' '},      {"(2", '('},        {"-(2", '-'},       {"x * +y", '*'},
      {"---5", '-'},      {"--x", '-'},       {"2e", '2'},        {"2ex", '2'},
      {"x + 2e", '+'},    {"5.e+", '5'},      {"2e5e", 'e'},      {"1e400", '1'},    {"nan(abc", '('},   {"1 .5", '.'},      {"   ", ' '},
      {"\t", '\t'},       {"a ? b", '?'},     {"a : b", ':'},     {")", ')'},
      {"x)", ')'},        {"x y", 'y'},       {"1 = = 1", '='},   {"a ! b", '!'},
  };
  for (const Case& c : cases) {
    Steps run(c.formula, "old");
    EXPECT_FALSE(run.parsed) << c.formula;
    EXPECT_EQ(run.error, ParseError(c.at)) << c.formula;
  }
  // An empty formula is invalid, and says so.
  Steps empty("", "old");
  EXPECT_FALSE(empty.parsed);
  EXPECT_EQ(empty.error, "empty formula");
}

// Bytes outside ASCII are no part of any token or blank, wherever they
// stand: the error quotes the first one not consumed.
TEST(ExprFormulaTest, BytesOutsideAsciiAreParseErrors) {
  struct Case {
    std::string formula;
    char at;
  };
  const Case cases[] = {
      {"x + \xc3\xa9", '+'},
      {"\xc3\xa9", '\xc3'},
      {"caf\xc3\xa9", '\xc3'},
      {"1\xa0+ 2", '\xa0'},  // a no-break space is not a blank
      {"\xff", '\xff'},
      {"sin(\x80)", '('},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    EXPECT_FALSE(run.parsed) << c.formula;
    EXPECT_EQ(run.error, ParseError(c.at)) << c.formula;
  }
  // A zero byte is quoted as \0, so that the text never ends at the quote.
  for (const std::string& formula : {std::string("x\0y", 3), std::string("\0", 1), std::string("1 \0", 3)}) {
    Steps run(formula);
    EXPECT_FALSE(run.parsed);
    EXPECT_EQ(run.error, "Parse error at '\\0'");
  }
}

// The check's texts; with several faults the last one met wins (a call
// before its arguments, arguments left to right). A call on a named
// constant is an unknown function of that name.
TEST(ExprFormulaTest, CheckErrorsTellTheLastFault) {
  struct Case {
    const char* formula;
    const char* error;
  };
  const Case cases[] = {
      {"foo(x)", "unknown function \"foo\""},
      {"sin(x, y)", "sin takes 1 argument, 2 given"},
      {"clamp(x, 1)", "clamp takes 3 arguments, 2 given"},
      {"pow(x)", "pow takes 2 arguments, 1 given"},
      {"smoothstep(1, 2, 3, 4)", "smoothstep takes 3 arguments, 4 given"},
      {"sin + 1", "\"sin\" is a function and can't be used as a variable"},
      {"max * 2", "\"max\" is a function and can't be used as a variable"},
      {"step", "\"step\" is a function and can't be used as a variable"},
      {"x ? min : 1", "\"min\" is a function and can't be used as a variable"},
      {"foo(bar(1))", "unknown function \"bar\""},
      {"sin(1, foo(2))", "unknown function \"foo\""},
      {"foo(sin)", "\"sin\" is a function and can't be used as a variable"},
      {"mod(1) + foo(2)", "unknown function \"foo\""},
      {"pi(2)", "unknown function \"pi\""},
      {"e(x)", "unknown function \"e\""},
      {"-pi(2)", "unknown function \"pi\""},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    ASSERT_TRUE(run.parsed) << c.formula;
    EXPECT_FALSE(run.checked) << c.formula;
    EXPECT_EQ(run.error, c.error) << c.formula;
  }
}

// Variables in order of first appearance, each once, collected even when
// the check then fails.
TEST(ExprFormulaTest, VariablesInOrderOfFirstUse) {
  struct Case {
    const char* formula;
    std::vector<std::string> variables;
  };
  const Case cases[] = {
      {"x * x + y * x", {"x", "y"}},
      {"b + a", {"b", "a"}},
      {"pi * r ^ 2 + e", {"r"}},
      {"foo(b, a, b)", {"b", "a"}},
      {"2 + 3", {}},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    ASSERT_TRUE(run.parsed) << c.formula;
    EXPECT_EQ(std::vector<std::string>(run.variables.begin(), run.variables.end()), c.variables)
        << c.formula;
  }
}

// Folding runs each primitive on one float, as evaluation does, with every
// special value of the primitives.
TEST(ExprFormulaTest, FoldingWorksInSinglePrecision) {
  volatile float twoPi = 2.0f * float(M_PI), two = 2.0f, half = 0.5f;  // the library's results at run time
  struct Case {
    const char* formula;
    double value;
  };
  const Case cases[] = {
      {"1/3", double(1.0f / 3.0f)},
      {"sin(2 * pi)", double(sinf(twoPi))},
      {"16777217 + 0", 16777216.0},
      {"pow(2, 0.5)", double(powf(two, half))},
      {"1/0", 0.0},
      {"sqrt(-1)", 0.0},
      {"ln(0)", -INFINITY},
      {"1e39 * 1", INFINITY},  // past the float range
      {"-5", -5.0},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    ASSERT_TRUE(run.Valid()) << c.formula << ": " << run.error;
    EXPECT_EQ(run.Value(), c.value) << c.formula;
  }
  EXPECT_NE(Steps("1/3").Value(), 1.0 / 3.0);
  EXPECT_NE(Steps("sin(2 * pi)").Value(), 0.0);
  // A number not folded keeps its double value.
  EXPECT_EQ(Steps("16777217").Value(), 16777217.0);
}

// The bounds on a formula, at and just past each: the error quotes the
// character where the bound is crossed.
TEST(ExprFormulaTest, BoundsAtAndPastTheLimit) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  // Length: "x", blanks, "+y", with 'y' the last byte.
  auto ofLength = [](size_t length) { return "x" + std::string(length - 3, ' ') + "+y"; };
  EXPECT_TRUE(Steps(ofLength(kMaxFormulaBytes)).Valid());
  EXPECT_EQ(Steps(ofLength(kMaxFormulaBytes + 1)).error, TooLong('y'));

  // Nesting through parentheses, call arguments and conditionals.
  int depth = kMaxNesting;
  EXPECT_TRUE(Steps(repeat("(", depth) + "x" + repeat(")", depth)).Valid());
  EXPECT_TRUE(Steps(repeat("(", depth - 1) + "a ? b : c" + repeat(")", depth - 1)).Valid());
  EXPECT_EQ(Steps(repeat("(", depth) + "a ? b : c" + repeat(")", depth)).error, TooDeep('?'));
  EXPECT_TRUE(Steps(repeat("sin(", depth) + "x" + repeat(")", depth)).Valid());
  EXPECT_EQ(Steps(repeat("sin(", depth + 1) + "x" + repeat(")", depth + 1)).error, TooDeep('('));
  EXPECT_TRUE(Steps(repeat("a ? b : ", depth) + "c").Valid());
  EXPECT_EQ(Steps(repeat("a ? b : ", depth) + "c ? d : e").error, TooDeep('?'));
  EXPECT_TRUE(Steps(repeat("a ? ", depth) + "b" + repeat(" : c", depth)).Valid());
  EXPECT_EQ(Steps(repeat("a ? ", depth + 1) + "b" + repeat(" : c", depth + 1)).error, TooDeep('?'));
  // Levels that closed do not count: many groups side by side.
  EXPECT_TRUE(Steps(repeat("(" + repeat("(", depth - 1) + "x" + repeat(")", depth) + "+", 100) + "1").Valid());
  // A nan numeral's tail is no nesting.
  EXPECT_TRUE(Steps(repeat("(", depth) + "nan(((" + repeat(")", depth + 1)).Valid());

  // Tree height: a chain of one operator, then a chain under parentheses.
  int height = kMaxTreeHeight;
  EXPECT_TRUE(Steps("x" + repeat("+x", height - 1)).Valid());
  EXPECT_EQ(Steps("x" + repeat("+x", height - 1) + "-x").error, TooHigh('-'));
  EXPECT_TRUE(Steps("2" + repeat("^2", height - 1)).Valid());
  EXPECT_EQ(Steps("2" + repeat("^2", height - 1) + "^2").error, TooHigh('^'));
  std::string nested = "x";
  for (int i = 0; i < 40; i++) nested = "(" + nested + repeat("*x", 30) + ")";
  EXPECT_EQ(Steps(nested).error, TooHigh('*'));
  // Refused at once, however long: a formula of one long chain.
  EXPECT_EQ(Steps("x" + repeat("+x", int(kMaxFormulaBytes / 2) - 1)).error, TooHigh('+'));
}
