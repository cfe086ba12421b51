#include "util/Thread.h"

#include <errno.h>
#include <time.h>

#include <cassert>

#include "util/RealTime.h"

Thread::~Thread() { Join(); }

int Thread::Begin() {
  int result = pthread_create(&_thread, nullptr, &Thread::_Start, this);
  if (result == 0) _started = true;
  return result;
}

void Thread::Join() {
  if (!_started) return;
  pthread_join(_thread, nullptr);
  _started = false;
}

void* Thread::_Start(void* p) {
  auto* thread = static_cast<Thread*>(p);
  assert(thread);
  // The thread names itself before its body runs, so Run always sees its
  // name. Linux allows 15 bytes; the name is cut for the operating system only.
  if (!thread->_name.empty()) pthread_setname_np(pthread_self(), thread->_name.substr(0, 15).c_str());
  thread->Run();
  return nullptr;
}

Mutex::Mutex() {
  pthread_mutexattr_init(&_attr);
  pthread_mutexattr_settype(&_attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&_mutex, &_attr);
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&_mutex);
  pthread_mutexattr_destroy(&_attr);
}

void Mutex::Lock() {
  // The audio thread tries first, so a lock it has to wait for is counted.
  // Other threads pay one thread-local read.
  if (IsAudioThread()) [[unlikely]] {
    if (pthread_mutex_trylock(&_mutex) == 0) return;
    CountAudioThreadLockWait();
  }
  pthread_mutex_lock(&_mutex);
}
void Mutex::Unlock() { pthread_mutex_unlock(&_mutex); }
bool Mutex::TryLock() { return pthread_mutex_trylock(&_mutex) == 0; }

WriteSignalsHeld::WriteSignalsHeld() {
  sigset_t held, pending;
  sigemptyset(&held);
  sigaddset(&held, SIGPIPE);
  sigaddset(&held, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &held, &_before);
  sigpending(&pending);
  sigemptyset(&_raised);
  for (int signalNumber : {SIGPIPE, SIGXFSZ})
    if (!sigismember(&pending, signalNumber)) sigaddset(&_raised, signalNumber);
}

WriteSignalsHeld::~WriteSignalsHeld() {
  const int error = errno;
  sigset_t pending;
  sigpending(&pending);
  const timespec now = {0, 0};
  for (int signalNumber : {SIGPIPE, SIGXFSZ}) {
    if (!sigismember(&_raised, signalNumber) || !sigismember(&pending, signalNumber)) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signalNumber);
    while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &_before, nullptr);
  errno = error;
}
