#include "sg/PathFill.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Point {
  double x, y;
};

// The closed outline's edges of non-zero length, as directions.
std::vector<Point> Directions(const Array<Vec2>& points) {
  std::vector<Point> directions;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const Vec2& a = points[i];
    const Vec2& b = points[(i + 1) % n];
    const Point d{double(b.x) - a.x, double(b.y) - a.y};
    if (d.x != 0 || d.y != 0) directions.push_back(d);
  }
  return directions;
}

// An edge running upwards, from (x0, y0) to (x1, y1) with y0 < y1: the
// outline's edge `index`.
struct Edge {
  double x0, y0, x1, y1;
  int index;

  // Exact at the ends, so that every band meeting a vertex puts it in the
  // same place.
  double XAt(double y) const {
    if (y == y0) return x0;
    if (y == y1) return x1;
    return x0 + (y - y0) * (x1 - x0) / (y1 - y0);
  }
};

// Where two edges cross strictly inside both their heights, if they do.
bool CrossingHeight(const Edge& a, const Edge& b, double* y) {
  const double low = std::max(a.y0, b.y0), high = std::min(a.y1, b.y1);
  if (!(low < high)) return false;
  // The horizontal gap between the two at the ends of their shared height:
  // a change of sign is a crossing, found where the gap, linear in y, is 0.
  const double gapLow = a.XAt(low) - b.XAt(low);
  const double gapHigh = a.XAt(high) - b.XAt(high);
  if (!((gapLow < 0 && gapHigh > 0) || (gapLow > 0 && gapHigh < 0))) return false;
  const double t = gapLow / (gapLow - gapHigh);
  const double at = low + t * (high - low);
  if (!(at > low && at < high)) return false;
  *y = at;
  return true;
}

}  // namespace

double SgPathFill::TwiceSignedArea(const Array<Vec2>& points) {
  const size_t n = points.size();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vec2& a = points[i];
    const Vec2& b = points[(i + 1) % n];
    sum += double(a.x) * b.y - double(b.x) * a.y;
  }
  return sum;
}

bool SgPathFill::IsConvex(const Array<Vec2>& points) {
  const std::vector<Point> d = Directions(points);
  const size_t n = d.size();
  if (n < 3) return false;
  int sign = 0;
  double turning = 0;
  for (size_t i = 0; i < n; ++i) {
    const Point& a = d[i];
    const Point& b = d[(i + 1) % n];
    const double cross = a.x * b.y - a.y * b.x;
    const double dot = a.x * b.x + a.y * b.y;
    const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    // A reversal (straight back along the edge) is a turn either way.
    if (s == 0 && dot < 0) return false;
    if (s != 0) {
      if (sign != 0 && s != sign) return false;
      sign = s;
    }
    turning += std::atan2(cross, dot);
  }
  // Once around: a total turn of 2 pi, where a star drawn in one stroke
  // turns 4 pi or more.
  return sign != 0 && std::fabs(std::fabs(turning) - 2 * M_PI) < 1e-6;
}

bool SgPathFill::FanCovers(const Array<Vec2>& points) {
  const std::vector<Point> d = Directions(points);
  bool flat = true;
  for (size_t i = 1; i < d.size() && flat; ++i) flat = d[0].x * d[i].y - d[0].y * d[i].x == 0;
  return flat || IsConvex(points);
}

void SgPathFill::AppendTriangles(const Array<Vec2>& points, Array<Corner>* triangles) {
  const size_t n = points.size();
  if (n < 3) return;

  // Horizontal edges bound no band and change no count.
  std::vector<Edge> edges;
  edges.reserve(n);
  std::vector<double> heights;
  heights.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec2& a = points[i];
    const Vec2& b = points[(i + 1) % n];
    if (!std::isfinite(a.x) || !std::isfinite(a.y)) return;
    heights.push_back(a.y);
    if (a.y == b.y) continue;
    edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, int(i)} : Edge{b.x, b.y, a.x, a.y, int(i)});
  }
  if (edges.size() < 2) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });

  // The heights where two edges cross, by a sweep upwards that compares each
  // edge with those still spanning its start whose widths overlap its own.
  {
    std::vector<const Edge*> open;
    for (const Edge& e : edges) {
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](const Edge* f) { return f->y1 <= e.y0; }),
                 open.end());
      const double left = std::min(e.x0, e.x1), right = std::max(e.x0, e.x1);
      for (const Edge* f : open) {
        if (std::max(f->x0, f->x1) < left || std::min(f->x0, f->x1) > right) continue;
        double y;
        if (CrossingHeight(e, *f, &y)) heights.push_back(y);
      }
      open.push_back(&e);
    }
  }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  // Band by band, the spanning edges from left to right: by the even-odd
  // rule the first and second bound the area, then the third and fourth...
  struct Crossing {
    const Edge* edge;
    double low, high;
  };
  auto corner = [](const Edge& e, double x, double y) {
    return Corner{Vec2(float(x), float(y)), e.index};
  };
  std::vector<const Edge*> active;
  std::vector<Crossing> row;
  size_t next = 0;
  for (size_t k = 0; k + 1 < heights.size(); ++k) {
    const double y0 = heights[k], y1 = heights[k + 1];
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](const Edge* e) { return e->y1 <= y0; }),
                 active.end());
    while (next < edges.size() && edges[next].y0 <= y0) {
      if (edges[next].y1 > y0) active.push_back(&edges[next]);
      ++next;
    }
    row.clear();
    for (const Edge* e : active) row.push_back({e, e->XAt(y0), e->XAt(y1)});
    std::sort(row.begin(), row.end(), [](const Crossing& a, const Crossing& b) {
      return a.low + a.high < b.low + b.high;
    });
    for (size_t i = 0; i + 1 < row.size(); i += 2) {
      const Crossing& l = row[i];
      const Crossing& r = row[i + 1];
      const Corner a = corner(*l.edge, l.low, y0), b = corner(*r.edge, r.low, y0);
      const Corner c = corner(*r.edge, r.high, y1), d = corner(*l.edge, l.high, y1);
      if (a.point.x != b.point.x) {
        triangles->push_back(a);
        triangles->push_back(b);
        triangles->push_back(c);
      }
      if (c.point.x != d.point.x) {
        triangles->push_back(a);
        triangles->push_back(c);
        triangles->push_back(d);
      }
    }
  }
}
