/*
 * Each maker runs the matching renderer_shapes recipe on a new path and returns it.
 */
#include "gl/Renderer.h"

#include "sg/Path.h"

std::shared_ptr<SgPath> Renderer::RoundRect(double width, double height, double radius) {
  std::shared_ptr<SgPath> path = SgPath::New();
  // For 100 x 50 with radius 10 the arcs are centred on (10, 10), (90, 10), (90, 40) and (10, 40).
  renderer_shapes::RoundRect(*path, width, height, radius);
  return path;
}

std::shared_ptr<SgPath> Renderer::Rect(const Vec2& a, const Vec2& b) {
  std::shared_ptr<SgPath> path = SgPath::New();
  renderer_shapes::Rect(*path, a, b);
  return path;
}

std::shared_ptr<SgPath> Renderer::Semicircle(const Vec2& centre, float radius, float start,
                                             float end) {
  std::shared_ptr<SgPath> path = SgPath::New();
  renderer_shapes::Semicircle(*path, centre, radius, start, end);
  return path;
}
