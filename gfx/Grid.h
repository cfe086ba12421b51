// A uniform three-dimensional grid of cells laid over a box. Each cell holds
// a list of values; a value goes into every cell a given box covers, and the
// grid answers which values lie in the cells under a point or a box.
//
// Cell (i, j, k) is element (i * h + j) * d + k of the cell lists (x varies
// slowest, z fastest). A coordinate's index on an axis is (c - origin) /
// cell size in float, truncated, clamped into 0 .. count - 1; a quotient
// that is not a number (an axis of zero extent) gives 0. A box covers the
// cells from the index of its overlap with the range's minimum to that of
// its maximum, both inclusive: a box ending exactly on a cell boundary also
// covers the cell beyond it, except at the far end of the range. A box
// missing the range on any axis covers no cell.
//
// One thread at a time; no lock.
#pragma once

#include "geom/Box.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/Error.h"

template <typename T>
class Grid {
public:
  // w x h x d empty cells over (0, 0, 0) to (w, h, d): unit cells.
  Grid(int w, int h, int d) : _w(w), _h(h), _d(d) {
    VB_ASSERT(w > 0 && h > 0 && d > 0);
    _cells.resize(size_t(w) * size_t(h) * size_t(d));
    SetRange(Box(Vec3(0, 0, 0), Vec3(float(w), float(h), float(d))));
  }

  // Moves and rescales the grid over r; the cells keep their contents.
  void SetRange(const Box& r) {
    _range = r;
    _origin = r.min;
    const Vec3 extent = r.max - r.min;
    _cellSize = Vec3(extent.x / float(_w), extent.y / float(_h), extent.z / float(_d));
  }
  const Box& GetRange() const { return _range; }
  int GetWidth() const { return _w; }
  int GetHeight() const { return _h; }
  int GetDepth() const { return _d; }

  // Appends v to the list of every cell b covers, x outermost, z innermost.
  void InsertBox(const Box& b, const T& v) {
    _ForCovered(b, [&](Array<T>& cell) {
      cell.push_back(v);
      return true;
    });
  }

  // Whether a cell b covers holds a value.
  bool HasEntry(const Box& b) const {
    bool found = false;
    const_cast<Grid*>(this)->_ForCovered(b, [&](Array<T>& cell) {
      found = !cell.empty();
      return !found;
    });
    return found;
  }

  // Adds every value of the cells b covers to *out (not emptied first).
  void GetBox(const Box& b, Set<T>* out) const {
    const_cast<Grid*>(this)->_ForCovered(b, [&](Array<T>& cell) {
      for (const T& v : cell) out->insert(v);
      return true;
    });
  }

  // The list of the cell holding p (both ends of the range inclusive); for a
  // point outside, one empty list shared by every grid of T.
  const Array<T>& GetPoint(const Vec3& p) const {
    if (!_range.Contains(p)) return _Empty();
    int ijk[3] = {_Index(p, 0), _Index(p, 1), _Index(p, 2)};
    return _Get(ijk);
  }

  // The box of the cell holding p, or the empty box for a point outside.
  // Cell sides summed in float need not meet exactly: here a cell starts
  // where the one before it ends when that is lower, and the last one ends
  // at the range's end when that is further, so the cells leave no gap.
  // Where rounding of the quotient names a cell that does not hold p, its
  // neighbour is taken, so the cell always contains p.
  Box GetCell(const Vec3& p) const {
    if (!_range.Contains(p)) return Box();
    Box cell;
    for (int axis = 0; axis < 3; ++axis) {
      int i = _Index(p, axis);
      const int count = _Count(axis);
      while (i > 0 && p[axis] < _CellLow(axis, i)) --i;
      while (i < count - 1 && p[axis] > _CellHigh(axis, i)) ++i;
      cell.min[axis] = _CellLow(axis, i);
      cell.max[axis] = _CellHigh(axis, i);
    }
    VB_ASSERT(cell.Contains(p));
    return cell;
  }

  // The box of cell (i, j, k); the indices are not tested.
  Box GetCellBox(int i, int j, int k) const {
    const Vec3 min(_CellMin(0, i), _CellMin(1, j), _CellMin(2, k));
    return Box(min, min + _cellSize);
  }

  // Empties every cell; counts and range stay.
  void Clear() {
    for (Array<T>& cell : _cells) Array<T>().swap(cell);
  }

  Array<T>& _Get(int* ijk) {
    return _cells[_Offset(ijk)];
  }
  const Array<T>& _Get(int* ijk) const { return _cells[_Offset(ijk)]; }

private:
  size_t _Offset(const int* ijk) const {
    const int i = ijk[0], j = ijk[1], k = ijk[2];
    VB_ASSERT(i >= 0);
    VB_ASSERT(j >= 0);
    VB_ASSERT(k >= 0);
    VB_ASSERT(i < _w);
    VB_ASSERT(j < _h);
    VB_ASSERT(k < _d);
    return (size_t(i) * size_t(_h) + size_t(j)) * size_t(_d) + size_t(k);
  }
  int _Count(int axis) const { return axis == 0 ? _w : axis == 1 ? _h : _d; }
  float _CellMin(int axis, int i) const { return _range.min[axis] + float(i) * _cellSize[axis]; }
  float _CellHigh(int axis, int i) const {
    const float high = _CellMin(axis, i) + _cellSize[axis];
    return i == _Count(axis) - 1 && high < _range.max[axis] ? _range.max[axis] : high;
  }
  float _CellLow(int axis, int i) const {
    const float low = _CellMin(axis, i);
    if (i == 0) return low;
    const float previous = _CellHigh(axis, i - 1);
    return previous < low ? previous : low;
  }

  // The clamped index of c on one axis; a quotient that is not a number
  // gives 0.
  int _Index(const Vec3& p, int axis) const {
    const float q = (p[axis] - _origin[axis]) / _cellSize[axis];
    const int last = _Count(axis) - 1;
    if (!(q >= 1)) return 0;  // below 1, negative or not a number
    if (q >= float(last)) return last;
    return int(q);
  }

  // Calls f on each covered cell's list, x outermost, z innermost, until f
  // answers false.
  template <typename F>
  void _ForCovered(const Box& b, F f) {
    const Box r = b.IntersectWith(_range);
    if (r.IsEmpty()) return;
    int lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = _Index(r.min, axis);
      hi[axis] = _Index(r.max, axis);
    }
    int ijk[3];
    for (ijk[0] = lo[0]; ijk[0] <= hi[0]; ++ijk[0])
      for (ijk[1] = lo[1]; ijk[1] <= hi[1]; ++ijk[1])
        for (ijk[2] = lo[2]; ijk[2] <= hi[2]; ++ijk[2])
          if (!f(_Get(ijk))) return;
  }

  static const Array<T>& _Empty() {
    static const Array<T>* empty = new Array<T>();
    return *empty;
  }

  int _w;
  int _h;
  int _d;
  Array<Array<T>> _cells;
  Box _range;
  Vec3 _origin;
  Vec3 _cellSize;
};
