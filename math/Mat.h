// Small square float matrices of any order; Mat4 is the 4 x 4 transform type.
//
// Stored row by row, acting on column vectors: a Mat4 carries its
// translation in its last column, and in A * B applied to a vector B acts
// first. Every sum starts from 0 and adds its terms in increasing index.
#pragma once

#include <cmath>
#include <initializer_list>
#include <ostream>

#include "math/Vec.h"
#include "util/Error.h"

// The arithmetic shared by every order; each operation returns the derived
// matrix type D.
template <typename T, int N, typename D>
class MatBase {
public:
  static constexpr int order = N;

  // All zeros.
  MatBase() = default;

  // Row by row: {{row 0}, {row 1}, ...}; missing entries stay 0.
  MatBase(std::initializer_list<std::initializer_list<T>> rows) {
    VB_ASSERT(int(rows.size()) <= N);
    int r = 0;
    for (const auto& row : rows) {
      VB_ASSERT(int(row.size()) <= N);
      int c = 0;
      for (T v : row) _m[r][c++] = v;
      ++r;
    }
  }

  static D Identity() {
    D m;
    for (int i = 0; i < N; ++i) m(i, i) = 1;
    return m;
  }

  // Entry (row, column); not checked.
  T& operator()(int r, int c) { return _m[r][c]; }
  const T& operator()(int r, int c) const { return _m[r][c]; }

  D operator*(const D& o) const {
    D p;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        T s = 0;
        for (int k = 0; k < N; ++k) s = s + _m[i][k] * o(k, j);
        p(i, j) = s;
      }
    return p;
  }

  Vec<T, N> operator*(const Vec<T, N>& v) const
    requires(N >= 2 && N <= 4)
  {
    Vec<T, N> r;
    for (int i = 0; i < N; ++i) {
      T s = 0;
      for (int j = 0; j < N; ++j) s = s + _m[i][j] * v[j];
      r[i] = s;
    }
    return r;
  }

  D operator+(const D& o) const {
    D r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) r(i, j) = _m[i][j] + o(i, j);
    return r;
  }
  D operator-(const D& o) const {
    D r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) r(i, j) = _m[i][j] - o(i, j);
    return r;
  }

  // Exact: any NaN entry makes it false; +0 equals -0.
  bool operator==(const D& o) const {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        if (!(_m[i][j] == o(i, j))) return false;
    return true;
  }

  D Transpose() const {
    D r;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) r(j, i) = _m[i][j];
    return r;
  }

  // Gauss-Jordan elimination on [this | I]. A pivot whose magnitude is below
  // 2^-23 (an absolute tolerance) is replaced by the first row below it that
  // is not small; when there is none the matrix is singular: *singular (if
  // given) is set and the result is all zeros. A pivot that is not small is
  // used as it is, however small next to the rest of its column.
  D Inv(bool* singular = nullptr) const {
    const T small = T(1.1920929e-7);
    T w[N][2 * N];
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) {
        w[r][c] = _m[r][c];
        w[r][N + c] = r == c ? T(1) : T(0);
      }
    for (int p = 0; p < N; ++p) {
      if (std::fabs(w[p][p]) < small) {
        int q = p + 1;
        while (q < N && std::fabs(w[q][p]) < small) ++q;
        if (q == N) {
          if (singular) *singular = true;
          return D();
        }
        for (int c = p; c < 2 * N; ++c) std::swap(w[p][c], w[q][c]);
      }
      // Columns at and left of p are never read again.
      T pivot = w[p][p];
      for (int c = p + 1; c < 2 * N; ++c) w[p][c] = w[p][c] / pivot;
      for (int r = 0; r < N; ++r) {
        if (r == p) continue;
        T f = w[r][p];
        for (int c = p + 1; c < 2 * N; ++c) w[r][c] = w[r][c] - f * w[p][c];
      }
    }
    if (singular) *singular = false;
    D inv;
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) inv(r, c) = w[r][N + c];
    return inv;
  }

  // The point p as (x, y, z, 1) through the matrix, divided by the resulting
  // fourth component (its reciprocal taken once). Order 4 only.
  Vec<T, 3> Transform(const Vec<T, 3>& p) const
    requires(N == 4)
  {
    T r = T(1) / (_m[3][0] * p.x + _m[3][1] * p.y + _m[3][2] * p.z + _m[3][3]);
    auto row = [&](int i) { return (_m[i][0] * p.x + _m[i][1] * p.y + _m[i][2] * p.z + _m[i][3]) * r; };
    return Vec<T, 3>(row(0), row(1), row(2));
  }

private:
  T _m[N][N] = {};
};

template <typename T, int N>
class Mat : public MatBase<T, N, Mat<T, N>> {
public:
  using MatBase<T, N, Mat<T, N>>::MatBase;
};

using Mat2 = Mat<float, 2>;
using Mat3 = Mat<float, 3>;
using Mat4 = Mat<float, 4>;

static_assert(sizeof(Mat4) == 64);

// "Mat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1})"
template <typename T, int N, typename D>
std::ostream& operator<<(std::ostream& os, const MatBase<T, N, D>& m) {
  os << "Mat" << N << "(";
  for (int r = 0; r < N; ++r) {
    if (r) os << ", ";
    os << "{";
    for (int c = 0; c < N; ++c) {
      if (c) os << ", ";
      os << m(r, c);
    }
    os << "}";
  }
  return os << ")";
}

// Columns: an orthonormal frame around d, d's direction in column 2. Column 0
// is n x j normalised, or n x i when n is too close to j (squared length of
// n x j below .001); column 1 is n x column 0. Unguarded for a zero d.
inline Mat3 basis3(const Vec3& d) {
  Vec3 n = d.GetNormalized();
  Vec3 a = cross(n, Vec3::j);
  if (double(a.GetSquaredLength()) < .001) a = cross(n, Vec3::i);
  Vec3 b = cross(n, a).GetNormalized();
  a = a.GetNormalized();
  Mat3 m;
  for (int r = 0; r < 3; ++r) {
    m(r, 0) = a[r];
    m(r, 1) = b[r];
    m(r, 2) = n[r];
  }
  return m;
}

// basis3 of the direction in the upper-left block, the position in the last
// column; the last row is all zero, so (0, 0, 0, 1) maps to (position, 0).
inline Mat4 frame(const Vec3& position, const Vec3& direction) {
  Mat3 b = basis3(direction);
  Mat4 m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = b(r, c);
    m(r, 3) = position[r];
  }
  return m;
}

// The identity with t in the last column: a move by t.
inline Mat4 translation(const Vec3& t) {
  Mat4 m = Mat4::Identity();
  for (int r = 0; r < 3; ++r) m(r, 3) = t[r];
  return m;
}

// The identity with s on the first three diagonal entries: a scaling by s.
inline Mat4 scaling(const Vec3& s) {
  Mat4 m = Mat4::Identity();
  for (int r = 0; r < 3; ++r) m(r, r) = s[r];
  return m;
}
