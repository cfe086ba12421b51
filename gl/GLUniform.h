// One uniform of a program: its location and the value last uploaded, so
// that an unchanged value costs no GL call.
//
// A renderer keeps its uniforms zeroed (value zero, location 0) until its
// first draw, then gives each the location looked up in its program and an
// initial value. Set compares component by component (float: 1, Vec4: 4,
// Color: r, g, b, Mat4: 16 in storage order) and uploads the whole value
// as soon as one component differs or is NaN on either side. The upload
// acts on the current program, so a uniform is set only while its own
// program is current; the cache stays valid across program switches, since
// each program keeps its own uniform values. Location -1 (a uniform the
// program lacks) makes every upload a no-op in the GL.
#pragma once

#include "gfx/Color.h"
#include "gl/GL.h"
#include "math/Mat.h"
#include "math/Vec.h"

namespace gl_uniform {

// The components of a value, contiguous in storage order, and its upload.
template <typename T>
struct Traits;

template <>
struct Traits<float> {
  static constexpr int kCount = 1;
  static const float* Components(const float& v) { return &v; }
  static void Upload(int location, const float& v) { glUniform1f(location, v); }
};

template <>
struct Traits<Vec4> {
  static constexpr int kCount = 4;
  static const float* Components(const Vec4& v) { return &v[0]; }
  static void Upload(int location, const Vec4& v) { glUniform4fv(location, 1, &v[0]); }
};

template <>
struct Traits<Color> {
  static constexpr int kCount = 3;
  static const float* Components(const Color& c) { return &c.r; }
  static void Upload(int location, const Color& c) { glUniform3fv(location, 1, &c.r); }
};

template <>
struct Traits<Mat4> {
  static constexpr int kCount = 16;
  static const float* Components(const Mat4& m) { return &m(0, 0); }
  // Row-major to the GL's column-major order (row r, column c to c * 4 + r).
  static void Upload(int location, const Mat4& m) {
    float values[16];
    ColumnMajor(m, values);
    glUniformMatrix4fv(location, 1, GL_FALSE, values);
  }
};

}  // namespace gl_uniform

template <typename T>
struct GLUniform {
  GLUniform() : value(), location(0) {}
  GLUniform(int location, const T& initial) : value(initial), location(location) {}

  void Set(const T& v) {
    using Traits = gl_uniform::Traits<T>;
    const float* a = Traits::Components(value);
    const float* b = Traits::Components(v);
    for (int i = 0; i < Traits::kCount; ++i) {
      if (!(a[i] == b[i])) {  // also true for a NaN on either side
        value = v;
        Traits::Upload(location, v);
        return;
      }
    }
  }

  T value;
  int location;
};
