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

// Seconds per insert-and-remove pair of a child at the end and one in the
// middle of a group of n children: the best of a few rounds.
double SecondsPerChange(size_t n) {
  auto g = SgGroup::New();
  Leaves children;
  for (size_t i = 0; i < n; ++i) {
    children.push_back(TestLeaf::New());
    g->Insert(children.back());
  }
  auto extra = TestLeaf::New();
  double best = 1e9;
  const int pairs = 200;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < pairs; ++k) {
      auto& middle = children[(n / 2 + size_t(k)) % n];
      g->Remove(middle);
      g->Insert(extra);
      g->Remove(extra);
      g->Insert(middle);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best / pairs;
}

// A list that copied itself on every change would take about 64 times as
// long per change at 32,000 children as at 500; a constant cost is the same
// (the bound leaves room for caches and a busy machine).
TEST(SgGroupList, ChangesCostTheSameWhateverTheCount) {
  const double small = SecondsPerChange(500);
  const double large = SecondsPerChange(32000);
  EXPECT_LT(large, 8 * small) << "per change: " << small * 1e9 << " ns at 500 children, "
                              << large * 1e9 << " ns at 32000";
}

}  // namespace
