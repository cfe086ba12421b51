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
volatile sig_atomic_t gTicks = 0;         // EndingSignalWait's ticks have a handler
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

// ---- Removing a folder with what it holds ----
//
// The walk a signal handler may make: no allocation, each folder opened
// once and read once from start to end, each entry tried once. Removing
// entries while a folder is read moves no other entry past the reading
// position on the file systems this runs on (as `rm -r` relies on), so one
// reading finds them all. Every level holds the folder open and what was
// last read of it (the name of the entry being walked into stays there).

constexpr int kMostLevels = 512;
// How long an ending signal's removal of the program's folder may take.
constexpr long kFolderRemovalNanoseconds = 500 * 1000 * 1000;

struct WalkLevel {
  int fd;
  long length;   // bytes of entries in buffer
  long next;     // where the next entry starts
  long current;  // where the entry walked into starts
  alignas(8) char buffer[1024];
};
WalkLevel gWalk[kMostLevels];  // the handler's

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

const char* EntryName(const WalkLevel& level, long at) {
  return reinterpret_cast<const struct dirent64*>(level.buffer + at)->d_name;
}

// The monotonic clock, in nanoseconds.
long long Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Removes the entry `name` of the folder `at`, and all it holds, walking
// with `walk` (kMostLevels of them), until the deadline (Now()'s, none
// when 0). True when it is
// gone; what cannot be removed (a read-only folder's entries, levels past
// kMostLevels, a folder that cannot be opened, what is left at the
// deadline) is left.
bool RemoveTreeAt(int at, const char* name, WalkLevel* walk, long long deadline) {
  if (unlinkat(at, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  const int top = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  int depth = 0;
  walk[0].fd = top;
  walk[0].length = walk[0].next = 0;
  for (;;) {
    if (deadline != 0 && Now() >= deadline) {
      for (; depth >= 0; --depth) close(walk[depth].fd);
      return false;
    }
    WalkLevel& level = walk[depth];
    if (level.next >= level.length) {
      const long n = syscall(SYS_getdents64, level.fd, level.buffer, sizeof level.buffer);
      if (n > 0) {
        level.length = n;
        level.next = 0;
        continue;
      }
      // The folder is read to its end: it goes if it is empty now.
      close(level.fd);
      if (depth == 0) break;
      --depth;
      unlinkat(walk[depth].fd, EntryName(walk[depth], walk[depth].current), AT_REMOVEDIR);
      continue;
    }
    const long entry = level.next;
    level.next += reinterpret_cast<const struct dirent64*>(level.buffer + entry)->d_reclen;
    const char* child = EntryName(level, entry);
    if (IsDotOrDotDot(child)) continue;
    if (unlinkat(level.fd, child, 0) == 0 || errno != EISDIR || depth + 1 == kMostLevels) continue;
    const int fd = openat(level.fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    level.current = entry;
    ++depth;
    walk[depth].fd = fd;
    walk[depth].length = walk[depth].next = 0;
  }
  return unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Writes the texts to standard error as one line, with nothing but calls a
// signal handler may make.
void SayOnStandardError(std::initializer_list<const char*> texts) {
  char line[PATH_MAX + 256];
  size_t length = 0;
  for (const char* text : texts)
    for (; *text && length < sizeof line - 1; ++text) line[length++] = *text;
  line[length++] = '\n';
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(STDERR_FILENO, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

// Removes the folder, saying on standard error when something is left.
bool RemoveFolderSaying(const char* folder, WalkLevel* walk, long long deadline) {
  if (RemoveTreeAt(AT_FDCWD, folder, walk, deadline)) return true;
  SayOnStandardError({program_invocation_short_name, ": left the folder ", folder,
                      ": not everything in it could be removed"});
  return false;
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
  if (gFolderState.load() == kNoted) {
    // However slowly the file system removes folders, the signal ends the
    // program within a second: what is left then stays, and is named.
    RemoveFolderSaying(gFolder, gWalk, Now() + kFolderRemovalNanoseconds);
  }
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

// The signal that interrupts a wait for a pipe's other end now and then
// (EndingSignalWait), and its handler, which does nothing: the wait's loop
// looks at the ending signal when its call returns.
int TickSignal() { return SIGRTMIN + 4; }
void HandleTick(int) {}
constexpr long kTickNanoseconds = 50 * 1000 * 1000;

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
  if (!_outer && gEndAtOnce && gEndingSignal) {
    // A second signal waits for this end instead of starting its own.
    EndingSignalsHeld held;
    EndAtOnce(gEndingSignal);
  }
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
  struct sigaction tick;
  std::memset(&tick, 0, sizeof tick);
  tick.sa_handler = HandleTick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = 0;
  if (sigaction(TickSignal(), &tick, nullptr) == 0) gTicks = 1;
}

int EndingSignal() { return gEndingSignal; }

EndingSignalWait::EndingSignalWait(bool wait) {
  if (!wait || !gTicks) return;
  sigevent event;
  std::memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = TickSignal();
  event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which this C library does not name
  if (timer_create(CLOCK_MONOTONIC, &event, &_timer) != 0) return;
  const itimerspec every = {{0, kTickNanoseconds}, {0, kTickNanoseconds}};
  if (timer_settime(_timer, 0, &every, nullptr) != 0) {
    timer_delete(_timer);
    return;
  }
  _ticking = true;
}

EndingSignalWait::~EndingSignalWait() {
  if (!_ticking) return;
  const int error = errno;
  // A tick already sent is taken as this call returns, the signal not
  // being held: none reaches a later call.
  timer_delete(_timer);
  errno = error;
}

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

bool RemoveFolder(const std::string& folder) {
  // A walk of its own: an ending signal that comes meanwhile removes the
  // folder noted with the handler's, and the program ends.
  std::unique_ptr<WalkLevel[]> walk(new WalkLevel[kMostLevels]);
  return RemoveFolderSaying(folder.c_str(), walk.get(), 0);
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
