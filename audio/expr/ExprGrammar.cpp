// The grammar of formulas. This is the one file that includes the parser
// combinator and lazy-function libraries: compiling it is costly, so nothing
// else includes them (ExprPasses.h declares the parse step).
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/phoenix/object/construct.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi.hpp>
#include <iterator>

#include "audio/expr/ExprNumeral.h"
#include "audio/expr/ExprPasses.h"
#include "util/Format.h"

namespace audio_expr {

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;  // character classes of ASCII, not of the locale
namespace phx = boost::phoenix;

namespace {

// The actions of the grammar's rules.
const phx::function<negate_expr> neg;
const phx::function<pow_expr> power;
const phx::function<less_expr> less;
const phx::function<gtr_expr> gtr;
const phx::function<equal_expr> equal;
const phx::function<cond_expr> cond;
const phx::function<call_expr> call;

// dst = the tree src, moved rather than copied.
struct take_expr {
  void operator()(expression_ast& dst, expression_ast& src) const { dst = std::move(src); }
};
const phx::function<take_expr> take;

// value op= operand (value = (op value operand)), the operand moved in.
struct compound_expr {
  void operator()(expression_ast& value, const std::string& op, expression_ast& operand) const {
    value.binop(op, std::move(operand));
  }
};
const phx::function<compound_expr> compound;

// Appends the tree to the list, moved.
struct append_expr {
  void operator()(std::vector<expression_ast>& list, expression_ast& tree) const {
    list.push_back(std::move(tree));
  }
};
const phx::function<append_expr> append;

// What one parse learns besides the tree: where a tree first grew past
// kMaxTreeHeight (once that happened every later growth fails too, so the
// parse ends at once).
template <typename Iterator>
struct ParseState {
  bool tooHigh = false;
  Iterator tooHighAt;
};

// After an action made `tree`: fails the match (pass = false) when the tree
// is too deep or was already, recording the character `at` where the tree
// first grew too deep.
template <typename Iterator>
struct height_check {
  ParseState<Iterator>* state;
  void operator()(const expression_ast& tree, const boost::iterator_range<Iterator>& at,
                  bool& pass) const {
    if (!state->tooHigh && tree.Height() > kMaxTreeHeight) {
      state->tooHigh = true;
      state->tooHighAt = at.begin();
    }
    if (state->tooHigh) pass = false;
  }
};

// The numeral: ReadNumeral's (audio/expr/ExprNumeral.h), used inside
// lexeme[] (which skips the blanks before it). Its
// value is the nearest double whatever the numeral's length; the parser
// library's own real-number parser is not used, since long numerals lose
// precision in it and some stop the program.
struct numeral_parser : qi::primitive_parser<numeral_parser> {
  template <typename Context, typename Iterator>
  struct attribute {
    typedef double type;
  };

  template <typename Iterator, typename Context, typename Skipper, typename Attribute>
  bool parse(Iterator& first, const Iterator& last, Context&, const Skipper& skipper,
             Attribute& attr) const {
    qi::skip_over(first, last, skipper);
    if (first == last) return false;
    const char* text = &*first;
    double value = 0.0;
    const size_t length = ReadNumeral(text, text + (last - first), &value);
    if (length == 0) return false;
    first += typename std::iterator_traits<Iterator>::difference_type(length);
    boost::spirit::traits::assign_to(value, attr);
    return true;
  }

  template <typename Context>
  boost::spirit::info what(Context&) const {
    return boost::spirit::info("numeral");
  }
};

// The grammar, made for one parse: one rule
// per nonterminal, lowest precedence first; conditional is the start rule.
// Every repetition gives its input back when it does not match completely.
// raw[eps] marks the position of the operator that follows, for the height
// bound's message.
template <typename Iterator>
struct grammar : qi::grammar<Iterator, expression_ast(), ascii::space_type> {
  grammar()
      : grammar::base_type(conditional),
        grown(height_check<Iterator>{&state}) {
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_pass;
    using qi::_val;
    using qi::eps;
    using qi::lit;
    using qi::raw;

    // Each repetition's action builds the call, then checks the tree's height.
    conditional = equality[take(_val, _1)] >>
        *((raw[eps] >> '?' >> conditional >> ':' >> conditional)
              [(_val = cond(_val, _2, _3), grown(_val, _1, _pass))]);

    equality = relational[take(_val, _1)] >>
        *((raw[eps] >> lit("==") >> relational)
              [(_val = equal(_val, _2), grown(_val, _1, _pass))]);

    relational = additive[take(_val, _1)] >>
        *((raw[eps] >> '<' >> additive)[(_val = less(_val, _2), grown(_val, _1, _pass))] |
          (raw[eps] >> '>' >> additive)[(_val = gtr(_val, _2), grown(_val, _1, _pass))]);

    additive = multiplicative[take(_val, _1)] >>
        *((raw[eps] >> '+' >> multiplicative)
              [(compound(_val, std::string("+"), _2), grown(_val, _1, _pass))] |
          (raw[eps] >> '-' >> multiplicative)
              [(compound(_val, std::string("-"), _2), grown(_val, _1, _pass))]);

    multiplicative = exponentiation[take(_val, _1)] >>
        *((raw[eps] >> '*' >> exponentiation)
              [(compound(_val, std::string("*"), _2), grown(_val, _1, _pass))] |
          (raw[eps] >> '/' >> exponentiation)
              [(compound(_val, std::string("/"), _2), grown(_val, _1, _pass))]);

    exponentiation = unary[take(_val, _1)] >>
        *((raw[eps] >> '^' >> unary)[(_val = power(_val, _2), grown(_val, _1, _pass))]);

    // A sign directly before a number belongs to the numeral, so -5 is a
    // negation of 5 and --5 one of -5.
    unary = (raw[eps] >> '-' >> primary)[(_val = neg(_2), grown(_val, _1, _pass))] |
            primary[take(_val, _1)];

    primary = qi::lexeme[numeral_parser()][_val = _1] |
              (identifier[_val = phx::construct<expression_ast>(_1)] >>
               -((raw[eps] >> '(' >> arguments >> ')')
                     [(_val = call(_val, _2), grown(_val, _1, _pass))])) |
              ('(' >> conditional >> ')')[take(_val, _1)];

    arguments = conditional[append(_val, _1)] % ',';

    identifier %= qi::lexeme[ascii::alpha >> *ascii::alnum];
  }

  ParseState<Iterator> state;
  const phx::function<height_check<Iterator> > grown;
  qi::rule<Iterator, expression_ast(), ascii::space_type> conditional, equality, relational,
      additive, multiplicative, exponentiation, unary, primary;
  qi::rule<Iterator, std::vector<expression_ast>(), ascii::space_type> arguments;
  qi::rule<Iterator, std::string(), ascii::space_type> identifier;
};

// Characters that can stand in a formula outside the tail of a nan(...)
// numeral: blanks, letters, digits and the operators and punctuation.
bool InFormula(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '.': case '+': case '-': case '*': case '/': case '^': case '<': case '>':
    case '=': case '?': case ':': case ',': case '(': case ')':
      return true;
    default:
      return false;
  }
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Before parsing: measures how deep the grammar would recurse, the way it
// nests, and returns the position of the '(' or '?' that opens level
// kMaxNesting + 1, or npos. The open levels are a stack: '(' opens one; '?'
// opens a conditional's first branch, and its ':' turns that level into the
// second branch, which lasts until the ')', ',' or ':' that ends it (or the
// text's end). The scan stops at the first character that cannot stand in a
// formula: the parser stops there as well. A "nan(...)" tail is a numeral's,
// not a nesting.
size_t FindNestingOverflow(const std::string& text) {
  enum Level : char { kParen, kFirstBranch, kSecondBranch };
  std::vector<Level> open;
  auto closeSecondBranches = [&open] {
    while (!open.empty() && open.back() == kSecondBranch) open.pop_back();
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    bool wordStart = i == 0 || !IsAlnum(text[i - 1]);
    if (wordStart && i + 3 < text.size() && (c == 'n' || c == 'N') &&
        (text[i + 1] == 'a' || text[i + 1] == 'A') && (text[i + 2] == 'n' || text[i + 2] == 'N') &&
        text[i + 3] == '(') {
      size_t close = text.find(')', i + 4);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    if (!InFormula(c)) break;
    switch (c) {
      case '(':
        open.push_back(kParen);
        break;
      case '?':
        open.push_back(kFirstBranch);
        break;
      case ':':
        closeSecondBranches();
        if (!open.empty() && open.back() == kFirstBranch) open.back() = kSecondBranch;
        break;
      case ',':
        closeSecondBranches();
        break;
      case ')':
        while (!open.empty() && open.back() != kParen) open.pop_back();
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
    if (int(open.size()) > kMaxNesting) return i;
  }
  return std::string::npos;
}

// A zero byte is quoted as \0: the text must not end at the quote when
// it is handed on as a C string (to the scripts, say).
std::string ErrorAt(char c) {
  return c == '\0' ? std::string("Parse error at '\\0'") : Format("Parse error at '%'", c);
}

}  // namespace

bool ParseFormula(const std::string& text, expression_ast& result, std::string& error) {
  if (text.empty()) {
    error = "empty formula";
    return false;
  }
  if (text.size() > kMaxFormulaBytes) {
    error = ErrorAt(text[kMaxFormulaBytes]) +
            Format(": the formula is longer than % bytes", kMaxFormulaBytes);
    return false;
  }
  size_t tooDeep = FindNestingOverflow(text);
  if (tooDeep != std::string::npos) {
    error = ErrorAt(text[tooDeep]) +
            Format(": the formula nests more than % levels deep", kMaxNesting);
    return false;
  }
  typedef std::string::const_iterator Iterator;
  grammar<Iterator> g;
  Iterator first = text.begin();
  bool matched = qi::phrase_parse(first, text.end(), g, ascii::space, result);
  if (g.state.tooHigh) {
    error = ErrorAt(*g.state.tooHighAt) +
            Format(": the formula's tree grows past % levels", kMaxTreeHeight);
    return false;
  }
  if (!matched) {
    error = ErrorAt(text[0]);
    return false;
  }
  if (first != text.end()) {
    error = ErrorAt(*first);
    return false;
  }
  return true;
}

}  // namespace audio_expr
