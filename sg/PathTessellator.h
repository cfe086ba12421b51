// Turns a polyline into the geometry of a thick line: a triangle strip of
// two vertices per station, on either side of the line at half the width,
// with mitred joins whose length is limited to twice the half width. Beside
// the strip it gives, per station, the unit offset direction and the mitre
// scale used, and the centroid of the points.
//
// Stations: the n input points in order and, when closed, the first point
// again; with fewer than two points there are none. For station k, strip
// vertex 2k lies on the offset's side (left of the direction of travel) and
// 2k + 1 on the other; offset k points from vertex 2k + 1 towards 2k.
//
// Every output is finite: a zero-length edge (a repeated point, or a closed
// outline ending on its first point) takes the direction of the nearest
// edge of non-zero length (the earlier one on a tie); a station whose two
// edges reverse exactly takes the incoming edge's left normal with scale 1;
// an outline whose points are all equal gets offset (0, 1) with scale 1.
//
// A tessellator serves one computation: UpdateArrays appends to the outputs.
#pragma once

#include "math/Vec.h"
#include "util/Array.h"

class SgPathTessellator {
public:
  void SetPoints(const Array<Vec2>& points) { _points = points; }
  void SetClosed(bool closed) { _closed = closed; }
  void SetWidth(double width) { _width = width; }

  // Computes the outputs from the inputs; nothing when there are fewer than
  // two points (the centroid then stays as it was).
  void UpdateArrays();

  const Array<Vec2>& GetTriStrip() const { return _triStrip; }
  const Array<Vec2>& GetOffsets() const { return _offsets; }
  const Array<float>& GetOffsetScaleFactors() const { return _offsetScaleFactors; }
  Vec2 GetCentroid() const { return _centroid; }

  // Writes the angle between the unit directions a and b (acosf of their
  // dot product, 0 when its magnitude is 1 or more) and returns a + b
  // normalised.
  Vec2 _GetOffset(const Vec2& a, const Vec2& b, float* angle) const;
  // The mean of the points, or (0, 0) when there are none.
  void _UpdateCentroid();
  // For each of the first `edges` edges, the direction of the nearest edge
  // of non-zero length (the earlier one on a tie; (0, 0) when there is none).
  Array<Vec2> _BorrowedDirections(size_t edges) const;

private:
  bool _closed = false;
  Array<Vec2> _points;
  Array<Vec2> _triStrip;
  Array<Vec2> _offsets;
  Array<float> _offsetScaleFactors;
  Vec2 _centroid{0, 0};
  double _width = 1.0;
};
