// Cost of opening and closing a scope and of a passing assertion, against an
// empty loop doing the same bookkeeping.
#include <benchmark/benchmark.h>

#include "util/Error.h"

namespace {

__attribute__((noinline)) int WithScope(int x) {
  VB_TRACE();
  return x + 1;
}

__attribute__((noinline)) int Plain(int x) { return x + 1; }

__attribute__((noinline)) int WithAssertion(int x) {
  VB_ASSERT_EQ(x & 0, 0);
  return x + 1;
}

void BM_EmptyLoop(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x = Plain(x));
}
void BM_TraceScope(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x = WithScope(x));
}
void BM_PassingAssertEq(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x = WithAssertion(x));
}

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_TraceScope);
BENCHMARK(BM_PassingAssertEq);

}  // namespace
