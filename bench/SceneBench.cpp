// The scene traverser per drawable (a flat scene of 1k and 10k drawables
// and a nested one) against a plain loop of the same three 4 x 4 products
// per drawable, and a commit of 10k drawables with 1 % of them changed
// against one with all of them changed. Items are drawables.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "PlainMat4.h"
#include "BenchLeaf.h"
#include "sg/Group.h"
#include "sg/SceneTraverser.h"

namespace {

// Every drawable gets a translation, a scale and a rotation of its own, so
// no product is with the identity only.
void Place(SgDrawable& d, int n) {
  d.SetTranslate(Vec3(n * 0.5f, -n * 0.25f, 0.125f));
  d.SetScale(Vec3(1.0f + n % 3, 1.0f, 0.5f));
  d.SetRotateZ(n * 0.01);
}

// A root group holding n leaves.
std::shared_ptr<SgGroup> Flat(int n, std::vector<std::shared_ptr<BenchLeaf>>* leaves = nullptr) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<BenchLeaf> leaf = BenchLeaf::New();
    Place(*leaf, i);
    root->Insert(leaf);
    if (leaves) leaves->push_back(leaf);
  }
  return root;
}

// Groups of ten, four levels deep: 1 + 10 + 100 + 1000 + 10000 drawables
// when depth is 4.
void Fill(const std::shared_ptr<SgGroup>& g, int depth, int* n) {
  for (int i = 0; i < 10; ++i) {
    std::shared_ptr<SgDrawable> child;
    if (depth > 1) {
      std::shared_ptr<SgGroup> inner = SgGroup::New();
      Fill(inner, depth - 1, n);
      child = inner;
    } else {
      child = BenchLeaf::New();
    }
    Place(*child, (*n)++);
    g->Insert(child);
  }
}

void BM_SceneTraverse(benchmark::State& state) {
  int n = int(state.range(0));
  std::shared_ptr<SgGroup> root;
  if (state.range(1)) {
    root = SgGroup::New();
    int count = 0;
    Fill(root, n == 1000 ? 3 : 4, &count);
  } else {
    root = Flat(n);
  }
  root->Commit();
  // As a drawing thread does it: one list, refilled every frame.
  SgSceneTraverser traverser(root);
  Array<SgSceneTraverser::Visit> list;
  size_t visits = 0;
  for (auto _ : state) {
    traverser.Traverse(&list);
    visits = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(visits));
  state.counters["drawables"] = double(visits);
}
BENCHMARK(BM_SceneTraverse)
    ->ArgNames({"drawables", "nested"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1});

// The baseline: per drawable, translation, scale and the quaternion's
// rotation matrix built as plain float arrays, then parent * ((T * R) * S),
// the sums in the same order as Mat4's.
struct PlainDrawable {
  float t[3], s[3], q[4];
};

void BM_PlainTransformLoop(benchmark::State& state) {
  int n = int(state.range(0));
  std::vector<PlainDrawable> drawables(n);
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<BenchLeaf> leaf = BenchLeaf::New();
    Place(*leaf, i);
    Vec3 t = leaf->GetTranslate(), s = leaf->_scale.Get();
    quat q = leaf->_rotate.Get();
    drawables[i] = PlainDrawable{{t.x, t.y, t.z}, {s.x, s.y, s.z}, {q.w, q.v.x, q.v.y, q.v.z}};
  }
  std::vector<float> out(size_t(n) * 16);
  float parent[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(parent);
    for (int i = 0; i < n; ++i) {
      const PlainDrawable& d = drawables[i];
      float T[16] = {1, 0, 0, d.t[0], 0, 1, 0, d.t[1], 0, 0, 1, d.t[2], 0, 0, 0, 1};
      float S[16] = {d.s[0], 0, 0, 0, 0, d.s[1], 0, 0, 0, 0, d.s[2], 0, 0, 0, 0, 1};
      float w = d.q[0], x = d.q[1], y = d.q[2], z = d.q[3];
      float R[16] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0,
                     2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0,
                     2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0,
                     0, 0, 0, 1};
      float TR[16], TRS[16];
      PlainProduct(T, R, TR);
      PlainProduct(TR, S, TRS);
      PlainProduct(parent, TRS, &out[size_t(i) * 16]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_PlainTransformLoop)->ArgName("drawables")->Arg(1000)->Arg(10000);

// 10k leaves in 100 groups of 100 under one root; each round changes every
// 100th leaf (one in each group) or every leaf, then commits the root. Only
// the commit is timed.
void BM_SceneCommit(benchmark::State& state) {
  int every = int(state.range(0));
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::vector<std::shared_ptr<BenchLeaf>> leaves;
  for (int g = 0; g < 100; ++g) {
    std::shared_ptr<SgGroup> group = SgGroup::New();
    for (int i = 0; i < 100; ++i) {
      std::shared_ptr<BenchLeaf> leaf = BenchLeaf::New();
      Place(*leaf, g * 100 + i);
      group->Insert(leaf);
      leaves.push_back(leaf);
    }
    root->Insert(group);
  }
  root->Commit();
  float x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    x += 1;
    for (size_t i = 0; i < leaves.size(); i += every) leaves[i]->SetTranslate(Vec3(x, 0, 0));
    state.ResumeTiming();
    root->Commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(leaves.size()));
}
BENCHMARK(BM_SceneCommit)->ArgName("changedEvery")->Arg(100)->Arg(1);

}  // namespace
