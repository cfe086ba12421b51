// Weak references. Every observed object (a WeakBase) owns a shared Remnant
// whose alive flag its destructor clears; a WeakPtr holds the remnant and the
// object's address and checks the flag before every use, so it stays safe
// after the object is gone. A WeakBaseListener can ask to be told when an
// object dies.
#pragma once

#include <atomic>
#include <ostream>
#include <type_traits>

#include "util/Error.h"
#include "util/RefPtr.h"

// The shared alive flag of one WeakBase.
class Remnant : public PtrBase {
public:
  // True while the object that made this remnant exists; cleared once, by
  // its destructor. Read relaxed: a test tells only whether the object was
  // alive at that moment.
  std::atomic<bool> alive{true};
};

class WeakBaseListener;
template <typename T>
class WeakPtr;

class WeakBase {
public:
  WeakBase() = default;
  // A copy is a different object: it gets its own remnant (made when first
  // asked for) and no listeners.
  WeakBase(const WeakBase&) : WeakBase() {}
  // Assignment keeps this object's own remnant and listeners: weak pointers
  // to it still name it, and nothing of the source's identity is taken.
  WeakBase& operator=(const WeakBase&) { return *this; }
  virtual ~WeakBase();

  // The object's remnant, made alive on first use. Safe to call from several
  // threads at once while the object lives.
  RefPtr<Remnant> GetRemnant() { return RefPtr<Remnant>(_GetRemnant()); }

  // Adds a listener to be told, on the destroying thread, when this object
  // dies. A listener already present is not added again; there is no removal.
  // Not synchronised with the destructor: the caller holds the object alive.
  void AddWeakBaseListener(const WeakPtr<WeakBaseListener>& listener);

  Remnant* _GetRemnant();

private:
  struct _ListenerData;
  std::atomic<Remnant*> _remnant{nullptr};  // holds one reference once set
  _ListenerData* _listeners = nullptr;
};

template <typename T>
class WeakPtr {
public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}
  // The first weak pointer to an object makes its remnant.
  WeakPtr(T* p) {
    if (p) {
      _r = static_cast<WeakBase*>(p)->_GetRemnant();
      _object = p;
    }
  }
  WeakPtr(const RefPtr<T>& p) : WeakPtr(p.get()) {}
  WeakPtr(const WeakPtr&) = default;
  WeakPtr(WeakPtr&&) noexcept = default;
  WeakPtr& operator=(const WeakPtr&) = default;
  WeakPtr& operator=(WeakPtr&&) noexcept = default;

  // Converting construction from a weak pointer to another class: a null
  // source gives a null pointer; a dead one (or one without an object) keeps
  // its remnant but no object, so it still equals the source; a live one is
  // cast at run time and gives a null pointer when the object is no T.
  template <typename U, typename = std::enable_if_t<!std::is_same_v<T, U>>>
  WeakPtr(const WeakPtr<U>& o) {
    const RefPtr<Remnant>& r = o.GetRemnant();
    if (!r) return;
    U* object = o._UncheckedObject();
    if (!r->alive.load(std::memory_order_relaxed) || !object) {
      _r = r;
      return;
    }
    if constexpr (std::is_convertible_v<U*, T*>) {
      _object = object;
    } else {
      _object = dynamic_cast<T*>(object);
    }
    if (_object) _r = r;
  }

  bool IsAlive() const { return _r && _r->alive.load(std::memory_order_relaxed); }
  explicit operator bool() const { return IsAlive(); }
  bool operator!() const { return !IsAlive(); }

  // The object while it lives, else null.
  T* Get() const { return IsAlive() ? _object : nullptr; }
  const RefPtr<Remnant>& GetRemnant() const { return _r; }
  T* _UncheckedObject() const { return _object; }

  T* operator->() const {
    VB_ASSERT(_r);
    if (!_r->alive.load(std::memory_order_relaxed)) {
      Println("%: attempt to dereference a null WeakPtr. Remnant: %", __PRETTY_FUNCTION__, _r);
      VB_ASSERT(_r->alive);
    }
    return _object;
  }
  T& operator*() const {
    VB_ASSERT(_r);
    VB_ASSERT(_r->alive);
    return *_object;
  }

  // Weak pointers compare by remnant: a dead one still equals its copies and
  // differs from pointers to other objects, so it stays a valid key.
  template <typename U>
  bool operator==(const WeakPtr<U>& o) const { return _r == o.GetRemnant(); }
  template <typename U>
  bool operator<(const WeakPtr<U>& o) const { return _r < o.GetRemnant(); }

  // A strong pointer equals a weak one when both are null, or when the weak
  // one is alive and names the same object.
  template <typename U>
  bool operator==(const RefPtr<U>& o) const {
    if (!_r) return !o;
    return IsAlive() && o.get() == _object;
  }

private:
  RefPtr<Remnant> _r;
  T* _object = nullptr;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const WeakPtr<T>& p) {
  return out << p.GetRemnant();
}

class WeakBaseListener : public WeakBase {
public:
  // Called on the destroying thread when an object this listener was added
  // to dies. The argument already tests false; its only use is as a key.
  // Calls are serialised with _StopListening, never with each other's work.
  virtual void ObjectDeleted(const WeakPtr<WeakBase>& object) = 0;

protected:
  // Marks this listener dead for the objects it listens to. When it returns,
  // no ObjectDeleted call on it is running and none will start. A listener
  // that objects may outlive, dying on other threads, calls this first in its
  // most-derived destructor, before its own members go.
  void _StopListening();
};
