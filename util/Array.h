// The growable array used everywhere: the standard vector with a counting
// allocator and a checked subscript. All array storage of the process is
// counted in one byte total (the real block sizes, not the element sizes).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

class ArrayAllocatorBase {
public:
  // Bytes held by live array blocks.
  static int64_t GetBytes() { return arrayBytes.load(std::memory_order_seq_cst); }

  static void _Count(void* block, bool adding) {
    int64_t size = int64_t(malloc_usable_size(block));
    arrayBytes.fetch_add(adding ? size : -size, std::memory_order_seq_cst);
  }

  static constinit std::atomic<int64_t> arrayBytes;
};

template <typename T>
class ArrayAllocator : public ArrayAllocatorBase {
public:
  using value_type = T;

  ArrayAllocator() = default;
  template <typename U>
  ArrayAllocator(const ArrayAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block;
    if constexpr (kOverAligned)
      block = ::operator new(n * sizeof(T), std::align_val_t(alignof(T)));
    else
      block = ::operator new(n * sizeof(T));
    _Count(block, true);
    return static_cast<T*>(block);
  }

  void deallocate(T* p, size_t) {
    _Count(p, false);
    if constexpr (kOverAligned)
      ::operator delete(p, std::align_val_t(alignof(T)));
    else
      ::operator delete(p);
  }

  template <typename U>
  bool operator==(const ArrayAllocator<U>&) const { return true; }

private:
  static constexpr bool kOverAligned = alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
};

// Reports a bad index on standard error and ends the process.
[[noreturn]] void _ArrayIndexFailure(size_t index, size_t size);

template <typename T>
class Array : public std::vector<T, ArrayAllocator<T>> {
  using Base = std::vector<T, ArrayAllocator<T>>;

public:
  using Base::Base;
  Array() = default;
  // n elements, each value-initialised (zero for numbers).
  explicit Array(size_t n) : Base(n) {}

  typename Base::reference operator[](size_t i) {
    _CheckIndex(i);
    return Base::operator[](i);
  }
  typename Base::const_reference operator[](size_t i) const {
    _CheckIndex(i);
    return Base::operator[](i);
  }

  // Returns when i is below the size; otherwise ends the process. A negative
  // index arrives as a very large one.
  void _CheckIndex(size_t i) const {
    if (i >= this->size()) [[unlikely]]
      _ArrayIndexFailure(i, this->size());
  }

  // Appends the other array's elements in order. Appending an array to
  // itself appends one copy of it.
  void Append(const Array& other) {
    size_t n = other.size();
    this->reserve(this->size() + n);
    // After the reserve no push moves storage, so reading from this array
    // while pushing onto it is safe.
    for (size_t i = 0; i < n; ++i) this->push_back(other[i]);
  }

  // Removes the first element equal to x, keeping the order of the rest;
  // false when none is equal.
  template <typename U>
  bool Erase(const U& x) {
    auto it = std::find_if(this->begin(), this->end(), [&](const T& e) { return e == x; });
    if (it == this->end()) return false;
    Base::erase(it);
    return true;
  }

  template <typename U>
  bool Contains(const U& x) const {
    return std::find_if(this->begin(), this->end(), [&](const T& e) { return e == x; }) !=
           this->end();
  }
};
