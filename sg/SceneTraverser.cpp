/*
 * Walks a drawable tree recursively, passing the parent's matrix and opacity down by value, so
 * siblings do not affect each other. The resulting list shares ownership of its drawables, which
 * is why a drawing thread hands it to Release instead of dropping the references itself. A
 * self-check at the end compares a small tree's visits with exact values.
 */
#include "sg/SceneTraverser.h"

#include "sg/Group.h"
#include "sg/Path.h"
#include "util/TestRegistry.h"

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
  // The product is tested: a child at 0.04 in a group at 0.02 comes to 0.0008 and is dropped with
  // its subtree, while the group stays.
  if (opacity < 0.001) return;
  const Vec3& t = drawable._translate.Get();
  const Vec3& s = drawable._scale.Get();
  Mat4 T = Mat4::Identity();
  T(0, 3) = t.x;
  T(1, 3) = t.y;
  T(2, 3) = t.z;
  // Only the diagonal is written below, so the other entries must come out of Mat4's default
  // constructor as zero.
  Mat4 S;
  S(0, 0) = s.x;
  S(1, 1) = s.y;
  S(2, 2) = s.z;
  S(3, 3) = 1;
  Mat4 R = drawable._rotate.Get().GetMatrix();
  // Scale acts first and translation last: unrotated, scale 2 with translation (0, 0, 1) takes (1,
  // 0, 0) to (2, 0, 1).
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
  // Moving empties each visit's pointer, so the clear below releases no reference and destroys no
  // drawable on this thread.
  for (Visit& v : *visits) staging.push_back(std::move(v.drawable));
  visits->clear();
  SgReleaseQueue::Push(&staging);
}

// ---- Self-check ----

namespace {

// A group with opacity 0.5 moved by (1, 0, 0) holding two paths, the first
// half opaque and moved by (0, 1, 0), the second moved by (0, 0, 1) and
// scaled by 2: opacities multiply and matrices compose exactly.
void testSgSceneTraverser() {
  std::shared_ptr<SgGroup> group = SgGroup::New();
  group->SetOpacity(0.5);
  group->SetTranslate(Vec3(1, 0, 0));
  std::shared_ptr<SgPath> path = SgPath::New();
  path->SetOpacity(0.5);
  path->SetTranslate(Vec3(0, 1, 0));
  std::shared_ptr<SgPath> path2 = SgPath::New();
  path2->SetTranslate(Vec3(0, 0, 1));
  path2->SetScale(Vec3(2, 2, 2));
  group->Insert(path);
  group->Insert(path2);

  SgSceneTraverser traverser;
  traverser.root = group;
  Array<SgSceneTraverser::Visit> traversal = traverser.Traverse();
  VB_ASSERT(traversal.size() == 3);
  Mat4 M = translation(Vec3(1, 0, 0));
  VB_ASSERT(traversal[0].drawable == group);
  VB_ASSERT(traversal[0].opacity == .5);
  VB_ASSERT(traversal[0].modelview == M);
  M = translation(Vec3(1, 1, 0));
  VB_ASSERT(traversal[1].drawable == path);
  // 0.5 * 0.5 is exact in binary, so == is sound.
  VB_ASSERT(traversal[1].opacity == .25);
  VB_ASSERT(traversal[1].modelview == M);
  M = translation(Vec3(1, 0, 1));
  Mat4 M2 = scaling(Vec3(2, 2, 2));
  VB_ASSERT(traversal[2].drawable == path2);
  VB_ASSERT(traversal[2].opacity == .5);
  VB_ASSERT(traversal[2].modelview == M*M2);
}

TestRegistration testSgSceneTraverserRegistration("testSgSceneTraverser", testSgSceneTraverser);

}  // namespace
