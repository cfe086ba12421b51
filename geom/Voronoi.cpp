#include "geom/Voronoi.h"

#include <cmath>
#include <limits>
#include <vector>

#include "geom/VoronoiDiagramGenerator.h"
#include "util/Error.h"
#include "util/Lua.h"

Array<LineSegment> Voronoi(const Array<Vec2>& points, Vec2 min, Vec2 max) {
  VB_TRACE();
  Array<LineSegment> result;
  // The generator counts sites in an int.
  if (points.size() > size_t(std::numeric_limits<int>::max())) return result;
  std::vector<float> xs(points.size()), ys(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
  }
  VoronoiDiagramGenerator generator;
  generator.generateVoronoi(xs.data(), ys.data(), int(points.size()), min.x, max.x, min.y, max.y, 0);
  float x1, y1, x2, y2;
  size_t count = 0;
  generator.resetIterator();
  while (generator.getNext(x1, y1, x2, y2)) ++count;
  result.reserve(count);
  generator.resetIterator();
  while (generator.getNext(x1, y1, x2, y2)) result.push_back(LineSegment(Vec3(x1, y1, 0), Vec3(x2, y2, 0)));
  return result;
}

// ---- Lua ----

namespace {

// Voronoi(points, min, max): a table of Vec2 sites and the box corners as
// Vec2; returns a new table of LineSegment values in the diagram's order.
// Sites and corners from scripts must be finite; repeated sites count once.
int l_Voronoi(Lua lua) {
  VB_TRACE();
  Array<Vec2> points;
  lua.Check(1, &points);
  Vec2 min = lua.Check<Vec2>(2);
  Vec2 max = lua.Check<Vec2>(3);
  for (size_t i = 0; i < points.size(); ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
      lua.Error(Format("Voronoi: point % is not finite", i + 1));
  if (!std::isfinite(min.x) || !std::isfinite(min.y) || !std::isfinite(max.x) || !std::isfinite(max.y))
    lua.Error("Voronoi: the box corners must be finite");
  Array<LineSegment> segments = Voronoi(points, min, max);
  points = Array<Vec2>();  // nothing of ours is left to free if pushing fails
  lua.Push(segments);
  return 1;
}

void wrapVoronoi(Lua& lua) {
  VB_TRACE();
  lua.Wrap("Voronoi", l_Voronoi);
}

LuaWrapperRegistration registration("Voronoi", wrapVoronoi);

}  // namespace
