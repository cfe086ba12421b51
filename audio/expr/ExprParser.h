// The compiled form of one formula. On the editing side AudioExprParser
// parses, checks and folds the formula (audio/expr/ExprPasses.h), compiles
// the tree to a short program of stack instructions and works out how deep
// the value stack gets. On the audio thread it evaluates that program once
// per block: every value on the stack is a whole block of samples, so each
// instruction handles the block at once (one fill, one copy or one
// primitive call). A formula that failed to parse evaluates to silence.
//
// Every successful parse writes a dump on standard output: the tree, the
// folded tree after "ast after folding: ", then the program between
// "Compiled code: " and "end compiled code", one instruction a line.
#pragma once

#include <boost/variant/static_visitor.hpp>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/expr/ExprFused.h"
#include "audio/expr/ExprPrimitives.h"
#include "audio/expr/ExprTree.h"
#include "util/Array.h"

namespace audio_expr {

// One step of a compiled program.
struct Instruction {
  enum Kind { kCall = 0, kVariable = 1, kPush = 2 };

  // By kind: the constant of a push, the slot of a variable, the primitive
  // of a call. A word as wide as a pointer, since a primitive's address does
  // not fit 32 bits.
  union {
    float constant;
    int slot;
    Primitive fn;
  };
  int nargs = 0;  // a call's argument blocks
  int kind = kPush;

  Instruction() : fn(nullptr) {}
  static Instruction Push(float value);
  static Instruction Variable(int slot);
  static Instruction Call(Primitive fn, int nargs);
};

// "push 2", "var 0", "fcall sin" (a call named by the first row of `funcs`
// with its primitive); nothing for any other kind.
std::ostream& operator<<(std::ostream& out, const Instruction& instruction);

class AudioExprParser {
public:
  AudioExprParser();

  // Editing side, once per parser: sets `valid` to _Parse(text) and returns
  // it. A second formula needs a new parser.
  bool Parse(const std::string& text);
  // Parse, check, fold, dump and compile; true when a program was made.
  bool _Parse(const std::string& text);

  // The formula's variable names in order of first appearance (slot k is
  // name k); empty when the parse failed.
  Array<std::string> GetVariables() const;

  // Audio thread: writes n samples of the formula's value to `out`, reading
  // slotInputs[k] for slot k (each must point at n samples; `out` may be one
  // of them, or apart from them all). The storage grows only for a block
  // longer than any before; a failed parse writes zeros.
  void Eval(int n, float* out) {
    // The steady case, inline: steps resolved for this block length.
    if (n == _preparedLength && !_steps.empty()) return _RunSteps(n, out);
    _EvalOther(n, out);
  }
  // Runs the program on a stack the caller provides (at least stackSize
  // times n floats), leaving the result in its first n floats: every
  // instruction in turn, each constant filled and each variable copied into
  // its block. Eval gives the same bits.
  void _Eval(float* stack, int n);
  // Editing side, before the parser is handed over: sizes the storage for
  // blocks of n samples, so that Eval allocates nothing up to that length.
  void Reserve(int n);

  std::shared_ptr<expression_ast> ast;
  Array<std::string> variables;
  std::map<std::string, int> slots;
  std::vector<const float*> slotInputs;
  std::string error;
  bool valid = false;
  std::shared_ptr<Array<Instruction> > code;
  int stackSize = 0;
  std::vector<float> stack;

  // How Eval runs the program: in passes over the block, each a fused pass
  // (audio/expr/ExprFused.h) computing a run of cheap operations at once,
  // or one kernel call for a call instruction, on the operands where they
  // lie (a variable's input, a constant's block or value, the value stack),
  // the last pass writing the output. Built by _Parse.
  struct _Operand {
    enum Kind { kBlock = 0, kVariable = 1, kConstant = 2 };
    int kind = kBlock;
    int index = 0;  // stack block, slot or constant
  };
  static constexpr int kOperands = 4;  // block operands of a step at most
  struct _Step {
    Kernel kernel = nullptr;      // a call instruction's kernel, or
    FusedKernel fused = nullptr;  // a fused pass: its block operands in args,
    int scalars = 0;              // its constants from _scalars[scalars],
    int count = 0;                // and its count (a polynomial's terms)
    _Operand args[kOperands];
    int dest = 0;  // stack block, or -1 for the output
    // Resolved for blocks of _preparedLength samples: where each operand's
    // pointer lies (a slot of slotInputs, or _fixed), and the stack block
    // written (null for the output).
    const float* const* source[kOperands] = {};
    float* destBlock = nullptr;
  };
  Array<_Step> _steps;
  _Operand _result;          // where the value lies when there is no step
  Array<float> _constants;   // the constants kernels read as blocks
  Array<float> _scalars;     // the constants fused passes read
  std::vector<float> _constantBlocks;  // each of _constants, _constantLength times
  int _constantLength = 0;
  int _reservedLength = 0;  // the longest block sized for so far
  int _preparedLength = -1;  // the block length the steps are resolved for (-1: none)
  std::vector<const float*> _fixed;  // the stack's and constants' operands

  // The steps point into the parser's own storage: no copies.
  AudioExprParser(const AudioExprParser&) = delete;
  AudioExprParser& operator=(const AudioExprParser&) = delete;

private:
  void _Plan();
  // Eval for every case but the steady one.
  void _EvalOther(int n, float* out);
  // Runs the steps resolved for blocks of n samples.
  void _RunSteps(int n, float* out) {
    const float* const scalars = _scalars.data();
    for (const _Step& step : _steps) {
      const float* const args[kOperands] = {*step.source[0], *step.source[1], *step.source[2], *step.source[3]};
      float* const dest = step.destBlock ? step.destBlock : out;
      if (step.fused)
        step.fused(args, scalars + step.scalars, step.count, dest, n);
      else
        step.kernel(args, dest, n);
    }
  }
  // Resolves the steps' operands for blocks of n samples (n > 0).
  void _Prepare(int n);
};

// Compiles a folded tree in post order: a number pushes its value as a
// float, a variable reads its slot (numbered by first use, a new one
// appending a null entry to slotInputs), a call follows its arguments.
struct ast_compile : boost::static_visitor<void> {
  ast_compile(std::map<std::string, int>* slots, std::vector<const float*>* slotInputs)
      : slots(slots), slotInputs(slotInputs) {}
  void operator()(const nil&) {}
  void operator()(double value);
  void operator()(const std::string& name);
  void operator()(const fcall& call);

  Array<Instruction> code;
  std::map<std::string, int>* slots;
  std::vector<const float*>* slotInputs;
};

// The value stack's greatest depth, in blocks: a number or variable adds
// one; a call's arguments go deeper and the call leaves one block.
struct ast_stacksize : boost::static_visitor<void> {
  void operator()(const nil&) {}
  void operator()(double) { Leaf(); }
  void operator()(const std::string&) { Leaf(); }
  void operator()(const fcall& call);
  void Leaf();

  int depth = 0;
  int maxDepth = 0;
};

}  // namespace audio_expr

using audio_expr::AudioExprParser;
