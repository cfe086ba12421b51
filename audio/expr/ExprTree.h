// The syntax tree of a formula. A node holds nothing (`nil`, only before a
// parse fills it), a number, a variable name or a call of a primitive; a
// call holds its argument trees, so copying a node copies its subtree.
// The grammar builds trees through the actions at the end of this file.
#pragma once

#include <boost/variant/get.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <boost/variant/variant.hpp>
#include <string>
#include <vector>

#include "audio/expr/ExprPrimitives.h"

namespace audio_expr {

struct nil {};
struct fcall;

class expression_ast {
public:
  typedef boost::variant<nil, double, std::string, boost::recursive_wrapper<fcall> > type;

  expression_ast() : expr(nil()) {}
  expression_ast(double value) : expr(value) {}
  // A named constant ("pi", "e") becomes its number, any other name a variable.
  expression_ast(const std::string& name);
  expression_ast(const fcall& call);
  expression_ast(fcall&& call);

  // Replaces this node by the call `op`(old node, rhs). The old node is
  // moved into the call, so a chain of operators is built without copying
  // (and so is rhs, when it is handed over as a temporary).
  expression_ast& binop(std::string op, expression_ast rhs);
  expression_ast& operator+=(const expression_ast& rhs) { return binop("+", rhs); }
  expression_ast& operator-=(const expression_ast& rhs) { return binop("-", rhs); }
  expression_ast& operator*=(const expression_ast& rhs) { return binop("*", rhs); }
  expression_ast& operator/=(const expression_ast& rhs) { return binop("/", rhs); }

  // Levels of the tree: 1 for a number, a variable or nil, one more than the
  // deepest argument for a call.
  int Height() const;

  type expr;
};

// A call of a primitive. The constructor binds `fn` by looking `name` up in
// `funcs`; an unknown name leaves it null (such a tree fails the checks, so
// the null is never called).
struct fcall {
  fcall(std::string name, const std::vector<expression_ast>& args);
  fcall(std::string name, std::vector<expression_ast>&& args);

  Primitive fn = nullptr;
  std::string name;
  std::vector<expression_ast> args;
  // The tree's levels from this call down, fixed when the call is made, so
  // that the grammar can bound a tree's depth as it builds it.
  int height = 1;

private:
  void _Bind();
};

struct NamedConstant {
  const char* name;
  double value;
};
// "pi" and "e", then a row whose name is null.
extern const NamedConstant constants[];

// The grammar's actions. Each builds a call from the trees the grammar hands
// over and takes them over: the arguments are left empty (moved from), so a
// tree is never copied while it grows.
struct negate_expr {
  expression_ast operator()(expression_ast& x) const;  // (-unary x)
};
struct pow_expr {
  expression_ast operator()(expression_ast& a, expression_ast& b) const;  // (pow a b)
};
struct less_expr {
  expression_ast operator()(expression_ast& a, expression_ast& b) const;  // (< a b)
};
struct gtr_expr {
  expression_ast operator()(expression_ast& a, expression_ast& b) const;  // (> a b)
};
struct equal_expr {
  expression_ast operator()(expression_ast& a, expression_ast& b) const;  // (== a b)
};
struct cond_expr {
  // (? c t f)
  expression_ast operator()(expression_ast& c, expression_ast& t, expression_ast& f) const;
};
struct call_expr {
  // A call of the function that `callee` names. The grammar's callee is
  // always an identifier; when it named a constant (pi(2)) it holds that
  // constant's number, and the call keeps the constant's name, which no
  // function has.
  expression_ast operator()(const expression_ast& callee, std::vector<expression_ast>& args) const;
};

}  // namespace audio_expr
