#include "sg/SceneTraverser.h"

#include "sg/Group.h"

Array<SgSceneTraverser::Visit> SgSceneTraverser::Traverse() {
  Array<Visit> visits;
  Traverse(&visits);
  return visits;
}

void SgSceneTraverser::Traverse(Array<Visit>* visits) {
  visits->clear();
  if (root) _Traverse(root, Mat4::Identity(), 1.0, visits);
}

void SgSceneTraverser::_Traverse(const std::shared_ptr<SgDrawable>& d, Mat4 m, double opacity,
                                 Array<Visit>* out) {
  // Const reads only: the committed copies on a thread marked as rendering.
  const SgDrawable& drawable = *d;
  opacity = opacity * drawable._opacity.Get();
  if (opacity < 0.001) return;
  const Vec3& t = drawable._translate.Get();
  const Vec3& s = drawable._scale.Get();
  Mat4 T = Mat4::Identity();
  T(0, 3) = t.x;
  T(1, 3) = t.y;
  T(2, 3) = t.z;
  Mat4 S;
  S(0, 0) = s.x;
  S(1, 1) = s.y;
  S(2, 2) = s.z;
  S(3, 3) = 1;
  Mat4 R = drawable._rotate.Get().GetMatrix();
  m = m * ((T * R) * S);
  out->push_back(Visit{d, opacity, m, int(out->size())});
  if (const SgGroup* group = dynamic_cast<const SgGroup*>(&drawable)) {
    if (group->_textureCacheHint.Get()) return;
    for (const std::shared_ptr<SgDrawable>& child : group->_children.Get())
      _Traverse(child, m, opacity, out);
  }
}

void SgSceneTraverser::Release(Array<Visit>* visits) {
  // Staged per drawing thread, so the staging keeps its capacity too.
  static thread_local Array<std::shared_ptr<SgDrawable>> staging;
  staging.reserve(visits->size());
  for (Visit& v : *visits) staging.push_back(std::move(v.drawable));
  visits->clear();
  SgReleaseQueue::Push(&staging);
}
