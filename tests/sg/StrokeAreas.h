// Measures of what the renderer draws from a tessellation: the stroke
// strip's area (the sum of its triangles), which is the outline's length
// times the width, and the fan of the points round the centroid, which
// covers the outline's area.
#pragma once

#include <cmath>

#include "math/Vec.h"
#include "util/Array.h"

inline double StripArea(const Array<Vec2>& s) {
  double area = 0;
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const Vec2 &a = s[i], &b = s[i + 1], &c = s[i + 2];
    area += std::fabs(double(b.x - a.x) * (c.y - a.y) - double(c.x - a.x) * (b.y - a.y)) / 2;
  }
  return area;
}

inline double FanArea(const Array<Vec2>& points, const Vec2& c) {
  double area = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec2 &a = points[i], &b = points[(i + 1) % points.size()];
    area += std::fabs(double(a.x - c.x) * (b.y - c.y) - double(b.x - c.x) * (a.y - c.y)) / 2;
  }
  return area;
}

// The length of the polyline, with the closing edge when closed.
inline double OutlineLength(const Array<Vec2>& points, bool closed) {
  double length = 0;
  size_t edges = closed ? points.size() : points.size() - 1;
  for (size_t i = 0; i < edges; ++i) {
    const Vec2 &a = points[i], &b = points[(i + 1) % points.size()];
    length += std::hypot(double(b.x - a.x), double(b.y - a.y));
  }
  return length;
}
