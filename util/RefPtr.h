// Intrusive reference counting: PtrBase carries the count, RefPtr holds a
// reference. An object deletes itself through its virtual destructor when the
// last RefPtr lets go; an object no RefPtr ever held belongs to its creator.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <type_traits>
#include <utility>

#include "util/Error.h"

class PtrBase {
public:
  PtrBase() { _ptrBases.fetch_add(1, std::memory_order_relaxed); }
  // A copy is a new object: it starts unreferenced and counts as live.
  PtrBase(const PtrBase&) : PtrBase() {}
  // Assignment copies no count: each object keeps its own holders.
  PtrBase& operator=(const PtrBase&) { return *this; }
  virtual ~PtrBase() { _ptrBases.fetch_sub(1, std::memory_order_relaxed); }

  // Live PtrBase objects in the process (a diagnostic snapshot).
  static int32_t GetTotalCount() { return _ptrBases.load(std::memory_order_relaxed); }

  // Deletes the object through its virtual destructor; null is ignored.
  static void _Delete(PtrBase* p);

  // Adds one reference; returns the new count.
  int32_t _AddRef() { return _refCount.fetch_add(1, std::memory_order_seq_cst) + 1; }
  // Removes one reference and deletes the object when none is left.
  void _Release() {
    if (_refCount.fetch_sub(1, std::memory_order_seq_cst) == 1) _Delete(this);
  }
  int32_t GetRefCount() const { return _refCount.load(std::memory_order_relaxed); }

private:
  std::atomic<int32_t> _refCount{0};
  static constinit std::atomic<int32_t> _ptrBases;
};

template <typename T>
class RefPtr {
public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* p) : _p(p) { Acquire(); }
  RefPtr(const RefPtr& o) : _p(o._p) { Acquire(); }
  RefPtr(RefPtr&& o) noexcept : _p(o._p) { o._p = nullptr; }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& o) : _p(o.get()) {
    Acquire();
  }
  ~RefPtr() { Drop(_p); }

  // The new object gains its reference before the old one loses its own, so
  // assigning a pointer to itself is safe.
  RefPtr& operator=(const RefPtr& o) { return Reset(o._p); }
  RefPtr& operator=(T* p) { return Reset(p); }
  RefPtr& operator=(RefPtr&& o) noexcept {
    if (this != &o) {
      T* old = _p;
      _p = o._p;
      o._p = nullptr;
      Drop(old);
    }
    return *this;
  }

  T* operator->() const {
    VB_ASSERT(_p);
    return _p;
  }
  T& operator*() const {
    VB_ASSERT(_p);
    return *_p;
  }
  T* get() const { return _p; }
  T* Get() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }

  template <typename U>
  bool operator==(const RefPtr<U>& o) const { return _p == o.get(); }
  template <typename U>
  bool operator<(const RefPtr<U>& o) const { return _p < o.get(); }
  bool operator==(std::nullptr_t) const { return _p == nullptr; }

private:
  void Acquire() {
    if (_p) static_cast<PtrBase*>(_p)->_AddRef();
  }
  static void Drop(T* p) {
    if (p) static_cast<PtrBase*>(p)->_Release();
  }
  RefPtr& Reset(T* p) {
    T* old = _p;
    _p = p;
    Acquire();
    Drop(old);
    return *this;
  }

  T* _p = nullptr;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const RefPtr<T>& p) {
  return out << static_cast<const void*>(p.get());
}
