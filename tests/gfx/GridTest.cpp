#include "gfx/Grid.h"

#include <gtest/gtest.h>

#include <random>


namespace {

TEST(GridTest, RandomPointsLandInACellThatHoldsThem) {
  // Ranges whose cell sizes are not whole numbers (and not exact in binary),
  // with points drawn near cell boundaries as well as anywhere.
  std::mt19937 random(1234);
  struct Range {
    int w, h, d;
    Box box;
  } ranges[] = {
      {7, 3, 5, Box(Vec3(0, 0, 0), Vec3(7, 7, 7))},
      {10, 10, 1, Box(Vec3(-0.3f, 0.1f, 0), Vec3(0.7f, 3.3f, 0.9f))},
      {13, 9, 11, Box(Vec3(-1000.1f, 12.7f, -3), Vec3(2345.6f, 19.9f, 1e5f))},
      {3, 3, 3, Box(Vec3(1e-3f, 1e-3f, 1e-3f), Vec3(1.001e-3f, 2e-3f, 0.1f))},
  };
  for (const Range& r : ranges) {
    Grid<int> grid(r.w, r.h, r.d);
    grid.SetRange(r.box);
    std::uniform_real_distribution<float> unit(0, 1);
    const int counts[3] = {r.w, r.h, r.d};
    for (int n = 0; n < 20000; ++n) {
      Vec3 p;
      for (int axis = 0; axis < 3; ++axis) {
        const float lo = r.box.min[axis], hi = r.box.max[axis];
        if (n % 2) {
          // Just beside a boundary: k cells in, nudged by a few ulps.
          const int k = int(unit(random) * float(counts[axis] + 1));
          float v = lo + float(k) * ((hi - lo) / float(counts[axis]));
          const int steps = int(unit(random) * 7) - 3;
          for (int s = 0; s < std::abs(steps); ++s) v = std::nextafter(v, steps < 0 ? lo : hi);
          p[axis] = std::min(std::max(v, lo), hi);
        } else {
          p[axis] = lo + unit(random) * (hi - lo);
        }
      }
      ASSERT_TRUE(grid.GetRange().Contains(p)) << p;
      const Box cell = grid.GetCell(p);
      ASSERT_TRUE(cell.Contains(p)) << p << " in " << cell;
    }
    EXPECT_EQ(grid.GetCell(r.box.max + Vec3(0, 0, 1)), Box());
  }
}

TEST(GridTest, ZeroExtentAxisUsesItsOnlyIndex) {
  Grid<int> grid(4, 4, 1);
  grid.SetRange(Box(Vec3(0, 0, 5), Vec3(4, 4, 5)));  // flat in z
  grid.InsertBox(Box(Vec3(1.5f, 2.5f, 5), Vec3(1.5f, 2.5f, 5)), 7);
  EXPECT_EQ(grid.GetPoint(Vec3(1.2f, 2.2f, 5)).size(), 1u);
  EXPECT_EQ(grid.GetPoint(Vec3(1.2f, 2.2f, 5.01f)).size(), 0u);  // outside
  const Box cell = grid.GetCell(Vec3(1.2f, 2.2f, 5));
  EXPECT_EQ(cell, Box(Vec3(1, 2, 5), Vec3(2, 3, 5)));
  // A zero-extent axis of a deeper grid: every index 0.
  Grid<int> deep(2, 2, 3);
  deep.SetRange(Box(Vec3(0, 0, 1), Vec3(2, 2, 1)));
  deep.InsertBox(deep.GetRange(), 1);
  int counts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        int ijk[3] = {i, j, k};
        counts[k] += int(deep._Get(ijk).size());
      }
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1] + counts[2], 0);
}

TEST(GridTest, BoxesMissingTheRangeCoverNothing) {
  Grid<int> grid(4, 4, 4);
  const Box misses[] = {
      Box(Vec3(5, 1, 1), Vec3(6, 2, 2)),            // beyond x only
      Box(Vec3(1, -3, 1), Vec3(2, -0.001f, 2)),     // below y only
      Box(Vec3(1, 1, 4.001f), Vec3(2, 2, 9)),       // beyond z only
      Box(),                                        // empty
  };
  for (const Box& b : misses) {
    grid.InsertBox(b, 1);
    EXPECT_FALSE(grid.HasEntry(grid.GetRange())) << b;
    grid.InsertBox(grid.GetRange(), 2);
    EXPECT_FALSE(grid.HasEntry(b)) << b;
    Set<int> values;
    grid.GetBox(b, &values);
    EXPECT_TRUE(values.empty()) << b;
    grid.Clear();
  }
  // Touching the range's face covers the face's cells, nothing beyond.
  grid.InsertBox(Box(Vec3(4, 0, 0), Vec3(6, 0.5f, 0.5f)), 3);
  EXPECT_EQ(grid.GetPoint(Vec3(3.5f, 0.2f, 0.2f)).size(), 1u);
  EXPECT_EQ(grid.GetPoint(Vec3(2.5f, 0.2f, 0.2f)).size(), 0u);
}

}  // namespace
