// Formulas through the parse step and the passes: trees, folded values,
// error texts and positions, and the bounds on a formula's size.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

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
  // An empty formula is invalid and leaves the error text as it was.
  Steps empty("", "old");
  EXPECT_FALSE(empty.parsed);
  EXPECT_EQ(empty.error, "old");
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
      {std::string("x\0y", 3), '\0'},
      {"sin(\x80)", '('},
  };
  for (const Case& c : cases) {
    Steps run(c.formula);
    EXPECT_FALSE(run.parsed) << c.formula;
    EXPECT_EQ(run.error, ParseError(c.at)) << c.formula;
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
  EXPECT_EQ(Steps(ofLength(kMaxFormulaBytes + 1)).error, ParseError('y'));

  // Nesting through parentheses, call arguments and conditionals.
  int depth = kMaxNesting;
  EXPECT_TRUE(Steps(repeat("(", depth) + "x" + repeat(")", depth)).Valid());
  EXPECT_TRUE(Steps(repeat("(", depth - 1) + "a ? b : c" + repeat(")", depth - 1)).Valid());
  EXPECT_EQ(Steps(repeat("(", depth) + "a ? b : c" + repeat(")", depth)).error, ParseError('?'));
  EXPECT_TRUE(Steps(repeat("sin(", depth) + "x" + repeat(")", depth)).Valid());
  EXPECT_EQ(Steps(repeat("sin(", depth + 1) + "x" + repeat(")", depth + 1)).error, ParseError('('));
  EXPECT_TRUE(Steps(repeat("a ? b : ", depth) + "c").Valid());
  EXPECT_EQ(Steps(repeat("a ? b : ", depth) + "c ? d : e").error, ParseError('?'));
  EXPECT_TRUE(Steps(repeat("a ? ", depth) + "b" + repeat(" : c", depth)).Valid());
  EXPECT_EQ(Steps(repeat("a ? ", depth + 1) + "b" + repeat(" : c", depth + 1)).error, ParseError('?'));
  // Levels that closed do not count: many groups side by side.
  EXPECT_TRUE(Steps(repeat("(" + repeat("(", depth - 1) + "x" + repeat(")", depth) + "+", 100) + "1").Valid());
  // A nan numeral's tail is no nesting.
  EXPECT_TRUE(Steps(repeat("(", depth) + "nan(((" + repeat(")", depth + 1)).Valid());

  // Tree height: a chain of one operator, then a chain under parentheses.
  int height = kMaxTreeHeight;
  EXPECT_TRUE(Steps("x" + repeat("+x", height - 1)).Valid());
  EXPECT_EQ(Steps("x" + repeat("+x", height - 1) + "-x").error, ParseError('-'));
  EXPECT_TRUE(Steps("2" + repeat("^2", height - 1)).Valid());
  EXPECT_EQ(Steps("2" + repeat("^2", height - 1) + "^2").error, ParseError('^'));
  std::string nested = "x";
  for (int i = 0; i < 40; i++) nested = "(" + nested + repeat("*x", 30) + ")";
  EXPECT_EQ(Steps(nested).error, ParseError('*'));
  // Refused at once, however long: a formula of one long chain.
  EXPECT_EQ(Steps("x" + repeat("+x", int(kMaxFormulaBytes / 2) - 1)).error, ParseError('+'));
}
