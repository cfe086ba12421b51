// The base of every scene-graph node: opacity, a transform (scale, then
// rotation, then translation into the parent's space), glow, blur and
// shadow, a debug name, the groups it belongs to, and a version that rises
// on every change of the drawable or of anything below it.
//
// Drawables are made by their kinds' New functions and held by
// std::shared_ptr (scripts, parent groups, traversals). Setters run on the
// owning side; a change raises the version and climbs through every parent
// to the roots (_Invalidate), and a commit of a root copies every changed
// state for the drawing side (sg/State.h).
//
// No drawable dies on the drawing side: what a marked thread held for a
// frame goes to the release queue (SgReleaseQueue), which the owning side
// empties at its next commit.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "geom/Box.h"
#include "geom/Ray.h"
#include "math/Vec.h"
#include "math/quat.h"
#include "sg/State.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/ObjectCount.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class SgGroup;

class SgDrawable : public PtrBase, public WeakBase, public std::enable_shared_from_this<SgDrawable> {
public:
  ~SgDrawable() override;
  SgDrawable(const SgDrawable&) = delete;
  SgDrawable& operator=(const SgDrawable&) = delete;

  // ---- Setters (owning side; a change is fatal on a marked thread) ----
  // Each compares with the value the calling thread reads, exactly (a NaN
  // always differs), and only on a change writes and invalidates.
  void SetOpacity(double opacity);
  void SetTranslate(const Vec3& t);
  void SetTranslate2(const Vec2& t);  // z becomes 0
  void Translate2(const Vec2& d);     // adds to x and y, keeps z
  void SetScale(const Vec3& s);
  void Scale1(double k);              // multiplies each component by float(k)
  void SetUniformScale(double k);
  void SetRotate(const quat& q);
  void SetRotateZ(double radians);    // about the z axis
  void SetGlow(double v);
  void SetBlur(double v);
  void SetShadow(double v);
  // The dot output's label; no version change, no invalidation.
  void SetDebugName(const std::string& name) { _debugName = name; }

  // ---- Reads (any thread, through the const read) ----
  Vec3 GetTranslate() const { return _translate.Get(); }
  double GetGlow() const { return _glow.Get(); }
  double GetBlur() const { return _blur.Get(); }
  double GetShadow() const { return _shadow.Get(); }
  std::string GetDebugName() const { return _debugName; }
  unsigned long GetVersion() const { return _version.Get(); }

  // The bounds in the drawable's own space, computed once per version and
  // side: each side (owning, marked) keeps the box of its own copies.
  Box GetUntransformedBounds() const;
  // The bounds in the parent's space: the box around the eight transformed
  // corners; the empty box stays empty.
  Box GetBounds() const;
  // One level: own space into the parent's, and back.
  Vec3 ToGlobal(const Vec3& p) const;
  Vec3 ToLocal(const Vec3& p) const;

  // The drawable hit by a ray given in the parent's space, with its hit
  // parameter along that ray in *t; empty on a miss (t untouched when the
  // drawable's opacity is exactly 0). Owning side.
  std::shared_ptr<SgDrawable> RayCast(const Ray& ray, double* t);
  bool IntersectsRay(const Ray& ray);

  // Commits the subtree's changed states for the drawing side. Holds the
  // frame lock (no frame reads while it copies) and first drops what the
  // drawing side handed back (SgReleaseQueue). Owning side.
  void Commit();

  // Graphviz text of the subtree: "digraph scene {", one node line per
  // drawable, one edge line per group-child link, "}".
  std::string GetDot() const;

  // Live drawables of every kind.
  static unsigned long GetDrawableCount() { return ObjectCount<SgDrawable>::GetCount(); }

  // ---- For kinds and groups ----
  // Writes the state when the value differs from the calling thread's read
  // (exactly; a NaN always differs), then invalidates.
  template <typename T>
  void _Set(SgState<T>& state, const T& value) {
    if (std::as_const(state).Get() == value) return;
    state.Set(value);
    _Invalidate();
  }
  // Raises the version, marks the drawable for commit and invalidates every
  // parent in turn: an ancestor reached by two paths rises by two.
  void _Invalidate();
  // Marks the drawable and every ancestor as needing commit without raising
  // a version: for changes the version does not track.
  void _MarkForCommit();
  // Commits this drawable's own states; kinds commit theirs first and then
  // call this. Reached through Commit, which holds the frame lock.
  virtual void _Commit();
  // Prints this drawable's node line unless the map already holds it.
  virtual void PrintDot(std::ostream& out, Map<const SgDrawable*, int>* ids, int* next) const;

  // Parent links, kept by SgGroup; no invalidation, no assertion.
  void AddGroup(const WeakPtr<SgGroup>& group) { _parents.insert(group); }
  void RemoveGroup(const WeakPtr<SgGroup>& group) { _parents.erase(group); }
  const Set<WeakPtr<SgGroup>>& GetParents() const { return _parents; }

  // The double-buffered properties, read by the traverser and the renderers
  // through their const reads.
  SgState<double> _opacity{1.0};
  SgState<Vec3> _translate{Vec3(0, 0, 0)};
  SgState<Vec3> _scale{Vec3(1, 1, 1)};
  SgState<quat> _rotate{quat()};
  SgState<unsigned long> _version{1};
  SgState<double> _glow{0.0};
  SgState<double> _blur{0.0};
  SgState<double> _shadow{0.0};

protected:
  SgDrawable();

  // The kind's bounds in its own space, read through the const reads; the
  // empty box when it has no extent.
  virtual Box _GetBounds() const = 0;
  // The ray is in the drawable's own space: the drawable hit (itself, or a
  // descendant for a group) with its parameter in *t, or empty.
  virtual std::shared_ptr<SgDrawable> _RayCast(const Ray& ray, double* t) = 0;

  std::string _debugName = "Unknown Drawable";
  // Set by _Invalidate and _MarkForCommit, cleared by _Commit: some state of
  // this drawable or below it may hold uncommitted values.
  bool _dirty = false;

private:
  // p into the drawable's space; with reciprocal the scale divides as a
  // multiplication by its reciprocal.
  Vec3 _ToLocal(const Vec3& p, bool reciprocal) const;

  struct _BoundsCache {
    Box box;
    unsigned long version = 0;  // the side's version when box was computed
  };
  Set<WeakPtr<SgGroup>> _parents;
  mutable _BoundsCache _bounds[2];  // [0] the owning side, [1] the marked thread
  ObjectCount<SgDrawable> _count;
};

// References the drawing side held for a frame (visit lists, cached
// drawables), handed to the owning side so that no drawable dies on the
// drawing side: a group dropped by the scripts mid-frame is destroyed by the
// owning side, with its parent links and listener calls.
class SgReleaseQueue {
public:
  // Any thread. The array form moves every reference out and leaves the
  // array empty with its capacity, so a drawing thread that reuses one
  // allocates nothing in steady state.
  static void Push(std::shared_ptr<SgDrawable> d);
  static void Push(Array<std::shared_ptr<SgDrawable>>* drawables);
  // Owning side: drops every reference queued so far (SgDrawable::Commit
  // calls it). Nothing is dropped while the queue's lock is held.
  static void Drain();
  static size_t Size();
};
