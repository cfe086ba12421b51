/*
 * Implements the dense matrix over one owned row-major array, with elimination, decomposition and
 * substitution built on it. LU overwrites its matrix with both factors and records the row order
 * in a permutation; LUSplit, LUSub and SetPermutation then interpret that result, so LU has to run
 * before them. Inverse, Transpose and the product leave their operands alone and return new
 * matrices. Moving hands the array over and leaves the source as the empty 0 x 0 matrix.
 */
#include "math/Matrix.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/Error.h"

namespace {
// An absolute bound, not scaled to the elements, shared by IsClose and the pivot test of Inverse.
// LU does not use it and rejects only a column whose best pivot is exactly 0.
const double kSmall = 1.1920928955078125e-7;  // 2^-23
}

Matrix::Matrix(uint rows, uint cols)
    : _data(new double[size_t(rows) * size_t(cols)]), _rows(rows), _cols(cols) {
  assert(rows > 0);
  assert(cols > 0);
}

// An empty source has no array to copy, so _data then keeps its null default.
Matrix::Matrix(const Matrix& other) : _rows(other._rows), _cols(other._cols) {
  if (other._data) {
    size_t n = size_t(_rows) * _cols;
    _data = new double[n];
    std::memcpy(_data, other._data, n * sizeof(double));
  }
}

Matrix::Matrix(Matrix&& other) noexcept
    : _data(std::exchange(other._data, nullptr)),
      _rows(std::exchange(other._rows, 0)),
      _cols(std::exchange(other._cols, 0)) {}

// The copy is made before anything is released: if its allocation throws, this matrix still holds
// its old elements.
Matrix& Matrix::operator=(const Matrix& other) {
  if (this != &other) {
    Matrix copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
  // Without this test a self-move would delete the array and then keep a pointer to it.
  if (this != &other) {
    delete[] _data;
    _data = std::exchange(other._data, nullptr);
    _rows = std::exchange(other._rows, 0);
    _cols = std::exchange(other._cols, 0);
  }
  return *this;
}

Matrix::~Matrix() { delete[] _data; }

double Matrix::operator()(uint i, uint j) const {
  VB_ASSERT(i < _rows);
  VB_ASSERT(j < _cols);
  // Widened to size_t before multiplying, so the position does not wrap at the width of uint.
  return _data[size_t(i) * _cols + j];
}

double& Matrix::operator()(uint i, uint j) {
  VB_ASSERT(i < _rows);
  VB_ASSERT(j < _cols);
  return _data[size_t(i) * _cols + j];
}

double& Matrix::operator()(uint i) const {
  VB_ASSERT(i < _rows * _cols);
  return _data[i];
}

double& Matrix::operator()(uint i) {
  VB_ASSERT(i < _rows * _cols);
  return _data[i];
}

Matrix Matrix::operator*(const Matrix& b) const {
  if (_cols != b._rows) throw std::runtime_error("matrix dimension mismatch");
  // The sizing constructor asserts positive sizes, so an empty product has to come from the
  // default one.
  if (_rows == 0 || b._cols == 0) return Matrix();
  Matrix p(_rows, b._cols);
  for (uint i = 0; i < _rows; ++i)
    for (uint j = 0; j < b._cols; ++j) {
      p(i, j) = 0;
      for (uint k = 0; k < _cols; ++k) p(i, j) += (*this)(i, k) * b(k, j);
    }
  return p;
}

// Written as a negated == so that a NaN element makes the matrices unequal, even when a matrix is
// compared with itself.
bool Matrix::operator==(const Matrix& other) const {
  size_t n = size_t(_rows) * _cols;
  for (size_t i = 0; i < n; ++i)
    if (!(_data[i] == other(uint(i)))) return false;
  return true;
}

bool Matrix::IsClose(const Matrix& other) const {
  size_t n = size_t(_rows) * _cols;
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(_data[i] - other(uint(i))) > kSmall) return false;
  return true;
}

Matrix Matrix::Transpose() const {
  if (!_data) return Matrix();
  Matrix t(_cols, _rows);
  for (uint i = 0; i < _rows; ++i)
    for (uint j = 0; j < _cols; ++j) t(j, i) = (*this)(i, j);
  return t;
}

void Matrix::SwapRows(uint a, uint b) {
  VB_ASSERT(a < _rows);
  VB_ASSERT(b < _rows);
  if (a == b) return;
  for (uint j = 0; j < _cols; ++j) std::swap(_data[size_t(a) * _cols + j], _data[size_t(b) * _cols + j]);
}

Matrix Matrix::Inverse() const {
  if (_rows != _cols) throw std::runtime_error("not a square matrix");
  const size_t n = _rows, w = 2 * n;
  if (n == 0) return Matrix();
  std::vector<double> a(n * w);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      a[i * w + j] = _data[i * n + j];
      a[i * w + n + j] = i == j ? 1 : 0;
    }
  for (size_t k = 0; k < n; ++k) {
    if (std::fabs(a[k * w + k]) < kSmall) {
      // The test is negated so that a NaN is passed over as a replacement pivot.
      size_t q = k + 1;
      while (q < n && !(std::fabs(a[q * w + k]) >= kSmall)) ++q;
      if (q == n) throw std::runtime_error("singular matrix");
      for (size_t c = 0; c < w; ++c) std::swap(a[k * w + c], a[q * w + c]);
    }
    double r = 1 / a[k * w + k];
    for (size_t c = 0; c < w; ++c) a[k * w + c] *= r;
    for (size_t m = 0; m < n; ++m) {
      if (m == k) continue;
      // Saved first because the loop's first step, c = k, overwrites this element with the
      // eliminated value. Columns left of k can be skipped, as the pivot row is already 0 there.
      double f = a[m * w + k];
      for (size_t c = k; c < w; ++c) a[m * w + c] -= a[k * w + c] * f;
    }
  }
  Matrix inv(_rows, _cols);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) inv._data[i * n + j] = a[i * w + n + j];
  return inv;
}

// Works column by column: the entries of U down to the diagonal, then the undivided entries of L,
// then the pivot choice. With rows (0, -1, 0), (-1, 2, -1), (0, -1, 2), column 0 has its largest
// magnitude in row 1, so rows 0 and 1 trade places and *perm ends as {1, 0, 2}.
void Matrix::LU(Array<int>* perm) {
  VB_TRACE();
  // The elimination walks n = cols() rows: a matrix with fewer rows would be
  // read and written past its end.
  VB_ASSERT(rows() == cols());
  const size_t n = _cols;
  double* a = _data;
  perm->resize(n);
  for (size_t i = 0; i < n; ++i) (*perm)[i] = int(i);
  for (size_t j = 0; j < n; ++j) {
    // Ascending i matters: each entry subtracts products with the entries of U above it, which
    // must already be final.
    for (size_t i = 0; i <= j; ++i) {
      double s = a[i * n + j];
      for (size_t k = 0; k < i; ++k) s -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = s;
    }
    for (size_t i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = s;
    }
    double big = 0;
    size_t p = j;
    for (size_t i = j; i < n; ++i) {
      double m = std::fabs(a[i * n + j]);
      // Strictly greater, so among equal magnitudes the uppermost row stays the pivot.
      if (m > big) {
        big = m;
        p = i;
      }
    }
    if (big == 0) throw std::runtime_error("singular matrix");
    if (p != j) {
      // Whole rows are exchanged, including the multipliers already stored left of column j, so
      // that L stays in step with *perm.
      for (size_t k = 0; k < n; ++k) std::swap(a[p * n + k], a[j * n + k]);
      std::swap((*perm)[j], (*perm)[p]);
    }
    if (j + 1 != n) {
      // Dividing has to wait for the exchange, since only then is the pivot on the diagonal.
      double pivot = a[j * n + j];
      for (size_t i = j + 1; i < n; ++i) a[i * n + j] /= pivot;
    }
  }
}

void Matrix::LUSplit(Matrix* L, Matrix* U) const {
  VB_ASSERT(rows() == cols());
  const uint n = _rows;
  // The factors go through the checked accessors: a wrongly sized L or U
  // stops the process instead of being written past its end.
  for (uint i = 0; i < n; ++i)
    for (uint j = 0; j < n; ++j) {
      (*L)(i, i) = 1;
      if (j < i) (*L)(i, j) = (*this)(i, j);
      else (*U)(i, j) = (*this)(i, j);
    }
}

// For the decomposed rows (1, 2), (0, 1) with perm {0, 1} and b = (1, 2), the forward pass leaves
// y = (1, 2); the backward pass gives y(1) = 2, then y(0) = 1 - 2 * 2 = -3.
void Matrix::LUSub(const Array<int>& perm, Matrix& b) const {
  VB_TRACE();
  VB_ASSERT(rows() == cols());
  const uint n = _rows;
  VB_ASSERT(b.rows() == n);
  const double* a = _data;
  Matrix y(n, 1);
  for (uint i = 0; i < n; ++i) y(i) = b(uint(perm[i]));
  // Forward substitution with L; there is no division because its diagonal is an implied 1.
  for (uint i = 0; i < n; ++i)
    for (uint k = 0; k < i; ++k) y(i) -= a[size_t(i) * n + k] * y(k);
  // The test decrements k after comparing, so the body runs from n - 1 down to 0 without the
  // unsigned index wrapping inside it.
  for (uint k = n; k-- > 0;) {
    for (uint l = k + 1; l < n; ++l) y(k) -= a[size_t(k) * n + l] * y(l);
    y(k) /= a[size_t(k) * n + k];
  }
  b = std::move(y);
}

void Matrix::SetZero() {
  size_t n = size_t(_rows) * _cols;
  for (size_t i = 0; i < n; ++i) _data[i] = 0;
}

void Matrix::SetIdentity() {
  for (uint i = 0; i < _rows; ++i)
    for (uint j = 0; j < _cols; ++j) _data[size_t(i) * _cols + j] = i == j ? 1 : 0;
}

void Matrix::SetPermutation(const Array<int>& perm) {
  VB_ASSERT(rows() == cols());
  const uint n = _rows;
  VB_ASSERT(perm.size() == n);
  SetZero();
  // For perm {2, 0, 1} the ones land at (2, 0), (0, 1) and (1, 2). The transpose of this matrix,
  // multiplied by A, puts row perm[i] of A at row i.
  for (uint i = 0; i < n; ++i) (*this)(uint(perm[i]), i) = 1;
}

std::ostream& operator<<(std::ostream& os, const Matrix& m) {
  os << "Matrix {";
  for (uint i = 0; i < m.rows(); ++i) {
    os << (i == 0 ? "\n  { " : ",\n  { ");
    for (uint j = 0; j < m.cols(); ++j) {
      if (j) os << ", ";
      os << m(i, j);
    }
    os << " }";
  }
  return os << "\n}\n";
}
