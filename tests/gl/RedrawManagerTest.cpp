#include "gl/RedrawManager.h"

#include <gtest/gtest.h>

#include "sg/Path.h"

namespace {

const Box kScreen(Vec3(0, 0, 0), Vec3(512, 256, 0));  // 4 x 2 cells of 128

TEST(RedrawManagerTest, WithoutARootNothingIsReportedAndNothingIsLost) {
  RedrawManager manager;
  manager.SetBounds(kScreen);
  Array<Box> dirty{Box()};
  EXPECT_TRUE(manager.Update(&dirty).empty());
  EXPECT_TRUE(dirty.empty());
  // The cells SetBounds marked wait for the first pass with a root.
  auto path = SgPath::Rect(Vec2(10, 10), Vec2(20, 20));
  manager.SetRoot(path);
  EXPECT_EQ(manager.Update(&dirty).size(), 1u);
  ASSERT_EQ(dirty.size(), 8u);
  EXPECT_EQ(dirty[0], Box(Vec3(0, 0, 0), Vec3(128, 128, 0)));
  EXPECT_EQ(dirty[1], Box(Vec3(0, 128, 0), Vec3(128, 256, 0)));  // y inner
  EXPECT_EQ(manager.Update(&dirty).size(), 0u);
  EXPECT_TRUE(dirty.empty());
}

TEST(RedrawManagerTest, WhatMarksACell) {
  auto root = SgGroup::New();
  auto plain = SgGroup::New();
  auto hinted = SgGroup::New();
  auto inPlain = SgPath::Rect(Vec2(0, 0), Vec2(4, 4));
  auto inHinted = SgPath::Rect(Vec2(0, 0), Vec2(4, 4));
  auto empty = SgPath::New();
  auto far = SgPath::Rect(Vec2(1000, 1000), Vec2(1010, 1010));
  plain->Insert(inPlain);
  plain->SetTranslate2(Vec2(300, 200));  // cell (2, 1)
  hinted->Insert(inHinted);
  hinted->SetTextureCacheHint(true);
  hinted->SetTranslate2(Vec2(20, 20));  // cell (0, 0)
  root->Insert(plain);
  root->Insert(hinted);
  root->Insert(empty);
  root->Insert(far);

  RedrawManager manager;
  manager.SetRoot(root);
  manager.SetBounds(kScreen);
  Array<Box> dirty;
  manager.Update(&dirty);
  ASSERT_EQ(manager.Update(&dirty).size(), 0u);

  // A child whose accumulated transform and opacity moved by less than 1e-4
  // has not changed (the plain group itself records nothing).
  plain->SetTranslate2(Vec2(300.00004f, 200));
  plain->SetOpacity(0.99995);
  EXPECT_EQ(manager.Update(&dirty).size(), 0u);
  EXPECT_TRUE(dirty.empty());

  // A change of the hinted group marks its cell and keeps the visits there.
  hinted->SetOpacity(0.5);
  RedrawManager::SceneTraversal kept = manager.Update(&dirty);
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], Box(Vec3(0, 0, 0), Vec3(128, 128, 0)));
  ASSERT_EQ(kept.size(), 2u);  // the root (whose bounds reach everywhere) and the group
  EXPECT_EQ(kept[0].drawable, root);
  EXPECT_EQ(kept[1].drawable, hinted);

  // The plain group records no box of its own, but its child does; the
  // path without points and the one off the screen mark nothing.
  plain->SetTranslate2(Vec2(300, 60));  // cell (2, 0); was (2, 1)
  empty->SetTranslate2(Vec2(5, 5));
  far->SetTranslate2(Vec2(1, 1));
  kept = manager.Update(&dirty);
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0], Box(Vec3(256, 0, 0), Vec3(384, 128, 0)));
  EXPECT_EQ(dirty[1], Box(Vec3(256, 128, 0), Vec3(384, 256, 0)));
  for (const auto& visit : kept) {
    EXPECT_NE(visit.drawable, far);
    EXPECT_NE(visit.drawable, empty);
  }

  // Taking the plain group out marks where it was last recorded.
  root->Remove(plain);
  kept = manager.Update(&dirty);
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], Box(Vec3(256, 0, 0), Vec3(384, 128, 0)));
}

// On a thread marked as rendering (as the drawing thread is) the manager
// reads each group's committed hint, and never writes the scene.
TEST(RedrawManagerTest, UpdatesOnTheRenderingThread) {
  auto root = SgGroup::New();
  auto hinted = SgGroup::New();
  hinted->Insert(SgPath::Rect(Vec2(0, 0), Vec2(4, 4)));
  hinted->SetTranslate2(Vec2(300, 200));  // cell (2, 1)
  hinted->SetTextureCacheHint(true);
  root->Insert(hinted);
  root->Commit();
  RedrawManager manager;
  manager.SetRoot(root);
  manager.SetBounds(kScreen);
  Array<Box> dirty;
  {
    SgStateBase::RenderScope rendering;
    manager.Update(&dirty);
  }
  // A committed change of the hinted group marks its cell.
  hinted->SetOpacity(0.5);
  root->Commit();
  SgStateBase::RenderScope rendering;
  manager.Update(&dirty);
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], Box(Vec3(256, 128, 0), Vec3(384, 256, 0)));
}

TEST(RedrawManagerDeathTest, BoundsBelowOneCellAreFatal) {
  RedrawManager manager;
  EXPECT_DEATH(manager.SetBounds(Box(Vec3(0, 0, 0), Vec3(127, 512, 0))), "w > 0");
  EXPECT_DEATH(manager.SetBounds(Box(Vec3(0, 0, 0), Vec3(512, 100, 0))), "h > 0");
  EXPECT_DEATH(manager.Update(nullptr), "dirty");
}

}  // namespace
