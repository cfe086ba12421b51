/*
 * Checks text formatting, the printing helpers, the per-thread stack of trace scopes and the
 * assertion macros, mostly by comparing the text they print. Output of calls that return is
 * captured in process, while failing assertions run in a child whose stdout and stderr are
 * examined apart. That separation matters: a failed condition puts its message on stderr and the
 * stack on stdout, whereas AssertClose prints one line on stdout and no stack.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ChildProcess.h"
#include "util/Error.h"

namespace {

enum class Colour { Red = 3 };

TEST(Format, PlaceholdersAndForms) {
  struct Case {
    std::string got, want;
  };
  const char* null = nullptr;
  // Surplus placeholders stay as they are and surplus arguments are dropped. Doubles show six
  // significant digits, so 1234567.0 becomes 1.23457e+06. In the last case "<" is written, the
  // null string fails the stream, "> " and 5 are then lost, and the unread " end" is appended.
  Case cases[] = {
      {Format("%", 1), "1"},
      {Format("% %", 1, 2), "1 2"},
      {Format("", 1), ""},
      {Format("test", 1), "test"},
      {Format("% %", 1), "1 %"},
      {Format("a b % c % d\n", 35, 7), "a b 35 c 7 d\n"},
      {Format("%%", 1, 2), "12"},  // no escape: two placeholders
      {Format("no args %"), "no args %"},
      {Format("%", true), "1"},
      {Format("%", 0.5f), "0.5"},
      {Format("%", 1e-7), "1e-07"},
      {Format("%", 0.1), "0.1"},
      {Format("%", 1234567.0), "1.23457e+06"},
      {Format("%", 3.0), "3"},
      {Format("%", -12L), "-12"},
      {Format("%", 4000000000u), "4000000000"},
      {Format("[%]", 'x'), "[x]"},
      {Format("[%]", (unsigned char)'y'), "[y]"},
      {Format("%", Colour::Red), "3"},
      {Format("a%b%c", std::string("X"), "Y"), "aXbYc"},
      // A null C string writes nothing and the stream takes nothing more;
      // only the unconsumed rest of the format is appended.
      {Format("<%> % end", null, 5), "< end"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Print, PrintlnDoesNotFormatAndStatusLine) {
  testing::internal::CaptureStdout();
  Println("100% sure");
  Println("% and %", 1, "two");
  StatusHelper{"Status", "static void TestRegistry::RunTests()"}.Status("Running test %",
                                                                        "testPrint");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "100% sure\n1 and two\n"
            "Status: Running test testPrint (in static void TestRegistry::RunTests())\n");
}

void Inner(std::string* out) {
  VB_TRACE();
  testing::internal::CaptureStdout();
  PrintStack();
  *out = testing::internal::GetCapturedStdout();
}
void Middle(std::string* out) {
  VB_TRACE();
  Inner(out);
}
void Outer(std::string* out) {
  VB_TRACE();
  EXPECT_EQ(GetStackDepth(), 1);
  Middle(out);
  // Back at 1 once Middle has returned: its scope and Inner's were popped, and Outer's own is
  // still open.
  EXPECT_EQ(GetStackDepth(), 1);
}

TEST(TraceScope, NestedCallsPrintInnermostFirst) {
  std::string out;
  EXPECT_EQ(GetStackDepth(), 0);
  Outer(&out);
  EXPECT_EQ(GetStackDepth(), 0);
  std::string rule = "--------------- stack trace -------------------\n";
  std::string end = std::string(47, '-') + "\n";
  ASSERT_EQ(out.substr(0, rule.size()), rule);
  // {anonymous} is how GCC spells an unnamed namespace in a function signature; other compilers
  // write it differently, so these expected strings depend on the compiler.
  EXPECT_NE(out.find("0: void {anonymous}::Inner(std::string*)"), std::string::npos) << out;
  EXPECT_NE(out.find("1: void {anonymous}::Middle"), std::string::npos);
  EXPECT_NE(out.find("2: void {anonymous}::Outer"), std::string::npos);
  EXPECT_EQ(out.find("3: "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - end.size()), end);

  testing::internal::CaptureStdout();
  PrintStack();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), rule + end);
}

TEST(TraceScope, StacksArePerThreadAndDetailIsShown) {
  TraceScope mine("main scope", "here");
  // A part of the scope's name is enough to match, but the case must agree.
  EXPECT_TRUE(InStack("main sc"));
  EXPECT_FALSE(InStack("Main"));
  int otherDepth = -1;
  bool otherSees = true;
  std::thread t([&] {
    TraceScope a("thread scope");
    otherDepth = GetStackDepth();
    otherSees = InStack("main scope");
  });
  // The join makes the thread's writes visible here, so otherDepth and otherSees need no atomics.
  // The expected depth of 1 counts only the thread's own scope.
  t.join();
  EXPECT_EQ(otherDepth, 1);
  EXPECT_FALSE(otherSees);
  testing::internal::CaptureStdout();
  mine.PrintStack(4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "4: main scope in here\n");
}

TEST(TraceScope, HeapScopesAboveAreFreedWhenUnwound) {
  TraceScope outer("outer");
  {
    TraceScope middle("middle");
    new TraceScope("heap", nullptr, true);  // left open on purpose
    // Outer, middle and the heap scope. Nothing here deletes the heap one, so leaving middle's
    // block has to take both off, bringing the depth from 3 to 1.
    EXPECT_EQ(GetStackDepth(), 3);
  }
  EXPECT_EQ(GetStackDepth(), 1);
  EXPECT_EQ(TraceScope::Current(), &outer);
}

TEST(TraceScope, SwitchingOffWithOpenScopesKeepsStackSound) {
  {
    TraceScope a("pushed");
    // The switch changes while a is open. b is never pushed, so its destructor must not pop a, and
    // a must still be popped when its own block ends.
    TraceScope::Disable();
    {
      TraceScope b("not pushed");
      EXPECT_EQ(GetStackDepth(), 1);
    }
    // Switched on again so that later tests in this process can push scopes.
    TraceScope::Enable();
  }
  EXPECT_EQ(GetStackDepth(), 0);
}

// A call instead of a literal, so that the failure message can show the source text, CountOf(1),
// apart from its value, 1.
int CountOf(int v) { return v; }

TEST(Assertions, ConditionFailurePrintsMessageStackAndAborts) {
  auto r = RunInChild([] {
    VB_TRACE();
    int x = 2;
    VB_ASSERT(x == 1);
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("Assertion failed: x == 1 in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ErrorTest.cpp:"), std::string::npos);
  EXPECT_NE(r.out.find("--------------- stack trace -------------------\n0: "),
            std::string::npos)
      << r.out;
  // The message must go to stderr alone, not be repeated beside the stack.
  EXPECT_EQ(r.out.find("Assertion failed"), std::string::npos);
}

TEST(Assertions, EqualityFailureShowsBothTextsAndValues) {
  auto r = RunInChild([] { VB_ASSERT_EQ(CountOf(1), 0); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("Assertion failed: CountOf(1) == 0 (1 != 0) in "), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("stack trace"), std::string::npos);
}

TEST(Assertions, FatalFormatsAndAborts) {
  auto r = RunInChild([] { Fatal("bad % of %", 3, "things"); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_EQ(r.err, "bad 3 of things\n");
}

TEST(Assertions, PassingAssertionsDoNothing) {
  int evaluated = 0;
  // The side effect shows that the macro evaluates its condition exactly once; a second evaluation
  // would leave 2 and fail the next check.
  VB_ASSERT(++evaluated == 1);
  VB_ASSERT_EQ(evaluated, 1);
  // A difference of 0.00005 is accepted; the next test shows that 0.001 is not.
  AssertClose(1.0, 1.00005);
  EXPECT_EQ(evaluated, 1);
}

TEST(Assertions, AssertCloseFailurePrintsOneLineWithoutStack) {
  auto r = RunInChild([] {
    // A named variable makes the message show name and value, a=1, while the literal appears as
    // 1.001=1.001.
    double a = 1.0;
    AssertClose(a, 1.001);
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("ErrorTest.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": assertion failed 'AssertClose(a=1, 1.001=1.001)'\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("stack trace"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Assertions, LogErrorPrintsALine) {
  testing::internal::CaptureStdout();
  LogError("plug-in % failed", "X");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plug-in X failed\n");
}

}  // namespace
