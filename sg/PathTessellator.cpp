#include "sg/PathTessellator.h"

#include <cmath>

#include "util/Error.h"

namespace {

// v times the reciprocal of its length, in single precision.
Vec2 Normalize(const Vec2& v) {
  float inv = 1 / std::sqrt(v.x * v.x + v.y * v.y);
  return Vec2(v.x * inv, v.y * inv);
}

Vec2 LeftNormal(const Vec2& v) { return Vec2(-v.y, v.x); }

float AngleBetween(const Vec2& a, const Vec2& b) {
  float d = a.x * b.x + a.y * b.y;
  return std::fabs(d) >= 1 ? 0.0f : std::acos(d);
}

// The mitre scale: 1 / cos(angle / 2) in double, rounded to float, at most 2.
float MitreScale(float angle) {
  float q = float(1 / std::cos(double(angle) * 0.5));
  return q < 2 ? q : 2.0f;
}

}  // namespace

Vec2 SgPathTessellator::_GetOffset(const Vec2& a, const Vec2& b, float* angle) const {
  *angle = AngleBetween(a, b);
  return Normalize(a + b);
}

void SgPathTessellator::_UpdateCentroid() {
  _centroid = Vec2(0, 0);
  size_t n = _points.size();
  if (n == 0) return;
  float sx = 0, sy = 0;
  for (const Vec2& p : _points) {
    sx = sx + p.x;
    sy = sy + p.y;
  }
  float inv = 1 / float(double(n));
  _centroid = Vec2(sx * inv, sy * inv);
}

Array<Vec2> SgPathTessellator::_BorrowedDirections(size_t edges) const {
  const size_t n = _points.size();
  auto real = [&](size_t k) {
    Vec2 e = _points[(k + 1) % n] - _points[k];
    return e.x != 0 || e.y != 0;
  };
  // The nearest real edge before and after each edge, by two sweeps (twice
  // round for a closed outline, so the search wraps).
  const size_t none = size_t(-1);
  Array<size_t> before(edges, none), after(edges, none);
  size_t rounds = _closed ? 2 : 1, last = none;
  for (size_t r = 0; r < rounds; ++r)
    for (size_t k = 0; k < edges; ++k) {
      if (last != none && before[k] == none) before[k] = last;
      if (real(k)) last = k;
    }
  last = none;
  for (size_t r = 0; r < rounds; ++r)
    for (size_t j = edges; j-- > 0;) {
      if (last != none && after[j] == none) after[j] = last;
      if (real(j)) last = j;
    }
  Array<Vec2> directions(edges, Vec2(0, 0));
  for (size_t k = 0; k < edges; ++k) {
    size_t db = before[k] == none ? none : (k + edges - before[k]) % edges;
    size_t da = after[k] == none ? none : (after[k] + edges - k) % edges;
    size_t from = db <= da ? before[k] : after[k];  // the earlier on a tie
    if (from != none) directions[k] = Normalize(_points[(from + 1) % n] - _points[from]);
  }
  return directions;
}

void SgPathTessellator::UpdateArrays() {
  VB_TRACE();
  const size_t n = _points.size();
  if (n < 2) return;
  const size_t c = _closed ? 1 : 0;
  _triStrip.reserve(_triStrip.size() + 2 * (n + c));
  _offsets.reserve(_offsets.size() + n + c);
  _offsetScaleFactors.reserve(_offsetScaleFactors.size() + n + c);

  // Edge k runs from point k to point k + 1 (mod n); an open outline has
  // edges 0 to n - 2. Zero-length edges borrow the nearest real direction;
  // the borrowing table is built only when one is met.
  const size_t edges = _closed ? n : n - 1;
  auto edgeVector = [&](size_t k) { return _points[(k + 1) % n] - _points[k]; };
  Array<Vec2> borrowed;
  auto direction = [&](size_t k) {
    Vec2 e = edgeVector(k);
    if (e.x != 0 || e.y != 0) return Normalize(e);
    if (borrowed.empty()) borrowed = _BorrowedDirections(edges);
    return borrowed[k];
  };

  const float width = float(_width);
  Vec2 prev = direction(_closed ? n - 1 : 0);
  const bool any = prev.x != 0 || prev.y != 0;  // false only when all points are equal
  for (size_t i = 1; i <= n + c; ++i) {
    const size_t k = (i - 1) % n;
    Vec2 offset(0, 1);
    float scale = 1;
    Vec2 cur = prev;
    if (any) {
      cur = k < edges ? direction(k) : prev;
      if (!_closed && i == n) {
        offset = LeftNormal(prev);
      } else {
        Vec2 sum = prev + cur;
        if (sum.x == 0 && sum.y == 0) {
          offset = LeftNormal(prev);  // an exact reversal
        } else {
          float angle = AngleBetween(prev, cur);
          float inv = 1 / std::sqrt(sum.x * sum.x + sum.y * sum.y);
          offset = Vec2(-(sum.y * inv), sum.x * inv);
          scale = MitreScale(angle);
        }
      }
    }
    _offsetScaleFactors.push_back(scale);
    _offsets.push_back(offset);
    Vec2 h(offset.x * width * 0.5f * scale, offset.y * width * 0.5f * scale);
    const Vec2& p = _points[k];
    _triStrip.push_back(p + h);
    _triStrip.push_back(p - h);
    prev = cur;
  }
  VB_ASSERT(_offsets.size() == _triStrip.size() / 2);
  _UpdateCentroid();
}
