#include "gl/Renderer.h"

#if __has_include("sg/Path.h")
#include "sg/Path.h"

std::shared_ptr<SgPath> Renderer::RoundRect(double width, double height, double radius) {
  std::shared_ptr<SgPath> path = SgPath::New();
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

#else
// Built before the path drawable: the makers have nothing to make yet and
// give an empty pointer.
std::shared_ptr<SgPath> Renderer::RoundRect(double, double, double) { return nullptr; }
std::shared_ptr<SgPath> Renderer::Rect(const Vec2&, const Vec2&) { return nullptr; }
std::shared_ptr<SgPath> Renderer::Semicircle(const Vec2&, float, float, float) { return nullptr; }
#endif
