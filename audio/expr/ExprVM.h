// A small register machine: scalar float and int operations on memory
// cells, jumps, operations on whole blocks of n floats through the vector
// layer, a float accumulator and two print instructions. It dispatches by
// direct threading: before its first run each instruction's opcode is
// replaced by the address of the code that handles it, so every step jumps
// straight to the next instruction's handler. Nothing in the system uses it;
// formulas run on the stack evaluator of AudioExprParser.
//
// Opcodes (a, b, c are the cells the operands point to; "next k" means the
// instruction and the k - 1 after it each run with their own operands, with
// no dispatch between them, and execution continues after the last):
//    0 halt                      20 jump to int c when cell b is all zero bits
//    1 copy a = b, next 4        21 jump to int c when cell b is not
//    2 copy, next 3              22 jump to int c when int a < int b
//    3 copy, next 2              23 jump to int b
//    4 copy a = b                24 print int b ("%d\n")
//    5 int a = a - 1             25 print float b ("%f\n")
//    6 int a = a + 1             26 block a = b + c      (n floats)
//    7 a = b + c                 27 block a = c - b
//    8 a = a + b * c, next 3     28 block a = b * c
//    9 a = a + b * c, next 2     29 block a = c / b
//   10 a = a + b * c             30 block a = sin b
//   11 a = b - c                 31 block copy b to a
//   12 a = a - b * c             32 acc = acc + b * c, next 3
//   13 a = b * c, next 2         33 acc = acc + b * c, next 2
//   14 a = b * c                 34 acc = acc + b * c
//   15 a = b / c                 35 acc = acc + b
//   16 a = cell (int c) of the array at b       36 acc = acc - b
//   17 cell (int b) of the array at a = c       37 a = acc
//   18 a = b, then this instruction's b advances one cell
//   19 a = b, then this instruction's a advances one cell
//   38 acc = b
// Scalar arithmetic is single precision; the accumulator starts at 0 in
// every Execute. Instructions 18 and 19 change the program itself.
#pragma once

#include <cstdint>

#include "util/Array.h"

class AudioVM {
public:
  // One instruction. Every field is as wide as a pointer: operands are
  // addresses, and `op` holds the opcode until the program is threaded and
  // the handler's address after.
  struct Instr {
    uintptr_t op = 0;
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
  };

  static constexpr int kOpcodes = 39;

  // Threads the program on its first run (an opcode outside 0..38 is fatal
  // there, naming the instruction), then runs it from instruction 0 until a
  // halt, with block length n. An empty program is fatal; so is a jump
  // outside the program, when it is taken.
  void Execute(int n);

  // The program. Append instructions before the first Execute; after it the
  // opcodes are handler addresses.
  Array<Instr> program;
  bool IsThreaded() const { return _threaded; }

private:
  bool _threaded = false;
};
