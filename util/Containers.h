// Ordered maps and sets, the hash functors and the hash map built on them,
// a shared immutable list and a locked queue. Each derives from its standard
// counterpart and keeps all of its operations.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

template <typename K, typename V>
class Map : public std::map<K, V> {
  using Base = std::map<K, V>;

public:
  using Base::Base;

  // Offers every entry in ascending key order and erases those for which
  // pred returns true. pred takes a const reference to a pair of K and V.
  template <typename Pred>
  void RemoveIf(Pred pred) {
    for (auto it = this->begin(); it != this->end();) {
      auto next = std::next(it);
      if (pred(*it)) this->erase(it);
      it = next;
    }
  }
};

template <typename T, typename C = std::less<T>>
class Set : public std::set<T, C> {
  using Base = std::set<T, C>;

public:
  using Base::Base;

  bool Has(const T& x) const { return this->find(x) != this->end(); }
};

// Hash functors of the system's hash maps. Integers and pointers hash to
// their own value (a pointer's characters are never read), strings by 32-bit
// FNV-1a, weak pointers by the address of their remnant.
template <typename K, typename Enable = void>
struct Hash;

template <typename K>
struct Hash<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
  size_t operator()(K key) const {
    if constexpr (sizeof(K) <= sizeof(uint32_t))
      return uint32_t(key);
    else
      return size_t(key);
  }
};

template <typename T>
struct Hash<T*> {
  size_t operator()(T* key) const { return reinterpret_cast<uintptr_t>(key); }
};

// The published 32-bit FNV-1a, except that each byte enters widened as a
// signed value: a byte of 0x80 or above enters as itself plus 0xFFFFFF00.
inline uint32_t HashBytes(const char* bytes, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= uint32_t(int32_t(static_cast<signed char>(bytes[i])));
    h *= 16777619u;
  }
  return h;
}

template <>
struct Hash<std::string> {
  size_t operator()(const std::string& key) const { return HashBytes(key.data(), key.size()); }
};

template <typename T>
struct Hash<WeakPtr<T>> {
  size_t operator()(const WeakPtr<T>& key) const {
    return reinterpret_cast<uintptr_t>(key.GetRemnant().get());
  }
};

template <>
struct Hash<double> {
  size_t operator()(double key) const {
    if (key == 0) key = 0;  // -0.0 equals 0.0, so it must hash alike
    uint64_t bits;
    memcpy(&bits, &key, sizeof bits);
    return HashBytes(reinterpret_cast<const char*>(&bits), sizeof bits);
  }
};

template <typename K, typename V, typename H = Hash<K>>
class HashMap : public std::unordered_map<K, V, H> {
  using Base = std::unordered_map<K, V, H>;

public:
  using Base::Base;
  HashMap() : Base(10) {}
};

// An immutable singly linked list whose nodes are shared between lists. A
// list is its own iterator: it tests true while not empty, * gives the first
// value and ++ makes it its own rest.
template <typename T>
class List {
public:
  struct Node : PtrBase {
    Node(const T& value, const RefPtr<Node>& next) : value(value), next(next) {}
    // Frees a run of nodes held only here without recursing once per node,
    // so a long list cannot overflow the stack.
    ~Node() override {
      RefPtr<Node> n = std::move(next);
      while (n && n->GetRefCount() == 1) {
        RefPtr<Node> after = std::move(n->next);
        n = std::move(after);
      }
    }
    const T value;
    RefPtr<Node> next;
  };

  List() = default;
  List(const T& x, const List& tail) : _first(new Node(x, tail._first)) {}

  explicit operator bool() const { return bool(_first); }
  const T& operator*() const { return _first->value; }
  const T* operator->() const { return &_first->value; }
  // Takes the next node before letting go of the current one.
  List& operator++() {
    RefPtr<Node> next = _first->next;
    _first = std::move(next);
    return *this;
  }

private:
  RefPtr<Node> _first;
};

template <typename T>
List<T> Cons(const T& x, const List<T>& tail) {
  return List<T>(x, tail);
}

// A queue guarded by a recursive mutex, with a condition to wait on.
template <typename T>
class PCQueue {
public:
  void Push(T value) {
    {
      MutexLock lock(_mutex);
      _queue.push_back(std::move(value));
    }
    _condition.notify_one();
  }
  // Waits until a value is there and takes it.
  T Pop() {
    Lockable lockable{_mutex};
    std::unique_lock<Lockable> lock(lockable);
    _condition.wait(lock, [this] { return !_queue.empty(); });
    T value = std::move(_queue.front());
    _queue.pop_front();
    return value;
  }
  bool TryPop(T& value) {
    MutexLock lock(_mutex);
    if (_queue.empty()) return false;
    value = std::move(_queue.front());
    _queue.pop_front();
    return true;
  }
  size_t Size() {
    MutexLock lock(_mutex);
    return _queue.size();
  }

private:
  struct Lockable {
    Mutex& m;
    void lock() { m.Lock(); }
    void unlock() { m.Unlock(); }
  };
  Mutex _mutex;
  std::condition_variable_any _condition;
  std::deque<T> _queue;
};
