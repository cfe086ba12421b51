// The baseline 4 x 4 product of the benchmarks: row-major float arrays, each
// sum from 0 in increasing index, as Mat4's product adds.
#pragma once

inline void PlainProduct(const float a[16], const float b[16], float p[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s = s + a[i * 4 + k] * b[k * 4 + j];
      p[i * 4 + j] = s;
    }
}
