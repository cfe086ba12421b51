// The area a filled path covers, as triangles: the outline of its points,
// always taken as closed, by the even-odd rule, the same rule SgPath::Inside
// answers by.
//
// A convex outline is covered by the fan from its centroid, which the
// renderer draws as it is. Any other outline (concave, touching itself or
// crossing itself) is cut into horizontal bands at every vertex and every
// crossing of two edges; inside a band no two edges cross, so the edges met
// from left to right pair up into trapezoids that cover the band exactly,
// and neighbouring trapezoids share their corners bit for bit (a corner is
// computed from its edge and its height alone).
#pragma once

#include "math/Vec.h"
#include "util/Array.h"

class SgPathFill {
public:
  // Whether the closed outline is convex: every turn goes the same way (or
  // none at all) and it winds around once. Fewer than three points, or all
  // of them on one line, are not convex.
  static bool IsConvex(const Array<Vec2>& points);

  // Whether the fan from the centroid covers the closed outline exactly:
  // when it is convex, or has no area at all (fewer than three points, or
  // all of them on one line).
  static bool FanCovers(const Array<Vec2>& points);

  // Twice the signed area of the closed outline (positive when it runs
  // counter-clockwise), in double precision.
  static double TwiceSignedArea(const Array<Vec2>& points);

  // A corner of the triangles, with the outline's edge it lies on (from
  // point `edge` to the next one), so that a renderer can border the area
  // along its edges with geometry that meets the triangles corner to corner.
  struct Corner {
    Vec2 point;
    int edge = 0;
  };

  // Appends the triangles (three corners each, counter-clockwise) covering
  // the closed outline by the even-odd rule; nothing for fewer than three
  // points, a non-finite point or no area.
  static void AppendTriangles(const Array<Vec2>& points, Array<Corner>* triangles);
};
