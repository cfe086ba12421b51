// From a formula's text to a checked, folded tree: the parse step and the
// passes over the tree, in the order a parser runs them: parse, print,
// collect the variables, check, and only when the check passes, fold and
// print again. Everything here runs on the editing side.
#pragma once

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "audio/expr/ExprTree.h"
#include "util/Array.h"

namespace audio_expr {

// Bounds on a formula, which comes from outside (typed, or restored from a
// patch file): the grammar and the passes recurse, so these keep a formula
// from overflowing the stack. A formula crossing one is refused with
// "Parse error at '%'", quoting the character where the bound is crossed,
// followed by the bound: ": the formula is longer than 16384 bytes",
// ": the formula nests more than 64 levels deep" or ": the formula's tree
// grows past 1024 levels".
constexpr size_t kMaxFormulaBytes = 16384;  // longer: the first byte past the bound
constexpr int kMaxNesting = 64;  // parentheses, call arguments and conditionals; deeper: the opening '(' or '?'
constexpr int kMaxTreeHeight = 1024;  // levels of the tree; deeper: the operator or '(' of the call that adds the level

// The parse step. Parses `text` into `result` (a fresh nil tree) with blanks
// allowed before, between and after the tokens. Returns true when the whole
// text is one formula. Otherwise returns false and sets `error` to
// "Parse error at '%'" with the first character left over (the text's very
// first character when nothing was recognised; a zero byte quoted as \0),
// or to "empty formula" for an empty text. Numerals of any length read as
// the nearest double (audio/expr/ExprNumeral.h).
bool ParseFormula(const std::string& text, expression_ast& result, std::string& error);

// Appends each variable name to the list in order of first appearance,
// reading the formula from left to right.
struct ast_vars : boost::static_visitor<void> {
  explicit ast_vars(Array<std::string>* names) : names(names) {}
  void operator()(const nil&) const {}
  void operator()(double) const {}
  void operator()(const std::string& name) const;
  void operator()(const fcall& call) const;

  Array<std::string>* names;
};

// Checks every call against `funcs` (known name, right number of
// arguments) and every variable name against the function names. Each fault
// sets ok to false and overwrites the error text, so the text tells the last
// fault met: a call before its arguments, arguments left to right.
struct ast_check : boost::static_visitor<void> {
  explicit ast_check(std::string* error) : error(error) {}
  void operator()(const nil&);  // not a formula: ok becomes false
  void operator()(double) {}
  void operator()(const std::string& name);
  void operator()(const fcall& call);

  bool ok = true;
  std::string* error;
};

// Folds every call whose arguments are all numbers into a number, in single
// precision, by running its primitive on blocks of one sample. Only for a
// tree that passed ast_check (folding an unchecked call is fatal).
struct ast_fold : boost::static_visitor<expression_ast> {
  expression_ast operator()(const nil&) const { return expression_ast(); }
  expression_ast operator()(double value) const { return value; }
  expression_ast operator()(const std::string& name) const { return name; }
  expression_ast operator()(const fcall& call) const;
};

// Writes the tree in prefix form, (+ x (* 2 (sin y))), numbers in the
// stream's default format, with no line end. Standard output unless another
// stream is given.
struct ast_print : boost::static_visitor<void> {
  ast_print();
  explicit ast_print(std::ostream& out) : out(&out) {}
  void operator()(const nil&) const {}
  void operator()(double value) const;
  void operator()(const std::string& name) const;
  void operator()(const fcall& call) const;

  std::ostream* out;
};

// The print form of a tree, as ast_print writes it.
std::string PrintedTree(const expression_ast& tree);

}  // namespace audio_expr
