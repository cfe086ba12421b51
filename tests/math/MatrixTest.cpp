/*
 * Checks the run-time sized matrix of doubles and its errors: bad shapes and singular input throw,
 * while a bad index or a permutation of the wrong size ends the process. M builds the inputs and
 * ThrownBy turns an exception into text. The factorization test keeps the order its methods need:
 * LU in place, then LUSplit and LUSub on the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "math/Matrix.h"

namespace {

// Fills row by row through the one-index form: M(2, 2, {1, 2, 3, 4}) has 3 at (1, 0). With fewer
// values the remaining elements are not written here.
Matrix M(uint rows, uint cols, std::initializer_list<double> values) {
  Matrix m(rows, cols);
  uint i = 0;
  for (double v : values) m(i++) = v;
  return m;
}

std::string ThrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing";
}

TEST(Matrix, IdentityProductTransposeAndText) {
  Matrix I(10, 10);
  I.SetIdentity();
  EXPECT_TRUE(I.Transpose() == I);
  EXPECT_TRUE(I.Inverse() == I);
  EXPECT_TRUE(I * I == I);
  Matrix a = M(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix t = a.Transpose();
  EXPECT_EQ(t.rows(), 3u);
  EXPECT_EQ(t(2, 1), 6);
  Matrix p = a * t;
  EXPECT_TRUE(p == M(2, 2, {14, 32, 32, 77}));
  Matrix I2(2, 2);
  I2.SetIdentity();
  std::ostringstream s;
  s << I2;
  EXPECT_EQ(s.str(), "Matrix {\n  { 1, 0 },\n  { 0, 1 }\n}\n");
}

TEST(Matrix, ComparisonIgnoresShape) {
  EXPECT_TRUE(M(2, 3, {1, 2, 3, 4, 5, 6}) == M(3, 2, {1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(M(1, 1, {NAN}) == M(1, 1, {NAN}));
  const double eps = std::ldexp(1.0, -23);
  EXPECT_TRUE(M(1, 2, {1, 0}).IsClose(M(1, 2, {1 + eps, -eps})));
  EXPECT_FALSE(M(1, 2, {1, 0}).IsClose(M(1, 2, {1, 2 * eps})));
}

TEST(Matrix, InverseAndItsErrors) {
  Matrix swap = M(2, 2, {0, 1, 1, 0});
  EXPECT_TRUE(swap.Inverse() == swap);
  Matrix a = M(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  Matrix I(3, 3);
  I.SetIdentity();
  EXPECT_TRUE(I.IsClose(a * a.Inverse()));

  Matrix singular = M(2, 2, {1, 2, 2, 4});
  // LU works in place, so it gets this copy; singular itself must stay as it was for the last
  // check.
  Matrix before = singular;
  Array<int> perm;
  struct Case {
    const char* what;
    std::function<void()> f;
  };
  Case cases[] = {
      {"singular matrix", [&] { singular.Inverse(); }},
      {"not a square matrix", [] { M(2, 3, {1, 2, 3, 4, 5, 6}).Inverse(); }},
      {"matrix dimension mismatch", [] { M(2, 3, {}) * M(2, 3, {}); }},
      {"singular matrix", [&] { before.LU(&perm); }},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownBy(c.f), c.what);
  EXPECT_TRUE(singular == M(2, 2, {1, 2, 2, 4}));  // unchanged by the failed inverse
}

TEST(Matrix, LUPivotsOnTheLargestUpperRow) {
  struct Case {
    Matrix a;
    std::vector<int> perm;
  };
  // In the third case row 1 is the first pivot (2 against -2), which leaves 1 in row 0 and 5 in
  // row 2 for the second column, so row 2 comes next: {1, 2, 0}.
  Case cases[] = {
      {M(2, 2, {1, 2, 3, 4}), {1, 0}},
      {M(2, 2, {1, 2, -1, 3}), {0, 1}},                  // equal magnitudes: no exchange
      {M(3, 3, {0, 1, 0, 2, 0, 1, -2, 5, 3}), {1, 2, 0}},  // equal below: the upper one
  };
  for (Case& c : cases) {
    Matrix a = c.a;
    Array<int> perm;
    a.LU(&perm);
    EXPECT_EQ(std::vector<int>(perm.begin(), perm.end()), c.perm);
    uint n = a.rows();
    Matrix L(n, n), U(n, n), P(n, n);
    L.SetZero();
    U.SetZero();
    a.LUSplit(&L, &U);
    P.SetPermutation(perm);
    // perm[i] names the original row now at place i, and P holds a 1 at (perm[i], i), so its
    // transpose reorders c.a to match L * U.
    EXPECT_TRUE((P.Transpose() * c.a).IsClose(L * U));
    Matrix b(n, 1);
    for (uint i = 0; i < n; ++i) b(i) = i + 1;
    Matrix x = b;
    // LUSub replaces the right side in x with the solution.
    a.LUSub(perm, x);
    EXPECT_EQ(x.cols(), 1u);
    EXPECT_TRUE((c.a * x).IsClose(b));
  }
}

TEST(Matrix, CopiesOwnTheirElements) {
  Matrix a = M(1, 2, {1, 2});
  Matrix b = a;
  b(0, 0) = 5;
  EXPECT_EQ(a(0, 0), 1);
  a = a;
  EXPECT_EQ(a(0, 1), 2);
  Matrix empty, e2 = empty;
  EXPECT_EQ(e2.rows(), 0u);
  b = empty;
  EXPECT_EQ(b.cols(), 0u);
}

TEST(MatrixDeathTest, BadIndexIsFatal) {
  Matrix m(2, 2);
  m.SetZero();
  EXPECT_DEATH(m(2, 0), "Assertion failed: i < _rows");
  EXPECT_DEATH(m(0, 2), "Assertion failed: j < _cols");
  // The text is a regular expression, hence the escaped star; index 4 is one past the four
  // elements.
  EXPECT_DEATH(m(4), "Assertion failed: i < _rows \\* _cols");
  Array<int> perm{0};
  EXPECT_DEATH(m.SetPermutation(perm), "perm.size\\(\\) == n");
}

}  // namespace
