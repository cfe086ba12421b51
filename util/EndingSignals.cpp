#include "util/EndingSignals.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace {

// ---- Ending signals ----
//
// Everything here is read by the signal handler, so it is plain memory,
// constant-initialised and never destroyed, changed only in ways a handler
// may see half-way without harm.

volatile sig_atomic_t gEndingSignal = 0;  // the first ending signal received
volatile sig_atomic_t gEndAtOnce = 0;     // OnEndingSignal::kEndAtOnce
volatile sig_atomic_t gMoving = 0;        // an EndingDeferred lives: the end waits
pthread_t gMainThread;                    // the thread the handler runs on

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporaries beside outputs, by path, for the handler to remove. A
// slot is kFree, kTaken while its owner writes the path, then kNoted.
enum SlotState { kFree, kTaken, kNoted };
struct TemporarySlot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
TemporarySlot gTemporaries[16];
// The program's folder for its run, removed whole.
std::atomic<int> gFolderState{kFree};
char gFolder[PATH_MAX];

// Removes the entry `name` of the folder `at`, and all it holds, with
// nothing but calls a signal handler may make. Bounded in depth.
void RemoveTreeAt(int at, const char* name, int depth) {
  if (unlinkat(at, name, 0) == 0 || errno != EISDIR || depth > 64) return;
  const int dir = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  // Entries removed while the folder is read may move others past the
  // reading position: read it again from the start until it is empty.
  for (int pass = 0; pass < 1000; ++pass) {
    bool any = false;
    lseek(dir, 0, SEEK_SET);
    alignas(8) char buffer[2048];
    for (;;) {
      const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0))) continue;
        any = true;
        RemoveTreeAt(dir, child, depth + 1);
      }
    }
    if (!any) break;
  }
  close(dir);
  unlinkat(at, name, AT_REMOVEDIR);
}

// Removes every temporary noted and the program's folder, then ends the
// program by the signal; a signal handler's work. A slot being taken by
// another thread is waited for a moment (its owner holds no lock and never
// waits meanwhile).
void EndAtOnce(int signal) {
  for (TemporarySlot& slot : gTemporaries) {
    for (int tries = 0; slot.state.load() == kTaken && tries < 1000; ++tries) {
      const timespec pause = {0, 100000};
      nanosleep(&pause, nullptr);
    }
    if (slot.state.load() == kNoted) unlink(slot.path);
  }
  if (gFolderState.load() == kNoted) RemoveTreeAt(AT_FDCWD, gFolder, 0);
  EndBySignal(signal);
}

void HandleEndingSignal(int signal) {
  const int error = errno;
  if (!pthread_equal(pthread_self(), gMainThread)) {
    // The main thread's waits are the ones to interrupt.
    pthread_kill(gMainThread, signal);
    errno = error;
    return;
  }
  if (gEndingSignal == 0) gEndingSignal = signal;
  if (gEndAtOnce && !gMoving) EndAtOnce(signal);
  errno = error;
}

// Copies the path into the buffer, its state going from kFree through
// kTaken to kNoted; false when the state was not free or the path does
// not fit.
bool NoteIn(char* buffer, size_t size, std::atomic<int>& state, const std::string& path) {
  if (path.size() >= size) return false;
  int free = kFree;
  if (!state.compare_exchange_strong(free, kTaken)) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  state.store(kNoted);
  return true;
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &_before);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &_before, nullptr);
  errno = error;
}

EndingDeferred::EndingDeferred() : _outer(gMoving) { gMoving = 1; }

EndingDeferred::~EndingDeferred() {
  gMoving = _outer;
  if (!_outer && gEndAtOnce && gEndingSignal) EndAtOnce(gEndingSignal);
}

void TakeEndingSignals(OnEndingSignal how) {
  gMainThread = pthread_self();
  gEndAtOnce = how == OnEndingSignal::kEndAtOnce;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = HandleEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  // No SA_RESTART: a wait the signal interrupts returns, to give up.
  action.sa_flags = 0;
  for (int s : kEndingSignals) {
    // A signal the program was started with ignored (nohup, a script's
    // background job) stays ignored.
    struct sigaction before;
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

int EndingSignal() { return gEndingSignal; }

void EndBySignal(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
}

void RemoveFolderOnEndingSignal(const std::string& folder) {
  EndingSignalsHeld held;
  gFolderState.store(kFree);
  if (!folder.empty()) NoteIn(gFolder, sizeof gFolder, gFolderState, folder);
}

int RemoveFileOnEndingSignal(const std::string& path) {
  EndingSignalsHeld held;
  for (size_t i = 0; i < std::size(gTemporaries); ++i)
    if (NoteIn(gTemporaries[i].path, sizeof gTemporaries[i].path, gTemporaries[i].state, path))
      return int(i);
  return -1;
}

void ForgetFileOnEndingSignal(int slot) {
  if (slot >= 0 && size_t(slot) < std::size(gTemporaries)) gTemporaries[slot].state.store(kFree);
}

namespace {
void IgnoreFileSizeSignal(int) {}
}  // namespace

void MeetFileSizeLimitAsAnError() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = IgnoreFileSizeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &action, nullptr);
}
