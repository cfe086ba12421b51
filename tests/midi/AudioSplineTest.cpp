/*
 * Checks a curve through knots with the modes Held, Linear and Constant, from inserting and
 * erasing knots to evaluation, copying, printing and plotting. Eval remembers the segment it last
 * used, so a result exactly on a knot can depend on the call before; some tests call Eval first to
 * fill that cache, others use a fresh spline to avoid it. The plot tests replace the plotting
 * program, a setting the whole process shares, and put it back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "ChildProcess.h"
#include "midi/AudioSpline.h"

namespace {

// The last two knots are inserted out of order; Insert sorts them to (0, 0), (0.5, 3), (1, 2).
AudioSpline ThreeKnots(const char* mode = "Linear") {
  AudioSpline s;
  s.Insert(0, 0);
  s.Insert(1, 2);
  s.Insert(0.5, 3);
  s.SetModeByName(mode);
  return s;
}

TEST(AudioSpline, NewSplineIsLinearWithoutKnotsAndGivesZero) {
  AudioSpline s;
  EXPECT_EQ(s.GetModeName(), "Linear");
  EXPECT_EQ(s.GetKnotCount(), 0);
  for (float x : {-1.0f, 0.0f, 3.5f}) EXPECT_EQ(s.Eval(x), 0.0f);
}

TEST(AudioSpline, OneKnotGivesItsValueEverywhere) {
  for (const char* mode : {"Held", "Linear"}) {
    AudioSpline s;
    s.Insert(0.5, 4);
    s.SetModeByName(mode);
    for (float x : {-10.0f, 0.5f, 0.7f, 10.0f}) EXPECT_EQ(s.Eval(x), 4.0f) << mode << " " << x;
  }
}

TEST(AudioSpline, LinearInterpolatesAndClampsAtTheEnds) {
  // 0.25 lies halfway between the values 0 and 3, giving 1.5. Outside the knots, infinities
  // included, the nearest end value holds.
  AudioSpline s = ThreeKnots();
  struct Case {
    float x, y;
  } cases[] = {{0, 0},     {0.5, 3},  {1, 2},     {0.25, 1.5},
               {0.75, 2.5}, {-1, 0},  {42, 2},    {-INFINITY, 0},
               {INFINITY, 2}};
  for (const Case& c : cases) EXPECT_EQ(s.Eval(c.x), c.y) << c.x;
  // The block form gives what one evaluation after another gives.
  std::vector<float> xs = {0.1f, 0.2f, 0.9f, 0.6f, 0.3f, 2.0f, -3.0f};
  std::vector<float> block(xs.size());
  // The positions run backwards and past both ends, so the remembered segment must be left several
  // times; a fresh spline starts without one.
  AudioSpline fresh = ThreeKnots();
  fresh.EvalArray(xs.data(), block.data(), int(xs.size()));
  for (size_t i = 0; i < xs.size(); i++) EXPECT_EQ(block[i], s.Eval(xs[i])) << xs[i];
}

TEST(AudioSpline, HeldStepsAndTheCachedSegmentKeepsItsRightEnd) {
  AudioSpline s = ThreeKnots("Held");
  EXPECT_EQ(s.Eval(0.5), 3.0f);  // a fresh search lands in the segment starting at 0.5
  // 0.25 moves the cache to [0, 0.5]; without this call the next line would give 3.
  EXPECT_EQ(s.Eval(0.25), 0.0f);
  EXPECT_EQ(s.Eval(0.5), 0.0f);  // still inside the cached segment [0, 0.5]
  EXPECT_EQ(s.Eval(0.75), 3.0f);
}

TEST(AudioSpline, KnotsSharingAnXMakeAStep) {
  AudioSpline s;
  s.Insert(0, 0);
  s.Insert(2, 0);
  s.Insert(1, 5);  // a
  s.Insert(1, 9);  // b, lands before a
  ASSERT_EQ(s.GetKnotCount(), 4);
  EXPECT_EQ(s.GetKnot(1), Vec2(1, 9));
  EXPECT_EQ(s.GetKnot(2), Vec2(1, 5));
  // From the left the line runs up to 9, the first knot at 1; from the right it starts at 5, the
  // second.
  EXPECT_NEAR(s.Eval(0.999f), 9.0f, 0.01f);
  EXPECT_NEAR(s.Eval(1.001f), 5.0f, 0.01f);
  AudioSpline fresh = s;
  fresh.Insert(5, 0);  // empties the cache
  // A fresh search takes the last knot at or below x, here (1, 5).
  EXPECT_EQ(fresh.Eval(1), 5.0f);
}

TEST(AudioSpline, EraseRemovesKnotsWithinBothEnds) {
  // Both ends belong to the range, so [0.5, 0.5] removes one knot; a reversed range or one with
  // NaN removes none.
  struct Case {
    Interval range;
    int left;
  } cases[] = {{Interval(0.25, 0.75), 2}, {Interval(0, 1), 0}, {Interval(0.5, 0.5), 2},
               {Interval(0.75, 0.25), 3}, {Interval(NAN, 1), 3}, {Interval(2, 3), 3}};
  for (const Case& c : cases) {
    AudioSpline s = ThreeKnots();
    // Fills the cache with [0, 0.5], which Erase then has to drop.
    s.Eval(0.25);
    s.Erase(c.range);
    EXPECT_EQ(s.GetKnotCount(), c.left) << c.range;
    if (c.left == 2) {
      EXPECT_EQ(s.GetKnot(1), Vec2(1, 2));
      EXPECT_EQ(s.Eval(0.5), 1.0f);  // the old cached segment is gone
    }
  }
}

TEST(AudioSpline, ConstantModeIgnoresTheKnotsUntilTheModeChanges) {
  AudioSpline s = ThreeKnots();
  s.SetConstant(7);
  EXPECT_EQ(s.GetModeName(), "Constant");
  for (float x : {0.0f, 1.0f, 42.0f}) EXPECT_EQ(s.Eval(x), 7.0f);
  EXPECT_EQ(s.GetKnotCount(), 3);
  s.SetModeByName("Linear");
  EXPECT_EQ(s.Eval(0.25), 1.5f);
}

TEST(AudioSpline, UnknownModeNameIsReportedAndTheModeStays) {
  AudioSpline s;
  s.SetModeByName("Held");
  testing::internal::CaptureStdout();
  s.SetModeByName("linear");
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 tests for a prefix. Mode names are case-sensitive.
  EXPECT_EQ(out.rfind("Status: Unknown mode name linear (in ", 0), 0u) << out;
  EXPECT_EQ(s.GetModeName(), "Held");
}

TEST(AudioSpline, NotANumberNeitherBreaksTheOrderNorTheSearch) {
  AudioSpline s = ThreeKnots();
  testing::internal::CaptureStdout();
  s.Insert(NAN, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.GetKnotCount(), 3);
  EXPECT_EQ(s.Eval(NAN), 0.0f);  // reads as the start of the curve
  // Halfway from 3 to 2: the NaN query left no bad segment behind.
  EXPECT_EQ(s.Eval(0.75), 2.5f);
}

TEST(AudioSpline, CopiesAndSwapsAreIndependentValues) {
  AudioSpline a = ThreeKnots();
  AudioSpline b = a;
  a.Insert(2, 8);
  EXPECT_EQ(b.GetKnotCount(), 3);
  AudioSpline c;
  c.SetConstant(4);
  c.Swap(a);
  EXPECT_EQ(a.Eval(0), 4.0f);
  EXPECT_EQ(c.GetKnotCount(), 4);
  // c now has the knots (1, 2) and (2, 8), and 1.5 lies halfway: 5.
  EXPECT_EQ(c.Eval(1.5), 5.0f);
}

TEST(AudioSpline, PrintListsTheKnots) {
  AudioSpline s;
  testing::internal::CaptureStdout();
  s.Print();
  s.Insert(0.5, 3);
  s.Insert(0, 1.25);
  s.Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AudioSpline{  }\nAudioSpline{ [0] = 1.25, [0.5] = 3,  }\n");
}

TEST(AudioSplineDeathTest, KnotIndexOutOfRangeIsFatal) {
  ChildResult r = RunInChild([] { ThreeKnots().GetKnot(3); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("invalid array index: 3 (array size: 3)"), std::string::npos) << r.err;
}

// The plotter gets the data file and a command file; the title stays one
// quoted string whatever it holds, and the command file is removed.
TEST(AudioSpline, PlotHandsTheKnotsToThePlottingProgram) {
  {
    // The script records its first argument, copies the command file before Plot removes it, and
    // notes that file's path.
    std::ofstream script("fake-plotter");
    script << "#!/bin/sh\necho \"$1\" > args.txt\ncp \"$2\" commands.txt\necho \"$2\" >> args.txt\n";
  }
  chmod("fake-plotter", 0700);
  std::string saved = AudioSpline::GetPlotProgram();
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  AudioSpline::SetPlotProgram(std::string(cwd) + "/fake-plotter");
  // The command file is made in $TMPDIR.
  const std::string folder = std::string(cwd) + "/tmp";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const char* tmp = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string kept = tmp ? tmp : "";
  setenv("TMPDIR", folder.c_str(), 1);
  AudioSpline s;
  s.Insert(0, 1);
  s.Insert(2, 0.5);
  // The line break must become a space, and quotes and backslashes must be escaped, or the title
  // could end early and the rest be read as commands.
  s.Plot("a \"quoted\"\ntitle; system \"rm -rf x\" \\");
  if (tmp) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
  AudioSpline::SetPlotProgram(saved);

  // The files are read as soon as Plot returns, so Plot has to wait for the program to end.
  EXPECT_EQ(ReadWhole("data.txt"), "0 1\n2 0.5\n");
  EXPECT_EQ(ReadWhole("commands.txt"),
            "set title \"a \\\"quoted\\\" title; system \\\"rm -rf x\\\" \\\\\"\n"
            "plot \"data.txt\" using 1:2 with lines\n");
  std::ifstream args("args.txt");
  std::string flag, commandFile;
  std::getline(args, flag);
  std::getline(args, commandFile);
  EXPECT_EQ(flag, "-persist");
  EXPECT_EQ(commandFile.rfind(folder + "/velbrin-plot-", 0), 0u) << commandFile;
  EXPECT_NE(access(commandFile.c_str(), F_OK), 0) << "command file left behind";
}

TEST(AudioSpline, PlotWithoutAPlottingProgramOnlyReports) {
  std::string saved = AudioSpline::GetPlotProgram();
  AudioSpline::SetPlotProgram("/nonexistent/plotter");
  testing::internal::CaptureStdout();
  ThreeKnots().Plot("t");
  std::string err = testing::internal::GetCapturedStdout();
  AudioSpline::SetPlotProgram(saved);
  EXPECT_NE(err.find("cannot run /nonexistent/plotter"), std::string::npos) << err;
}

}  // namespace
