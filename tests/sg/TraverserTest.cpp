/*
 * Checks the flat list of visits that a traversal makes from a scene graph. Going down, each visit
 * multiplies its parent's opacity and matrix by the drawable's own, and the list keeps parents
 * ahead of their children. Opacity and the texture cache hint decide where the descent stops. The
 * calling thread decides which state is read: the edited scene normally, the committed one inside
 * a RenderScope.
 */
#include <gtest/gtest.h>

#include "TestLeaf.h"
#include "sg/Group.h"
#include "sg/SceneTraverser.h"

namespace {

// Most scenes here are traversed without a commit, which works because an unmarked thread reads
// the edits directly.
Array<SgSceneTraverser::Visit> TraverseFrom(const std::shared_ptr<SgDrawable>& root) {
  return SgSceneTraverser(root).Traverse();
}

TEST(SgSceneTraverser, AccumulatesOpacityAndExactMatricesInPreOrder) {
  std::shared_ptr<SgGroup> group = SgGroup::New();
  std::shared_ptr<TestLeaf> first = TestLeaf::New(), second = TestLeaf::New();
  group->SetOpacity(0.5);
  group->SetTranslate(Vec3(1, 0, 0));
  first->SetOpacity(0.5);
  first->SetTranslate(Vec3(0, 1, 0));
  second->SetTranslate(Vec3(0, 0, 1));
  second->SetScale(Vec3(2, 2, 2));
  group->Insert(first);
  group->Insert(second);

  // The opacities are powers of two, so the products 0.5 * 0.5 = 0.25 and 0.5 * 1 = 0.5 are exact
  // and can be compared with ==.
  Array<SgSceneTraverser::Visit> visits = TraverseFrom(group);
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].drawable, group);
  EXPECT_EQ(visits[0].opacity, .5);
  EXPECT_TRUE(visits[0].modelview == translation(Vec3(1, 0, 0)));
  EXPECT_EQ(visits[1].drawable, first);
  EXPECT_EQ(visits[1].opacity, .25);
  EXPECT_TRUE(visits[1].modelview == translation(Vec3(1, 1, 0)));
  EXPECT_EQ(visits[2].drawable, second);
  EXPECT_EQ(visits[2].opacity, .5);
  // The scale stands to the right of the translation and so leaves the offset alone. In the other
  // order the leaf would land at (2, 0, 2).
  EXPECT_TRUE(visits[2].modelview == translation(Vec3(1, 0, 1)) * scaling(Vec3(2, 2, 2)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(visits[i].index, i);

  // The rotation is the quaternion's matrix, unnormalised, between the
  // translation and the scale.
  quat q(1, Vec3(0, 0, 1));  // length sqrt 2
  first->SetRotate(q);
  visits = TraverseFrom(first);
  EXPECT_TRUE(visits[0].modelview == (translation(Vec3(0, 1, 0)) * q.GetMatrix()) * Mat4::Identity());
}

// Which drawables a traversal visits: opacity cutoff (strict, a NaN passes),
// cached groups, and shared drawables.
TEST(SgSceneTraverser, LeavesOutFaintSubtreesAndStopsAtCachedGroups) {
  struct Case {
    const char* name;
    double outer, inner;
    bool hint;
    size_t visits;
  };
  // The cutoff applies to the accumulated opacity: 0.03 * 0.03 = 0.0009 falls below 0.001 although
  // each factor is above it, so the root alone is visited. A cached group is itself listed, but
  // its children are not.
  const Case cases[] = {
      {"both visible", 1, 1, false, 3},
      {"root below the cutoff", 0.0009, 1, false, 0},
      {"root exactly at the cutoff", 0.001, 1, false, 3},
      {"inner product below the cutoff", 0.03, 0.03, false, 1},
      {"NaN is visited", std::nan(""), 1, false, 3},
      {"cached group is not entered", 1, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<SgGroup> outer = SgGroup::New(), inner = SgGroup::New();
    std::shared_ptr<TestLeaf> leaf = TestLeaf::New();
    outer->SetOpacity(c.outer);
    inner->SetOpacity(c.inner);
    outer->Insert(inner);
    inner->Insert(leaf);
    outer->SetTextureCacheHint(c.hint);
    EXPECT_EQ(TraverseFrom(outer).size(), c.visits);
  }

  std::shared_ptr<SgGroup> root = SgGroup::New(), a = SgGroup::New(), b = SgGroup::New();
  std::shared_ptr<TestLeaf> shared = TestLeaf::New();
  a->SetTranslate(Vec3(1, 0, 0));
  b->SetTranslate(Vec3(2, 0, 0));
  root->Insert(a);
  root->Insert(b);
  a->Insert(shared);
  b->Insert(shared);
  // A shared drawable is visited once for each path to it, giving the order root, a, shared, b,
  // shared, with a different matrix each time.
  Array<SgSceneTraverser::Visit> visits = TraverseFrom(root);
  ASSERT_EQ(visits.size(), 5u);
  EXPECT_EQ(visits[2].drawable, shared);
  EXPECT_EQ(visits[4].drawable, shared);
  EXPECT_TRUE(visits[2].modelview == translation(Vec3(1, 0, 0)));
  EXPECT_TRUE(visits[4].modelview == translation(Vec3(2, 0, 0)));
  EXPECT_EQ(visits[4].index, 4);

  EXPECT_TRUE(SgSceneTraverser().Traverse().empty());
}

TEST(SgSceneTraverser, AMarkedThreadSeesTheCommittedScene) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::shared_ptr<TestLeaf> kept = TestLeaf::New(), added = TestLeaf::New();
  root->Insert(kept);
  root->Commit();
  root->Insert(added);
  kept->SetTranslate(Vec3(3, 0, 0));
  root->SetTextureCacheHint(true);
  {
    // Three edits are pending here: a child, a translation and the hint. The scope has to close
    // before the commit below, because a commit waits for the frame in progress.
    SgStateBase::RenderScope scope;
    Array<SgSceneTraverser::Visit> visits = TraverseFrom(root);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_TRUE(visits[1].modelview == Mat4::Identity());
    // The visits hold references to drawables. Release hands them back for a later commit to drop,
    // so that nothing is destroyed on the drawing side.
    SgSceneTraverser::Release(&visits);
  }
  EXPECT_EQ(TraverseFrom(root).size(), 1u);  // the owning side sees the hint
  root->Commit();
  SgStateBase::RenderScope scope;
  Array<SgSceneTraverser::Visit> visits = TraverseFrom(root);
  EXPECT_EQ(visits.size(), 1u);
  SgSceneTraverser::Release(&visits);
}

}  // namespace
