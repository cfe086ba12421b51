// Counts the heap allocations made through operator new on the calling
// thread, so tests can prove that a steady block allocates nothing.
#pragma once

long AllocationsOnThisThread();

// Number of allocations the calling thread makes while running f.
template <typename F>
long CountAllocations(F&& f) {
  long before = AllocationsOnThisThread();
  f();
  return AllocationsOnThisThread() - before;
}
