/*
 * Builds the syntax tree of a formula from the bottom up. Names are settled when a node is made: a
 * constant turns into its number, anything else stays a variable. Making a call binds its
 * primitive and fixes its height from arguments that are already complete, so children must exist
 * before their parent. The grammar's actions and `binop` move subtrees into the new call and leave
 * the sources moved from.
 */
#include "audio/expr/ExprTree.h"

#include <algorithm>
#include <utility>

namespace audio_expr {

// call_expr also searches this table by value, so two constants must not share one.
const NamedConstant constants[] = {
    {"pi", 3.141592653589793},
    {"e", 2.718281828459045},
    {nullptr, 0.0},
};

namespace {

expression_ast::type FromName(const std::string& name) {
  for (const NamedConstant* c = constants; c->name; c++)
    if (name == c->name) return c->value;
  return name;
}

// The arguments come as pointers because the elements of an initializer_list are const and could
// only be copied, not moved from.
expression_ast Call(const char* name, std::initializer_list<expression_ast*> args) {
  std::vector<expression_ast> moved;
  moved.reserve(args.size());
  for (expression_ast* a : args) moved.push_back(std::move(*a));
  return fcall(name, std::move(moved));
}

}  // namespace

expression_ast::expression_ast(const std::string& name) : expr(FromName(name)) {}
expression_ast::expression_ast(const fcall& call) : expr(call) {}
expression_ast::expression_ast(fcall&& call) : expr(std::move(call)) {}

expression_ast& expression_ast::binop(std::string op, expression_ast rhs) {
  std::vector<expression_ast> args;
  args.reserve(2);
  // The old node has to move out before `expr` is assigned below. Repeated calls nest to the left:
  // x, then "-" 3, then "-" 4 gives (- (- x 3) 4).
  args.push_back(std::move(*this));
  args.push_back(std::move(rhs));
  expr = fcall(std::move(op), std::move(args));
  return *this;
}

int expression_ast::Height() const {
  if (const fcall* call = boost::get<fcall>(&expr)) return call->height;
  return 1;
}

fcall::fcall(std::string name, const std::vector<expression_ast>& args)
    : name(std::move(name)), args(args) {
  // Binding reads the members `name` and `args`, so it runs once both are initialized.
  _Bind();
}

fcall::fcall(std::string name, std::vector<expression_ast>&& args)
    : name(std::move(name)), args(std::move(args)) {
  _Bind();
}

void fcall::_Bind() {
  for (const FunctionRow* row = funcs; row->name; row++)
    if (name == row->name) fn = row->fn;
  int deepest = 0;
  // Each argument already knows its own height, so only one level is visited. In x + y * 2 the
  // product has height 2 and the sum 3; a call without arguments has height 1.
  for (const expression_ast& a : args) deepest = std::max(deepest, a.Height());
  height = deepest + 1;
}

expression_ast negate_expr::operator()(expression_ast& x) const { return Call("-unary", {&x}); }

expression_ast pow_expr::operator()(expression_ast& a, expression_ast& b) const {
  return Call("pow", {&a, &b});
}

expression_ast less_expr::operator()(expression_ast& a, expression_ast& b) const {
  return Call("<", {&a, &b});
}

expression_ast gtr_expr::operator()(expression_ast& a, expression_ast& b) const {
  return Call(">", {&a, &b});
}

expression_ast equal_expr::operator()(expression_ast& a, expression_ast& b) const {
  return Call("==", {&a, &b});
}

expression_ast cond_expr::operator()(expression_ast& c, expression_ast& t, expression_ast& f) const {
  return Call("?", {&c, &t, &f});
}

expression_ast call_expr::operator()(const expression_ast& callee,
                                     std::vector<expression_ast>& args) const {
  std::string name;
  if (const std::string* variable = boost::get<std::string>(&callee.expr)) {
    name = *variable;
  } else if (const double* number = boost::get<double>(&callee.expr)) {
    // Exact comparison works here because FromName copied the number from this same table.
    for (const NamedConstant* c = constants; c->name; c++)
      if (*number == c->value) {
        name = c->name;
        break;
      }
  }
  return fcall(std::move(name), std::move(args));
}

}  // namespace audio_expr
