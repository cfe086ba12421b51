/*
 * Keeps a group's child list and the children's parent links in step, and runs the scene graph's
 * recursive passes over that list. Insert, Remove and Clear edit both sides and invalidate, so
 * ancestors learn of the change. Bounds, ray casts, commits and dot output recurse through the
 * children, which ends because Insert turns away cycles.
 */
#include "sg/Group.h"

#include <ostream>

#include "util/TestRegistry.h"

std::shared_ptr<SgGroup> SgGroup::New() { return std::shared_ptr<SgGroup>(new SgGroup); }

SgGroup::SgGroup() { _debugName = "Untitled Group"; }

SgGroup::~SgGroup() { Clear(); }

bool SgGroup::WouldCycle(const SgDrawable* p) const {
  // Depth first up the parent links; each ancestor is looked at once.
  Array<const SgDrawable*> pending{this};
  Set<const SgDrawable*> seen{this};
  while (!pending.empty()) {
    const SgDrawable* d = pending.back();
    pending.pop_back();
    if (d == p) return true;
    for (const WeakPtr<SgGroup>& parent : d->GetParents()) {
      const SgDrawable* g = parent.Get();
      // A dead parent reads as null and is skipped; a root shared by two parents is queued once,
      // as its second insert fails.
      if (g && seen.insert(g).second) pending.push_back(g);
    }
  }
  return false;
}

void SgGroup::Insert(std::shared_ptr<SgDrawable> p) {
  VB_TRACE();
  VB_ASSERT(p);
  if (std::as_const(_children).Get().Contains(p.get())) return;
  // A cycle would keep _Invalidate climbing without end, so this comes before either side of the
  // link is written.
  if (WouldCycle(p.get())) {
    VB_STATUS("refused to insert % into %: the group would contain itself", p->GetDebugName(),
              _debugName);
    return;
  }
  _children.Get().Append(p);
  p->AddGroup(WeakPtr<SgGroup>(this));
  _Invalidate();
}

void SgGroup::Remove(std::shared_ptr<SgDrawable> p) {
  VB_TRACE();
  VB_ASSERT(p);
  if (!std::as_const(_children).Get().Contains(p.get())) return;
  _children.Get().Remove(p.get());
  p->RemoveGroup(WeakPtr<SgGroup>(this));
  _Invalidate();
  // The by-value p keeps the child alive here even if the list held the last other reference.
  _TellRemoved(p);
}

void SgGroup::Clear() {
  VB_TRACE();
  // A copy: listeners may change the group while they are told.
  const SgChildList children = std::as_const(_children).Get();
  if (children.empty()) return;
  WeakPtr<SgGroup> self(this);
  for (const std::shared_ptr<SgDrawable>& child : children) {
    child->RemoveGroup(self);
    _TellRemoved(child);
  }
  _children.Set(SgChildList());
  _Invalidate();
}

void SgGroup::_TellRemoved(const std::shared_ptr<SgDrawable>& d) {
  // A copy: a listener may subscribe others while it is told.
  Set<WeakPtr<Listener>> listeners = _listeners;
  for (const WeakPtr<Listener>& listener : listeners)
    if (Listener* l = listener.Get()) l->DrawableRemoved(WeakPtr<SgDrawable>(d.get()));
}

void SgGroup::SetTextureCacheHint(bool hint) {
  _textureCacheHint.Set(hint);
  _MarkForCommit();
}

Box SgGroup::_GetBounds() const {
  Box bounds;
  for (const std::shared_ptr<SgDrawable>& child : _children.Get()) bounds = bounds.Add(child->GetBounds());
  return bounds;
}

std::shared_ptr<SgDrawable> SgGroup::_RayCast(const Ray& ray, double* t) {
  *t = 3.4028234663852886e+38;
  std::shared_ptr<SgDrawable> hit;
  // A copy of the list: a kind's ray test may not change the group, but the
  // list must outlive the loop whatever it does.
  const SgChildList children = std::as_const(_children).Get();
  for (const std::shared_ptr<SgDrawable>& child : children) {
    double childT = 0;
    std::shared_ptr<SgDrawable> d = child->RayCast(ray, &childT);
    // A miss may leave childT at 0, so d is tested too. Strictly less keeps the earlier child on a
    // tie: hits at 5, 3 and 3 give the second child. Negative parameters compete as well, so -2
    // beats 3.
    if (d && childT < *t) {
      hit = std::move(d);
      *t = childT;
    }
  }
  return hit;
}

void SgGroup::_Commit() {
  if (_dirty) {
    _children.Commit();
    _textureCacheHint.Commit();
    for (const std::shared_ptr<SgDrawable>& child : std::as_const(_children).Get()) child->_Commit();
  }
  // Comes last because the base call clears _dirty, which the test above reads.
  SgDrawable::_Commit();
}

void SgGroup::PrintDot(std::ostream& out, Map<const SgDrawable*, int>* ids, int* next) const {
  if (ids->count(this)) return;
  SgDrawable::PrintDot(out, ids, next);
  const SgChildList& children = _children.Get();
  // Children print before the edges so that their ids exist when looked up; a child shared by two
  // groups gets one node line but an edge from each.
  for (const std::shared_ptr<SgDrawable>& child : children) child->PrintDot(out, ids, next);
  int id = (*ids)[this];
  for (const std::shared_ptr<SgDrawable>& child : children)
    out << "  drawable_" << id << " -> drawable_" << (*ids)[child.get()] << ";" << std::endl;
}

namespace {

void testGroup() {
  std::shared_ptr<SgGroup> g = SgGroup::New();
  VB_ASSERT(g->GetBounds() == Box());
}

TestRegistration testGroupRegistration("testGroup", testGroup);

}  // namespace
