#include "util/WeakPtr.h"

#include <set>

#include "util/Thread.h"

// Listeners ordered by the address of their remnants, so each is held once.
struct WeakBase::_ListenerData {
  std::set<WeakPtr<WeakBaseListener>> listeners;
};

namespace {

// Held while a dying object tells one listener and while a listener stops
// listening, so "is the listener alive, then tell it" cannot interleave with
// the listener's teardown. Made on first use and never destroyed.
Mutex& ListenerGate() {
  static Mutex* gate = new Mutex;
  return *gate;
}

}  // namespace

Remnant* WeakBase::_GetRemnant() {
  Remnant* r = _remnant.load(std::memory_order_acquire);
  if (r) return r;
  Remnant* made = new Remnant;
  made->_AddRef();
  if (_remnant.compare_exchange_strong(r, made, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
    return made;
  // Another thread made the first one meanwhile: use that one.
  made->_Release();
  return r;
}

void WeakBase::AddWeakBaseListener(const WeakPtr<WeakBaseListener>& listener) {
  // Make sure the object has a remnant, so the weak pointer the destructor
  // hands to the listeners is a key that weak pointers made earlier match.
  _GetRemnant();
  if (!_listeners) _listeners = new _ListenerData;
  _listeners->listeners.insert(listener);
}

WeakBase::~WeakBase() {
  VB_TRACE();
  Remnant* r = _remnant.load(std::memory_order_acquire);
  if (r) r->alive.store(false, std::memory_order_relaxed);
  if (_listeners) {
    WeakPtr<WeakBase> w(this);
    VB_ASSERT(not w);
    for (const WeakPtr<WeakBaseListener>& listener : _listeners->listeners) {
      MutexLock lock(ListenerGate());
      if (listener) listener->ObjectDeleted(w);
    }
    delete _listeners;
    _listeners = nullptr;
  }
  if (r) r->_Release();
}

void WeakBaseListener::_StopListening() {
  Remnant* r = _GetRemnant();
  MutexLock lock(ListenerGate());
  r->alive.store(false, std::memory_order_relaxed);
}
