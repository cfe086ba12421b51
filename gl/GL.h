// OpenGL, its extensions' prototypes and GLU, as every file of this folder
// uses them: entry points straight from the GL library, no loader.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include "math/Mat.h"

// A row-major matrix in the GL's column-major order: entry (row r,
// column c) goes to element c * N + r.
template <int N>
void ColumnMajor(const Mat<float, N>& m, float* out) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) out[c * N + r] = m(r, c);
}
