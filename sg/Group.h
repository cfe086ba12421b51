// The scene graph's inner node: an ordered list of child drawables of any
// kind, placed in the group's own space. The group keeps its children's
// parent links, unites their bounds, picks the nearest child hit by a ray,
// commits its changed subtree, prints its part of the dot graph, and tells
// listeners when a child leaves. A group never holds itself or an ancestor:
// such an insert is refused.
#pragma once

#include <memory>

#include "sg/ChildList.h"
#include "sg/Drawable.h"
#include "util/Containers.h"
#include "util/WeakPtr.h"

class SgGroup : public SgDrawable {
public:
  // Told, on the thread that removes it, of every child that leaves a group
  // it listens to, while the child still exists.
  class Listener : public WeakBase {
  public:
    virtual void DrawableRemoved(WeakPtr<SgDrawable> drawable) = 0;
  };

  static std::shared_ptr<SgGroup> New();
  // Does what Clear does, then lets the children go.
  ~SgGroup() override;

  // Appends p unless it is a child already; invalidates. Refused, with a
  // status line and nothing changed, when p is this group or one of its
  // ancestors. A null p is fatal. Insert and Remove take constant time on
  // average, however many children the group has.
  void Insert(std::shared_ptr<SgDrawable> p);
  // Removes p when it is a child, invalidates, then tells every live
  // listener. A null p is fatal.
  void Remove(std::shared_ptr<SgDrawable> p);
  // Removes every child, telling the listeners of each in child order while
  // the list still holds them all; then empties the list and invalidates.
  void Clear();
  // Asks the drawing side to draw the group from a cached texture. Raises no
  // version; the group and its ancestors are marked for commit.
  void SetTextureCacheHint(bool hint);
  // Subscribes a listener; one already subscribed is not added again. Dead
  // listeners stay in the set and are skipped.
  void AddListener(const WeakPtr<Listener>& listener) { _listeners.insert(listener); }

  // Whether inserting p would make the graph cyclic: p is this group or an
  // ancestor of it.
  bool WouldCycle(const SgDrawable* p) const;

  void PrintDot(std::ostream& out, Map<const SgDrawable*, int>* ids, int* next) const override;
  void _Commit() override;

  SgState<SgChildList> _children{SgChildList()};
  SgState<bool> _textureCacheHint{false};

protected:
  SgGroup();
  Box _GetBounds() const override;
  std::shared_ptr<SgDrawable> _RayCast(const Ray& ray, double* t) override;

private:
  // Tells every live listener, in the set's order, that d left.
  void _TellRemoved(const std::shared_ptr<SgDrawable>& d);

  Set<WeakPtr<Listener>> _listeners;
};
