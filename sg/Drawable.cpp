/*
 * Holds the state that drawables share, with its bounds, ray picking, commit and deferred release.
 * A setter that changes a value leads to _Invalidate, which raises the version, marks the drawable
 * dirty and passes the call to its parents. Commit then takes the frame lock, drains the release
 * queue and commits the dirty state. Bounds are cached by version, separately for the rendering
 * side and the owning side.
 */
#include "sg/Drawable.h"

#include <ostream>
#include <sstream>

#include "sg/Group.h"

SgDrawable::SgDrawable() = default;

SgDrawable::~SgDrawable() {
  // A drawable dying on the drawing side would run its kind's teardown
  // (a group's removals and listener calls) against the owning side.
  VB_ASSERT(not SgStateBase::GetRendering());
}

void SgDrawable::SetOpacity(double opacity) {
  VB_TRACE();
  // An equal value stops here, sparing the version bump and the walk through the parents. NaN
  // equals nothing, so it always invalidates.
  if (std::as_const(_opacity).Get() == opacity) return;
  _opacity.Set(opacity);
  _Invalidate();
}

void SgDrawable::SetTranslate(const Vec3& t) { _Set(_translate, t); }

// Sets z back to 0, whereas Translate2 keeps it.
void SgDrawable::SetTranslate2(const Vec2& t) { _Set(_translate, Vec3(t.x, t.y, 0)); }

void SgDrawable::Translate2(const Vec2& d) {
  Vec3 t = std::as_const(_translate).Get();
  _Set(_translate, Vec3(t.x + d.x, t.y + d.y, t.z));
}

void SgDrawable::SetScale(const Vec3& s) { _Set(_scale, s); }

// Multiplies the present scale, so Scale1(2) called twice gives a factor of 4; SetUniformScale
// replaces it.
void SgDrawable::Scale1(double k) {
  float f = float(k);
  Vec3 s = std::as_const(_scale).Get();
  _Set(_scale, Vec3(s.x * f, s.y * f, s.z * f));
}

void SgDrawable::SetUniformScale(double k) {
  float f = float(k);
  _Set(_scale, Vec3(f, f, f));
}

void SgDrawable::SetRotate(const quat& q) { _Set(_rotate, q); }

void SgDrawable::SetRotateZ(double radians) {
  quat q;
  q.SetAxisRadian(float(radians), Vec3::k);
  _Set(_rotate, q);
}

void SgDrawable::SetGlow(double v) { _Set(_glow, v); }
void SgDrawable::SetBlur(double v) { _Set(_blur, v); }
void SgDrawable::SetShadow(double v) { _Set(_shadow, v); }

// The bounds cache trusts the version alone, so a change here has to reach the parents' versions
// too.
void SgDrawable::_Invalidate() {
  unsigned long& version = _version.Get();
  _version.Set(version + 1);
  _dirty = true;
  for (const WeakPtr<SgGroup>& parent : _parents) parent->_Invalidate();
}

// Asks for a commit without raising the version, so cached bounds stay valid.
void SgDrawable::_MarkForCommit() {
  _dirty = true;
  for (const WeakPtr<SgGroup>& parent : _parents) parent->_MarkForCommit();
}

Box SgDrawable::GetUntransformedBounds() const {
  // One cache per side, because the two sides can be at different versions.
  _BoundsCache& cache = _bounds[SgStateBase::GetRendering() ? 1 : 0];
  unsigned long version = _version.Get();
  if (cache.version != version) {
    cache.box = _GetBounds();
    cache.version = version;
  }
  return cache.box;
}

Box SgDrawable::GetBounds() const {
  Box own = GetUntransformedBounds();
  // An empty box is returned as it is; transforming its corners would make a box out of nothing.
  if (own == Box()) return own;
  Box bounds;
  // Rotation can make any corner the outermost, so all eight are taken. A unit square turned by 45
  // degrees gets a box about 1.41 wide.
  for (unsigned int i = 0; i < 8; ++i) bounds.Extend(ToGlobal(own.GetCorner(i)));
  return bounds;
}

// The order is scale, rotate, translate, and _ToLocal undoes it in reverse. With scale 2, a
// quarter turn taking x to y and translation (5, 0, 0), the point (1, 0, 0) becomes (2, 0, 0), (0,
// 2, 0) and then (5, 2, 0).
Vec3 SgDrawable::ToGlobal(const Vec3& p) const {
  const Vec3& s = _scale.Get();
  Vec3 v(p.x * s.x, p.y * s.y, p.z * s.z);
  return _rotate.Get().Transform(v) + _translate.Get();
}

Vec3 SgDrawable::_ToLocal(const Vec3& p, bool reciprocal) const {
  Vec3 v = _rotate.Get().inv().Transform(p - _translate.Get());
  const Vec3& s = _scale.Get();
  // Multiplying by the reciprocal can differ from dividing in the last bit, so the two forms are
  // not interchangeable where exact results matter.
  if (reciprocal) return Vec3(v.x * (1 / s.x), v.y * (1 / s.y), v.z * (1 / s.z));
  return Vec3(v.x / s.x, v.y / s.y, v.z / s.z);
}

Vec3 SgDrawable::ToLocal(const Vec3& p) const { return _ToLocal(p, false); }

std::shared_ptr<SgDrawable> SgDrawable::RayCast(const Ray& ray, double* t) {
  VB_TRACE();
  // A fully transparent drawable cannot be hit.
  if (std::as_const(_opacity).Get() == 0) return nullptr;
  Vec3 origin = _ToLocal(ray.origin, false);
  // The direction is the difference of two transformed points, which cancels the translation. It
  // is not normalized: at scale 2, (1, 0, 0) becomes (0.5, 0, 0), so a multiple of it reaches the
  // same point in both spaces.
  Vec3 end = _ToLocal(ray.origin + ray.direction, true);
  return _RayCast(Ray(origin, end - origin), t);
}

bool SgDrawable::IntersectsRay(const Ray& ray) {
  double t = 0;
  return bool(RayCast(ray, &t));
}

void SgDrawable::Commit() {
  VB_TRACE();
  MutexLock frame(SgStateBase::FrameLock());
  SgReleaseQueue::Drain();
  _Commit();
}

void SgDrawable::_Commit() {
  // Only _dirty decides, so state changed without marking the drawable is not committed.
  if (!_dirty) return;
  _opacity.Commit();
  _translate.Commit();
  _scale.Commit();
  _rotate.Commit();
  _version.Commit();
  _glow.Commit();
  _blur.Commit();
  _shadow.Commit();
  _dirty = false;
}

std::string SgDrawable::GetDot() const {
  std::ostringstream out;
  out << "digraph scene {" << std::endl;
  Map<const SgDrawable*, int> ids;
  int next = 0;
  PrintDot(out, &ids, &next);
  out << "}" << std::endl;
  return out.str();
}

void SgDrawable::PrintDot(std::ostream& out, Map<const SgDrawable*, int>* ids, int* next) const {
  // A drawable met again through another parent keeps its first number and is printed once.
  if (ids->count(this)) return;
  (*ids)[this] = *next;
  out << "  drawable_" << *next << " [label=\"" << _debugName << "\"];" << std::endl;
  ++*next;
}

// ---- Release queue ----

namespace {

// Both arrays keep their capacity: the queue fills one while a drain drops
// the other.
struct ReleaseQueue {
  // Guards items. Drain takes drainMutex before this one, and that order must hold.
  Mutex mutex;
  Array<std::shared_ptr<SgDrawable>> items;
  // Guards dropping and lets one drain run at a time.
  Mutex drainMutex;
  Array<std::shared_ptr<SgDrawable>> dropping;
};

// Built on first use and never destroyed: drawing threads may push until
// the process ends.
ReleaseQueue& Queue() {
  static ReleaseQueue* queue = new ReleaseQueue;
  return *queue;
}

}  // namespace

void SgReleaseQueue::Push(std::shared_ptr<SgDrawable> d) {
  if (!d) return;
  ReleaseQueue& q = Queue();
  MutexLock lock(q.mutex);
  q.items.push_back(std::move(d));
}

void SgReleaseQueue::Push(Array<std::shared_ptr<SgDrawable>>* drawables) {
  ReleaseQueue& q = Queue();
  {
    // One lock covers the whole batch.
    MutexLock lock(q.mutex);
    for (std::shared_ptr<SgDrawable>& d : *drawables)
      if (d) q.items.push_back(std::move(d));
  }
  drawables->clear();
}

void SgReleaseQueue::Drain() {
  // Drain can release the last reference, and the destructor forbids that while rendering.
  VB_ASSERT(not SgStateBase::GetRendering());
  ReleaseQueue& q = Queue();
  // Held through the teardowns as well. What they push lands in items and waits for the next
  // Drain.
  MutexLock drain(q.drainMutex);
  {
    MutexLock lock(q.mutex);
    // The last drain left dropping empty, so this empties items, and pushers wait no longer than
    // the swap.
    q.items.swap(q.dropping);
  }
  // Dropped outside the queue's lock: a drawable's teardown may reach
  // listeners that push again.
  q.dropping.clear();
}

// Drawables that a running drain has already taken are not counted.
size_t SgReleaseQueue::Size() {
  ReleaseQueue& q = Queue();
  MutexLock lock(q.mutex);
  return q.items.size();
}
