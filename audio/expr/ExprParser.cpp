#include "audio/expr/ExprParser.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

#include "audio/expr/ExprPasses.h"
#include "platform/VectorMath.h"
#include "util/Error.h"

namespace audio_expr {

Instruction Instruction::Push(float value) {
  Instruction i;
  i.constant = value;
  i.kind = kPush;
  return i;
}

Instruction Instruction::Variable(int slot) {
  Instruction i;
  i.slot = slot;
  i.kind = kVariable;
  return i;
}

Instruction Instruction::Call(Primitive fn, int nargs) {
  Instruction i;
  i.fn = fn;
  i.nargs = nargs;
  i.kind = kCall;
  return i;
}

std::ostream& operator<<(std::ostream& out, const Instruction& instruction) {
  switch (instruction.kind) {
    case Instruction::kPush:
      out << "push " << instruction.constant;
      break;
    case Instruction::kVariable:
      out << "var " << instruction.slot;
      break;
    case Instruction::kCall: {
      const FunctionRow* row = FindFunction(instruction.fn);
      out << "fcall " << (row ? row->name : "");
      break;
    }
    default:
      break;
  }
  return out;
}

void ast_compile::operator()(double value) { code.push_back(Instruction::Push(float(value))); }

void ast_compile::operator()(const std::string& name) {
  auto it = slots->find(name);
  int slot;
  if (it == slots->end()) {
    slot = int(slotInputs->size());
    (*slots)[name] = slot;
    slotInputs->push_back(nullptr);
  } else {
    slot = it->second;
  }
  code.push_back(Instruction::Variable(slot));
}

void ast_compile::operator()(const fcall& call) {
  for (const expression_ast& a : call.args) boost::apply_visitor(*this, a.expr);
  code.push_back(Instruction::Call(call.fn, int(call.args.size())));
}

void ast_stacksize::Leaf() {
  depth++;
  maxDepth = std::max(maxDepth, depth);
}

void ast_stacksize::operator()(const fcall& call) {
  int d = depth;
  for (const expression_ast& a : call.args) boost::apply_visitor(*this, a.expr);
  depth = d + 1;
  maxDepth = std::max(maxDepth, depth);
}

AudioExprParser::AudioExprParser() : ast(std::make_shared<expression_ast>()) {}

bool AudioExprParser::Parse(const std::string& text) {
  valid = _Parse(text);
  return valid;
}

bool AudioExprParser::_Parse(const std::string& text) {
  variables.clear();
  ast = std::make_shared<expression_ast>();
  if (!ParseFormula(text, *ast, error)) return false;
  boost::apply_visitor(ast_print(std::cout), ast->expr);
  std::cout << std::endl;
  boost::apply_visitor(ast_vars(&variables), ast->expr);
  ast_check check(&error);
  boost::apply_visitor(check, ast->expr);
  if (!check.ok) return false;
  *ast = boost::apply_visitor(ast_fold(), ast->expr);
  std::cout << "ast after folding: ";
  boost::apply_visitor(ast_print(std::cout), ast->expr);
  std::cout << std::endl;
  ast_compile compile(&slots, &slotInputs);
  boost::apply_visitor(compile, ast->expr);
  Println("Compiled code: ");
  for (const Instruction& instruction : compile.code) std::cout << instruction << std::endl;
  Println("end compiled code");
  code = std::make_shared<Array<Instruction> >(std::move(compile.code));
  ast_stacksize depth;
  boost::apply_visitor(depth, ast->expr);
  stackSize = depth.maxDepth;
  _Plan();
  return true;
}

namespace {

typedef AudioExprParser::_Operand Operand;
typedef AudioExprParser::_Step Step;

// A value where it lies: a stack block, a variable, or a constant (then
// `value` itself).
struct Leaf {
  int kind = Operand::kBlock;
  int index = 0;
  float value = 0.0f;

  bool IsConstant() const { return kind == Operand::kConstant; }
  bool IsBlock(int block) const { return kind == Operand::kBlock && index == block; }
  bool operator==(const Leaf& o) const {
    return kind == o.kind && (kind == Operand::kConstant ? std::memcmp(&value, &o.value, sizeof value) == 0
                                                         : index == o.index);
  }
};

// One more operation of a run: v = op(v, leaf), or op(leaf, v).
struct Link {
  int op;
  Leaf leaf;
  bool leafFirst;
};

// A value of the stack as the planner sees it: computed (a leaf), or a run
// of sums, differences and products not computed yet, op(a, b) and then the
// links. A run's block operands are all the stack block of its own depth
// (nothing else of the stack is sure to stay until it is computed), and
// that block appears at most in op(a, b) and the first link, the part of
// the run the first pass computes.
// A run may also be a sum or difference of two products, op(a * b, c * d)
// (`products`), which takes no links: it is computed before it is used.
struct Value {
  bool pending = false;
  Leaf leaf;
  int op = 0;
  Leaf a, b;
  Array<Link> links;
  bool products = false;
  Leaf c, d;
  // A comparison of two operands that are not stack blocks, computed by
  // step `compareStep`: "?" tests it in a pass of its own instead.
  int compare = -1;
  Leaf ca, cb;
  size_t compareStep = 0;

  static Value Of(const Leaf& leaf) {
    Value v;
    v.leaf = leaf;
    return v;
  }
  bool UsesOnlyBlock(int block) const {
    auto fits = [&](const Leaf& l) { return l.kind != Operand::kBlock || l.index == block; };
    if (!fits(a) || !fits(b) || (products && (!fits(c) || !fits(d)))) return false;
    for (const Link& link : links)
      if (!fits(link.leaf)) return false;
    return true;
  }
};

// Turns the stack program into passes: runs of sums, differences and
// products wait as pending values and are computed together, two
// operations a pass (a polynomial in Horner form in one pass, a clamp to
// constant bounds in the pass before it); comparisons, min, max and
// division with a constant operand read it as a number; "?" is one pass
// over its computed branches, with the comparison it tests when that
// reads no stack block; every other call is its primitive's kernel over
// blocks. Each value of depth d that is
// computed lies in stack block d, as in _Eval.
class Planner {
public:
  explicit Planner(AudioExprParser& parser) : _parser(parser) {}

  void Push(const Leaf& leaf) { _values.push_back(Value::Of(leaf)); }

  void Call(const Instruction& instruction) {
    const FunctionRow* row = FindFunction(instruction.fn);
    VB_ASSERT(row && row->kernel && instruction.nargs >= 1 && instruction.nargs <= 3);
    VB_ASSERT(size_t(instruction.nargs) <= _values.size());
    const int base = int(_values.size()) - instruction.nargs;
    const int op = FusedOpOf(instruction.fn);
    if (instruction.fn == __uminus) {
      Leaf minusOne;
      minusOne.kind = Operand::kConstant;
      minusOne.value = -1.0f;
      _values.push_back(Value::Of(minusOne));
      Run(base, kFusedMul);
    } else if (op >= 0 && op < kFusedRunOps) {
      Run(base, op);
    } else if (op >= 0) {
      Binary(base, op, row);
    } else if (instruction.fn == __clamp) {
      Clamp(base, row);
    } else if (instruction.fn == __cond) {
      Cond(base, row);
    } else if (instruction.nargs == 1 && Apply(base, instruction.fn)) {
      // A function of a pending operation, in one pass.
    } else {
      Generic(base, row, instruction.nargs);
    }
  }

  void Finish() {
    VB_ASSERT(_values.size() == 1);
    Value& v = _values[0];
    if (v.pending) {
      Compute(0, -1, nullptr);
      _parser._result.kind = Operand::kBlock;
    } else if (v.leaf.kind == Operand::kBlock) {
      // The last pass made the result: it writes the output itself.
      VB_ASSERT(!_parser._steps.empty() && _parser._steps.back().dest == 0);
      _parser._steps.back().dest = -1;
      _parser._result.kind = Operand::kBlock;
    } else {
      _parser._result = Where(v.leaf);
    }
  }

private:
  // The operand of a kernel call: a constant becomes a block of copies.
  Operand Where(const Leaf& leaf) {
    Operand o;
    o.kind = leaf.kind;
    o.index = leaf.index;
    if (leaf.IsConstant()) {
      o.index = int(_parser._constants.size());
      _parser._constants.push_back(leaf.value);
    }
    return o;
  }

  // v = op(v[base], v[base + 1]) for a run operation.
  void Run(int base, int op) {
    const size_t x = size_t(base), y = x + 1;
    auto product = [](const Value& v) { return v.pending && !v.products && v.op == kFusedMul && v.links.empty(); };
    if (op != kFusedMul && product(_values[x]) && product(_values[y])) {
      // A sum or difference of two products: one pass.
      Value r = std::move(_values[x]);
      const Value right = std::move(_values[y]);
      _values.resize(x);
      r.op = op;
      r.products = true;
      r.c = right.a;
      r.d = right.b;
      _values.push_back(std::move(r));
      if (!_values.back().UsesOnlyBlock(base)) Compute(base, base, nullptr);
      return;
    }
    // A sum or difference of products is computed before it is used.
    if (_values[x].products) Compute(base, base, nullptr);
    if (_values[y].products) Compute(base + 1, base + 1, nullptr);
    if (_values[x].pending && _values[y].pending) Compute(base, base, nullptr);
    // Block `base` must not be read after the first pass of the other run.
    if (!_values[x].pending && _values[x].leaf.IsBlock(base) && _values[y].pending && !_values[y].links.empty())
      Compute(base + 1, base + 1, nullptr);
    if (!_values[x].pending && !_values[y].pending && _values[x].leaf.IsConstant() &&
        _values[y].leaf.IsConstant()) {
      // Folding leaves no such call; computed apart all the same.
      return Generic(base, FindFunction(op == kFusedAdd ? __add : op == kFusedSub ? __sub : __mul), 2);
    }
    Value left = std::move(_values[x]);
    Value right = std::move(_values[y]);
    _values.resize(x);
    Value r;
    if (!left.pending && !right.pending) {
      r.pending = true;
      r.op = op;
      r.a = left.leaf;
      r.b = right.leaf;
    } else if (left.pending) {
      r = std::move(left);
      r.links.push_back(Link{op, right.leaf, false});
    } else {
      r = std::move(right);
      r.links.push_back(Link{op, left.leaf, true});
    }
    _values.push_back(std::move(r));
    if (!_values.back().UsesOnlyBlock(base)) Compute(base, base, nullptr);
  }

  // Division, a comparison, min or max: one pass over computed operands.
  void Binary(int base, int op, const FunctionRow* row) {
    Leaf a = Compute(base, base, nullptr);
    Leaf b = Compute(base + 1, base + 1, nullptr);
    FusedKernel kernel = BinaryKernel(op, a.IsConstant(), b.IsConstant(), false);
    if (!kernel) return Generic(base, row, 2);
    _values.resize(size_t(base));
    const Leaf operands[2] = {a, b};
    const size_t step = _parser._steps.size();
    Emit(kernel, operands, 2, nullptr, 0, 0, base);
    Value v = Value::Of(Block(base));
    if ((op == kFusedLt || op == kFusedGt || op == kFusedEq) && a.kind != Operand::kBlock &&
        b.kind != Operand::kBlock) {
      v.compare = op;
      v.ca = a;
      v.cb = b;
      v.compareStep = step;
    }
    _values.push_back(v);
  }

  // cond ? y : z: one pass over the computed branches (both are computed,
  // whatever the condition); a comparison of operands that are not stack
  // blocks moves into that pass.
  void Cond(int base, const FunctionRow* row) {
    const Leaf y = Compute(base + 1, base + 1, nullptr);
    const Leaf z = Compute(base + 2, base + 2, nullptr);
    const Value c = _values[size_t(base)];
    if (!c.pending && c.compare >= 0) {
      // Its block is read by this pass only (the branches lie deeper), and
      // no step still to come refers to an index past it.
      Array<Step>& steps = _parser._steps;
      VB_ASSERT(c.compareStep < steps.size() &&
                steps[c.compareStep].fused ==
                    BinaryKernel(c.compare, c.ca.IsConstant(), c.cb.IsConstant(), false));
      steps.erase(steps.begin() + ptrdiff_t(c.compareStep));
      _values.resize(size_t(base));
      const Leaf operands[4] = {c.ca, c.cb, y, z};
      Emit(CompareSelectKernel(c.compare, c.ca.IsConstant(), c.cb.IsConstant(), y.IsConstant(), z.IsConstant()),
           operands, 4, nullptr, 0, 0, base);
    } else {
      const Leaf a = Compute(base, base, nullptr);
      if (a.IsConstant()) return Generic(base, row, 3);  // folding leaves no such call
      _values.resize(size_t(base));
      const Leaf operands[3] = {a, y, z};
      Emit(ChooseKernel(y.IsConstant(), z.IsConstant()), operands, 3, nullptr, 0, 0, base);
    }
    _values.push_back(Value::Of(Block(base)));
  }

  // clamp(v, low, high): with constant bounds, in the pass computing v.
  void Clamp(int base, const FunctionRow* row) {
    const Value& lo = _values[size_t(base) + 1];
    const Value& hi = _values[size_t(base) + 2];
    if (lo.pending || hi.pending || !lo.leaf.IsConstant() || !hi.leaf.IsConstant() ||
        (!_values[size_t(base)].pending && _values[size_t(base)].leaf.IsConstant()))
      return Generic(base, row, 3);
    const float bounds[2] = {lo.leaf.value, hi.leaf.value};
    _values.resize(size_t(base) + 1);
    if (_values.back().pending) {
      Compute(base, base, bounds);
    } else {
      const Leaf x = _values.back().leaf;
      Emit(ClampKernel(), &x, 1, bounds, 2, 0, base);
      _values.back() = Value::Of(Block(base));
    }
  }

  // fn(v) for a pending v = op(a, b) without links, when a pass applies
  // fn: one pass instead of two. False when it does not fit.
  bool Apply(int base, Primitive fn) {
    const Value& v = _values[size_t(base)];
    if (!v.pending || v.products || !v.links.empty()) return false;
    FusedKernel kernel = ApplyKernel(fn, v.op, v.a.IsConstant(), v.b.IsConstant());
    if (!kernel) return false;
    const Leaf operands[2] = {v.a, v.b};
    Emit(kernel, operands, 2, nullptr, 0, 0, base);
    _values.back() = Value::Of(Block(base));
    return true;
  }

  // A call through its primitive's kernel.
  void Generic(int base, const FunctionRow* row, int nargs) {
    Step step;
    step.kernel = row->kernel;
    Leaf args[3];
    for (int k = 0; k < nargs; k++) args[k] = Compute(base + k, base + k, nullptr);
    for (int k = 0; k < 3; k++) step.args[k] = Where(args[k < nargs ? k : 0]);
    step.dest = base;
    _parser._steps.push_back(step);
    _values.resize(size_t(base));
    _values.push_back(Value::Of(Block(base)));
  }

  static Leaf Block(int index) {
    Leaf l;
    l.kind = Operand::kBlock;
    l.index = index;
    return l;
  }

  // Computes the value at depth `at` if it is pending, into stack block
  // `at` (its passes but the last) and `dest` (the last: block `at`, or -1
  // for the output), clamped to `bounds` when given; returns its leaf.
  Leaf Compute(int at, int dest, const float* bounds) {
    Value& v = _values[size_t(at)];
    if (!v.pending) return v.leaf;
    const Array<Link>& links = v.links;
    if (v.products) {
      const Leaf operands[4] = {v.a, v.b, v.c, v.d};
      Emit(ProductsKernel(v.op == kFusedSub, v.a.IsConstant(), v.b.IsConstant(), v.c.IsConstant(), v.d.IsConstant(),
                          bounds != nullptr),
           operands, 4, bounds, bounds ? 2 : 0, 0, dest);
    } else if (IsHorner(v)) {
      const bool xFirst = !v.a.IsConstant();
      const Leaf x = xFirst ? v.a : v.b;
      Array<float> terms;
      terms.push_back(xFirst ? v.b.value : v.a.value);
      for (size_t j = 0; j < links.size(); j += 2) terms.push_back(links[j].leaf.value);
      Emit(HornerKernel(xFirst, int(terms.size())), &x, 1, terms.data(), int(terms.size()), int(terms.size()), bounds ? at : dest);
      if (bounds) {
        const Leaf value = Block(at);
        Emit(ClampKernel(), &value, 1, bounds, 2, 0, dest);
      }
    } else {
      // Operation 0 is op(a, b), operation j > 0 is links[j - 1]: two a pass.
      const size_t total = 1 + links.size();
      for (size_t j = 0; j < total;) {
        int op = v.op;
        Leaf a = v.a, b = v.b;
        if (j > 0) {
          // The value so far lies in block `at`.
          const Link& link = links[j - 1];
          op = link.op;
          a = link.leafFirst ? link.leaf : Block(at);
          b = link.leafFirst ? Block(at) : link.leaf;
        }
        if (j + 1 < total) {
          const Link& next = links[j];
          const bool last = j + 2 >= total;
          const Leaf operands[3] = {a, b, next.leaf};
          Emit(PairKernel(op, next.op, a.IsConstant(), b.IsConstant(), next.leaf.IsConstant(), next.leafFirst,
                          last && bounds),
               operands, 3, last ? bounds : nullptr, last && bounds ? 2 : 0, 0, last ? dest : at);
          j += 2;
        } else {
          const Leaf operands[2] = {a, b};
          Emit(BinaryKernel(op, a.IsConstant(), b.IsConstant(), bounds != nullptr), operands, 2, bounds,
               bounds ? 2 : 0, 0, dest);
          j += 1;
        }
      }
    }
    v = Value::Of(Block(at));
    return v.leaf;
  }

  // Whether a run is a polynomial in Horner form of three terms or more:
  // c0 * x (or x * c0), + c1, then * x and + c again, ending with a sum.
  static bool IsHorner(const Value& v) {
    if (v.op != kFusedMul || v.a.IsConstant() == v.b.IsConstant()) return false;
    const Leaf& x = v.a.IsConstant() ? v.b : v.a;
    const Array<Link>& links = v.links;
    if (links.size() < 3 || links.size() % 2 == 0) return false;
    for (size_t j = 0; j < links.size(); j++) {
      const Link& link = links[j];
      if (link.leafFirst) return false;
      const bool fits = j % 2 == 0 ? link.op == kFusedAdd && link.leaf.IsConstant()
                                   : link.op == kFusedMul && link.leaf == x;
      if (!fits) return false;
    }
    return true;
  }

  // One fused pass: its block operands to the step's args, its constant
  // operands and then `extra` to the parser's constants.
  void Emit(FusedKernel kernel, const Leaf* operands, int count, const float* extra, int extraCount, int m,
            int dest) {
    VB_ASSERT(kernel);
    Step step;
    step.fused = kernel;
    step.scalars = int(_parser._scalars.size());
    step.count = m;
    int blocks = 0;
    for (int k = 0; k < count; k++) {
      if (operands[k].IsConstant()) {
        _parser._scalars.push_back(operands[k].value);
      } else {
        VB_ASSERT(blocks < AudioExprParser::kOperands);
        step.args[blocks].kind = operands[k].kind;
        step.args[blocks].index = operands[k].index;
        blocks++;
      }
    }
    for (int k = 0; k < extraCount; k++) _parser._scalars.push_back(extra[k]);
    step.dest = dest;
    _parser._steps.push_back(step);
  }

  AudioExprParser& _parser;
  Array<Value> _values;
};

}  // namespace

void AudioExprParser::_Plan() {
  _steps.clear();
  _constants.clear();
  _scalars.clear();
  Planner planner(*this);
  for (const Instruction& instruction : *code) {
    Leaf leaf;
    switch (instruction.kind) {
      case Instruction::kPush:
        leaf.kind = _Operand::kConstant;
        leaf.value = instruction.constant;
        planner.Push(leaf);
        break;
      case Instruction::kVariable:
        leaf.kind = _Operand::kVariable;
        leaf.index = instruction.slot;
        planner.Push(leaf);
        break;
      case Instruction::kCall:
        planner.Call(instruction);
        break;
      default:
        break;
    }
  }
  planner.Finish();
}

void AudioExprParser::Reserve(int n) {
  if (!valid || n <= _reservedLength) return;
  const size_t size = size_t(stackSize) * size_t(n);
  if (stack.size() < size) stack.resize(size);
  if (_constantLength < n) {
    _constantBlocks.resize(_constants.size() * size_t(n));
    for (size_t k = 0; k < _constants.size(); k++) VecFill(_constants[k], _constantBlocks.data() + k * size_t(n), size_t(n));
    _constantLength = n;
  }
  if (_fixed.size() < kOperands * _steps.size()) _fixed.resize(kOperands * _steps.size());
  _reservedLength = n;
  _preparedLength = -1;  // the storage may have moved
}

void AudioExprParser::_Prepare(int n) {
  if (n > _reservedLength) Reserve(n);
  const size_t len = size_t(n);
  float* const blocks = stack.data();
  for (size_t s = 0; s < _steps.size(); s++) {
    _Step& step = _steps[s];
    for (size_t k = 0; k < kOperands; k++) {
      const _Operand& o = step.args[k];
      if (o.kind == _Operand::kVariable) {
        step.source[k] = &slotInputs[size_t(o.index)];
      } else {
        _fixed[kOperands * s + k] = o.kind == _Operand::kBlock ? blocks + size_t(o.index) * len
                                                        : _constantBlocks.data() + size_t(o.index) * size_t(_constantLength);
        step.source[k] = &_fixed[kOperands * s + k];
      }
    }
    step.destBlock = step.dest < 0 ? nullptr : blocks + size_t(step.dest) * len;
  }
  _preparedLength = n;
}

Array<std::string> AudioExprParser::GetVariables() const {
  if (!valid) return Array<std::string>();
  return variables;
}

void AudioExprParser::_EvalOther(int n, float* out) {
  if (!valid || n <= 0) {
    if (n > 0) VecClear(out, size_t(n));
    return;
  }
  if (n != _preparedLength) _Prepare(n);
  if (_steps.empty()) {
    // A variable alone, or a number.
    if (_result.kind == _Operand::kVariable)
      VecCopy(slotInputs[size_t(_result.index)], out, size_t(n));
    else
      VecFill(_constants[size_t(_result.index)], out, size_t(n));
    return;
  }
  _RunSteps(n, out);
}

void AudioExprParser::_Eval(float* stackBase, int n) {
  if (!code || n <= 0) return;
  const size_t len = size_t(n);
  float* sp = stackBase;
  for (const Instruction& instruction : *code) {
    switch (instruction.kind) {
      case Instruction::kPush:
        VecFill(instruction.constant, sp, len);
        sp += len;
        break;
      case Instruction::kVariable:
        VecCopy(slotInputs[size_t(instruction.slot)], sp, len);
        sp += len;
        break;
      case Instruction::kCall: {
        float* base = sp - size_t(instruction.nargs) * len;
        instruction.fn(base, n);
        sp = base + len;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace audio_expr
