// The register machine: a program for each class of opcode, each run
// twice (a program is threaded once and runs again), and the fatal faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/expr/ExprVM.h"

namespace {

typedef AudioVM::Instr Instr;

Instr Op(int op, void* a = nullptr, void* b = nullptr, void* c = nullptr) {
  Instr i;
  i.op = uintptr_t(op);
  i.a = a;
  i.b = b;
  i.c = c;
  return i;
}

}  // namespace

// Copies, single and in runs of 2, 3 and 4.
TEST(AudioVMTest, CopiesAndRuns) {
  float src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  float dst[10] = {};
  AudioVM vm;
  vm.program = {Op(1, &dst[0], &src[0]), Op(4, &dst[1], &src[1]), Op(4, &dst[2], &src[2]),
                Op(4, &dst[3], &src[3]),  // one run of four
                Op(2, &dst[4], &src[4]), Op(4, &dst[5], &src[5]), Op(4, &dst[6], &src[6]),
                Op(3, &dst[7], &src[7]), Op(4, &dst[8], &src[8]),
                Op(4, &dst[9], &src[9]), Op(0)};
  for (int run = 0; run < 2; run++) {
    std::memset(dst, 0, sizeof dst);
    vm.Execute(0);
    for (int k = 0; k < 10; k++) EXPECT_EQ(dst[k], src[k]) << "run " << run << " cell " << k;
    EXPECT_TRUE(vm.IsThreaded());
  }
}

// Scalar arithmetic, in the table's operand order, with the runs of
// multiply-adds and multiplies.
TEST(AudioVMTest, ScalarArithmetic) {
  float b = 6.0f, c = 1.5f;
  float add = 0, sub = 0, mul = 0, div = 0, mad = 10, msub = 10;
  float madRun[3] = {1, 2, 3}, mulRun[2] = {0, 0}, mad2[2] = {0, 0};
  int counter = 5, down = 5;
  AudioVM vm;
  vm.program = {Op(7, &add, &b, &c),   Op(11, &sub, &b, &c),  Op(14, &mul, &b, &c),
                Op(15, &div, &b, &c),  Op(10, &mad, &b, &c),  Op(12, &msub, &b, &c),
                Op(8, &madRun[0], &b, &c), Op(10, &madRun[1], &b, &b), Op(10, &madRun[2], &c, &c),
                Op(9, &mad2[0], &b, &c), Op(10, &mad2[1], &c, &c),
                Op(13, &mulRun[0], &b, &b), Op(14, &mulRun[1], &c, &b),
                Op(6, &counter), Op(5, &down), Op(0)};
  for (int run = 1; run <= 2; run++) {
    vm.Execute(0);
    EXPECT_EQ(add, 7.5f);
    EXPECT_EQ(sub, 4.5f);
    EXPECT_EQ(mul, 9.0f);
    EXPECT_EQ(div, 4.0f);
    EXPECT_EQ(mad, 10.0f + 9.0f * float(run));
    EXPECT_EQ(msub, 10.0f - 9.0f * float(run));
    EXPECT_EQ(madRun[0], 1.0f + 9.0f * float(run));
    EXPECT_EQ(madRun[1], 2.0f + 36.0f * float(run));
    EXPECT_EQ(madRun[2], 3.0f + 2.25f * float(run));
    EXPECT_EQ(mad2[0], 9.0f * float(run));
    EXPECT_EQ(mad2[1], 2.25f * float(run));
    EXPECT_EQ(mulRun[0], 36.0f);
    EXPECT_EQ(mulRun[1], 9.0f);
    EXPECT_EQ(counter, 5 + run);
    EXPECT_EQ(down, 5 - run);
  }
}

// A loop summing an array through indexed loads into the accumulator and
// copying it through indexed stores, then printing the count and the sum.
TEST(AudioVMTest, LoopsIndexedAccessAndPrints) {
  float values[5] = {0.5f, 1.0f, 1.5f, 2.0f, 2.5f};
  float copies[5] = {};
  float x = 0, sum = 0;
  int i = 0, n = 5, zero = 0, top = 2, nine = 9;
  AudioVM vm;
  vm.program = {
      Op(4, &i, &zero),         // 0: i = 0 (the bits of int 0 are those of float 0)
      Op(38, nullptr, &zero),   // 1: acc = 0
      Op(16, &x, values, &i),   // 2: x = values[i]
      Op(17, copies, &i, &x),   // 3: copies[i] = x
      Op(35, nullptr, &x),      // 4: acc += x
      Op(6, &i),                // 5: i++
      Op(22, &i, &n, &top),     // 6: loop while i < n
      Op(37, &sum),             // 7: sum = acc
      Op(23, nullptr, &nine),   // 8: jump to 9
      Op(24, nullptr, &i),      // 9: print i
      Op(25, nullptr, &sum),    // 10: print sum
      Op(0)};
  for (int run = 0; run < 2; run++) {
    testing::internal::CaptureStdout();
    vm.Execute(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5\n7.500000\n") << "run " << run;
    EXPECT_EQ(sum, 7.5f);
    for (int k = 0; k < 5; k++) EXPECT_EQ(copies[k], values[k]);
  }
}

// Zero tests look at all 32 bits: -0.0 is not zero.
TEST(AudioVMTest, ConditionalJumps) {
  struct Case {
    int op;
    float cell;
    bool jumps;
  };
  const Case cases[] = {{20, 0.0f, true}, {20, -0.0f, false}, {20, 1.0f, false},
                        {21, 0.0f, false}, {21, -0.0f, true}, {21, 2.0f, true}};
  for (const Case& c : cases) {
    float cell = c.cell, marker = 0, one = 1;
    int target = 3;
    AudioVM vm;
    vm.program = {Op(c.op, nullptr, &cell, &target), Op(4, &marker, &one), Op(0), Op(0)};
    for (int run = 0; run < 2; run++) {
      marker = 0;
      vm.Execute(0);
      EXPECT_EQ(marker, c.jumps ? 0.0f : 1.0f) << "op " << c.op << " cell " << c.cell;
    }
  }
}

// Stream instructions walk their arrays, and the walk goes on in the next
// run, since they change the program itself.
TEST(AudioVMTest, StreamsAdvanceInTheProgram) {
  float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float out[8] = {};
  float x = 0;
  int k = 0, four = 4, zero = 0, top = 1;
  AudioVM vm;
  vm.program = {Op(4, &k, &zero),        // 0: k = 0
                Op(18, &x, in),          // 1: x = *in++
                Op(19, out, &x),         // 2: *out++ = x
                Op(6, &k),               // 3
                Op(22, &k, &four, &top), // 4: four times
                Op(0)};
  vm.Execute(0);
  EXPECT_EQ((std::vector<float>(out, out + 8)), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
  vm.Execute(0);
  EXPECT_EQ((std::vector<float>(out, out + 8)), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The accumulator: products singly and in runs, sums, differences, a load
// and a store; it starts at 0 in every run.
TEST(AudioVMTest, Accumulator) {
  float p[6] = {1, 2, 3, 4, 5, 6};
  float q[6] = {2, 2, 2, 2, 2, 2};
  float ten = 10, three = 3, result = 0, after = 0;
  AudioVM vm;
  vm.program = {Op(32, nullptr, &p[0], &q[0]), Op(34, nullptr, &p[1], &q[1]), Op(34, nullptr, &p[2], &q[2]),
                Op(33, nullptr, &p[3], &q[3]), Op(34, nullptr, &p[4], &q[4]),
                Op(34, nullptr, &p[5], &q[5]),  // 2 * (1 + ... + 6) = 42
                Op(35, nullptr, &ten),          // 52
                Op(36, nullptr, &three),        // 49
                Op(37, &result),
                Op(38, nullptr, &three),        // acc = 3
                Op(35, nullptr, &three),        // 6
                Op(37, &after), Op(0)};
  for (int run = 0; run < 2; run++) {
    vm.Execute(0);
    EXPECT_EQ(result, 49.0f) << "run " << run;
    EXPECT_EQ(after, 6.0f) << "run " << run;
  }
}

// Block instructions over n floats, with the table's operand order for
// subtract and divide (a = c - b, a = c / b).
TEST(AudioVMTest, BlockInstructions) {
  const int n = 19;
  float b[n], c[n], add[n], sub[n], mul[n], div[n], sine[n], copy[n + 1];
  for (int i = 0; i < n; i++) {
    b[i] = float(i + 1) * 0.25f;
    c[i] = float(n - i) * 0.5f;
  }
  copy[n] = -1.0f;
  AudioVM vm;
  vm.program = {Op(26, add, b, c), Op(27, sub, b, c), Op(28, mul, b, c), Op(29, div, b, c),
                Op(30, sine, b), Op(31, copy, c), Op(0)};
  for (int run = 0; run < 2; run++) {
    vm.Execute(n);
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(add[i], b[i] + c[i]);
      EXPECT_EQ(sub[i], c[i] - b[i]);
      EXPECT_EQ(mul[i], b[i] * c[i]);
      EXPECT_EQ(div[i], c[i] / b[i]);
      EXPECT_EQ(sine[i], std::sin(b[i]));
      EXPECT_EQ(copy[i], c[i]);
    }
    EXPECT_EQ(copy[n], -1.0f);  // n floats and no more
  }
}

// Runs `program` once.
void RunProgram(std::vector<Instr> program) {
  AudioVM vm;
  for (const Instr& instr : program) vm.program.push_back(instr);
  vm.Execute(0);
}

TEST(AudioVMDeathTest, FaultsAreFatal) {
  EXPECT_DEATH(RunProgram({}), "invalid array index: 0 \\(array size: 0\\)");
  EXPECT_DEATH(RunProgram({Op(4), Op(39), Op(0)}), "instruction 1 has opcode 39");
  static int far = 3;
  EXPECT_DEATH(RunProgram({Op(23, nullptr, &far), Op(0)}), "jump to instruction 3 outside the program");
  // A jump that is not taken is not checked.
  static int farther = 7;
  static float one = 1.0f;
  RunProgram({Op(20, nullptr, &one, &farther), Op(0)});
}
