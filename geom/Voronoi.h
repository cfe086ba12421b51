// The Voronoi diagram of points in the plane, clipped to a box, as segments
// in the plane z = 0.
#pragma once

#include "geom/LineSegment.h"
#include "math/Vec.h"
#include "util/Array.h"

// Each edge of the diagram of the points, clipped to the box with corners
// min and max (in either order), as LineSegment((x1, y1, 0), (x2, y2, 0)).
// Points with a non-finite coordinate are ignored and repeated points count
// once. An edge that stays open on both sides of the sweep's final beach line
// (the bisector of just two points, for one) comes out twice. The order is
// the reverse of the order in which the edges were finished.
Array<LineSegment> Voronoi(const Array<Vec2>& points, Vec2 min, Vec2 max);
