/*
 * Checks the fixed-size float matrices, the quaternions and the helpers Rotate2d and Clamp against
 * results worked out by hand. Exact results are compared with ==, rounded ones through Close,
 * IsCloseTo or a tolerance. Text gives the printed form, which shows what == hides, such as the
 * sign of a zero. The tests share only constants and helper functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "math/Math.h"
#include "math/Quaternion.h"

namespace {

std::string Text(const auto& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

template <int N>
void CheckIdentity() {
  using M = Mat<float, N>;
  M I = M::Identity();
  // Starts out true, so the check below passes only if Inv writes the flag on success as well.
  bool singular = true;
  EXPECT_EQ(I.Transpose(), I) << N;
  EXPECT_EQ(I.Inv(&singular), I) << N;
  EXPECT_FALSE(singular);
  EXPECT_EQ(I * I, I) << N;
}

TEST(Mat, IdentityOfEveryOrder) {
  CheckIdentity<2>();
  CheckIdentity<3>();
  CheckIdentity<4>();
  CheckIdentity<5>();
  CheckIdentity<6>();
}

TEST(Mat, ProductsActOnColumnsRightFirst) {
  Mat2 a{{1, 2}, {3, 4}}, b{{0, 1}, {1, 0}};
  // b swaps columns when it stands on the right and rows when it stands on the left; the top left
  // entry of a * b is 1 * 0 + 2 * 1 = 2.
  EXPECT_EQ(a * b, (Mat2{{2, 1}, {4, 3}}));
  EXPECT_EQ(b * a, (Mat2{{3, 4}, {1, 2}}));
  EXPECT_EQ(a * Vec2(1, 1), Vec2(3, 7));
  EXPECT_EQ(a + b, (Mat2{{1, 3}, {4, 4}}));
  EXPECT_EQ(a - b, (Mat2{{1, 1}, {2, 4}}));
  EXPECT_EQ(a.Transpose(), (Mat2{{1, 3}, {2, 4}}));
  // Translation in the last column; Transform divides by the fourth component.
  Mat4 t = Mat4::Identity();
  t(0, 3) = 5;
  t(3, 3) = 2;
  EXPECT_EQ(t * Vec4(1, 1, 1, 1), Vec4(6, 1, 1, 2));
  EXPECT_EQ(t.Transform(Vec3(1, 2, 3)), Vec3(3, 1, 1.5));
}

TEST(Mat, EqualityIsExact) {
  Mat2 z, nz{{-0.0f, 0}, {0, -0.0f}};
  EXPECT_EQ(z, nz);
  Mat2 n{{NAN, 0}, {0, 0}};
  EXPECT_FALSE(n == n);
}

TEST(Mat, Inversion) {
  struct Case {
    const char* name;
    Mat4 m, want;
    bool singular;
  };
  Mat4 swap{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // In the third case the pivot at (2, 2) is zero while rows 0 and 1, already reduced, hold a 1 in
  // that column. Exchanging with one of them would undo finished columns, so row 3 has to be
  // taken. A singular matrix gives the zero matrix.
  Case cases[] = {
      {"zero", Mat4(), Mat4(), true},
      {"first pivot zero: exchanged with the row below", swap, swap, false},
      {"rows above the pivot are never used",
       {{1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}},
       {{1, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, 0, 1}, {0, 0, 1, 0}},
       false},
      {"absolute tolerance: 1e-8 I counts as singular",
       {{1e-8f, 0, 0, 0}, {0, 1e-8f, 0, 0}, {0, 0, 1e-8f, 0}, {0, 0, 0, 1e-8f}},
       Mat4(),
       true},
      {"scale", {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 1}},
       {{0.5, 0, 0, 0}, {0, 0.25, 0, 0}, {0, 0, 0.125, 0}, {0, 0, 0, 1}}, false},
  };
  for (const Case& c : cases) {
    // The opposite of the expected flag, so Inv has to write it in both outcomes.
    bool singular = !c.singular;
    EXPECT_EQ(c.m.Inv(&singular), c.want) << c.name << ": " << c.m.Inv();
    EXPECT_EQ(singular, c.singular) << c.name;
    EXPECT_EQ(c.m.Inv(nullptr), c.want) << c.name;
  }
  bool singular = false;
  EXPECT_EQ((Mat3{{1, 0, 0}, {0, 1, 1}, {0, 1, 1}}).Inv(&singular), Mat3());
  EXPECT_TRUE(singular);
  // A NaN pivot is not small: the inverse goes on and holds NaN.
  Mat2 n{{NAN, 0}, {0, 1}};
  // singular is still true from the check above, so Inv must clear it here.
  Mat2 inv = n.Inv(&singular);
  EXPECT_FALSE(singular);
  EXPECT_TRUE(std::isnan(inv(0, 0)));
  // A general matrix times its inverse is close to the identity.
  Mat3 g{{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};
  Mat3 p = g * g.Inv();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p(r, c), r == c ? 1 : 0, 1e-6);
}

TEST(Mat, TextForm) {
  EXPECT_EQ(Text(Mat4::Identity()), "Mat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})");
  EXPECT_EQ(Format("%", Mat2{{0.5, 1e-7f}, {-2, 1234567}}), "Mat2({0.5, 1e-07}, {-2, 1.23457e+06})");
}

TEST(Mat, Frames) {
  // The last two directions are not of unit length, so basis3 has to scale them; d becomes the
  // third column.
  for (Vec3 d : {Vec3::i, Vec3::j, Vec3::k, Vec3::i + Vec3::j, Vec3(1, 2, -3)}) {
    Mat3 b = basis3(d);
    Mat3 bt = b.Transpose() * b;  // orthonormal columns
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(bt(r, c), r == c ? 1 : 0, 1e-6) << d;
    EXPECT_TRUE((b * Vec3(0, 0, 1)).IsCloseTo(d.GetNormalized())) << d;
  }
  // Along j the first column comes from the fallback through i.
  Mat3 bj = basis3(Vec3::j);
  EXPECT_EQ(Vec3(bj(0, 0), bj(1, 0), bj(2, 0)), cross(Vec3::j, Vec3::i));
  EXPECT_TRUE((basis3(Vec3::i + Vec3::j) * (Vec3::i + Vec3::j).Normalize()).IsUnit());
  EXPECT_TRUE(Close(frame(Vec3::i, Vec3::i) * Vec4(0, 0, 0, 1), Vec4(1, 0, 0, 0)));
  Mat4 f = frame(Vec3(1, 2, 3), Vec3::k);
  // The position is in the last column, but with 0 below it, so the origin maps to a fourth
  // component of 0, not 1.
  EXPECT_EQ(f * Vec4(0, 0, 0, 1), Vec4(1, 2, 3, 0));
}

// Sine and cosine of 45 degrees, half the quarter turn, as a quaternion holds the half angle.
const float h = 0.70710677f;

TEST(Quat, QuarterTurnAboutX) {
  quat q(h, Vec3(h, 0, 0));
  struct Case {
    Vec3 from, to;
  };
  for (Case c : {Case{Vec3::i, Vec3::i}, Case{Vec3::j, Vec3::k}, Case{Vec3::k, -Vec3::j}}) {
    EXPECT_TRUE(q.Transform(c.from).IsCloseTo(c.to)) << c.from;
    EXPECT_TRUE(q.inv().Transform(c.to).IsCloseTo(c.from)) << c.to;
    EXPECT_TRUE(q.GetMatrix().Transform(c.from).IsCloseTo(c.to)) << c.from;
  }
  // h is a rounded float, so the two diagonal entries that would be 0 in exact arithmetic come out
  // as 5.96046e-08, which is 2^-24.
  EXPECT_EQ(Text(q.GetMatrix()),
            "Mat4({1, 0, 0, 0}, {0, 5.96046e-08, -1, 0}, {0, 1, 5.96046e-08, 0}, {0, 0, 0, 1})");
  EXPECT_NEAR(q.GetAngle(), M_PI / 2, 1e-6);
  EXPECT_EQ(Text(q.GetAxis()), "Vec3(1, 0, 0)");
  // The inverse has the opposite axis; the text shows that its zeros become -0, which == could not
  // tell.
  EXPECT_EQ(Text(q.inv().GetAxis()), "Vec3(-1, -0, -0)");
  EXPECT_NEAR(q.norm(), 1, 1e-6);
}

TEST(Quat, IdentityAndText) {
  quat ident;
  EXPECT_EQ(Text(ident), "Quaternion(1, Vec3(0, 0, 0))");
  EXPECT_EQ(ident.GetAxis(), Vec3::i);
  EXPECT_EQ(ident.GetAngle(), 0);
  EXPECT_EQ(ident.GetMatrix(), Mat4::Identity());
  EXPECT_EQ(Text(quat(2, Vec3(0, 0, 0))), "Quaternion(2, Vec3(0, 0, 0))");
  EXPECT_EQ(quat(0, Vec3(-0.0f, 0, 0)), quat(-0.0f, Vec3(0, 0, 0)));
  quat n(NAN, Vec3());
  EXPECT_FALSE(n == n);
}

TEST(Quat, AxisAngleSetters) {
  quat a, b;
  quat ra = a.SetAxisRadian(M_PI / 2, Vec3::k);
  quat rb = b.SetAxisDegree(90, Vec3::k);
  EXPECT_EQ(ra, a);  // the receiver changes too
  EXPECT_EQ(rb, b);
  EXPECT_NEAR(a.w, b.w, 1e-7);
  EXPECT_NEAR(a.v.z, b.v.z, 1e-7);
  EXPECT_TRUE(a.Transform(Vec3::i).IsCloseTo(Vec3::j));
}

TEST(Quat, RotationBetweenDirectionsIsUnit) {
  quat q(Vec3::i, Vec3::j);
  EXPECT_TRUE(Close(q.GetAngle(), M_PI / 2.0));
  EXPECT_TRUE(Close(q.GetAxis(), Vec3::k));
  EXPECT_TRUE(Close(q.Transform(Vec3::i), Vec3::j));
  struct Case {
    Vec3 from, to;
  };
  // For opposite directions the cross product is zero and names no axis, so a perpendicular one
  // has to be chosen; for nearly parallel ones it is tiny, and norm() shows whether precision was
  // lost.
  Case cases[] = {{Vec3(1, 1, 0), Vec3(0, 0, 3)},        // not perpendicular, not unit
                  {Vec3(2, 0, 0), Vec3(5, 0, 0)},        // parallel: identity
                  {Vec3(0, 1, 0), Vec3(0, -2, 0)},       // opposite: half turn
                  {Vec3(1, 2, 3), Vec3(-1, -2, -3)},     // opposite, general
                  {Vec3(1, 0, 0), Vec3(1, 1e-4f, 0)}};   // nearly parallel
  for (Case c : cases) {
    quat r(c.from, c.to);
    EXPECT_NEAR(r.norm(), 1, 1e-5) << c.from << c.to;
    EXPECT_TRUE(r.Transform(c.from.GetNormalized()).IsCloseTo(c.to.GetNormalized()))
        << c.from << c.to << r;
  }
  EXPECT_EQ(quat(Vec3(2, 0, 0), Vec3(5, 0, 0)), quat());
}

TEST(MathHelpers, Rotate2dAndClamp) {
  EXPECT_TRUE(Close(Rotate2d(Vec2(1, 0), M_PI / 2), Vec2(0, 1)));
  EXPECT_EQ(Rotate2d(Vec2(2, 3), 0), Vec2(2, 3));
  struct Case {
    double x, lo, hi, want;
  };
  // With lo above hi the lower bound is tested first: -5 and 1.5 are below 2 and give 2, while 2
  // and 5 are not and then exceed 1, giving 1.
  for (Case c : {Case{5, 0, 1, 1}, Case{-5, 0, 1, 0}, Case{0.5, 0, 1, 0.5},
                 Case{-5, 2, 1, 2}, Case{1.5, 2, 1, 2}, Case{2, 2, 1, 1}, Case{5, 2, 1, 1}}) {
    EXPECT_EQ(Clamp(c.x, c.lo, c.hi), c.want) << c.x << " " << c.lo << " " << c.hi;
  }
  // NaN fails both comparisons and comes back unchanged.
  EXPECT_TRUE(std::isnan(Clamp(NAN, 0, 1)));
}

}  // namespace
