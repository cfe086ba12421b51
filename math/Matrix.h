// Dense row-major matrices of doubles, of any size, with the linear algebra
// the geometry needs: product, transpose, exact and tolerant comparison,
// Gauss-Jordan inversion, and an LU decomposition with partial pivoting and
// the matching substitution.
//
// Failures of the arithmetic (a singular matrix, a non-square matrix where a
// square one is needed, sizes that do not fit a product) throw
// std::runtime_error carrying the message; an index out of range or a
// violated shape precondition is a fatal assertion.
#pragma once

#include <sys/types.h>

#include <iosfwd>

#include "util/Array.h"

class Matrix {
public:
  // The empty 0 x 0 matrix, without storage.
  Matrix() = default;
  // rows x cols elements whose values are unset; both sizes must be positive.
  Matrix(uint rows, uint cols);
  Matrix(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(const Matrix& other);
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix();

  uint rows() const { return _rows; }
  uint cols() const { return _cols; }

  // Checked element access.
  double operator()(uint i, uint j) const;
  double& operator()(uint i, uint j);
  // Checked access by storage position (row-major); both give a writable
  // reference.
  double& operator()(uint i) const;
  double& operator()(uint i);

  // Throws "matrix dimension mismatch" unless cols() == other.rows().
  Matrix operator*(const Matrix& other) const;

  // Both compare element by element in storage order and do not compare
  // the shapes: the right operand must hold at least as many elements.
  bool operator==(const Matrix& other) const;
  // Every difference at most 2^-23 in magnitude (a NaN difference passes).
  bool IsClose(const Matrix& other) const;

  Matrix Transpose() const;
  void SwapRows(uint a, uint b);

  // Gauss-Jordan inverse; throws "not a square matrix" or "singular matrix".
  // A diagonal element of magnitude at least 2^-23 is used as the pivot
  // without looking for a larger one.
  Matrix Inverse() const;

  // Decomposes this square matrix in place into a unit lower L (below the
  // diagonal) and an upper U (on and above it) with partial pivoting, so
  // that the rows taken in the order of *perm equal L * U. Throws "singular
  // matrix" when a column has no non-zero pivot; the matrix and the
  // permutation are then partly processed.
  void LU(Array<int>* perm);
  // Copies the factors of a decomposed matrix into L and U, which must be
  // n x n and cleared.
  void LUSplit(Matrix* L, Matrix* U) const;
  // Solves A x = b with a decomposed A; b becomes the n x 1 solution.
  void LUSub(const Array<int>& perm, Matrix& b) const;

  void SetZero();
  // 1 on the diagonal, 0 elsewhere (any shape).
  void SetIdentity();
  // The permutation matrix of a decomposition: element (perm[i], i) = 1.
  void SetPermutation(const Array<int>& perm);

private:
  double* _data = nullptr;
  uint _rows = 0;
  uint _cols = 0;
};

// "Matrix {\n  { 1, 0 },\n  { 0, 1 }\n}\n"
std::ostream& operator<<(std::ostream& os, const Matrix& m);
