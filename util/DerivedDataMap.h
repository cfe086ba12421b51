// Per-object derived data (for example the buffers a renderer made for a
// drawable), created on first request and dropped after the source object
// dies.
//
// Sources may die on any thread, but their derived data is released on the
// thread that owns the map: a death only queues the dead key, and the owner
// releases the queued entries when it calls Clean. Get, GetSize, Clean and
// the destructor belong to the owner's thread; ObjectDeleted runs on the
// dying object's thread and touches only the dead-key list, under the lock.
#pragma once

#include <type_traits>
#include <utility>

#include "util/Array.h"
#include "util/Containers.h"
#include "util/Error.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

template <typename K, typename V>
class DerivedDataMap : public WeakBaseListener {
public:
  DerivedDataMap() = default;
  DerivedDataMap(const DerivedDataMap&) = delete;
  DerivedDataMap& operator=(const DerivedDataMap&) = delete;

  // Stops listening before the entries and the lock go, so a source dying
  // on another thread meanwhile never reaches a half-destroyed map. Sources
  // that outlive the map skip it.
  ~DerivedDataMap() override { _StopListening(); }

  // The derived data of a live source, made by V's default constructor on
  // first request; later requests return the same V. A dead key is fatal.
  RefPtr<V> Get(const WeakPtr<K>& key) {
    VB_TRACE();
    RefPtr<V>& entry = _Entry(key);
    if (!entry) entry = new V();
    return entry;
  }

  // As above, making V from the argument on first request.
  template <typename A>
  RefPtr<V> Get(const WeakPtr<K>& key, A&& argument) {
    VB_TRACE();
    RefPtr<V>& entry = _Entry(key);
    if (!entry) entry = new V(std::forward<A>(argument));
    return entry;
  }

  // The derived data of a source, or null when it has none (made nothing).
  RefPtr<V> Find(const WeakPtr<K>& key) const {
    auto it = _entries.find(key);
    return it == _entries.end() ? RefPtr<V>() : it->second;
  }

  size_t GetSize() const { return _entries.size(); }

  // Drops the entries of every source that died since the last Clean, in
  // the order of the deaths. The function, when given, sees each entry
  // first (an empty pointer when the source never had one). The dead keys
  // are taken out under the lock and released outside it, so the function
  // and V's destructor may do anything, including destroying sources.
  void Clean() { Clean(nullptr); }

  template <typename F>
  void Clean(const F& function) {
    VB_TRACE();
    Array<WeakPtr<K>> dead;
    {
      MutexLock lock(_mutex);
      dead.swap(_deadKeys);
    }
    for (const WeakPtr<K>& key : dead) {
      if constexpr (!std::is_same_v<F, std::nullptr_t>) {
        bool given = true;
        if constexpr (std::is_pointer_v<F>) given = function != nullptr;
        if (given) function(_entries[key]);
      }
      _entries.erase(key);
    }
  }

  void ObjectDeleted(const WeakPtr<WeakBase>& p) override {
    VB_TRACE();
    MutexLock lock(_mutex);
    VB_ASSERT(not p);
    VB_ASSERT(p.GetRemnant());
    WeakPtr<K> kp(p);
    VB_ASSERT(kp.GetRemnant() == p.GetRemnant());
    _deadKeys.push_back(kp);
  }

private:
  RefPtr<V>& _Entry(const WeakPtr<K>& key) {
    K& source = *key;  // fatal for a dead or empty key
    source.AddWeakBaseListener(WeakPtr<WeakBaseListener>(this));
    return _entries[key];
  }

  HashMap<WeakPtr<K>, RefPtr<V>, Hash<WeakPtr<K>>> _entries;
  Array<WeakPtr<K>> _deadKeys;  // in the order the sources died
  Mutex _mutex;                 // guards _deadKeys
};
