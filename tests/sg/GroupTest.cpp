// A group's list of children under long runs of inserts and removes: the
// order, the parent links and the committed copy stay right, and each
// insert or remove costs the same however many children the group holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "TestLeaf.h"
#include "sg/Group.h"

namespace {

using Leaves = std::vector<std::shared_ptr<SgDrawable>>;

Leaves Children(const SgGroup& g) {
  const auto& list = Read(g._children);
  return Leaves(list.begin(), list.end());
}

// Random inserts (new drawables and ones removed before), removes from
// anywhere and repeated inserts, checked against a plain vector after every
// step: order, count, indexing, the last child, parent links; and the
// committed copy after every commit.
TEST(SgGroupList, KeepsOrderThroughInsertsAndRemoves) {
  std::mt19937 rng(7);
  auto g = SgGroup::New();
  Leaves model, pool;
  for (int i = 0; i < 400; ++i) pool.push_back(TestLeaf::New());
  for (int step = 0; step < 6000; ++step) {
    auto& d = pool[rng() % pool.size()];
    const bool in = std::find(model.begin(), model.end(), d) != model.end();
    // Phases that fill the group and phases that drain it, so the list
    // both grows and gets gaps enough to close them.
    const bool filling = (step / 1000) % 2 == 0;
    if (rng() % 10 < (filling ? 7u : 3u)) {
      g->Insert(d);
      if (!in) model.push_back(d);
    } else {
      g->Remove(d);
      if (in) model.erase(std::find(model.begin(), model.end(), d));
    }
    const auto& list = Read(g->_children);
    ASSERT_EQ(Children(*g), model) << "step " << step;
    ASSERT_EQ(list.size(), model.size());
    if (!model.empty()) {
      ASSERT_EQ(list.back(), model.back());
      const size_t i = rng() % model.size();
      ASSERT_EQ(list[i], model[i]) << "step " << step;
    }
    ASSERT_EQ(d->GetParents().size(), std::find(model.begin(), model.end(), d) != model.end() ? 1u : 0u);
    if (step % 97 == 0) {
      g->Commit();
      SgStateBase::RenderScope rendering;
      ASSERT_EQ(Children(*g), model) << "committed, step " << step;
    }
  }
}

// A group of n children and the insert-and-remove pairs timed on it: one
// child at the end and one in the middle.
struct ChangingGroup {
  explicit ChangingGroup(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      children.push_back(TestLeaf::New());
      group->Insert(children.back());
    }
  }
  // Seconds per pair over one round of `pairs` of them.
  double SecondsPerChange(int pairs) {
    const size_t n = children.size();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < pairs; ++k) {
      auto& middle = children[(n / 2 + size_t(k)) % n];
      group->Remove(middle);
      group->Insert(extra);
      group->Remove(extra);
      group->Insert(middle);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / pairs;
  }
  std::shared_ptr<SgGroup> group = SgGroup::New();
  Leaves children;
  std::shared_ptr<SgDrawable> extra = TestLeaf::New();
};

// A list that copied itself on every change would take about 64 times as
// long per change at 32,000 children as at 500; a constant cost is the same.
// The two sizes are timed in turn, round by round, and each keeps its best
// round, so that a busy machine slows both alike (the bound leaves room for
// caches).
TEST(SgGroupList, ChangesCostTheSameWhateverTheCount) {
  ChangingGroup smallGroup(500), largeGroup(32000);
  double small = 1e9, large = 1e9;
  for (int round = 0; round < 9; ++round) {
    small = std::min(small, smallGroup.SecondsPerChange(200));
    large = std::min(large, largeGroup.SecondsPerChange(200));
  }
  EXPECT_LT(large, 8 * small) << "per change: " << small * 1e9 << " ns at 500 children, "
                              << large * 1e9 << " ns at 32000";
}

}  // namespace
