/*
 * Checks the float vectors of two to four components: arithmetic, products, projections,
 * tolerances, text and memory layout. IsCloseTo and IsUnit are probed on both sides of their
 * limits, and NaN and zero vectors show where results stop being usable. A failing AssertClose
 * ends the process, so that case runs in a child whose output is read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "ChildProcess.h"
#include "math/Vec.h"
#include "util/Error.h"

namespace {

std::string Text(const auto& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

const Vec3 i = Vec3::i, j = Vec3::j, k = Vec3::k, zero = Vec3::zero;

TEST(Vec, ConstantsFormARightHandedBasis) {
  EXPECT_EQ(zero, Vec3(0, 0, 0));
  for (const Vec3& e : {i, j, k}) {
    EXPECT_EQ(e.GetLength(), 1.0f);
    EXPECT_TRUE(e.IsUnit());
    EXPECT_EQ(proj(e, e), e);
    EXPECT_EQ(orth(e, e), zero);
  }
  EXPECT_EQ(i ^ j, k);
  EXPECT_EQ(cross(j, k), i);
  EXPECT_EQ(k ^ i, j);
  EXPECT_EQ(orth(i, j), i);
  EXPECT_EQ(orth(j, k), j);
  EXPECT_EQ(orth(k, i), k);
  EXPECT_EQ(reflect(-i, i), i);
  // Only the part along the normal i is reversed; -j stays.
  EXPECT_EQ(reflect(-i - j, i), i - j);
}

TEST(Vec, ArithmeticIsComponentWise) {
  Vec4 a(1, 2, 3, 4), b(0.5, -1, 2, 8);
  EXPECT_EQ(a + b, Vec4(1.5, 1, 5, 12));
  EXPECT_EQ(a - b, Vec4(0.5, 3, 1, -4));
  EXPECT_EQ(2 * a, a * 2.0);
  EXPECT_EQ(0.1 * Vec2(1, 1), Vec2(0.1f, 0.1f));  // scale converted to float first
  EXPECT_EQ(a / 2, Vec4(0.5, 1, 1.5, 2));
  EXPECT_EQ(dot(Vec3(1, 2, 3), Vec3(4, 5, 6)), 32.0f);
  EXPECT_EQ(Min(a, b), Vec4(0.5, -1, 2, 4));
  EXPECT_EQ(Max(a, b), Vec4(1, 2, 3, 8));
  EXPECT_EQ(Vec2(3, 4).GetLength(), 5.0f);
  EXPECT_EQ(Vec2(0, 0).GetDistanceTo(Vec2(3, 4)), 5.0f);
  Vec2 n(3, 4);
  // Normalize scales n itself as well as returning the result, so both are checked.
  EXPECT_EQ(n.Normalize(), Vec2(0.6f, 0.8f));
  EXPECT_EQ(n, Vec2(0.6f, 0.8f));
  EXPECT_EQ(Vec2(), Vec2(0, 0));
  // Negation flips the sign of zero too.
  EXPECT_TRUE(std::signbit((-Vec2(0, 1)).x));
}

TEST(Vec, EqualityFollowsFloatRules) {
  EXPECT_EQ(Vec2(0, 0), Vec2(-0.0, 0));
  Vec2 nan(NAN, 0);
  EXPECT_FALSE(nan == nan);
  // The zero direction is guarded in proj, not in GetNormalized.
  EXPECT_EQ(proj(Vec3(1, 2, 3), zero), zero);
  // Dividing 0 by a length of 0 gives NaN, so callers must rule out the zero vector first.
  Vec3 bad = zero.GetNormalized();
  EXPECT_TRUE(std::isnan(bad.x));
  EXPECT_FALSE(bad == bad);
}

TEST(Vec, ToleranceBoundaries) {
  struct Case {
    float offset;
    bool close;
  };
  // Squared distances 0.0009 and 0.00099856 are below 0.001; 0.001024 is not.
  for (Case c : {Case{0.03f, true}, Case{0.0316f, true}, Case{0.032f, false}}) {
    Vec3 a(1, 2, 3), b(1, 2 + c.offset, 3);
    EXPECT_EQ(a.IsCloseTo(b), c.close) << c.offset;
    EXPECT_EQ(b.IsCloseTo(a), c.close) << c.offset;
  }
  struct Unit {
    float length;
    bool unit;
  };
  // The limits fit a bound of 0.001 on the squared length: 1.0004 squared is off by 0.00080 and
  // 0.9995 squared by 0.00099975, but 1.0005 squared by 0.00100025.
  for (Unit u : {Unit{1.0004f, true}, Unit{0.9995f, true}, Unit{1.0005f, false}}) {
    EXPECT_EQ(Vec3(0, u.length, 0).IsUnit(), u.unit) << u.length;
  }
  EXPECT_FALSE(Vec2(NAN, 0).IsCloseTo(Vec2(0, 0)));
  EXPECT_TRUE(Close(Vec2(0, 0), Vec2(0.03f, 0)));
}

TEST(Vec, TextForm) {
  EXPECT_EQ(Text(Vec2(1, 2)), "Vec2(1, 2)");
  EXPECT_EQ(Text(Vec3(0.5, -2, 1e-7)), "Vec3(0.5, -2, 1e-07)");
  EXPECT_EQ(Text(Vec4(1234567, 0.0001, NAN, INFINITY)), "Vec4(1.23457e+06, 0.0001, nan, inf)");
  EXPECT_EQ(Format("at %", Vec3(1, 0.5, -2)), "at Vec3(1, 0.5, -2)");
}

TEST(Vec, ByteFormIsLittleEndianFloats) {
  Vec3 v(1, 2, 3);
  const unsigned char want[12] = {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
  // Compares memory directly, so the components must lie in the order x, y, z without padding.
  EXPECT_EQ(std::memcmp(&v, want, 12), 0);
}

TEST(Vec, AssertCloseAcceptsVectors) {
  // The squared distance is 0.0001, below the limit of 0.001, so the call returns.
  AssertClose(Vec3(1, 0, 0), Vec3(1, 0.01f, 0));
  ChildResult r = RunInChild([] { AssertClose(Vec2(1, 0), Vec2(1, 1)); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("assertion failed 'AssertClose(Vec2(1, 0)=Vec2(1, 0), Vec2(1, 1)=Vec2(1, 1))'"),
            std::string::npos)
      << r.out;
}

}  // namespace
