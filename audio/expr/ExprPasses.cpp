/*
 * Visitors that walk a formula's tree by recursing through call arguments, to gather variable
 * names, report faults, evaluate constant calls and write the tree as text. They share no state
 * with one another; results go to the list, error text or stream a visitor points at, while
 * folding builds a new tree. Folding needs a check to have passed first, since it asserts what the
 * check reports.
 */
#include "audio/expr/ExprPasses.h"

#include <iostream>
#include <sstream>
#include <utility>

#include "util/Error.h"

namespace audio_expr {

void ast_vars::operator()(const std::string& name) const {
  // Scanning the list itself keeps slot order: x, y, x yields x, y.
  for (const std::string& known : *names)
    if (known == name) return;
  names->push_back(name);
}

void ast_vars::operator()(const fcall& call) const {
  for (const expression_ast& a : call.args) boost::apply_visitor(*this, a.expr);
}

void ast_check::operator()(const nil&) { ok = false; }

void ast_check::operator()(const std::string& name) {
  if (FindFunction(name)) {
    ok = false;
    *error = Format("\"%\" is a function and can't be used as a variable", name);
  }
}

void ast_check::operator()(const fcall& call) {
  const FunctionRow* row = FindFunction(call.name);
  if (!row) {
    ok = false;
    *error = Format("unknown function \"%\"", call.name);
  } else if (int(call.args.size()) != row->arity) {
    ok = false;
    *error = Format("% takes % argument%, % given", call.name, row->arity,
                    row->arity == 1 ? "" : "s", call.args.size());
  }
  for (const expression_ast& a : call.args) boost::apply_visitor(*this, a.expr);
}

expression_ast ast_fold::operator()(const fcall& call) const {
  const FunctionRow* row = FindFunction(call.name);
  VB_ASSERT(row && call.fn && int(call.args.size()) == row->arity);
  std::vector<expression_ast> folded;
  folded.reserve(call.args.size());
  bool constant = true;
  for (const expression_ast& a : call.args) {
    folded.push_back(boost::apply_visitor(*this, a.expr));
    if (!boost::get<double>(&folded.back().expr)) constant = false;
  }
  // Arguments already folded are kept, so (+ x (* 2 3)) becomes (+ x 6).
  if (!constant) return fcall(call.name, std::move(folded));
  float block[3];  // the widest primitive takes three arguments
  VB_ASSERT(folded.size() <= 3);
  // With one-sample blocks, argument k lies at block[k]. Narrowing to float matches the constants
  // a compiled program pushes.
  for (size_t k = 0; k < folded.size(); k++) block[k] = float(boost::get<double>(folded[k].expr));
  // The result replaces the first argument: for (* 2 3), block[0] goes from 2 to 6.
  call.fn(block, 1);
  return double(block[0]);
}

ast_print::ast_print() : out(&std::cout) {}

std::string PrintedTree(const expression_ast& tree) {
  std::ostringstream text;
  boost::apply_visitor(ast_print(text), tree.expr);
  return text.str();
}

void ast_print::operator()(double value) const { *out << value; }

void ast_print::operator()(const std::string& name) const { *out << name; }

void ast_print::operator()(const fcall& call) const {
  *out << '(' << call.name;
  for (const expression_ast& a : call.args) {
    *out << ' ';
    boost::apply_visitor(*this, a.expr);
  }
  *out << ')';
}

}  // namespace audio_expr
