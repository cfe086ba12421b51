// Live-instance count and identity numbers for a class T that holds an
// ObjectCount<T> as a member. Identities restart at 0 each time the number of
// live instances returns to 0; while one lives they keep growing.
#pragma once

#include "util/Thread.h"

template <typename T>
class ObjectCount {
public:
  ObjectCount() {
    MutexLock lock(_Mutex());
    ++_count;
    _id = _nextId++;
  }
  // A copy is a new instance with its own identity.
  ObjectCount(const ObjectCount&) : ObjectCount() {}
  ObjectCount& operator=(const ObjectCount&) { return *this; }
  ~ObjectCount() {
    MutexLock lock(_Mutex());
    if (--_count == 0) _nextId = 0;
  }

  static unsigned long GetCount() {
    MutexLock lock(_Mutex());
    return _count;
  }
  unsigned long GetId() const { return _id; }

private:
  // Built on first use and never destroyed, so instances made or destroyed
  // during static initialisation or at exit still find it.
  static Mutex& _Mutex() {
    static Mutex* mutex = new Mutex;
    return *mutex;
  }

  static inline unsigned long _count = 0;
  static inline unsigned long _nextId = 0;
  unsigned long _id;
};
