// Self-check "testMatrix": identities, an inverse, and LU decompositions with
// their substitution on fixed and random systems.
#include <cstdlib>

#include "math/Matrix.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

// Fills in storage order, row by row. Too few values leave the remaining elements unset; too many
// stop at the range assertion.
static Matrix Make(uint rows, uint cols, std::initializer_list<double> values) {
  Matrix m(rows, cols);
  uint i = 0;
  for (double v : values) m(i++) = v;
  return m;
}

// Exact comparison works here because the arithmetic involves just zeros and ones, with no
// rounding.
static void testIdentity() {
  Matrix I(10, 10);
  I.SetIdentity();
  VB_ASSERT(I.Transpose() == I);
  VB_ASSERT(I.Inverse() == I);
  VB_ASSERT(I*I == I);
}

static void testInverse() {
  Matrix A = Make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  Matrix I(3, 3);
  I.SetIdentity();
  VB_ASSERT(I.IsClose( A * A.Inverse() ));
}

// Decomposes a copy, as LU overwrites its matrix and A is still needed for the comparison.
static void CheckLU(const Matrix& A) {
  Matrix lu = A;
  Array<int> perm;
  lu.LU(&perm);
  uint n = A.rows();
  Matrix L(n, n), U(n, n), P(n, n);
  // LUSplit writes only the triangle belonging to each factor, and new elements are unset, so the
  // other triangles must be zeroed first.
  L.SetZero();
  U.SetZero();
  lu.LUSplit(&L, &U);
  P.SetPermutation(perm);
  // SetPermutation puts the ones at (perm[i], i); transposed, P * A lists A's rows in pivot order.
  P = P.Transpose();
  VB_ASSERT((P * A).IsClose( L * U ));
}

static void CheckLUSub(const Matrix& A, const Matrix& b) {
  Matrix lu = A;
  Array<int> perm;
  lu.LU(&perm);
  Matrix x = b;
  lu.LUSub(perm, x);
  // Multiplies back and compares with b, so no expected solution has to be written down.
  VB_ASSERT((A * x).IsClose(b));
}

static void Check(const Matrix& A, const Matrix& b) {
  CheckLU(A);
  CheckLUSub(A, b);
}

static void testLU() {
  VB_TRACE();
  Check(Make(2, 2, {1, 2, 0, 1}), Make(2, 1, {1, 2}));
  Matrix A = Make(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2});
  Matrix b = Make(3, 1, {1, 1, 2});
  Check(A, b);
  A(0, 0) = 0;  // the first column needs a row exchange
  Check(A, b);
  for (int t = 0; t < 100; ++t) {
    Matrix R(10, 10), c(10, 1);
    // The single index runs through all 10 * 10 elements in storage order.
    for (uint i = 0; i < 100; ++i) R(i) = rand() % 100;
    for (uint i = 0; i < 10; ++i) c(i) = rand() % 100;
    Check(R, c);
  }
}

static void testMatrix() {
  testIdentity();
  testInverse();
  testLU();
}

static TestRegistration registration("testMatrix", testMatrix);
