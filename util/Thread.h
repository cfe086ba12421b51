// Threads, recursive locks, per-thread values.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <string>

// A joinable thread whose body is the virtual Run.
class Thread {
public:
  Thread() = default;
  explicit Thread(std::string name) : _name(std::move(name)) {}
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  virtual void Run() = 0;

  // Starts the thread; returns the creation result (0 on success). The
  // thread counts as started only when it was created.
  int Begin();
  // Waits for a started thread to end; does nothing otherwise.
  void Join();
  bool IsStarted() const { return _started; }
  const std::string& GetName() const { return _name; }

  static void* _Start(void* thread);

private:
  pthread_t _thread{};
  bool _started = false;
  std::string _name;
};

// Holds back, on this thread while it lives, the signals a write raises:
// SIGPIPE (a pipe or socket whose other end went, such as a connection to
// the X server that was killed) and SIGXFSZ (a file past the process's size
// limit). The write fails with EPIPE or EFBIG instead, and a signal it
// raised meanwhile is taken at the end, so neither ends the process (a
// host's, when this runs in a plug-in). One already pending stays for its
// owner. errno is kept across the end.
class WriteSignalsHeld {
public:
  WriteSignalsHeld();
  ~WriteSignalsHeld();
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

private:
  sigset_t _before;  // the thread's mask before
  sigset_t _raised;  // those held that were not pending before: taken at the end
};

// A recursive mutex: the thread that holds it may lock it again and must
// unlock it as often. On a thread marked as the audio thread (util/RealTime.h)
// a Lock that cannot take the mutex at once counts a lock wait before it
// blocks; TryLock never counts.
class Mutex {
public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();

private:
  pthread_mutex_t _mutex;
  pthread_mutexattr_t _attr;
};

// Holds a Mutex for a scope.
class MutexLock {
public:
  explicit MutexLock(Mutex& m) : _m(m) { _m.Lock(); }
  ~MutexLock() { _m.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex& _m;
};

// A value with one copy per thread; a thread that has not written its own
// copy sees the default.
template <typename T>
class ThreadSpecific {
public:
  explicit ThreadSpecific(const T& defaultValue = T()) : _default(defaultValue) {
    pthread_key_create(&_key, &ThreadSpecific::dataDestructor);
  }
  ~ThreadSpecific() { pthread_key_delete(_key); }
  ThreadSpecific(const ThreadSpecific&) = delete;
  ThreadSpecific& operator=(const ThreadSpecific&) = delete;

  T& Get() {
    auto* cell = static_cast<Cell*>(pthread_getspecific(_key));
    if (!cell) {
      cell = new Cell{_key, _default};
      pthread_setspecific(_key, cell);
    }
    return cell->value;
  }
  T& operator*() { return Get(); }
  T* operator->() { return &Get(); }

  static void dataDestructor(void* data) {
    auto* cell = static_cast<Cell*>(data);
    pthread_setspecific(cell->key, nullptr);
    delete cell;
  }

private:
  struct Cell {
    pthread_key_t key;
    T value;
  };
  T _default;
  pthread_key_t _key;
};
