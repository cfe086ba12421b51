/*
 * Checks the arrays that a path tessellator builds from a list of points, a width and a closed
 * flag. A path point becomes a station: a unit offset along the left normal or mitre, a scale
 * factor, and two strip vertices at the point plus and minus offset * scale * width / 2. The tests
 * compare small shapes with values worked out by hand, then feed in degenerate edges, and last
 * compare whole areas with length times width.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "StrokeAreas.h"
#include "sg/PathTessellator.h"

namespace {

// Station k owns offsets[k], scales[k] and the vertices strip[2k] (left) and strip[2k + 1]
// (right). The arrays are held by value, so they outlive the tessellator they came from.
struct Result {
  Array<Vec2> strip, offsets;
  Array<float> scales;
  Vec2 centroid;
};

// Uses a new tessellator for each call, because UpdateArrays adds to the output of earlier runs.
// The setters come first, since UpdateArrays works from what they stored.
Result Tessellate(const Array<Vec2>& points, bool closed, double width) {
  SgPathTessellator t;
  t.SetPoints(points);
  t.SetWidth(width);
  t.SetClosed(closed);
  t.UpdateArrays();
  return {t.GetTriStrip(), t.GetOffsets(), t.GetOffsetScaleFactors(), t.GetCentroid()};
}

void ExpectNear(const Vec2& a, const Vec2& b) {
  EXPECT_NEAR(a.x, b.x, 1e-6) << a << " " << b;
  EXPECT_NEAR(a.y, b.y, 1e-6) << a << " " << b;
}

// Two edges of length 4 with a left turn of 90 degrees between them.
const Array<Vec2> kCorner = {Vec2(0, 0), Vec2(4, 0), Vec2(4, 4)};

TEST(SgPathTessellator, OpenCornerWithAMitre) {
  Result r = Tessellate(kCorner, false, 2);
  // With half the width being 1, the corner (4, 0) moves by 1.414 * (-0.707, 0.707) = (-1, 1) to
  // (3, 1), and the other way to (5, -1).
  const Vec2 strip[] = {Vec2(0, 1), Vec2(0, -1), Vec2(3, 1), Vec2(5, -1), Vec2(3, 4), Vec2(5, 4)};
  // Stops the test on a wrong size, before the loop indexes past the end.
  ASSERT_EQ(r.strip.size(), 6u);
  for (int i = 0; i < 6; ++i) ExpectNear(r.strip[i], strip[i]);
  ASSERT_EQ(r.offsets.size(), 3u);
  EXPECT_EQ(r.offsets[0], Vec2(0, 1));
  ExpectNear(r.offsets[1], Vec2(-0.70710677f, 0.70710677f));
  EXPECT_EQ(r.offsets[2], Vec2(-1, 0));
  EXPECT_EQ(r.scales[0], 1);
  // The mitre scale is 1 / cos(half the turn), here 1 / cos(45 degrees).
  EXPECT_EQ(r.scales[1], 1.4142135f);
  EXPECT_EQ(r.scales[2], 1);
  EXPECT_EQ(r.centroid, Vec2(2.6666667f, 1.3333334f));
}

TEST(SgPathTessellator, ClosedOutlinesEndOnTheirFirstPair) {
  Result corner = Tessellate(kCorner, true, 2);
  // Three points and the repeated first one make 4 pairs.
  ASSERT_EQ(corner.strip.size(), 8u);
  EXPECT_EQ(corner.strip[6], corner.strip[0]);
  EXPECT_EQ(corner.strip[7], corner.strip[1]);

  // A counter-clockwise square: the first vertex of every pair lies inside.
  Result square = Tessellate({Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)}, true, 2);
  ASSERT_EQ(square.strip.size(), 10u);
  ExpectNear(square.strip[0], Vec2(1, 1));
  ExpectNear(square.strip[1], Vec2(-1, -1));
  ExpectNear(square.offsets[0], Vec2(0.70710677f, 0.70710677f));
  EXPECT_EQ(square.scales[0], 1.4142135f);
  for (size_t k = 0; k < 5; ++k) {
    const Vec2& in = square.strip[2 * k];
    // Half the width equals the side, so an inner vertex lands on the opposite corner, as (0, 0)
    // does on (1, 1). That is the very edge of the allowed range; a wider line would leave the
    // square.
    EXPECT_TRUE(in.x >= 0 && in.x <= 1 && in.y >= 0 && in.y <= 1) << in;
  }
}

TEST(SgPathTessellator, MitreScalesAndDegenerateInputs) {
  // Collinear: the common left normal, scale 1. A 170 degree turn: capped at 2.
  Result straight = Tessellate({Vec2(0, 0), Vec2(1, 0), Vec2(2, 0)}, false, 1);
  EXPECT_EQ(straight.offsets[1], Vec2(0, 1));
  EXPECT_EQ(straight.scales[1], 1);
  double a = 170 * M_PI / 180;
  Result sharp = Tessellate({Vec2(0, 0), Vec2(1, 0), Vec2(1 + float(std::cos(a)), float(std::sin(a)))}, false, 1);
  // Uncapped, the scale would be 1 / cos(85 degrees), about 11.5. The cap takes over for turns
  // beyond 120 degrees.
  EXPECT_EQ(sharp.scales[1], 2);

  // One point or none: nothing, and the centroid stays (0, 0).
  for (const Array<Vec2>& few : {Array<Vec2>(), Array<Vec2>{Vec2(3, 3)}}) {
    Result r = Tessellate(few, true, 1);
    EXPECT_TRUE(r.strip.empty() && r.offsets.empty() && r.scales.empty());
    EXPECT_EQ(r.centroid, Vec2(0, 0));
  }

  // A second run on the same tessellator appends a second copy.
  SgPathTessellator t;
  t.SetPoints(kCorner);
  t.UpdateArrays();
  t.UpdateArrays();
  // Three stations give 6 vertices per run. The width is left unset, as only the sizes matter
  // here.
  EXPECT_EQ(t.GetTriStrip().size(), 12u);
  EXPECT_EQ(t.GetOffsets().size(), 6u);
}

// Repeated points, reversals and outlines of one repeated point still give
// one station per point (two more vertices when closed), every value finite.
TEST(SgPathTessellator, DegenerateEdgesGiveFiniteOutput) {
  struct Case {
    const char* name;
    Array<Vec2> points;
    bool closed;
  };
  // The checks after the loop pick cases 0, 4 and 6 by index, so new cases belong at the end.
  const Case cases[] = {
      {"repeated middle point", {Vec2(0, 0), Vec2(4, 0), Vec2(4, 0), Vec2(4, 4)}, false},
      {"repeated first point", {Vec2(0, 0), Vec2(0, 0), Vec2(4, 0)}, false},
      {"repeated last point", {Vec2(0, 0), Vec2(4, 0), Vec2(4, 0)}, false},
      {"closed onto its first point", {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 0)}, true},
      {"exact reversal", {Vec2(0, 0), Vec2(4, 0), Vec2(1, 0)}, false},
      {"closed two points", {Vec2(0, 0), Vec2(4, 0)}, true},
      {"all equal", {Vec2(2, 2), Vec2(2, 2), Vec2(2, 2)}, true},
      {"all equal open", {Vec2(2, 2), Vec2(2, 2)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Tessellate(c.points, c.closed, 2);
    size_t stations = c.points.size() + (c.closed ? 1 : 0);
    ASSERT_EQ(r.offsets.size(), stations);
    ASSERT_EQ(r.scales.size(), stations);
    ASSERT_EQ(r.strip.size(), 2 * stations);
    for (const Vec2& v : r.strip) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << v;
    for (size_t k = 0; k < stations; ++k) {
      // The offset must keep unit length even where an edge has no direction of its own, so a zero
      // vector fails here although it is finite.
      EXPECT_NEAR(std::hypot(r.offsets[k].x, r.offsets[k].y), 1, 1e-6);
      EXPECT_TRUE(r.scales[k] >= 1 && r.scales[k] <= 2);
    }
  }
  // The repeated middle point keeps the first edge's normal; the mitre comes
  // at its second copy.
  Result r = Tessellate(cases[0].points, false, 2);
  EXPECT_EQ(r.offsets[1], Vec2(0, 1));
  ExpectNear(r.offsets[2], Vec2(-0.70710677f, 0.70710677f));
  // A reversal takes the incoming edge's left normal, scale 1.
  Result back = Tessellate(cases[4].points, false, 2);
  EXPECT_EQ(back.offsets[1], Vec2(0, 1));
  EXPECT_EQ(back.scales[1], 1);
  // With no edge to take a direction from, the offset falls back to (0, 1), the left normal of an
  // edge along +x.
  EXPECT_EQ(Tessellate(cases[6].points, true, 2).offsets[0], Vec2(0, 1));
}

TEST(SgPathTessellator, StripAndFanAreasMeasureTheOutline) {
  Array<Vec2> rect = {Vec2(0, 0), Vec2(30, 0), Vec2(30, 20), Vec2(0, 20)};
  Array<Vec2> circle;
  const float radius = 50;
  // The polygon's area falls short of the true circle's by about 6.6 / n^2, which is 6.6e-4 for
  // 100 points. Fewer than about 82 would break the 1e-3 tolerance of the fan check below.
  for (int i = 0; i < 100; ++i) {
    double a = 2 * M_PI * i / 100;
    circle.push_back(Vec2(radius * float(std::cos(a)), radius * float(std::sin(a))));
  }
  // Sums the 100 chords, each 2 * radius * sin(pi / 100), since the strip follows the polygon and
  // not the arc.
  double circlePerimeter = 100 * 2 * radius * std::sin(M_PI / 100);
  struct Case {
    const char* name;
    Array<Vec2> points;
    bool closed;
    double length;
  };
  const Case cases[] = {
      {"open corner", kCorner, false, 8},
      {"closed rectangle", rect, true, 100},
      {"closed circle", circle, true, circlePerimeter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Tessellate(c.points, c.closed, 2);
    // A mitre adds on the outside of a turn what it takes away inside, so the area stays length *
    // width: the open corner gives two pieces of 8, together 8 * 2 = 16.
    EXPECT_NEAR(StripArea(r.strip), c.length * 2, c.length * 2 * 1e-3);
  }
  Result r = Tessellate(rect, true, 2);
  // The fan of triangles around the centroid should fill the rectangle, 30 * 20 = 600.
  EXPECT_NEAR(FanArea(rect, r.centroid), 600, 0.6);
  Result round = Tessellate(circle, true, 2);
  EXPECT_NEAR(FanArea(circle, round.centroid), M_PI * radius * radius, M_PI * radius * radius * 1e-3);
}

}  // namespace
