// Tracks which regions of a scene changed between two passes, so that a
// renderer could redraw only those regions and only the drawables touching
// them. Each Update traverses the scene from the root, compares every
// visited drawable with its record of the last change (version, the 16
// entries of its accumulated modelview and its accumulated opacity, within
// 1e-4), marks the screen regions that changed on a coarse grid of cells at
// least 128 units wide and high, reports the dirty cells as boxes and
// returns the traversal reduced to the visits that touch a dirty cell.
//
// It listens to every group an Update visits: a child taken out of such a
// group marks the place where it was last recorded. A group without the
// texture-cache hint records no box of its own (its children record
// theirs); a hinted group, which the traversal does not enter, records one.
// A drawable without extent marks nothing.
//
// Nothing draws through it: no frame consults it. One thread owns it
// (SetRoot, SetBounds, Update); DrawableRemoved runs on the thread editing
// the scene. It takes no lock.
#pragma once

#include <memory>

#include "geom/Box.h"
#include "gfx/Grid.h"
#include "math/Mat.h"
#include "sg/Group.h"
#include "sg/SceneTraverser.h"
#include "util/Array.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class RedrawManager : public SgGroup::Listener {
public:
  using SceneTraversal = Array<SgSceneTraverser::Visit>;

  // What a drawable looked like at its last change.
  struct DrawableInfo : public PtrBase {
    Box bounds;              // transformed bounds grown by 8; empty at first
    Mat4 modelview;          // all zero at first
    double opacity = -1;
    long version = -1;
  };

  RedrawManager();
  ~RedrawManager() override;

  void SetRoot(std::shared_ptr<SgDrawable> root) { _root = std::move(root); }
  // Rebuilds the grid over the screen bounds (cells of 128 to 256 units,
  // one layer) and marks every cell dirty. Bounds narrower or lower than
  // 128 are fatal ("w > 0", "h > 0").
  void SetBounds(const Box& bounds);
  // One pass: fills *dirty (emptied first; null is fatal) with the boxes of
  // the dirty cells, x outer, y inner, and returns the traversal pruned to
  // the visits above opacity 0.001 whose grown bounds touch a dirty cell.
  // Without a root: no dirty cells and an empty traversal, and what was
  // recorded waits for the first pass with one.
  SceneTraversal Update(Array<Box>* dirty);

  void DrawableRemoved(WeakPtr<SgDrawable> drawable) override;

  void _UpdateDirtyBoxes(const SceneTraversal& traversal);
  void _UpdateGrid();
  void _GetDirtyCells(Array<Box>* dirty) const;
  SceneTraversal _PruneTraversal(const SceneTraversal& traversal) const;

  // The drawable's untransformed bounds through m, grown by 8 on every
  // side; empty for a drawable without extent.
  static Box GrownBounds(const SgDrawable& drawable, const Mat4& m);

private:
  std::shared_ptr<SgDrawable> _root;
  Array<Box> _dirtyBoxes;
  Grid<Box> _grid;
  DerivedDataMap<SgDrawable, DrawableInfo> _records;
};
