/*
 * Defines the array byte total and the fatal bad-index exit.
 */
#include "util/Array.h"

#include <cstdio>

#include "util/Error.h"

// Constant initialisation lets static constructors count array blocks before main.
constinit std::atomic<int64_t> ArrayAllocatorBase::arrayBytes{0};

void _ArrayIndexFailure(size_t index, size_t size) {
  fprintf(stderr, "invalid array index: %zu (array size: %zu)\n", index, size);
  fflush(stderr);
  Fatal("invalid array index");
}
