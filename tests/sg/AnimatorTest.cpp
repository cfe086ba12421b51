/*
 * Checks how an animator brings drawables to their targets over repeated updates. An animate call
 * only records a target, one per drawable for translation and one for opacity; UpdateAnimation
 * then covers a tenth of the remaining way. An entry found close enough at the start of an update
 * is dropped without a last step, so values come to rest just short of their targets.
 */
#include <gtest/gtest.h>

#include "TestLeaf.h"
#include "sg/Animator.h"
#include "sg/Group.h"

namespace {

TEST(SgAnimator, TranslationStepsATenthOfTheWay) {
  RefPtr<SgAnimator> a = SgAnimator::New();
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  a->AnimateTranslation(d, Vec3(1, 0, 0));
  EXPECT_EQ(d->GetTranslate(), Vec3(0, 0, 0));  // nothing moves before the update
  // What is left shrinks by 0.9 per update, so n updates cover 1 - 0.9^n of the way.
  const float expected[] = {0.1f, 0.19f, 0.271f};
  for (float x : expected) {
    a->UpdateAnimation();
    EXPECT_NEAR(d->GetTranslate().x, x, 1e-6);
  }
  // These 30 updates make 33 and leave 0.9^33 = 0.0309. Its square, 0.00095, is the first below
  // 0.001; after 32 updates it was still 0.0012.
  for (int i = 3; i < 33; ++i) a->UpdateAnimation();
  const Vec3 last = d->GetTranslate();
  EXPECT_NEAR(last.x, 0.9691, 1e-4);
  EXPECT_EQ(a->GetTranslationCount(), 1u);
  const unsigned long version = d->GetVersion();
  a->UpdateAnimation();  // the 34th finds it close enough and leaves it there
  EXPECT_EQ(a->GetTranslationCount(), 0u);
  EXPECT_EQ(d->GetTranslate(), last);
  EXPECT_EQ(d->GetVersion(), version);
}

TEST(SgAnimator, OpacityBothWays) {
  // The last four fields are the opacities after 1, 2, 3 and 88 updates.
  struct Case {
    double from;
    float to;
    double first, second, third, last;
  };
  for (const Case& c : {Case{1, 0, 0.9, 0.81, 0.729, 9.4e-5}, Case{0, 1, 0.1, 0.19, 0.271, 0.999906}}) {
    SCOPED_TRACE(c.to);
    RefPtr<SgAnimator> a = SgAnimator::New();
    std::shared_ptr<TestLeaf> d = TestLeaf::New();
    d->SetOpacity(c.from);
    a->AnimateOpacity(d, c.to);
    a->UpdateAnimation();
    EXPECT_NEAR(Read(d->_opacity), c.first, 1e-6);
    a->UpdateAnimation();
    EXPECT_NEAR(Read(d->_opacity), c.second, 1e-6);
    a->UpdateAnimation();
    EXPECT_NEAR(Read(d->_opacity), c.third, 1e-6);
    // 0.9^87 is 1.05e-4 and 0.9^88 is 9.4e-5, so the 88th step is the first to end within 1e-4 of
    // the target. The entry stays until the next update looks at it.
    for (int i = 3; i < 88; ++i) a->UpdateAnimation();
    EXPECT_NEAR(Read(d->_opacity), c.last, 1e-6);
    EXPECT_EQ(a->GetOpacityCount(), 1u);
    a->UpdateAnimation();  // the 89th drops it
    EXPECT_EQ(a->GetOpacityCount(), 0u);
    EXPECT_NEAR(Read(d->_opacity), c.last, 1e-6);
  }
}

TEST(SgAnimator, EntriesAlreadyCloseAreDroppedWithoutASetterCall) {
  RefPtr<SgAnimator> a = SgAnimator::New();
  std::shared_ptr<SgGroup> parent = SgGroup::New();
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  parent->Insert(d);
  d->SetTranslate(Vec3(2, 3, 4));
  // Read after the insert and the translation, which raise versions themselves, so that any later
  // rise must come from the animator.
  const unsigned long version = d->GetVersion(), parentVersion = parent->GetVersion();
  a->AnimateTranslation(d, Vec3(2, 3, 4));
  a->AnimateTranslation2(d, Vec2(2.01f, 3.01f));  // replaces the target; z 0 is far
  a->AnimateTranslation(d, Vec3(2.01f, 3.01f, 4));  // squared distance 2e-4
  a->AnimateOpacity(d, 0.99995f);
  EXPECT_EQ(a->GetTranslationCount(), 1u);
  a->UpdateAnimation();
  EXPECT_EQ(a->GetTranslationCount(), 0u);
  EXPECT_EQ(a->GetOpacityCount(), 0u);
  EXPECT_EQ(d->GetTranslate(), Vec3(2, 3, 4));
  EXPECT_EQ(d->GetVersion(), version);
  EXPECT_EQ(parent->GetVersion(), parentVersion);
}

TEST(SgAnimator, ASecondTargetReplacesTheFirst) {
  RefPtr<SgAnimator> a = SgAnimator::New();
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  a->AnimateTranslation(d, Vec3(10, 0, 0));
  a->AnimateTranslation2(d, Vec2(0, 10));
  a->AnimateOpacity(d, 0.5f);
  a->AnimateOpacity(d, 0.0f);
  EXPECT_EQ(a->GetTranslationCount(), 1u);
  EXPECT_EQ(a->GetOpacityCount(), 1u);
  a->UpdateAnimation();
  // One tenth of the way to (0, 10, 0); an x other than 0 would mean the first target still had a
  // share.
  EXPECT_EQ(d->GetTranslate(), Vec3(0, 1, 0));
  EXPECT_EQ(Read(d->_opacity), 0.9);
  // The two animations of a drawable are independent: after 60 steps the
  // translation is done (0.9^120 * 100 < 0.001), the opacity not yet.
  for (int i = 1; i < 60; ++i) a->UpdateAnimation();
  EXPECT_EQ(a->GetTranslationCount(), 0u);
  EXPECT_EQ(a->GetOpacityCount(), 1u);
}

TEST(SgAnimator, KeepsItsDrawablesAlive) {
  const unsigned long before = SgDrawable::GetDrawableCount();
  RefPtr<SgAnimator> a = SgAnimator::New();
  {
    std::shared_ptr<SgGroup> parent = SgGroup::New();
    std::shared_ptr<TestLeaf> d = TestLeaf::New();
    parent->Insert(d);
    a->AnimateTranslation(d, Vec3(0.5f, 0, 0));
    parent->Remove(d);
  }
  // The group died with the block and the leaf's own pointer is gone, so the one drawable left is
  // held by the animator's entry.
  EXPECT_EQ(SgDrawable::GetDrawableCount(), before + 1);
  // The limit of 100 ends the loop even if the entry is never dropped; from 0.5 away it takes 28
  // updates.
  for (int i = 0; i < 100 && a->GetTranslationCount(); ++i) a->UpdateAnimation();
  EXPECT_EQ(a->GetTranslationCount(), 0u);
  EXPECT_EQ(SgDrawable::GetDrawableCount(), before);
  a->UpdateAnimation();  // with no entries, nothing happens
}

TEST(SgAnimatorDeathTest, NullDrawablesAndTheDrawingSideAreFatal) {
  RefPtr<SgAnimator> a = SgAnimator::New();
  EXPECT_DEATH(a->AnimateTranslation(nullptr, Vec3(1, 0, 0)), "Assertion failed: d");
  EXPECT_DEATH(a->AnimateOpacity(nullptr, 1), "Assertion failed: d");
  std::shared_ptr<TestLeaf> d = TestLeaf::New();
  a->AnimateOpacity(d, 0);
  // The statement runs in a child process, so neither the scope nor the abort reaches this one.
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        a->UpdateAnimation();
      },
      "not GetRendering");
}

}  // namespace
