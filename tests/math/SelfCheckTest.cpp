/*
 * Checks that the math self-checks are in the registry under their names and that the quaternion
 * one runs to a normal exit with the expected printout.
 */
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "util/TestRegistry.h"

namespace {

TEST(MathSelfChecks, AreRegistered) {
  for (const char* name : {"testVec", "testMat", "testQuaternion", "testMatrix"})
    EXPECT_TRUE(TestRegistry::Has(name)) << name;
}

TEST(MathSelfChecks, QuaternionPrintsItsValues) {
  ChildResult r = RunInChild([] { TestRegistry::RunTest("testQuaternion"); });
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  const char* want =
      "Quaternion(1, Vec3(0, 0, 0))\n"
      "Vec3(1, 0, 0)\n"
      "0\n"
      "1.5708\n"
      "Vec3(1, 0, 0)\n"
      "1.5708\n"
      "Vec3(-1, -0, -0)\n"
      "ident.GetMatrix(): Mat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})\n"
      "rot90.GetMatrix(): Mat4({1, 0, 0, 0}, {0, 5.96046e-08, -1, 0}, {0, 1, 5.96046e-08, 0}, "
      "{0, 0, 0, 1})\n";
  // Searches rather than compares, so other output before or after is allowed, but these lines
  // must follow one another unbroken.
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
}

}  // namespace
