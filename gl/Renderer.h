// The renderer-neutral drawing interface of the editor. The editor view
// sizes it, clears it and draws the scene's root through it once a frame;
// the editor hands the same object to its scripts (as globalRenderer), which
// clear, draw a drawable, and make simple outline shapes through it.
//
// The shape makers build ordinary path drawables and hand them back; they
// use no state of the renderer and make no graphics call, so they are safe
// on any thread that builds scene-graph objects. Clear and Draw issue
// graphics calls and run on the thread whose context is current.
//
// A Renderer is always held by std::shared_ptr (view, editor, scripts).
#pragma once

#include <memory>

#include "gfx/Color.h"
#include "math/Vec.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class SgDrawable;
class SgPath;

class Renderer : public PtrBase, public WeakBase {
public:
  ~Renderer() override = default;

  // The rectangle from (0, 0) to (width, height) with corners rounded by
  // radius: four 21-point arcs (84 points), closed. The radius is not
  // limited: beyond half a side the outline folds over itself.
  virtual std::shared_ptr<SgPath> RoundRect(double width, double height, double radius);
  // a, (b.x, a.y), b, (a.x, b.y), closed.
  virtual std::shared_ptr<SgPath> Rect(const Vec2& a, const Vec2& b);
  // An open arc of 20 steps from start to end (radians, any span): 21
  // points, or 20 for a whole turn (the repeated start is left out).
  virtual std::shared_ptr<SgPath> Semicircle(const Vec2& centre, float radius, float start,
                                             float end);

  // The drawing surface's size in pixels (whole numbers); ignored here.
  virtual void SetSize(float width, float height) {}
  // Clears the drawing surface to the colour.
  virtual void Clear(const Color& color) = 0;
  // Draws the scene under root: a whole frame's content.
  virtual void Draw(const std::shared_ptr<SgDrawable>& root) = 0;
  // Reports the graphics library's errors, if any; nothing here.
  virtual void CheckErrors() {}
};

// The shape makers' recipes over any path type with the path drawable's
// building operations (LineTo, AppendSemicircle, SetClosed), so that a
// recipe is the same call for call wherever it runs.
namespace renderer_shapes {

// Steps of every arc the makers draw.
constexpr unsigned long kArcSteps = 20;

template <typename Path>
void RoundRect(Path& path, double width, double height, double radius) {
  const float r = float(radius);
  const float right = float(width - radius);
  const float top = float(height - radius);
  // The angles as the float constants pi, 3pi/2, 2pi and pi/2.
  const float pi = 3.1415927f, threeHalves = 4.712389f, twoPi = 6.2831855f,
              half = 1.5707964f;
  path.AppendSemicircle(Vec2(r, r), r, pi, threeHalves, kArcSteps);
  path.AppendSemicircle(Vec2(right, r), r, threeHalves, twoPi, kArcSteps);
  path.AppendSemicircle(Vec2(right, top), r, 0.0f, half, kArcSteps);
  path.AppendSemicircle(Vec2(r, top), r, half, pi, kArcSteps);
  path.SetClosed(true);
}

template <typename Path>
void Rect(Path& path, const Vec2& a, const Vec2& b) {
  path.LineTo(a);
  path.LineTo(Vec2(b.x, a.y));
  path.LineTo(b);
  path.LineTo(Vec2(a.x, b.y));
  path.SetClosed(true);
}

template <typename Path>
void Semicircle(Path& path, const Vec2& centre, float radius, float start, float end) {
  path.AppendSemicircle(centre, radius, start, end, kArcSteps);
}

}  // namespace renderer_shapes
