// velbrin-expr-fuzz: runs formulas through the parse step, the checks and
// folding, and each valid one through the parser object's compiler and an
// evaluation over a block; fails on a crash, a sanitizer report, an input
// that takes over a second, an error text that quotes a character or a name
// the input does not hold, a parser object that disagrees with the passes,
// or a block whose samples differ from the plain stack interpreter's or
// from those evaluated one at a time.
//
//   velbrin-expr-fuzz --count N [--seed S]   N generated inputs
//   velbrin-expr-fuzz FILE...                each file's bytes as one formula;
//                                            prints "result: " and the folded
//                                            tree, or "error: " and the error
//
// LLVMFuzzerTestOneInput is the same check for a coverage-guided fuzzer
// (build with VELBRIN_FUZZ_NO_MAIN to leave this main out).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/expr/ExprParser.h"
#include "audio/expr/ExprPasses.h"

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
// holds.
std::string JudgeError(const std::string& input, const std::string& error) {
  if (error.empty()) return input.empty() ? "" : "refused with no error text";
  const std::string parse = "Parse error at '";
  if (error.compare(0, parse.size(), parse) == 0) {
    if (error.size() != parse.size() + 2 || error.back() != '\'') return "malformed parse error";
    return Holds(input, std::string(1, error[parse.size()])) ? "" : "quotes a character not in the input";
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

// One formula through parse, variables, check and fold. Returns the failure
// ("" when none) and sets `line` to the result line.
std::string CheckOne(const std::string& input, std::string* line) {
  auto start = std::chrono::steady_clock::now();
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
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 1.0) failure = "took " + std::to_string(seconds) + " s";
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

  std::string Make() {
    switch (Below(5)) {
      case 0:
      case 1:
        return Formula(int(Below(8)));
      case 2:
        return Mutate(kExamples[Below(std::size(kExamples))]);
      case 3:
        return RandomBytes();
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

  std::mt19937_64 rng;
};

int RunGenerated(uint64_t count, uint64_t seed) {
  auto start = std::chrono::steady_clock::now();
  uint64_t failures = 0, valid = 0;
  for (uint64_t i = 0; i < count; i++) {
    std::string input = Generator(seed, i).Make();
    std::string line;
    std::string failure = CheckOne(input, &line);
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

int RunFiles(const std::vector<std::string>& paths) {
  int status = 0;
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "cannot read " << path << std::endl;
      status = 2;
      continue;
    }
    std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
int main(int argc, char** argv) {
  uint64_t count = 0, seed = 1;
  bool generated = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if ((arg == "--count" || arg == "--seed") && i + 1 < argc) {
      if (!ParseCount(argv[++i], arg == "--count" ? &count : &seed)) {
        std::cerr << arg << " takes a whole number, not " << argv[i] << std::endl;
        return 2;
      }
      generated = generated || arg == "--count";
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: velbrin-expr-fuzz --count N [--seed S] | FILE...\n";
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
    std::cerr << "usage: velbrin-expr-fuzz --count N [--seed S] | FILE..." << std::endl;
    return 2;
  }
  return RunFiles(files);
}
#endif
