// Small fixed-size float vectors: Vec2, Vec3 and Vec4.
//
// A vector is a plain value of N contiguous components x, y[, z[, w]] and
// nothing else (no virtual table, no heap memory): arrays of vectors are
// arrays of floats, and the Lua userdata and the byte form rely on it.
// Arithmetic is single precision, in component order; only IsUnit and
// IsCloseTo widen their sums to double before comparing them.
#pragma once

#include <cmath>
#include <ostream>
#include <type_traits>

// Component storage, one layout per size.
template <typename T, int N>
struct VecData;

template <typename T>
struct VecData<T, 2> {
  constexpr VecData() = default;
  constexpr VecData(T x, T y) : x(x), y(y) {}
  T x = 0, y = 0;
};

template <typename T>
struct VecData<T, 3> {
  constexpr VecData() = default;
  constexpr VecData(T x, T y, T z) : x(x), y(y), z(z) {}
  T x = 0, y = 0, z = 0;
};

template <typename T>
struct VecData<T, 4> {
  constexpr VecData() = default;
  constexpr VecData(T x, T y, T z, T w) : x(x), y(y), z(z), w(w) {}
  T x = 0, y = 0, z = 0, w = 0;
};

template <typename T, int N>
class Vec : public VecData<T, N> {
public:
  static constexpr int size = N;

  // The zero vector.
  constexpr Vec() = default;

  // From N numbers of any arithmetic type, each converted to T.
  template <typename... A>
    requires(sizeof...(A) == N && (std::is_arithmetic_v<A> && ...))
  constexpr Vec(A... a) : VecData<T, N>(static_cast<T>(a)...) {}

  // Component i, in the order x, y, z, w; i is not checked.
  T& operator[](int i) { return (&this->x)[i]; }
  const T& operator[](int i) const { return (&this->x)[i]; }

  Vec operator+(const Vec& o) const {
    Vec r;
    for (int i = 0; i < N; ++i) r[i] = (*this)[i] + o[i];
    return r;
  }
  Vec operator-(const Vec& o) const {
    Vec r;
    for (int i = 0; i < N; ++i) r[i] = (*this)[i] - o[i];
    return r;
  }
  Vec operator-() const {
    Vec r;
    for (int i = 0; i < N; ++i) r[i] = -(*this)[i];
    return r;
  }
  template <typename S>
    requires std::is_arithmetic_v<S>
  Vec operator*(S s) const {
    T f = static_cast<T>(s);
    Vec r;
    for (int i = 0; i < N; ++i) r[i] = (*this)[i] * f;
    return r;
  }
  template <typename S>
    requires std::is_arithmetic_v<S>
  Vec operator/(S s) const {
    T f = static_cast<T>(s);
    Vec r;
    for (int i = 0; i < N; ++i) r[i] = (*this)[i] / f;
    return r;
  }
  Vec& operator+=(const Vec& o) { return *this = *this + o; }
  Vec& operator-=(const Vec& o) { return *this = *this - o; }
  template <typename S>
    requires std::is_arithmetic_v<S>
  Vec& operator*=(S s) {
    return *this = *this * s;
  }

  // Exact, by IEEE rules: NaN is never equal, -0 equals 0.
  bool operator==(const Vec& o) const {
    for (int i = 0; i < N; ++i)
      if (!((*this)[i] == o[i])) return false;
    return true;
  }

  T GetSquaredLength() const {
    T s = (*this)[0] * (*this)[0];
    for (int i = 1; i < N; ++i) s = s + (*this)[i] * (*this)[i];
    return s;
  }
  T GetLength() const { return std::sqrt(GetSquaredLength()); }

  // This vector times the reciprocal of its length. Unguarded: the zero
  // vector gives NaN components.
  Vec GetNormalized() const {
    T r = T(1) / GetLength();
    Vec v;
    for (int i = 0; i < N; ++i) v[i] = (*this)[i] * r;
    return v;
  }
  // Rescales this vector to unit length and returns the result.
  Vec Normalize() { return *this = GetNormalized(); }

  // Squared length within 0.001 of 1 (strictly).
  bool IsUnit() const { return std::fabs(double(GetSquaredLength()) - 1.0) < 0.001; }

  T GetSquaredDistanceTo(const Vec& o) const {
    T s = 0;
    for (int i = 0; i < N; ++i) {
      T d = o[i] - (*this)[i];
      s = s + d * d;
    }
    return s;
  }
  // Squared distance below 0.001 (strictly); NaN is never close.
  bool IsCloseTo(const Vec& o) const { return double(GetSquaredDistanceTo(o)) < 0.001; }
  T GetDistanceTo(const Vec& o) const { return std::sqrt(GetSquaredDistanceTo(o)); }

  // Cross product, three components only.
  Vec operator^(const Vec& b) const
    requires(N == 3)
  {
    return Vec(this->y * b.z - this->z * b.y, this->z * b.x - this->x * b.z,
               this->x * b.y - this->y * b.x);
  }

  // Vec3 constants: zero and the right-handed unit basis i, j, k. Defined
  // for three float components only; constant-initialised, so they hold
  // their values before any dynamic initialisation reads them.
  static const Vec zero, i, j, k;
};

using Vec2 = Vec<float, 2>;
using Vec3 = Vec<float, 3>;
using Vec4 = Vec<float, 4>;

static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16);
static_assert(std::is_standard_layout_v<Vec3> && std::is_trivially_copyable_v<Vec4>);

template <>
const Vec3 Vec3::zero;
template <>
const Vec3 Vec3::i;
template <>
const Vec3 Vec3::j;
template <>
const Vec3 Vec3::k;

// A number times a vector; the number is first converted to the component type.
template <typename S, typename T, int N>
  requires std::is_arithmetic_v<S>
Vec<T, N> operator*(S s, const Vec<T, N>& v) {
  return v * s;
}

template <typename T, int N>
T dot(const Vec<T, N>& a, const Vec<T, N>& b) {
  T s = 0;
  for (int i = 0; i < N; ++i) s = s + a[i] * b[i];
  return s;
}

template <typename T>
Vec<T, 3> cross(const Vec<T, 3>& a, const Vec<T, 3>& b) {
  return a ^ b;
}

namespace velbrin_detail {
// The unit direction of b, or b itself when b is exactly zero.
template <typename T, int N>
Vec<T, N> GuardedUnit(const Vec<T, N>& b) {
  for (int i = 0; i < N; ++i)
    if (b[i] != 0) return b.GetNormalized();
  return b;
}
}  // namespace velbrin_detail

// a's component along b; the zero vector when b is zero.
template <typename T, int N>
Vec<T, N> proj(const Vec<T, N>& a, const Vec<T, N>& b) {
  Vec<T, N> n = velbrin_detail::GuardedUnit(b);
  return n * dot(a, n);
}

// a minus its component along b.
template <typename T, int N>
Vec<T, N> orth(const Vec<T, N>& a, const Vec<T, N>& b) {
  return a - proj(a, b);
}

// v mirrored at the plane through the origin with normal n.
template <typename T, int N>
Vec<T, N> reflect(const Vec<T, N>& v, const Vec<T, N>& n) {
  Vec<T, N> m = velbrin_detail::GuardedUnit(n);
  return v - (T(2) * dot(v, m)) * m;
}

template <typename T, int N>
Vec<T, N> Min(const Vec<T, N>& a, const Vec<T, N>& b) {
  Vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = b[i] < a[i] ? b[i] : a[i];
  return r;
}

template <typename T, int N>
Vec<T, N> Max(const Vec<T, N>& a, const Vec<T, N>& b) {
  Vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = a[i] < b[i] ? b[i] : a[i];
  return r;
}

// The squared distance that AssertClose compares with 0.001.
template <typename T, int N>
T CloseSquaredDistance(const Vec<T, N>& a, const Vec<T, N>& b) {
  return a.GetSquaredDistanceTo(b);
}

// Closeness of two vectors: squared distance below 0.001.
template <typename T, int N>
bool Close(const Vec<T, N>& a, const Vec<T, N>& b) {
  return CloseSquaredDistance(a, b) < T(0.001);
}

// "Vec3(1, 0.5, -2)": each component as the stream writes a number.
template <typename T, int N>
std::ostream& operator<<(std::ostream& os, const Vec<T, N>& v) {
  os << "Vec" << N << "(";
  for (int i = 0; i < N; ++i) {
    if (i) os << ", ";
    os << v[i];
  }
  return os << ")";
}
