// Replaces the global allocation functions with malloc-based ones that count
// what the audio thread allocates and frees. Every form is replaced (plain,
// array, nothrow, aligned, sized), so no call reaches the library's versions,
// which would call back into these and count twice.
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

#include "util/RealTime.h"

// Sends the plain and array forms of new to Allocate, the aligned ones to AllocateAligned, and the
// nothrow ones through wrappers around those two, while the forms of delete meet in Free. Counting
// sits in those three functions alone, so a request is counted once whichever operator it came
// through.
bool CountingAllocatorInstalled() { return true; }

namespace {

void* Allocate(std::size_t size) {
  // Counted before the loop, so retries after the handler add nothing, and a request that fails
  // still counts.
  if (IsAudioThread()) CountAudioThreadAllocation();
  // malloc(0) may return null, which the loop would take for exhaustion; new must give a non-null
  // pointer.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // The handler may free memory, install another handler or throw; if it returns, the allocation
    // is tried again.
    handler();
  }
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (IsAudioThread()) CountAudioThreadAllocation();
  if (size == 0) size = 1;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign refuses alignments below a pointer's size: with 8-byte pointers, a request for
  // 4 becomes 8.
  if (align < sizeof(void*)) align = sizeof(void*);
  for (;;) {
    void* p = nullptr;
    if (posix_memalign(&p, align, size) == 0) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateNoThrow(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    // Also catches what the handler throws, which would otherwise terminate the program at
    // noexcept.
    return nullptr;
  }
}

void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void Free(void* p) noexcept {
  // Deleting null releases nothing, so it is not counted.
  if (!p) return;
  if (IsAudioThread()) CountAudioThreadFree();
  // free also takes posix_memalign's memory, so aligned deletes need no path of their own.
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, a);
}

void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
