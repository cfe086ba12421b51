// The grid's self-check "testGrid", over a Grid<int>.
#include "gfx/Grid.h"

#include "util/TestRegistry.h"

namespace {

// Walks the integer points of b from min to max in steps of 1, x outermost,
// z innermost: each point's list holds `size` values and lies in its cell.
void CheckBox(const Grid<int>& grid, const Box& b, size_t size) {
  // Both ends are included, so a range of 0 to 5 tests six points an axis; index 5 is clamped to
  // the last cell.
  for (float x = b.min.x; x <= b.max.x; x += 1)
    for (float y = b.min.y; y <= b.max.y; y += 1)
      for (float z = b.min.z; z <= b.max.z; z += 1) {
        const Vec3 p(x, y, z);
        VB_ASSERT(grid.GetPoint(Vec3(x, y, z)).size() == size);
        VB_ASSERT(grid.GetCell(p).Contains(p));
      }
}

// Takes one grid from empty through filled to cleared and rescaled; the expected counts depend on
// what the earlier steps inserted, so their order matters.
void testGrid() {
  Grid<int> grid(5, 5, 5);
  const int dim[3] = {grid.GetWidth(), grid.GetHeight(), grid.GetDepth()};
  VB_ASSERT(dim[0] == 5);
  VB_ASSERT(dim[1] == 5);
  VB_ASSERT(dim[2] == 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        const Box c = grid.GetCellBox(i, j, k);
        VB_ASSERT(c.Contains(Vec3(i,j,k) + Vec3(.5,.5,.5)));
      }

  VB_ASSERT(not grid.HasEntry(grid.GetRange()));
  CheckBox(grid, grid.GetRange(), 0);

  grid.InsertBox(grid.GetRange(), 1);
  VB_ASSERT(grid.HasEntry(grid.GetRange()));
  CheckBox(grid, grid.GetRange(), 1);
  // Just past the closed range on x, so the shared empty list comes back.
  const Array<int>& v4 = grid.GetPoint(Vec3(5.001f, 5, 5));
  VB_ASSERT(v4.size() == 0);

  const Box unit(Vec3(0, 0, 0), Vec3(1, 1, 1));
  grid.InsertBox(unit, 2);
  // The box ends on a cell boundary, so it covers cells 0 and 1 on each axis, eight in all; points
  // at coordinate 1 fall in the second and also find both values.
  CheckBox(grid, unit, 2);
  Set<int> s0;
  s0.insert(1);
  s0.insert(2);
  Set<int> s;
  grid.GetBox(grid.GetRange(), &s);
  VB_ASSERT(s0 == s);

  grid.InsertBox(Box(Vec3(10, 10, 10), Vec3(11, 11, 11)), 3);
  Set<int> after;
  grid.GetBox(grid.GetRange(), &after);
  // The box at 10 to 11 misses the range, so 3 went into no cell.
  VB_ASSERT(after == s0);
  {
    const Vec3 p(1, 1, 1);
    const Box cell = grid.GetCell(p);
    VB_ASSERT(cell.Contains(p));
  }

  grid.Clear();
  grid.SetRange(Box(Vec3(0, 0, 0), Vec3(7, 7, 7)));
  {
    const Vec3 p(1, 1, 1);
    const Box cell = grid.GetCell(p);
    // Each side is 7 / 5 = 1.4, and 1 / 1.4 truncates to index 0.
    VB_ASSERT(cell == Box(Vec3(0, 0, 0), Vec3(1.4f, 1.4f, 1.4f)));
    VB_ASSERT(cell.Contains(p));
  }
  // SetRange keeps the cells' contents, so this holds only because of Clear.
  VB_ASSERT(not grid.HasEntry(grid.GetRange()));
}

TestRegistration gridRegistration("testGrid", testGrid);

}  // namespace
