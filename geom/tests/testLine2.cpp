// Self-check of 2-D line intersection.
#include "geom/Line2.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

void testLine2() {
  Line2 xAxis(Vec2(0, 0), Vec2(1, 0));
  Line2 yAxis(Vec2(0, 0), Vec2(0, 1));
  Vec2 t;
  VB_ASSERT(xAxis.Intersect(yAxis, &t));
  VB_ASSERT(t == Vec2(0, 0));
  Line2 vertical(Vec2(1, 0), Vec2(0, 1));
  VB_ASSERT(xAxis.Intersect(vertical, &t));
  VB_ASSERT(t == Vec2(1, 0));
  // The second argument is a direction, which makes this the line y = 1; read as a second point it
  // would give a line crossing the x axis.
  Line2 parallel(Vec2(0, 1), Vec2(1, 0));
  VB_ASSERT(!xAxis.Intersect(parallel, &t));
  // t still held (1, 0), so a failed Intersect must have written zero.
  VB_ASSERT(t == Vec2(0, 0));
  Line2 across(Vec2(0.5, 0.5), Vec2(1, 0));
  VB_ASSERT(vertical.Intersect(across, &t));
  VB_ASSERT(t == Vec2(.5, .5));
}

TestRegistration line2Registration("testLine2", testLine2);

}  // namespace
