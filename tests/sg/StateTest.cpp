/*
 * Checks that a state keeps a current copy and a committed one, and that a mark on the thread
 * decides which of them a read returns. Commit carries the current value over when the state is
 * dirty, and a write on a marked thread ends the process. The tests apply the same rules to a
 * drawable's setter and destructor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "TestLeaf.h"
#include "sg/State.h"

namespace {

// Runs f on a fresh thread marked as rendering and waits for it.
template <typename F>
void OnMarkedThread(F f) {
  std::thread t([&] {
    SgStateBase::RenderScope scope;
    f();
  });
  t.join();
}

// Counts assignments, to see what Commit copies.
struct Counted {
  int value = 0;
  static inline int copies = 0;
  Counted(int v = 0) : value(v) {}
  Counted(const Counted& o) : value(o.value) {}
  // Assignments are counted but copy constructions are not, so building the state from a temporary
  // does not blur what Commit does.
  Counted& operator=(const Counted& o) {
    value = o.value;
    ++copies;
    return *this;
  }
};

TEST(SgState, EachSideReadsItsOwnCopyUntilCommit) {
  SgState<int> s(1);
  // The const view matters: the writable Get marks the state dirty and is fatal on a marked
  // thread, so plain reads go through as_const.
  EXPECT_EQ(std::as_const(s).Get(), 1);
  OnMarkedThread([&] { EXPECT_EQ(std::as_const(s).Get(), 1); });

  s.Set(2);
  EXPECT_TRUE(s.IsDirty());
  EXPECT_EQ(std::as_const(s).Get(), 2);
  OnMarkedThread([&] { EXPECT_EQ(std::as_const(s).Get(), 1); });
  // A thread never marked reads the current copy.
  std::thread([&] { EXPECT_EQ(std::as_const(s).Get(), 2); }).join();

  s.Commit();
  EXPECT_FALSE(s.IsDirty());
  EXPECT_EQ(std::as_const(s).Get(), 2);
  OnMarkedThread([&] { EXPECT_EQ(std::as_const(s).Get(), 2); });
}

TEST(SgState, CommitCopiesOnlyWhenDirtyAndTheWritableGetMarksDirty) {
  SgState<Counted> s(Counted(5));
  Counted::copies = 0;
  s.Commit();
  EXPECT_EQ(Counted::copies, 0);
  (void)s.Get();  // writable, nothing changed
  EXPECT_TRUE(s.IsDirty());
  s.Commit();
  EXPECT_EQ(Counted::copies, 1);
  EXPECT_FALSE(s.IsDirty());
}

TEST(SgState, TheMarkNestsAndEndsWithItsScope) {
  EXPECT_FALSE(SgStateBase::GetRendering());
  {
    SgStateBase::RenderScope outer;
    {
      SgStateBase::RenderScope inner;
      EXPECT_TRUE(SgStateBase::GetRendering());
    }
    EXPECT_TRUE(SgStateBase::GetRendering());
  }
  EXPECT_FALSE(SgStateBase::GetRendering());
}

TEST(SgStateDeathTest, WritesOnAMarkedThreadAreFatal) {
  SgState<int> s(1);
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        s.Set(2);
      },
      "Assertion failed: not GetRendering\\(\\)");
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        s.Get() = 2;
      },
      "Assertion failed: not GetRendering\\(\\)");
  // Through a drawable's setter, and a drawable dying on the drawing side.
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New();
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        leaf->SetOpacity(0.5);
      },
      "Assertion failed: not GetRendering\\(\\)");
  // The leaf is made before the scope opens, so its destruction is the one step that happens under
  // the mark.
  EXPECT_DEATH(
      {
        std::shared_ptr<TestLeaf> doomed = TestLeaf::New();
        SgStateBase::RenderScope scope;
        doomed.reset();
      },
      "Assertion failed: not SgStateBase::GetRendering\\(\\)");
}

TEST(SgState, WritingTheValueAMarkedThreadReadsIsANoOp) {
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New();
  leaf->SetOpacity(0.5);  // current 0.5, committed 1
  OnMarkedThread([&] {
    // The setter must compare with the copy this thread reads. Compared with the current 0.5, the
    // 1.0 would look like a change and lead to a write, which is fatal here.
    leaf->SetOpacity(1.0);  // equals the committed copy: nothing written
    leaf->SetTranslate(Vec3(0, 0, 0));
  });
  EXPECT_EQ(Read(leaf->_opacity), 0.5);
  EXPECT_EQ(leaf->GetVersion(), 2u);
}

}  // namespace
