// velbrin-expr-fuzz: runs formulas through the parse step, the checks and
// folding, and each valid one through the parser object's compiler and an
// evaluation over a block; fails on a crash, a sanitizer report, an input
// that takes over a second of processor time (--slow S: over S seconds; a
// loaded machine makes an input wait longer, not work longer), an error
// text that quotes a character or a name the input does not hold, a parser
// object that disagrees with the passes,
// or a block whose samples differ from the plain stack interpreter's or
// from those evaluated one at a time.
//
//   velbrin-expr-fuzz --count N [--seed S]   N generated inputs
//   velbrin-expr-fuzz FILE...                each file's bytes as one formula;
//                                            prints "result: " and the folded
//                                            tree, or "error: " and the error
//                                            (a path that is no regular file,
//                                            or a file over 1 MiB, is
//                                            reported, exit status 2)
//
// The generated inputs include numerals of every form the grammar accepts,
// with mantissas and exponents of 1 to 2,000 digits, alone or after
// "x + ": each must read as the C library's correctly rounded conversion
// says (or be refused when it overflows).
//
// LLVMFuzzerTestOneInput is the same check for a coverage-guided fuzzer
// (build with VELBRIN_FUZZ_NO_MAIN to leave this main out).
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/expr/ExprParser.h"
#include "audio/expr/ExprPasses.h"
#include "util/FileIO.h"
#include "util/Outputs.h"

using namespace audio_expr;

namespace {

// Whether any call of the tree has only numbers as arguments (folding
// leaves none).
bool HasFoldableCall(const expression_ast& tree) {
  const fcall* call = boost::get<fcall>(&tree.expr);
  if (!call) return false;
  bool constant = true;
  for (const expression_ast& a : call->args) {
    if (HasFoldableCall(a)) return true;
    if (!boost::get<double>(&a.expr)) constant = false;
  }
  return constant;
}

bool Holds(const std::string& input, const std::string& part) {
  return input.find(part) != std::string::npos;
}

// Returns what is wrong with an error text for this input ("" when it is
// sound): it must be one of the known texts, quoting only what the input
// holds (a zero byte as \0), and an empty input must say it is empty.
std::string JudgeError(const std::string& input, const std::string& error) {
  if (error.empty()) return "refused with no error text";
  if (error == "empty formula") return input.empty() ? "" : "refused as empty but is not";
  if (input.empty()) return "an empty formula not refused as empty";
  const std::string parse = "Parse error at '";
  if (error.compare(0, parse.size(), parse) == 0) {
    // The quoted byte, then perhaps the bound that was crossed.
    const std::string rest = error.substr(parse.size());
    char quoted;
    size_t after;
    if (rest.compare(0, 3, "\\0'") == 0) {
      quoted = '\0';
      after = 3;
    } else if (rest.size() >= 2 && rest[1] == '\'' && rest[0] != '\0') {
      quoted = rest[0];
      after = 2;
    } else {
      return "malformed parse error";
    }
    static const std::string kBounds[] = {
        "", ": the formula is longer than " + std::to_string(kMaxFormulaBytes) + " bytes",
        ": the formula nests more than " + std::to_string(kMaxNesting) + " levels deep",
        ": the formula's tree grows past " + std::to_string(kMaxTreeHeight) + " levels"};
    if (std::find(std::begin(kBounds), std::end(kBounds), rest.substr(after)) == std::end(kBounds))
      return "malformed parse error";
    return Holds(input, std::string(1, quoted)) ? "" : "quotes a character not in the input";
  }
  std::string name;
  const std::string unknown = "unknown function \"";
  const std::string variable = "\" is a function and can't be used as a variable";
  if (error.compare(0, unknown.size(), unknown) == 0 && error.back() == '"') {
    name = error.substr(unknown.size(), error.size() - unknown.size() - 1);
  } else if (error.size() > variable.size() + 1 && error[0] == '"' &&
             error.compare(error.size() - variable.size(), variable.size(), variable) == 0) {
    name = error.substr(1, error.size() - variable.size() - 1);
  } else if (error.find(" takes ") != std::string::npos && error.find(" given") != std::string::npos) {
    name = error.substr(0, error.find(" takes "));
  } else {
    return "unknown error text";
  }
  if (name.empty()) return "names no function";
  return Holds(input, name) ? "" : "names something not in the input";
}

// Discards what is written to it (the parser object's dump).
class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

// A valid formula through the parser object: the same variables as the
// passes found, a program that fits its stack (the sanitizers watch), and a
// block of 64 samples equal to the stack interpreter's and to the samples
// evaluated one at a time.
std::string CompileAndEvaluate(const std::string& input, const Array<std::string>& variables) {
  NullBuffer null;
  std::streambuf* out = std::cout.rdbuf(&null);
  AudioExprParser parser;
  bool parsed = parser.Parse(input);
  std::cout.rdbuf(out);
  if (!parsed) return "the parser object refused a valid formula";
  if (parser.GetVariables() != variables) return "the parser object's variables differ";
  if (parser.stackSize < 1 || parser.slotInputs.size() != variables.size())
    return "the parser object's stack or slots are wrong";
  const int n = 64;
  static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e-30f, 3.0e38f};
  std::vector<std::vector<float> > blocks(variables.size(), std::vector<float>(n));
  for (size_t k = 0; k < blocks.size(); k++) {
    for (int i = 0; i < n; i++)
      blocks[k][size_t(i)] = i < 8 ? kSpecial[(size_t(i) + k) % 8] : float(i * int(k + 1)) * 0.37f - 11.0f;
    parser.slotInputs[k] = blocks[k].data();
  }
  std::vector<float> block(n + 1, 12345.0f);
  parser.Eval(n, block.data());
  if (block[n] != 12345.0f) return "the evaluation wrote past its block";
  // The plain stack interpreter gives the same bits.
  std::vector<float> stack(size_t(parser.stackSize) * n);
  parser._Eval(stack.data(), n);
  for (int i = 0; i < n; i++)
    if (!SameBits(stack[size_t(i)], block[size_t(i)]))
      return "sample " + std::to_string(i) + " differs from the stack interpreter's";
  for (int i = 0; i < n; i += 7) {
    for (size_t k = 0; k < blocks.size(); k++) parser.slotInputs[k] = blocks[k].data() + i;
    float one;
    parser.Eval(1, &one);
    if (!SameBits(one, block[size_t(i)])) return "sample " + std::to_string(i) + " differs from its block";
  }
  return "";
}

// What a numeral must read as: the nearest double by the C library's
// conversion in the "C" locale (exact for any length), or no number at all
// when it overflows (*overflow). An underflow reads as zero with the sign.
double ReferenceValue(const std::string& numeral, bool* overflow) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  errno = 0;
  double value = strtod_l(numeral.c_str(), nullptr, c);
  *overflow = std::isinf(value) && errno == ERANGE;
  return value;
}

// A formula holding one numeral, alone or after "x + ": the numeral must
// read as ReferenceValue says, or the formula be refused when the numeral
// overflows. A leading "-" is the unary minus applied to the rest (the
// grammar tries it first), so -5 reads as (-unary 5). Returns the failure,
// "" when none.
std::string JudgeNumeral(const std::string& input, std::string numeral) {
  const bool negated = !numeral.empty() && numeral[0] == '-';
  if (negated) numeral.erase(0, 1);
  bool overflow = false;
  const double expected = ReferenceValue(numeral, &overflow);
  std::string error;
  expression_ast tree;
  if (!ParseFormula(input, tree, error)) {
    if (overflow) return "";
    return "a numeral was refused (" + error + ")";
  }
  if (overflow) return "an overflowing numeral was read";
  const expression_ast* number = &tree;
  auto unwrap = [&](const char* name, size_t index) {
    const fcall* call = boost::get<fcall>(&number->expr);
    if (!call || call->name != name || call->args.size() <= index) return false;
    number = &call->args[index];
    return true;
  };
  if (boost::get<fcall>(&tree.expr) && !negated && !unwrap("+", 1)) return "a numeral was read as a call";
  if (boost::get<fcall>(&tree.expr) && negated) {
    const fcall* top = boost::get<fcall>(&tree.expr);
    if (top->name == "+" && !unwrap("+", 1)) return "a numeral was read as a call";
    if (!unwrap("-unary", 0)) return "a negated numeral was not read as a negation";
  }
  const double* value = boost::get<double>(&number->expr);
  if (!value) return "a numeral was not read as a number";
  if (std::isnan(expected) ? !std::isnan(*value)
                           : std::memcmp(value, &expected, sizeof expected) != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "read as %.17g, not %.17g", *value, expected);
    return text;
  }
  return "";
}

// How long one input may take (--slow), in processor time of this thread.
double slowSeconds = 1.0;

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One formula through parse, variables, check and fold. Returns the failure
// ("" when none) and sets `line` to the result line.
std::string CheckOne(const std::string& input, std::string* line) {
  const double start = ThreadSeconds();
  std::string error;
  expression_ast tree;
  std::string failure;
  bool valid = ParseFormula(input, tree, error);
  if (valid) {
    Array<std::string> variables;
    boost::apply_visitor(ast_vars(&variables), tree.expr);
    ast_check check(&error);
    boost::apply_visitor(check, tree.expr);
    valid = check.ok;
    if (valid) {
      expression_ast folded = boost::apply_visitor(ast_fold(), tree.expr);
      Array<std::string> foldedVariables;
      boost::apply_visitor(ast_vars(&foldedVariables), folded.expr);
      if (foldedVariables != variables) failure = "folding changed the variables";
      if (HasFoldableCall(folded)) failure = "folding left a call of numbers";
      if (failure.empty()) failure = CompileAndEvaluate(input, variables);
      *line = "result: " + PrintedTree(folded);
    }
  }
  if (!valid) {
    failure = JudgeError(input, error);
    *line = "error: " + error;
  }
  const double seconds = ThreadSeconds() - start;
  if (seconds > slowSeconds) failure = "took " + std::to_string(seconds) + " s of processor time";
  return failure;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c >= 32 && c < 127) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Formulas of the kinds a person writes, and then some.
const char* const kExamples[] = {
    "2^3^2", "-2^2", "2 - 3 - 4", "8 / 2 / 2", "1 < 2 < 3", "a ? b : c ? d : e",
    "a ? b ? c : d : e", "a + b * c", "(a + b) * c", "x * -y", "x * +y", "x * +2", "--5", "---5",
    "--x", ".5", "5.", "1e3", "1E-3", "+2", "2e", "x + 2e", "nan", "NaN", "nan(abc)", "nan(abc",
    "inf", "INFINITY", "pi", "e", "PI", "E", "e1", "sin (x)", "f()", "f( )", "f(x,)", " \t x \n",
    "1 .5", "a == b", "a = b", "a <= b", "x_1", "3x", "info", "nancy", "  +x", "(2", "-(2",
    "foo(x)", "sin(x, y)", "clamp(x, 1)", "pow(x)", "sin + 1", "max * 2", "foo(bar(1))",
    "sin(1, foo(2))", "foo(sin)", "x * x + y * x", "b + a", "2 * 3 + x", "-5", "pow(2, 0.5)",
    "1 < 2", "x + 2 * 3", "x + 2 + 3", "pi * x", "(a)", "1/3", "sin(2 * pi)", "1 ? x : y",
    "1/0", "sqrt(-1)", "ln(0)", "mod(5, 0)", "mod(-5, 3)", "fract(-0.25)", "clamp(0.5, 1, 0)",
    "min(nan, 1)", "step(2, 1)", "smoothstep(1, 1, 1)", "nan ? 1 : 2", "-0 ? 1 : 2",
    "pi(2)", "e(x)", "x * 2 + sin(y)", "a + (b + (c + d))", "((a + b) + c) + d",
};

const char* const kNames[] = {"x", "y", "a", "b", "pi", "e", "PI", "E", "e1", "sin", "max",
                              "step", "foo", "in", "freq", "gate", "n4"};

class Generator {
public:
  Generator(uint64_t seed, uint64_t index) : rng(seed * 0x9E3779B97F4A7C15ull + index) {}

  // The next input. When it is a numeral alone or after "x + ", with
  // nothing else, *numeral is that numeral (else empty).
  std::string Make(std::string* numeral) {
    numeral->clear();
    switch (Below(6)) {
      case 0:
      case 1:
        return Formula(int(Below(8)));
      case 2:
        return Mutate(kExamples[Below(std::size(kExamples))]);
      case 3:
        return RandomBytes();
      case 4: {
        *numeral = Numeral();
        if (Chance(10)) {
          std::string mutated = Mutate(*numeral);
          numeral->clear();
          return mutated;
        }
        return (Chance(50) ? "x + " : Blanks()) + *numeral + Blanks();
      }
      default:
        return Deep();
    }
  }

private:
  uint64_t Below(uint64_t n) { return n ? rng() % n : 0; }
  bool Chance(int percent) { return Below(100) < uint64_t(percent); }

  std::string Blanks() {
    static const char kBlanks[] = " \t\n\v\f\r";
    std::string s;
    while (Chance(25)) s += kBlanks[Below(6)];
    return s;
  }

  std::string Number() {
    static const char* const kNumbers[] = {"0", "1", "2", "0.5", ".25", "5.", "1e3", "1E-3",
                                           "-2", "+3", "nan", "NaN", "nan(x)", "inf", "Infinity",
                                           "16777217", "1e38", "1e39", "1e-45", "3.14159"};
    return kNumbers[Below(std::size(kNumbers))];
  }

  // A formula from the grammar, with blanks between the tokens.
  std::string Formula(int depth) {
    if (depth <= 0 || Chance(20)) {
      std::string leaf = Chance(50) ? Number() : kNames[Below(std::size(kNames))];
      return Blanks() + leaf + Blanks();
    }
    static const char* const kOps[] = {"+", "-", "*", "/", "^", "<", ">", "=="};
    switch (Below(6)) {
      case 0:
        return "-" + Formula(depth - 1);
      case 1:
        return "(" + Formula(depth - 1) + ")";
      case 2: {
        const FunctionRow& row = funcs[Below(38)];
        std::string name = row.name[0] >= 'a' && row.name[0] <= 'z' ? row.name : "foo";
        int count = Chance(80) ? row.arity : int(Below(5));
        std::string s = name + Blanks() + "(";
        for (int k = 0; k < count; k++) s += (k ? "," : "") + Formula(depth - 1);
        return s + ")";
      }
      case 3:
        return Formula(depth - 1) + "?" + Formula(depth - 1) + ":" + Formula(depth - 1);
      default:
        return Formula(depth - 1) + kOps[Below(std::size(kOps))] + Formula(depth - 1);
    }
  }

  char AnyByte() { return char(Below(256)); }
  char FormulaByte() {
    static const char kAlphabet[] = "()?:=<>+-*/^,.eEnaiINF0123456789xyz \t";
    return kAlphabet[Below(sizeof kAlphabet - 1)];
  }

  std::string Mutate(std::string s) {
    int steps = 1 + int(Below(4));
    for (int k = 0; k < steps; k++) {
      size_t at = Below(s.size() + 1);
      switch (Below(6)) {
        case 0:
          s.insert(at, 1, Chance(70) ? FormulaByte() : AnyByte());
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        case 2:
          if (at < s.size()) s[at] = Chance(70) ? FormulaByte() : AnyByte();
          break;
        case 3:
          s.insert(at, s.substr(Below(s.size() + 1)));
          break;
        case 4:
          s.insert(at, Formula(3));
          break;
        default:
          s = s.substr(at) + s.substr(0, at);
          break;
      }
    }
    return s;
  }

  std::string RandomBytes() {
    std::string s;
    size_t n = Below(65);
    bool any = Chance(50);
    for (size_t i = 0; i < n; i++) s += any ? AnyByte() : FormulaByte();
    return s;
  }

  std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
  }

  // Nesting and chains around the bounds and far beyond them, and texts
  // around the length bound.
  size_t Count() {
    switch (Below(4)) {
      case 0:
        return size_t(kMaxNesting) - 4 + Below(10);
      case 1:
        return size_t(kMaxTreeHeight) - 4 + Below(10);
      case 2:
        return Below(200);
      default:
        return Below(9000);
    }
  }

  std::string Deep() {
    size_t n = Count();
    std::string s;
    switch (Below(9)) {
      case 0:
        s = Repeat("(", n) + "x" + Repeat(")", Chance(80) ? n : Below(n + 1));
        break;
      case 1:
        s = Repeat("sin(", n) + "1" + Repeat(")", n);
        break;
      case 2:
        s = Repeat("a ? b : ", n) + "c";
        break;
      case 3:
        s = Repeat("a ? ", n) + "b" + Repeat(" : c", n);
        break;
      case 4:
        s = Repeat("-(", n) + "2" + Repeat(")", n);
        break;
      case 5:
        s = "x" + Repeat(Chance(50) ? "+x" : "^2", n);
        break;
      case 6: {
        s = "y";
        size_t levels = Below(80), width = Below(40);
        for (size_t k = 0; k < levels; k++) s = "(" + s + Repeat("*y", width) + ")";
        break;
      }
      case 7:
        s = Formula(6) + std::string(kMaxFormulaBytes - 8 + Below(16), ' ') + "+1";
        break;
      default:
        s = Repeat("nan(", n) + ")" + Repeat("(", Below(100));
        break;
    }
    return Chance(30) ? Mutate(s) : s;
  }


  // ---- Numerals of every form the grammar accepts: a sign or none; digits,
  // digits and a point, digits on both sides of it, or a point and digits;
  // then perhaps an exponent with a sign or none. Mantissas and exponents
  // of 1 to 2,000 digits: random, runs of zeros before or after a digit,
  // runs of nines, and the exact halfway points between neighbouring
  // doubles (and just either side of them); also nan, nan(...), inf and
  // infinity in any case.
  std::string Sign() {
    switch (Below(3)) {
      case 0: return "";
      case 1: return "+";
      default: return "-";
    }
  }

  // A digit count from 1 to 2,000, often at a length where conversions
  // change their ways.
  size_t DigitCount() {
    static const size_t kEdges[] = {1, 2, 15, 16, 17, 18, 19, 20, 308, 309, 310, 323, 324, 325,
                                    326, 613, 614, 615, 616, 617, 767, 768, 769, 770, 800, 801,
                                    1000, 1999, 2000};
    switch (Below(4)) {
      case 0: return 1 + Below(20);
      case 1: return kEdges[Below(std::size(kEdges))];
      case 2: return 1 + Below(2000);
      default: return 1 + Below(400);
    }
  }

  std::string Digits(size_t n) {
    std::string s(n, '0');
    switch (Below(6)) {
      case 0:  // zeros, then one digit
        s.back() = char('1' + Below(9));
        break;
      case 1:  // one digit, then zeros
        s.front() = char('1' + Below(9));
        break;
      case 2:
        std::fill(s.begin(), s.end(), '9');
        break;
      case 3:  // zeros all through
        break;
      default:
        for (char& c : s) c = char('0' + Below(10));
        break;
    }
    return s;
  }

  std::string Exponent() {
    std::string e = Chance(50) ? "e" : "E";
    e += Sign();
    switch (Below(4)) {
      case 0: {  // near the ends of the range, perhaps behind leading zeros
        static const int kNear[] = {0, 1, 22, 23, 290, 307, 308, 309, 310, 320, 323, 324, 325,
                                    330, 340, 343, 344, 400, 614, 615, 700, 1100};
        std::string zeros(Chance(30) ? DigitCount() - 1 : 0, '0');
        return e + zeros + std::to_string(kNear[Below(std::size(kNear))] + int(Below(3)));
      }
      case 1:
        return e + std::to_string(Below(400));
      default:
        return e + Digits(DigitCount());
    }
  }

  // The exact decimal expansion of the point halfway between a random
  // positive double and the next one up, as digits and a power of ten.
  void Halfway(std::string* digits, int* exponent10) {
    uint64_t bits;
    switch (Below(3)) {
      case 0: bits = Below(1ull << 52); break;                         // subnormal
      case 1: bits = (uint64_t(2046) << 52) | Below(1ull << 52); break;  // near the top
      default: bits = rng() & 0x7FEFFFFFFFFFFFFFull; break;
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // d = m * 2^q exactly; the halfway point is (2m + 1) * 2^(q - 1).
    int q = 0;
    uint64_t m;
    if (bits >> 52) {
      m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
      q = int(bits >> 52) - 1075;
    } else {
      m = bits;
      q = -1074;
    }
    uint64_t odd = 2 * m + 1;
    q -= 1;
    // Digits of odd * 2^q: multiply by 2^q, or by 5^-q and shift the point.
    std::vector<int> n;  // little-endian decimal
    for (uint64_t v = odd; v; v /= 10) n.push_back(int(v % 10));
    const int factor = q >= 0 ? 2 : 5;
    for (int k = 0; k < std::abs(q); k++) {
      int carry = 0;
      for (int& digit : n) {
        int v = digit * factor + carry;
        digit = v % 10;
        carry = v / 10;
      }
      while (carry) {
        n.push_back(carry % 10);
        carry /= 10;
      }
    }
    digits->clear();
    for (auto it = n.rbegin(); it != n.rend(); ++it) *digits += char('0' + *it);
    *exponent10 = q >= 0 ? 0 : q;  // value = digits * 10^exponent10
  }

  std::string Numeral() {
    std::string s = Sign();
    if (Chance(8)) {
      static const char* const kWords[] = {"nan", "inf", "infinity", "nan()", "nan(x1)", "nan(a b)"};
      std::string word = kWords[Below(std::size(kWords))];
      for (char& c : word)
        if (Chance(50)) c = char(std::toupper(static_cast<unsigned char>(c)));
      return s + word;
    }
    if (Chance(20)) {
      std::string digits;
      int exponent10;
      Halfway(&digits, &exponent10);
      // As d.ddd...e<x>: the first digit's power of ten.
      const int x = exponent10 + int(digits.size()) - 1;
      switch (Below(3)) {
        case 0:  // a hair above: rounds up
          digits += std::string(Below(30), '0') + "1";
          break;
        case 1:  // a hair below: rounds down
          if (digits.back() == '0') break;
          digits.back() = char(digits.back() - 1);
          digits += std::string(1 + Below(30), '9');
          break;
        default:  // exactly halfway: rounds to even
          break;
      }
      return s + digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(x);
    }
    switch (Below(4)) {
      case 0: s += Digits(DigitCount()); break;
      case 1: s += Digits(DigitCount()) + "."; break;
      case 2: s += Digits(DigitCount()) + "." + Digits(DigitCount()); break;
      default: s += "." + Digits(DigitCount()); break;
    }
    if (Chance(60)) s += Exponent();
    return s;
  }

  std::mt19937_64 rng;
};

int RunGenerated(uint64_t count, uint64_t seed) {
  auto start = std::chrono::steady_clock::now();
  uint64_t failures = 0, valid = 0;
  for (uint64_t i = 0; i < count; i++) {
    std::string numeral;
    std::string input = Generator(seed, i).Make(&numeral);
    std::string line;
    std::string failure = CheckOne(input, &line);
    if (failure.empty() && !numeral.empty()) failure = JudgeNumeral(input, numeral);
    if (line.compare(0, 8, "result: ") == 0) valid++;
    if (!failure.empty()) {
      failures++;
      std::cerr << "FAIL input " << i << " (seed " << seed << "): " << failure << "\n  input: \""
                << Escaped(input) << "\"\n  " << Escaped(line) << std::endl;
    }
    if ((i + 1) % 100000 == 0)
      std::cout << (i + 1) << " inputs, " << failures << " failures" << std::endl;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << count << " inputs (seed " << seed << "), " << valid << " valid formulas, " << failures
            << " failures, " << seconds << " s" << std::endl;
  return failures ? 1 : 0;
}

// An input file is read no further than this: far past the longest formula
// the grammar takes, so a longer one is still refused by the parser.
constexpr size_t kMaxInputBytes = size_t(1) << 20;

// The whole of a regular file; false with a reason for anything else (a
// directory, a FIFO, a file that cannot be read or is larger than
// kMaxInputBytes).
bool ReadInput(const std::string& path, std::string* input, std::string* why) {
  return ReadFileAtMost(path, kMaxInputBytes, input, why, FileKinds::kRegular);
}

int RunFiles(const std::vector<std::string>& paths) {
  int status = 0;
  for (const std::string& path : paths) {
    std::string input, why;
    if (!ReadInput(path, &input, &why)) {
      std::cerr << "cannot read " << path << ": " << why << std::endl;
      status = 2;
      continue;
    }
    std::string line;
    std::string failure = CheckOne(input, &line);
    std::cout << line << std::endl;
    if (!failure.empty()) {
      std::cerr << "FAIL " << path << ": " << failure << std::endl;
      status = 1;
    }
  }
  return status;
}

bool ParseCount(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || !end || *end || end == text || text[0] == '-') return false;
  *value = v;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line;
  std::string failure = CheckOne(std::string(reinterpret_cast<const char*>(data), size), &line);
  if (!failure.empty()) {
    // A finding: the fuzzer keeps the input that ends the run.
    std::cerr << "FAIL: " << failure << "\n  " << Escaped(line) << std::endl;
    std::abort();
  }
  return 0;
}

#ifndef VELBRIN_FUZZ_NO_MAIN
namespace {

int Run(int argc, char** argv) {
  uint64_t count = 0, seed = 1;
  bool generated = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--slow" && i + 1 < argc) {
      char* end = nullptr;
      slowSeconds = std::strtod(argv[++i], &end);
      if (!end || *end || !(slowSeconds > 0 && slowSeconds < 1e6)) {
        std::cerr << "--slow takes a number of seconds, not " << argv[i] << std::endl;
        return 2;
      }
    } else if ((arg == "--count" || arg == "--seed") && i + 1 < argc) {
      if (!ParseCount(argv[++i], arg == "--count" ? &count : &seed)) {
        std::cerr << arg << " takes a whole number, not " << argv[i] << std::endl;
        return 2;
      }
      generated = generated || arg == "--count";
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: velbrin-expr-fuzz [--slow S] --count N [--seed S] | [--slow S] FILE...\n";
      return 0;
    } else if (arg.compare(0, 2, "--") == 0) {
      std::cerr << "unknown option " << arg << " (--help lists them)" << std::endl;
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (generated && !files.empty()) {
    std::cerr << "give either --count or files, not both" << std::endl;
    return 2;
  }
  if (generated) return RunGenerated(count, seed);
  if (files.empty()) {
    std::cerr << "usage: velbrin-expr-fuzz [--slow S] --count N [--seed S] | [--slow S] FILE..." << std::endl;
    return 2;
  }
  return RunFiles(files);
}

}  // namespace

int main(int argc, char** argv) {
  // A descriptor closed at start is not taken by the first file opened.
  FillClosedStandardDescriptors();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "velbrin-expr-fuzz: " << e.what() << std::endl;
    return 2;
  }
}
#endif
