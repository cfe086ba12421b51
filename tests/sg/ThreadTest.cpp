// A thread marked as rendering draws frames while another edits and commits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestLeaf.h"
#include "sg/Group.h"
#include "sg/SceneTraverser.h"

namespace {

// Every frame must come from one commit: all leaves at the same x, the
// group's child count and the leaves' version matching that commit.
TEST(SgThreads, FramesSeeWholeCommitsWhileTheOwningSideEdits) {
  constexpr int kLeaves = 40, kCommits = 300;
  std::shared_ptr<SgGroup> root = SgGroup::New();
  Array<std::shared_ptr<TestLeaf>> leaves;
  for (int i = 0; i < kLeaves; ++i) {
    leaves.push_back(TestLeaf::New(Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    root->Insert(leaves.back());
  }
  root->Commit();

  // Hand-over: the drawer draws one frame per commit.
  std::mutex m;
  std::condition_variable cv;
  int committed = 0, drawn = 0;
  std::atomic<int> inconsistent{0};

  std::thread drawer([&] {
    for (int frame = 1; frame <= kCommits; ++frame) {
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return committed >= frame; });
      }
      {
        SgStateBase::RenderScope scope;
        Array<SgSceneTraverser::Visit> visits = SgSceneTraverser(root).Traverse();
        float x = visits.size() > 1 ? visits[1].modelview(0, 3) : -1;
        for (size_t i = 1; i < visits.size(); ++i)
          if (visits[i].modelview(0, 3) != x) ++inconsistent;
        // Children come and go with the commits: odd commits hold one more.
        size_t expected = 1 + kLeaves + (x == float(int(x)) && int(x) % 2 ? 1 : 0);
        if (visits.size() != expected) ++inconsistent;
        if (!(root->GetBounds() == Box(Vec3(x, 0, 0), Vec3(x + 1, 1, 1)))) ++inconsistent;
        SgSceneTraverser::Release(&visits);
      }
      std::lock_guard<std::mutex> lock(m);
      drawn = frame;
      cv.notify_all();
    }
  });

  for (int c = 1; c <= kCommits; ++c) {
    // Edit while the previous frame may still be drawing.
    for (const std::shared_ptr<TestLeaf>& leaf : leaves) leaf->SetTranslate(Vec3(float(c), 0, 0));
    if (c % 2) {
      std::shared_ptr<TestLeaf> extra = TestLeaf::New(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)));
      extra->SetTranslate(Vec3(float(c), 0, 0));
      root->Insert(extra);  // our reference dies here; the group holds it
    } else {
      root->Remove(std::as_const(root->_children).Get().back());
    }
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return drawn >= c - 1; });  // one commit per frame
    }
    root->Commit();
    std::lock_guard<std::mutex> lock(m);
    committed = c;
    cv.notify_all();
  }
  drawer.join();
  root->Commit();  // drops what the last frame handed back
  EXPECT_EQ(inconsistent, 0);
  EXPECT_EQ(SgReleaseQueue::Size(), 0u);
}

// A commit waits for the frame in progress: the scope that marks the
// drawing thread holds the frame lock until the frame ends.
TEST(SgThreads, ACommitWaitsForTheFrameInProgress) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::shared_ptr<TestLeaf> leaf = TestLeaf::New();
  root->Insert(leaf);
  root->Commit();
  leaf->SetTranslate(Vec3(1, 0, 0));

  std::mutex m;
  std::condition_variable cv;
  bool inFrame = false, endFrame = false;
  std::atomic<bool> committed{false};
  Vec3 seenAtEnd;
  std::thread drawer([&] {
    SgStateBase::RenderScope scope;
    {
      std::unique_lock<std::mutex> lock(m);
      inFrame = true;
      cv.notify_all();
      cv.wait(lock, [&] { return endFrame; });
    }
    seenAtEnd = leaf->GetTranslate();  // still the frame's commit
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inFrame; });
  }
  std::thread committer([&] {
    root->Commit();
    committed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(committed);
  {
    std::lock_guard<std::mutex> lock(m);
    endFrame = true;
    cv.notify_all();
  }
  drawer.join();
  committer.join();
  EXPECT_TRUE(committed);
  EXPECT_EQ(seenAtEnd, Vec3(0, 0, 0));
}

// Records the thread each removal is heard on.
class ThreadRecorder : public SgGroup::Listener {
public:
  void DrawableRemoved(WeakPtr<SgDrawable>) override { threads.push_back(std::this_thread::get_id()); }
  std::vector<std::thread::id> threads;
};

// A group the scripts drop while a frame still holds it dies on the owning
// side, at the next commit, with its removals heard there.
TEST(SgThreads, ADroppedGroupDiesOnTheOwningSide) {
  ThreadRecorder recorder;
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::shared_ptr<SgGroup> doomed = SgGroup::New();
  std::shared_ptr<TestLeaf> child = TestLeaf::New();
  doomed->AddListener(WeakPtr<SgGroup::Listener>(&recorder));
  doomed->Insert(child);
  root->Insert(doomed);
  root->Commit();
  WeakPtr<SgGroup> watch(doomed.get());

  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  auto waitFor = [&](int s) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return step >= s; });
  };
  auto advance = [&](int s) {
    std::lock_guard<std::mutex> lock(m);
    step = s;
    cv.notify_all();
  };

  std::thread drawer([&] {
    Array<SgSceneTraverser::Visit> visits;
    {
      SgStateBase::RenderScope scope;
      visits = SgSceneTraverser(root).Traverse();
      advance(1);
      waitFor(2);  // the owning side has dropped the group meanwhile
      SgSceneTraverser::Release(&visits);
    }
    advance(3);
  });

  waitFor(1);
  root->Remove(doomed);  // the frame still reads the committed list: no conflict
  doomed.reset();
  EXPECT_TRUE(watch.IsAlive());
  advance(2);
  waitFor(3);
  drawer.join();
  EXPECT_TRUE(watch.IsAlive());  // held by the release queue
  EXPECT_TRUE(recorder.threads.empty());
  root->Commit();
  EXPECT_FALSE(watch.IsAlive());
  ASSERT_EQ(recorder.threads.size(), 1u);
  EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(child->GetParents().empty());
}

}  // namespace
