/*
 * Runs a program of small instructions over memory cells that the operands point to. The first run
 * swaps opcodes for handler addresses; after that each handler does its work, moves `ip` on and
 * jumps straight through the next instruction's `op`, with no central loop. Control leaves only
 * through the halt handler, so a program has to reach one. The accumulator lives for one run,
 * while threading and advanced operand pointers stay in the program for the next.
 */
#include "audio/expr/ExprVM.h"

#include <cstdio>
#include <cstring>

#include "platform/VectorMath.h"
#include "util/Error.h"

namespace {

// Cells carry no type: the instruction decides whether the same 32 bits are read as float or int.
inline float& F(void* cell) { return *static_cast<float*>(cell); }
inline int& I(void* cell) { return *static_cast<int*>(cell); }
// A cell's 32 bits, for the zero tests that compare bits.
inline uint32_t Bits(void* cell) {
  // Comparing bits makes one test serve ints and floats, but -0.0f has its sign bit set and so
  // counts as nonzero.
  uint32_t bits;
  std::memcpy(&bits, cell, sizeof bits);
  return bits;
}

}  // namespace

void AudioVM::Execute(int n) {
  // The handlers, by opcode (labels as values).
  static const void* const codetable[kOpcodes] = {
      &&op0,  &&op1,  &&op2,  &&op3,  &&op4,  &&op5,  &&op6,  &&op7,  &&op8,  &&op9,
      &&op10, &&op11, &&op12, &&op13, &&op14, &&op15, &&op16, &&op17, &&op18, &&op19,
      &&op20, &&op21, &&op22, &&op23, &&op24, &&op25, &&op26, &&op27, &&op28, &&op29,
      &&op30, &&op31, &&op32, &&op33, &&op34, &&op35, &&op36, &&op37, &&op38,
  };

  (void)program[0];  // an empty program is fatal here
  float acc = 0.0f;
  const size_t count = program.size();
  // A negative n becomes 0 before the cast, so block instructions then get length 0; scalar
  // instructions run regardless.
  const size_t len = n > 0 ? size_t(n) : 0;
  // This must happen once only: after it `op` holds an address, which the range test would take
  // for a bad opcode.
  if (!_threaded) {
    for (size_t k = 0; k < count; k++) {
      Instr& instr = program[k];
      if (instr.op >= uintptr_t(kOpcodes))
        ::Fatal("AudioVM: instruction % has opcode %, outside 0..%", k, instr.op, kOpcodes - 1);
      instr.op = reinterpret_cast<uintptr_t>(codetable[instr.op]);
    }
    _threaded = true;
  }

  Instr* const code = program.data();
  Instr* ip = code;
  // Continue with instruction ip (already advanced), or jump to a target.
#define VB_VM_NEXT goto* reinterpret_cast<const void*>(ip->op)
// The target is evaluated once, into k_, and checked on every jump taken because it comes from a
// cell that the program can change.
#define VB_VM_JUMP(target)                                                                    \
  do {                                                                                        \
    int k_ = (target);                                                                        \
    if (k_ < 0 || size_t(k_) >= count)                                                        \
      ::Fatal("AudioVM: jump to instruction % outside the program of % (at %)", k_, count,    \
              ip - code);                                                                     \
    ip = code + k_;                                                                           \
    VB_VM_NEXT;                                                                               \
  } while (0)

  VB_VM_NEXT;

op0:
  return;
op1:
  // The copies run in order, so a later one sees what an earlier one wrote. All four instructions
  // must be present in the program. Only the first one's `op` is used here, but a jump into the
  // group runs the instruction it lands on by its own opcode.
  F(ip[0].a) = F(ip[0].b);
  F(ip[1].a) = F(ip[1].b);
  F(ip[2].a) = F(ip[2].b);
  F(ip[3].a) = F(ip[3].b);
  ip += 4;
  VB_VM_NEXT;
op2:
  F(ip[0].a) = F(ip[0].b);
  F(ip[1].a) = F(ip[1].b);
  F(ip[2].a) = F(ip[2].b);
  ip += 3;
  VB_VM_NEXT;
op3:
  F(ip[0].a) = F(ip[0].b);
  F(ip[1].a) = F(ip[1].b);
  ip += 2;
  VB_VM_NEXT;
op4:
  F(ip->a) = F(ip->b);
  ip++;
  VB_VM_NEXT;
op5:
  I(ip->a) = I(ip->a) - 1;
  ip++;
  VB_VM_NEXT;
op6:
  I(ip->a) = I(ip->a) + 1;
  ip++;
  VB_VM_NEXT;
op7:
  F(ip->a) = F(ip->b) + F(ip->c);
  ip++;
  VB_VM_NEXT;
op8:
  F(ip[0].a) = F(ip[0].a) + F(ip[0].b) * F(ip[0].c);
  F(ip[1].a) = F(ip[1].a) + F(ip[1].b) * F(ip[1].c);
  F(ip[2].a) = F(ip[2].a) + F(ip[2].b) * F(ip[2].c);
  ip += 3;
  VB_VM_NEXT;
op9:
  F(ip[0].a) = F(ip[0].a) + F(ip[0].b) * F(ip[0].c);
  F(ip[1].a) = F(ip[1].a) + F(ip[1].b) * F(ip[1].c);
  ip += 2;
  VB_VM_NEXT;
op10:
  F(ip->a) = F(ip->a) + F(ip->b) * F(ip->c);
  ip++;
  VB_VM_NEXT;
op11:
  F(ip->a) = F(ip->b) - F(ip->c);
  ip++;
  VB_VM_NEXT;
op12:
  F(ip->a) = F(ip->a) - F(ip->b) * F(ip->c);
  ip++;
  VB_VM_NEXT;
op13:
  F(ip[0].a) = F(ip[0].b) * F(ip[0].c);
  F(ip[1].a) = F(ip[1].b) * F(ip[1].c);
  ip += 2;
  VB_VM_NEXT;
op14:
  F(ip->a) = F(ip->b) * F(ip->c);
  ip++;
  VB_VM_NEXT;
op15:
  F(ip->a) = F(ip->b) / F(ip->c);
  ip++;
  VB_VM_NEXT;
op16:
  // The index counts floats, not bytes, and is read at run time; it must lie inside the array, as
  // nothing here checks it.
  F(ip->a) = static_cast<float*>(ip->b)[I(ip->c)];
  ip++;
  VB_VM_NEXT;
op17:
  static_cast<float*>(ip->a)[I(ip->b)] = F(ip->c);
  ip++;
  VB_VM_NEXT;
op18:
  F(ip->a) = F(ip->b);
  // The new address is stored in the instruction, so a loop walks the array, and a later Execute
  // continues where this one stopped.
  ip->b = static_cast<float*>(ip->b) + 1;
  ip++;
  VB_VM_NEXT;
op19:
  F(ip->a) = F(ip->b);
  ip->a = static_cast<float*>(ip->a) + 1;
  ip++;
  VB_VM_NEXT;
op20:
  if (Bits(ip->b) == 0) VB_VM_JUMP(I(ip->c));
  ip++;
  VB_VM_NEXT;
op21:
  if (Bits(ip->b) != 0) VB_VM_JUMP(I(ip->c));
  ip++;
  VB_VM_NEXT;
op22:
  // After an increment this closes a counted loop: from 0 with limit 4 the jump is taken at 1, 2
  // and 3, and the body runs four times.
  if (I(ip->a) < I(ip->b)) VB_VM_JUMP(I(ip->c));
  ip++;
  VB_VM_NEXT;
op23:
  VB_VM_JUMP(I(ip->b));
op24:
  std::printf("%d\n", I(ip->b));
  std::fflush(stdout);
  ip++;
  VB_VM_NEXT;
op25:
  std::printf("%f\n", double(F(ip->b)));
  std::fflush(stdout);
  ip++;
  VB_VM_NEXT;
op26:
  VecAdd(static_cast<float*>(ip->b), static_cast<float*>(ip->c), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op27:
  // The operands are swapped compared with the scalar subtraction: here b is taken from c. The
  // block division below does the same.
  VecSub(static_cast<float*>(ip->c), static_cast<float*>(ip->b), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op28:
  VecMul(static_cast<float*>(ip->b), static_cast<float*>(ip->c), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op29:
  VecDiv(static_cast<float*>(ip->c), static_cast<float*>(ip->b), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op30:
  VecSin(static_cast<float*>(ip->b), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op31:
  VecCopy(static_cast<float*>(ip->b), static_cast<float*>(ip->a), len);
  ip++;
  VB_VM_NEXT;
op32:
  // The products are added one by one in program order; regrouping them could change the rounding.
  acc = acc + F(ip[0].b) * F(ip[0].c);
  acc = acc + F(ip[1].b) * F(ip[1].c);
  acc = acc + F(ip[2].b) * F(ip[2].c);
  ip += 3;
  VB_VM_NEXT;
op33:
  acc = acc + F(ip[0].b) * F(ip[0].c);
  acc = acc + F(ip[1].b) * F(ip[1].c);
  ip += 2;
  VB_VM_NEXT;
op34:
  acc = acc + F(ip->b) * F(ip->c);
  ip++;
  VB_VM_NEXT;
op35:
  acc = acc + F(ip->b);
  ip++;
  VB_VM_NEXT;
op36:
  acc = acc - F(ip->b);
  ip++;
  VB_VM_NEXT;
op37:
  // Storing leaves the accumulator as it is, so a sum can go on afterwards. Loading 1, adding 2 *
  // 3 and storing writes 7; only a load starts afresh within a run.
  F(ip->a) = acc;
  ip++;
  VB_VM_NEXT;
op38:
  acc = F(ip->b);
  ip++;
  VB_VM_NEXT;

#undef VB_VM_NEXT
#undef VB_VM_JUMP
}
