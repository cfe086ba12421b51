#include "audio/expr/ExprParser.h"

#include <algorithm>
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

void AudioExprParser::_Plan() {
  // The stack as it will be, value by value: a value made by a call lies in
  // the stack block of its depth, as in _Eval; a variable or a constant stays
  // where it is.
  _steps.clear();
  _constants.clear();
  Array<_Operand> values;
  for (const Instruction& instruction : *code) {
    _Operand value;
    switch (instruction.kind) {
      case Instruction::kPush:
        value.kind = _Operand::kConstant;
        value.index = int(_constants.size());
        _constants.push_back(instruction.constant);
        values.push_back(value);
        break;
      case Instruction::kVariable:
        value.kind = _Operand::kVariable;
        value.index = instruction.slot;
        values.push_back(value);
        break;
      case Instruction::kCall: {
        const FunctionRow* row = FindFunction(instruction.fn);
        VB_ASSERT(row && row->kernel && instruction.nargs >= 1 && instruction.nargs <= 3);
        VB_ASSERT(size_t(instruction.nargs) <= values.size());
        const size_t base = values.size() - size_t(instruction.nargs);
        _Step step;
        step.kernel = row->kernel;
        for (int k = 0; k < 3; k++) step.args[k] = values[base + size_t(k < instruction.nargs ? k : 0)];
        // The result takes the block of its first argument's depth: that
        // block is the first argument itself or holds none of them.
        step.dest = int(base);
        _steps.push_back(step);
        values.resize(base);
        value.kind = _Operand::kBlock;
        value.index = int(base);
        values.push_back(value);
        break;
      }
      default:
        break;
    }
  }
  VB_ASSERT(values.size() == 1);
  _result = values[0];
  // The last call makes the result: it writes the output itself.
  if (_result.kind == _Operand::kBlock) _steps.back().dest = -1;
}

void AudioExprParser::Reserve(int n) {
  if (n <= 0) return;
  const size_t size = size_t(stackSize) * size_t(n);
  if (stack.size() < size) stack.resize(size);
  if (_constantLength < n) {
    _constantBlocks.resize(_constants.size() * size_t(n));
    for (size_t k = 0; k < _constants.size(); k++) VecFill(_constants[k], _constantBlocks.data() + k * size_t(n), size_t(n));
    _constantLength = n;
  }
}

Array<std::string> AudioExprParser::GetVariables() const {
  if (!valid) return Array<std::string>();
  return variables;
}

void AudioExprParser::Eval(int n, float* out) {
  if (!valid) {
    if (n > 0) VecClear(out, size_t(n));
    return;
  }
  if (n <= 0) return;
  stack.resize(size_t(stackSize) * size_t(n));
  if (_constantLength < n) Reserve(n);
  if (_steps.empty()) {
    // A variable alone, or a number.
    if (_result.kind == _Operand::kVariable)
      VecCopy(slotInputs[size_t(_result.index)], out, size_t(n));
    else
      VecFill(_constants[size_t(_result.index)], out, size_t(n));
    return;
  }
  // Where each kind of operand lies.
  float* const blocks = stack.data();
  const float* const bases[3] = {blocks, nullptr, _constantBlocks.data()};
  const size_t strides[3] = {size_t(n), 0, size_t(_constantLength)};
  const float* const* inputs = slotInputs.data();
  auto where = [&](const _Operand& o) {
    return o.kind == _Operand::kVariable ? inputs[o.index] : bases[o.kind] + size_t(o.index) * strides[o.kind];
  };
  for (const _Step& step : _steps) {
    const float* const args[3] = {where(step.args[0]), where(step.args[1]), where(step.args[2])};
    float* dest = step.dest < 0 ? out : blocks + size_t(step.dest) * size_t(n);
    step.kernel(args, dest, n);
  }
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
