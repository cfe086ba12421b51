// A group's children built and taken apart: n drawables inserted into an
// empty group, then removed in a shuffled order (what loading a document of
// n nodes and deleting them does to the scene's node layer), against the
// baseline of the same appends and removals on plain containers (a vector of
// shared pointers, null where one was removed, and a hash map from each to
// its place): the least an ordered list that finds its members must do.
// Each iteration runs both sides, timed apart, so the figures come from the
// same stretch of a busy machine: counters group_ms, plain_ms and
// group/plain. The ratio stays flat as n grows when the group's cost per
// insert and remove does not depend on n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "BenchLeaf.h"
#include "sg/Group.h"

namespace {

using Clock = std::chrono::steady_clock;
using Leaves = std::vector<std::shared_ptr<SgDrawable>>;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void GroupChildren(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Leaves leaves, order;
  for (size_t i = 0; i < n; ++i) leaves.push_back(BenchLeaf::New());
  order = leaves;
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  double group = 0, plain = 0;
  for (auto _ : state) {
    {
      const auto start = Clock::now();
      auto g = SgGroup::New();
      for (const auto& leaf : leaves) g->Insert(leaf);
      for (const auto& leaf : order) g->Remove(leaf);
      benchmark::DoNotOptimize(g.get());
      group += Milliseconds(start);
    }
    {
      const auto start = Clock::now();
      Leaves slots;
      std::unordered_map<const SgDrawable*, size_t> places;
      for (const auto& leaf : leaves)
        if (places.emplace(leaf.get(), slots.size()).second) slots.push_back(leaf);
      for (const auto& leaf : order) {
        auto place = places.find(leaf.get());
        if (place == places.end()) continue;
        slots[place->second].reset();
        places.erase(place);
      }
      benchmark::DoNotOptimize(slots.data());
      plain += Milliseconds(start);
    }
  }
  const double runs = double(state.iterations());
  state.counters["group_ms"] = group / runs;
  state.counters["plain_ms"] = plain / runs;
  state.counters["group/plain"] = group / plain;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(GroupChildren)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
