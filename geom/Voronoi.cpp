#include "geom/Voronoi.h"

#include <limits>
#include <vector>

#include "geom/VoronoiDiagramGenerator.h"
#include "util/Error.h"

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
