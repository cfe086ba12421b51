/*
 * Finds what must be redrawn by comparing each traversed drawable with its stored record and
 * collecting the boxes of those that differ. The boxes go into a grid, whose non-empty cells are
 * the dirty regions and also the filter for the returned traversal. SetBounds and DrawableRemoved
 * add marks between passes, into the grid and the box list; an Update with a root consumes both
 * and clears them at its end. SetBounds has to come before the first useful Update.
 */
#include "gl/RedrawManager.h"

#include <utility>

#include <cmath>
#include <limits>

#include "sg/Path.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// Cells of at least 128 units: the extent over 128, truncated; 0 for an
// extent below 128 or not a number.
int CellCount(double extent) {
  // An extent of 300 gives 2 cells of 150. The limit below is applied before the cast because
  // converting a double beyond int's range is undefined.
  const double n = std::trunc(extent * 0.0078125);
  if (!(n > 0)) return 0;
  return n < double(std::numeric_limits<int>::max()) ? int(n) : std::numeric_limits<int>::max();
}

// A fresh record's opacity of -1 differs from any opacity of 0 or more, so a first visit counts as
// a change. The negated comparison makes a NaN entry count as changed too. Since the record moves
// only on a change, slow drift adds up: steps of 0.00004 are noticed on the third pass.
bool SameRecord(const RedrawManager::DrawableInfo& info, long version, const Mat4& m,
                double opacity) {
  if (info.version != version) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(double(info.modelview(r, c)) - double(m(r, c))) < 1e-4)) return false;
  return std::fabs(info.opacity - opacity) < 1e-4;
}

}  // namespace

RedrawManager::RedrawManager() : _grid(1, 1, 1) {}

RedrawManager::~RedrawManager() = default;

void RedrawManager::SetBounds(const Box& bounds) {
  const int w = CellCount(double(bounds.max.x) - double(bounds.min.x));
  VB_ASSERT(w > 0);
  const int h = CellCount(double(bounds.max.y) - double(bounds.min.y));
  VB_ASSERT(h > 0);
  _grid = Grid<Box>(w, h, 1);
  _grid.SetRange(bounds);
  // One box over the whole range puts an entry in every cell; it stays there until the next full
  // Update clears the grid.
  _grid.InsertBox(bounds, bounds);
}

Box RedrawManager::GrownBounds(const SgDrawable& drawable, const Mat4& m) {
  const Box own = drawable.GetUntransformedBounds();
  // Returns before the margin is added, so a drawable without extent does not turn into a small
  // box.
  if (own.IsEmpty()) return Box();
  Box b = own.BoundTransform(m);
  b.min -= Vec3(8, 8, 8);
  b.max += Vec3(8, 8, 8);
  return b;
}

RedrawManager::SceneTraversal RedrawManager::Update(Array<Box>* dirty) {
  VB_ASSERT(dirty);
  dirty->clear();
  if (!_root) return SceneTraversal();
  // Records of drawables that died since the last pass can never match
  // again: let them go.
  _records.Clean();
  SceneTraversal traversal = SgSceneTraverser(_root).Traverse();
  // Adds to _dirtyBoxes without emptying it first, so places left by removals since the last pass
  // are marked as well.
  _UpdateDirtyBoxes(traversal);
  _UpdateGrid();
  _GetDirtyCells(dirty);
  // Pruning looks boxes up in the grid, so it must run before the grid is cleared.
  SceneTraversal pruned = _PruneTraversal(traversal);
  _dirtyBoxes.clear();
  _grid.Clear();
  return pruned;
}

void RedrawManager::_UpdateDirtyBoxes(const SceneTraversal& traversal) {
  for (const SgSceneTraverser::Visit& visit : traversal) {
    SgDrawable& d = *visit.drawable;
    RefPtr<DrawableInfo> _p = _records.Get(WeakPtr<SgDrawable>(&d));
    VB_ASSERT(_p);
    const long version = long(d.GetVersion());
    if (SameRecord(*_p, version, visit.modelview, visit.opacity)) continue;
    const Box bounds = GrownBounds(d, visit.modelview);
    bool records = true;
    if (auto* group = dynamic_cast<SgGroup*>(&d)) {
      group->AddListener(WeakPtr<SgGroup::Listener>(this));
      // The read accessor: on a thread marked as rendering it gives the
      // committed hint (the writable one is refused there).
      records = std::as_const(group->_textureCacheHint).Get();
    }
    // The old and new places are joined into one box, so a move also dirties the cells between
    // them.
    if (records) _dirtyBoxes.push_back(bounds.Add(_p->bounds));
    // Updated for an unhinted group as well: DrawableRemoved needs its last bounds if the group
    // itself is taken out.
    _p->modelview = visit.modelview;
    _p->opacity = visit.opacity;
    _p->version = version;
    _p->bounds = bounds;
  }
}

void RedrawManager::_UpdateGrid() {
  for (const Box& b : _dirtyBoxes) _grid.InsertBox(b, b);
}

void RedrawManager::_GetDirtyCells(Array<Box>* dirty) const {
  for (int i = 0; i < _grid.GetWidth(); ++i)
    for (int j = 0; j < _grid.GetHeight(); ++j) {
      int ijk[3] = {i, j, 0};
      // Whether a cell holds anything is all that counts, so overlapping boxes still report it
      // once.
      if (!_grid._Get(ijk).empty()) dirty->push_back(_grid.GetCellBox(i, j, 0));
    }
}

RedrawManager::SceneTraversal RedrawManager::_PruneTraversal(
    const SceneTraversal& traversal) const {
  SceneTraversal kept;
  for (const SgSceneTraverser::Visit& visit : traversal) {
    // Written as a negation so that a NaN opacity is dropped too.
    if (!(visit.opacity > 0.001)) continue;
    if (_grid.HasEntry(GrownBounds(*visit.drawable, visit.modelview))) kept.push_back(visit);
  }
  return kept;
}

void RedrawManager::DrawableRemoved(WeakPtr<SgDrawable> drawable) {
  RefPtr<DrawableInfo> _p = _records.Get(drawable);
  VB_ASSERT(_p);
  // The box waits in the list until the next Update with a root puts it into the grid.
  _dirtyBoxes.push_back(_p->bounds);
}

namespace {

// A group (opacity 0.5, at (32, 32)) holding rectangles A (opacity 0.5) and
// B over 4 x 4 cells of 128.
void testRedrawManager() {
  std::shared_ptr<SgGroup> group = SgGroup::New();
  group->SetOpacity(0.5);
  group->SetTranslate(Vec3(32, 32, 0));
  std::shared_ptr<SgPath> a = SgPath::Rect(Vec2(0, 0), Vec2(1, 1));
  a->SetOpacity(0.5);
  std::shared_ptr<SgPath> b = SgPath::Rect(Vec2(2, 0), Vec2(3, 1));
  group->Insert(a);
  group->Insert(b);

  RedrawManager manager;
  manager.SetRoot(group);
  manager.SetBounds(Box(Vec3(-256, -256, 0), Vec3(256, 256, 0)));

  Array<Box> dirty;
  RedrawManager::SceneTraversal trav = manager.Update(&dirty);
  // The 512-unit range gives 4 x 4 cells, all marked by SetBounds.
  VB_ASSERT_EQ(dirty.size(), 16u);
  VB_ASSERT_EQ(trav.size(), 3u);

  trav = manager.Update(&dirty);
  VB_ASSERT_EQ(dirty.size(), 0u);
  VB_ASSERT_EQ(trav.size(), 0u);

  b->SetTranslate(Vec3(0, 1, 0));
  trav = manager.Update(&dirty);
  // B's old and new boxes, margin included, lie within the cell from (0, 0) to (128, 128), which
  // the group and A touch too, so all three visits are kept.
  VB_ASSERT_EQ(dirty.size(), 1u);
  VB_ASSERT_EQ(trav.size(), 3u);

  group->Remove(b);
  trav = manager.Update(&dirty);
  VB_ASSERT_EQ(dirty.size(), 1u);
  VB_ASSERT_EQ(trav.size(), 2u);
}

TestRegistration redrawRegistration("testRedrawManager", testRedrawManager);

}  // namespace
