#include "util/EndingSignals.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
volatile sig_atomic_t gTaken = 0;         // TakeEndingSignals ran
// While commands run (CommandWait): how many, and a SIGINT that came
// meanwhile, held for their return (kHeld), with kSent when a process sent
// it (kill), not the terminal. Whoever exchanges the note for 0 first, the
// last command's return or a handler that finds no command running any
// more, takes it.
std::atomic<int> gCommands{0};
constexpr int kHeld = 1, kSent = 2;
std::atomic<int> gHeldInterrupt{0};
// The main thread waits at a point of ours (ScriptWait); a SIGINT that
// came meanwhile ends the program when that wait returns (kEndsAfterWait),
// and does so now (kEndingAfterWait); the end writes out what the C
// library holds for the piped commands' input now (WriteOutToCommands);
// the ending signal whose end writes out the C library's buffers now
// (WriteOutStreams). The end's timer (gEndTimer, made when gEndTimerMade)
// bounds each: the wait's return, and either writing out.
volatile sig_atomic_t gWaitingAtOurPoint = 0;
enum { kNotAfterWait, kEndsAfterWait, kEndingAfterWait };
volatile sig_atomic_t gAfterWait = kNotAfterWait;
volatile sig_atomic_t gWritingToCommands = 0;
volatile sig_atomic_t gWritingOutFor = 0;
timer_t gEndTimer;
volatile sig_atomic_t gEndTimerMade = 0;
pthread_t gMainThread;                    // the thread the handler runs on
pid_t gTakenBy = 0;                       // the process that took them

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Notes for the handler in slots: a slot is kFree, kTaken while its owner
// writes it, then kNoted. The slots come in blocks: the first is static,
// the others are made as the slots taken run out, linked at the end of the
// chain once whole, and never freed, so the handler can walk every block
// there is at any moment.
enum SlotState { kFree, kTaken, kNoted };
constexpr int kSlotsPerBlock = 16;
template <typename Slot>
struct SlotBlock {
  Slot slots[kSlotsPerBlock];
  std::atomic<SlotBlock*> next;
};
// The files to remove (the temporaries beside outputs, transcripts), by
// path.
struct TemporarySlot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
SlotBlock<TemporarySlot> gTemporaries;
// The commands started with a pipe (io.popen) to wait for when SIGINT ends
// the program: the process, and the program's end of its pipe, by its
// descriptor and what that named when noted (the file's device and inode),
// so that a descriptor closed and taken for another file meanwhile is left
// alone; and the program's stream over the end, where the program writes
// to the command and the stream is not being closed, to be written out
// before the command's input ends.
struct CommandSlot {
  std::atomic<int> state;
  pid_t pid;
  int fd;
  dev_t device;
  ino_t inode;
  std::atomic<FILE*> stream;
};
SlotBlock<CommandSlot> gPipedCommands;
// The program's folder for its run, removed whole.
std::atomic<int> gFolderState{kFree};
char gFolder[PATH_MAX];

// ---- Removing a folder with what it holds ----
//
// Two walks: the one a signal handler may make, in static memory with a
// level (and a descriptor) for each folder deep, and the normal end's, with
// no limit on depth. Both enter every folder, as `rm -r` does, whether or
// not it can be removed itself (a writable folder inside a read-only one is
// emptied), read each folder once, and try each entry once.

constexpr int kMostLevels = 512;
// How long an ending signal's removal of the program's folder may take.
constexpr long kFolderRemovalNanoseconds = 500 * 1000 * 1000;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether the entry `name` of the folder `at`, of the type its folder gave,
// is a folder itself (links are not followed).
bool IsFolder(int at, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st;
  return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

int OpenFolder(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// After the top of a walk could not be opened as a folder: whether it is
// gone, a file or link in its place removed, or a folder that cannot be
// read removed as `rm -r` removes it, where it is empty (an empty folder
// goes whatever its mode).
bool GoneOrNoFolder(int at, const char* name) {
  if (errno == ENOENT) return true;
  if (errno == ENOTDIR || errno == ELOOP) return unlinkat(at, name, 0) == 0;
  return unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The monotonic clock, in nanoseconds.
long long Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The handler's walk. Removing entries while a folder is read moves no
// other entry past the reading position on the file systems this runs on
// (as `rm -r` relies on), so one reading finds them all. Every level holds
// the folder open and what was last read of it (the name of the entry
// being walked into stays there).
struct WalkLevel {
  int fd;
  long length;   // bytes of entries in buffer
  long next;     // where the next entry starts
  long current;  // where the entry walked into starts
  alignas(8) char buffer[1024];
};
WalkLevel gWalk[kMostLevels];

const struct dirent64* Entry(const WalkLevel& level, long at) {
  return reinterpret_cast<const struct dirent64*>(level.buffer + at);
}

// Removes the folder `name` in the folder `at`, and all it holds, walking
// with gWalk, until the deadline (Now()'s). True when it is gone; what
// cannot be removed (a read-only folder's entries, levels past
// kMostLevels, a folder that cannot be opened, what is left at the
// deadline) is left.
bool RemoveTreeWithin(int at, const char* name, long long deadline) {
  WalkLevel* walk = gWalk;
  const int top = OpenFolder(at, name);
  if (top < 0) return GoneOrNoFolder(at, name);
  int depth = 0;
  walk[0].fd = top;
  walk[0].length = walk[0].next = 0;
  for (;;) {
    if (Now() >= deadline) {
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
      unlinkat(walk[depth].fd, Entry(walk[depth], walk[depth].current)->d_name, AT_REMOVEDIR);
      continue;
    }
    const long entry = level.next;
    level.next += Entry(level, entry)->d_reclen;
    const char* child = Entry(level, entry)->d_name;
    if (IsDotOrDotDot(child)) continue;
    if (!IsFolder(level.fd, child, Entry(level, entry)->d_type)) {
      unlinkat(level.fd, child, 0);
      continue;
    }
    if (depth + 1 == kMostLevels) continue;
    const int fd = OpenFolder(level.fd, child);
    if (fd < 0) {
      // A folder that cannot be read goes where it is empty.
      unlinkat(level.fd, child, AT_REMOVEDIR);
      continue;
    }
    level.current = entry;
    ++depth;
    walk[depth].fd = fd;
    walk[depth].length = walk[depth].next = 0;
  }
  return unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The normal end's walk: each folder's entries are read whole, then tried,
// so that only the folder being walked is held open and the depth has no
// limit. Going back up, the folder above is opened again through ".." and
// must be the one that was left (its device and inode): a tree moved
// meanwhile stops the walk, what is left staying.
struct HeapLevel {
  dev_t device;
  ino_t inode;
  std::vector<std::string> names;  // the entries, in the order read
  std::vector<bool> folders;       // which of them are folders
  size_t next = 0;
};

// Reads the folder open on `fd` whole into a level.
bool ReadLevel(int fd, HeapLevel* level) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  level->device = st.st_dev;
  level->inode = st.st_ino;
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name)) continue;
      level->names.emplace_back(entry->d_name);
      level->folders.push_back(IsFolder(fd, entry->d_name, entry->d_type));
    }
  }
}

bool RemoveTreeWhole(int at, const char* name) {
  int fd = OpenFolder(at, name);
  if (fd < 0) return GoneOrNoFolder(at, name);
  std::vector<HeapLevel> levels(1);
  if (!ReadLevel(fd, &levels.back())) {
    close(fd);
    return false;
  }
  for (;;) {
    HeapLevel& level = levels.back();
    if (level.next < level.names.size()) {
      const size_t i = level.next++;
      const char* child = level.names[i].c_str();
      if (!level.folders[i]) {
        unlinkat(fd, child, 0);
        continue;
      }
      // A folder that cannot be read goes where it is empty. One that can
      // be read but not entered (mode 400) holds nothing that can be
      // removed, and the walk could not come back up out of it: it is
      // left with what it holds, as `rm -r` leaves it.
      const int inner = OpenFolder(fd, child);
      HeapLevel next;
      const int up = inner < 0 ? -1 : openat(inner, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up >= 0) close(up);
      if (up < 0 || !ReadLevel(inner, &next)) {
        if (inner >= 0) close(inner);
        unlinkat(fd, child, AT_REMOVEDIR);
        continue;
      }
      levels.push_back(std::move(next));
      close(fd);
      fd = inner;
      continue;
    }
    // Every entry tried: back up, where this folder goes if it is empty.
    if (levels.size() == 1) break;
    const int outer = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    levels.pop_back();
    struct stat st;
    if (outer < 0 || fstat(outer, &st) != 0 || st.st_dev != levels.back().device ||
        st.st_ino != levels.back().inode) {
      if (outer >= 0) close(outer);
      return false;
    }
    fd = outer;
    unlinkat(fd, levels.back().names[levels.back().next - 1].c_str(), AT_REMOVEDIR);
  }
  close(fd);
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

// Says on standard error that the folder is left.
void SayFolderLeft(const char* folder) {
  SayOnStandardError({program_invocation_short_name, ": left the folder ", folder,
                      ": not everything in it could be removed"});
}

// Calls `act` on every slot noted, with nothing but calls a signal handler
// may make. A slot being taken by another thread is waited for a moment
// (its owner holds no lock and never waits meanwhile).
template <typename Slot, typename Act>
void ForEachNoted(SlotBlock<Slot>& chain, const Act& act) {
  for (SlotBlock<Slot>* block = &chain; block; block = block->next.load())
    for (Slot& slot : block->slots) {
      for (int tries = 0; slot.state.load() == kTaken && tries < 1000; ++tries) {
        const timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
      }
      if (slot.state.load() == kNoted) act(slot);
    }
}

// Removes every file noted, as a signal handler may.
void RemoveNotedFiles() {
  ForEachNoted(gTemporaries, [](TemporarySlot& slot) { unlink(slot.path); });
}

// Stops the program's end of every piped command's pipe that still names
// it, as a signal handler may: the end is closed, in its place a pipe's
// end that nothing writes to, so that a read of it ends at once and a
// write fails (EBADF), and its number stands for no other file that a
// thread opens meanwhile. Closed, where no pipe can be made. With
// `keepWhatIsToBeWritten`, the ends whose streams are still to be written
// out (WriteOutToCommands) are left as they are.
void StopPipedCommandsEnds(bool keepWhatIsToBeWritten = false) {
  int spent[2];
  const bool made = pipe2(spent, O_CLOEXEC) == 0;
  if (made) close(spent[1]);
  ForEachNoted(gPipedCommands, [&](CommandSlot& slot) {
    if (keepWhatIsToBeWritten && slot.stream.load()) return;
    struct stat st;
    if (slot.fd < 0 || fstat(slot.fd, &st) != 0 || st.st_dev != slot.device || st.st_ino != slot.inode) return;
    if (!made || dup3(spent[0], slot.fd, O_CLOEXEC) < 0) close(slot.fd);
  });
  if (made) close(spent[0]);
}

// Unblocks SIGTERM and SIGHUP for this thread, held while the program
// ends, so that they still end it at once during a bounded step of the
// end; the mask before, to set again after. A signal handler may.
sigset_t LetTermAndHupEnd() {
  sigset_t others, before;
  sigemptyset(&others);
  sigaddset(&others, SIGTERM);
  sigaddset(&others, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &others, &before);
  return before;
}

// Stops the program's end of every piped command's pipe, then waits for
// each command, as a shell waits for its foreground pipeline: a command
// that reads sees the end of its input, one that writes a broken pipe, and
// one the Ctrl+C ended is reaped at once. SIGTERM and SIGHUP, held
// otherwise while the program ends, still end it at once meanwhile: their
// end comes before this one removed anything. A signal handler's work.
void WaitForPipedCommands() {
  StopPipedCommandsEnds();
  const sigset_t before = LetTermAndHupEnd();
  ForEachNoted(gPipedCommands, [](CommandSlot& slot) {
    int status;
    while (waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Removes every temporary noted and the program's folder, then ends the
// program by the signal; a signal handler's work, with the ending signals
// held.
void RemoveTemporariesAndEnd(int signal) {
  RemoveNotedFiles();
  if (gFolderState.load() == kNoted) {
    // However slowly the file system removes folders, the signal ends the
    // program within a second: what is left then stays, and is named.
    if (!RemoveTreeWithin(AT_FDCWD, gFolder, Now() + kFolderRemovalNanoseconds))
      SayFolderLeft(gFolder);
  }
  EndBySignal(signal);
}

// The signal that interrupts a wait for a pipe's other end now and then
// (EndingSignalWait), and that of the end's timer (HandleTick).
int TickSignal() { return SIGRTMIN + 4; }
constexpr long kTickNanoseconds = 50 * 1000 * 1000;
// The value the end's timer carries.
constexpr int kEndTimer = 1;
// How long the main thread may take to come back from a wait of ours that
// a SIGINT interrupted, and how long the end may spend writing out what
// the C library holds.
constexpr long kEndTimerNanoseconds = 250 * 1000 * 1000;

// Starts the end's timer (0: stops it); a signal handler may.
void SetEndTimer(long nanoseconds) {
  if (!gEndTimerMade) return;
  const itimerspec once = {{0, 0}, {0, nanoseconds}};
  timer_settime(gEndTimer, 0, &once, nullptr);
}

// Writing out what the C library holds for streams (WriteOutToCommands,
// WriteOutStreams) is never a signal handler's work, but that of the main
// thread where it is in no call of the C library's (every stream's lock
// could be held by the call a signal interrupted). Each is bounded by the
// end's timer, started and stopped here around `flush`, and `note` is set
// meanwhile for HandleTick. SIGTERM and SIGHUP still end the program at
// once meanwhile, and a write to a pipe nobody reads any more fails
// instead of ending the program by SIGPIPE.
template <typename Flush>
void WriteOutWithin(volatile sig_atomic_t& note, int value, const Flush& flush) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);  // the program ends: it stays so
  const sigset_t before = LetTermAndHupEnd();
  note = value;
  SetEndTimer(kEndTimerNanoseconds);
  flush();
  SetEndTimer(0);
  note = 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Writes out what the C library holds for the streams over the piped
// commands' input (io.popen's "w") to the commands, before SIGINT's end
// gives them the end of their input (WaitForPipedCommands), so that a
// command gets all the script gave it, as a shell's pipeline would. A
// command that does not take it within the end's timer (one that does not
// read) holds the end no longer: the commands' ends are stopped then
// (HandleTick), and what is left stays unwritten.
void WriteOutToCommands() {
  WriteOutWithin(gWritingToCommands, 1, [] {
    ForEachNoted(gPipedCommands, [](CommandSlot& slot) {
      if (FILE* stream = slot.stream.load()) fflush(stream);
    });
  });
}

// Writes out what the C library holds for the program's streams (what a
// script printed, wrote to its output and to files it opened) before the
// end by the signal. A stream whose file does not take it within the end's
// timer (a pipe nobody reads) holds the end no longer: the program then
// ends as at any other point (HandleTick).
void WriteOutStreams(int signal) {
  WriteOutWithin(gWritingOutFor, signal, [] { fflush(nullptr); });
}

// Ends the program by the signal at once; a signal handler's work (with
// `writeOut` false), with the ending signals held. SIGINT waits for the
// piped commands first. With `writeOut`, what the C library holds is
// written out too: what the script gave the piped commands before they
// are waited for (WriteOutToCommands), what it holds for every other
// stream after (WriteOutStreams); only from the main thread where it is in
// no call of the C library's.
void EndAtOnce(int signal, bool writeOut = false) {
  if (signal == SIGINT && writeOut) WriteOutToCommands();
  if (signal == SIGINT) WaitForPipedCommands();
  if (writeOut) WriteOutStreams(signal);
  RemoveTemporariesAndEnd(signal);
}

// At exit (a script's os.exit, which runs no destructor), the files noted
// go as an ending signal would remove them: the transcripts of editors
// still open. Not in a child forked since, whose files are its parent's,
// nor while outputs are put in place, where a temporary's name may hold a
// file replaced (exit never comes then but from another thread): those
// stay, for the clean-up of leftovers.
void RemoveNotedFilesAtExit() {
  if (!gEndAtOnce || getpid() != gTakenBy || gMoving) return;
  EndingSignalsHeld held;
  RemoveNotedFiles();
}

void HandleEndingSignal(int signal, siginfo_t* info, void*) {
  const int error = errno;
  if (signal == SIGINT && gCommands.load() > 0) {
    // Held for the command's return, whichever thread it reached; what
    // sent it is known here only. A command that returned meanwhile may
    // have looked for it already: then it is taken here.
    gHeldInterrupt.fetch_or(kHeld | (!info || info->si_code != SI_KERNEL ? kSent : 0));
    if (gCommands.load() > 0 || gHeldInterrupt.exchange(0) == 0) {
      errno = error;
      return;
    }
  }
  if (!pthread_equal(pthread_self(), gMainThread)) {
    // The main thread's waits are the ones to interrupt.
    pthread_kill(gMainThread, signal);
    errno = error;
    return;
  }
  if (gEndingSignal == 0) gEndingSignal = signal;
  if (gEndAtOnce && !gMoving) {
    // (The end's timer is this process's: not a forked child's.)
    if (signal == SIGINT && gWaitingAtOurPoint && gAfterWait == kNotAfterWait && gEndTimerMade &&
        getpid() == gTakenBy) {
      // The main thread waits at a point of ours and does nothing else
      // until the wait returns: the program ends there (ScriptWait), where
      // what the script wrote can be written out. The wait returns at once
      // (the signal interrupted it, and the ends of the piped commands it
      // could wait on stop: those it reads from, one whose stream it
      // closes), or the end's timer ends the program as here. The ends the
      // script writes to stay for what it gave them.
      gAfterWait = kEndsAfterWait;
      StopPipedCommandsEnds(true);
      SetEndTimer(kEndTimerNanoseconds);
      errno = error;
      return;
    }
    EndAtOnce(signal);
  }
  errno = error;
}

// The tick's handler: a wait's loop looks at the ending signal when its
// call returns. The end's timer, once its time is up, ends the program as
// the SIGINT would have at once: the wait it interrupted did not return,
// or the streams did not take what they hold (the rest stays unwritten).
// Where the piped commands did not take what the script gave them, their
// ends stop instead (a write blocked on one is interrupted by this signal,
// and the next fails), and the end goes on.
void HandleTick(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER || info->si_value.sival_int != kEndTimer) return;
  if (gWritingToCommands) {
    gWritingToCommands = 0;
    StopPipedCommandsEnds();
    return;
  }
  const int writing = gWritingOutFor;
  if (!writing && (gAfterWait != kEndsAfterWait || gMoving)) return;
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  if (writing) {
    RemoveTemporariesAndEnd(writing);
  } else {
    gAfterWait = kEndingAfterWait;
    EndAtOnce(SIGINT);
  }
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
  if (!_outer && gEndAtOnce && gEndingSignal) {
    // A second signal waits for this end instead of starting its own.
    EndingSignalsHeld held;
    EndAtOnce(gEndingSignal);
  }
}

void TakeEndingSignals(OnEndingSignal how) {
  gMainThread = pthread_self();
  gEndAtOnce = how == OnEndingSignal::kEndAtOnce;
  gTaken = 1;
  gTakenBy = getpid();
  static bool removesAtExit = false;
  if (gEndAtOnce && !removesAtExit) removesAtExit = atexit(&RemoveNotedFilesAtExit) == 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = HandleEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  // No SA_RESTART: a wait the signal interrupts returns, to give up.
  action.sa_flags = SA_SIGINFO;
  for (int s : kEndingSignals) {
    // A signal the program was started with ignored (nohup, a script's
    // background job) stays ignored.
    struct sigaction before;
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  struct sigaction tick;
  std::memset(&tick, 0, sizeof tick);
  tick.sa_sigaction = HandleTick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = SA_SIGINFO;
  if (sigaction(TickSignal(), &tick, nullptr) == 0) gTicks = 1;
  // The end's timer, for this thread.
  if (gEndTimerMade) timer_delete(gEndTimer);
  gEndTimerMade = 0;
  if (gEndAtOnce && gTicks) {
    sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = TickSignal();
    event.sigev_value.sival_int = kEndTimer;
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which this C library does not name
    gEndTimerMade = timer_create(CLOCK_MONOTONIC, &event, &gEndTimer) == 0;
  }
}

void NoteEndingSignalsFromHereOn() {
  // One store, which a signal sees either before (the program ends at
  // once) or after (it is noted).
  gEndAtOnce = 0;
}

int EndingSignal() { return gEndingSignal; }

bool EndingSignalsTaken() { return gTaken; }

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

namespace {

// SIGQUIT's disposition before the first command that runs now ignored it.
std::mutex gQuitLock;
struct sigaction gQuitBefore;

}  // namespace

CommandWait::CommandWait() {
  sigemptyset(&_defaults);
  std::lock_guard<std::mutex> hold(gQuitLock);
  if (gCommands.fetch_add(1) == 0) {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGQUIT, &ignore, &gQuitBefore);
  }
  // Ignored since the program started (a background job's), it stays so.
  if (gQuitBefore.sa_handler != SIG_IGN) sigaddset(&_defaults, SIGQUIT);
}

CommandWait::~CommandWait() {
  // Never returned (the command could not be waited for): a SIGINT held
  // is taken as one the command did not take.
  if (!_ended) _Act(_End() != kNone);
}

CommandWait::Held CommandWait::_End() {
  if (_ended) return kNone;
  _ended = true;
  // A SIGINT that comes from here on is the program's own again: the
  // count and the note change with it held, as one step. The last
  // command running to end takes what was held meanwhile.
  EndingSignalsHeld held;
  std::lock_guard<std::mutex> hold(gQuitLock);
  if (gCommands.fetch_sub(1) != 1) return kNone;
  sigaction(SIGQUIT, &gQuitBefore, nullptr);
  const int note = gHeldInterrupt.exchange(0);
  return !note ? kNone : (note & kSent) ? kSentByProcess : kFromTerminal;
}

void CommandWait::_Act(bool act) {
  if (!act) return;
  // As the handler would have taken it; the main thread, which waited
  // here, writes out what the script wrote first.
  if (gEndingSignal == 0) gEndingSignal = SIGINT;
  if (gEndAtOnce && !gMoving) {
    EndingSignalsHeld held;
    EndAtOnce(SIGINT, pthread_equal(pthread_self(), gMainThread));
  }
}

void CommandWait::Returned(int status) {
  const Held held = _End();
  _Act(held == kSentByProcess ||
       (held == kFromTerminal && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT));
}

ScriptWait::ScriptWait() : _outer(gWaitingAtOurPoint) {
  _ours = gEndAtOnce && pthread_equal(pthread_self(), gMainThread);
  if (!_ours) return;
  EndIfInterrupted();
  gWaitingAtOurPoint = 1;
}

ScriptWait::~ScriptWait() {
  if (!_ours) return;
  gWaitingAtOurPoint = _outer;
  EndIfInterrupted();
}

void ScriptWait::EndIfInterrupted() {
  if (!_ours || gAfterWait != kEndsAfterWait || gMoving) return;
  // Back in time: the timer stops, and the end is this thread's.
  gAfterWait = kEndingAfterWait;
  SetEndTimer(0);
  EndingSignalsHeld held;
  EndAtOnce(SIGINT, true);
}

void RemoveFolderOnEndingSignal(const std::string& folder) {
  EndingSignalsHeld held;
  gFolderState.store(kFree);
  if (!folder.empty()) NoteIn(gFolder, sizeof gFolder, gFolderState, folder);
}

bool RemoveFolder(const std::string& folder) {
  // An ending signal that comes meanwhile removes what is left of the
  // folder noted with the handler's walk, and the program ends.
  if (RemoveTreeWhole(AT_FDCWD, folder.c_str())) return true;
  SayFolderLeft(folder.c_str());
  return false;
}

namespace {

// Notes in the first free slot of the chain (`note` fills a slot it could
// take, false when it was taken), a block more made when every slot is
// taken. The slot's number, or -1 when no memory is left for a block.
template <typename Slot, typename Note>
int NoteInChain(SlotBlock<Slot>& chain, const Note& note) {
  EndingSignalsHeld held;
  int first = 0;
  SlotBlock<Slot>* last = &chain;
  for (SlotBlock<Slot>* block = &chain; block; block = block->next.load(), first += kSlotsPerBlock) {
    for (int i = 0; i < kSlotsPerBlock; ++i)
      if (note(block->slots[i])) return first + i;
    last = block;
  }
  // Every slot is taken: a block more, its first slot noted before the
  // block is linked in, where the handler sees it whole.
  SlotBlock<Slot>* block = new (std::nothrow) SlotBlock<Slot>();
  if (!block) return -1;
  note(block->slots[0]);
  // Another thread may have linked a block meanwhile: this one goes after.
  SlotBlock<Slot>* none = nullptr;
  while (!last->next.compare_exchange_strong(none, block)) {
    last = none;
    none = nullptr;
  }
  first = 0;
  for (SlotBlock<Slot>* b = &chain; b != block; b = b->next.load()) first += kSlotsPerBlock;
  return first;
}

// The slot by its number in the chain, or none.
template <typename Slot>
Slot* SlotInChain(SlotBlock<Slot>& chain, int slot) {
  if (slot < 0) return nullptr;
  SlotBlock<Slot>* block = &chain;
  for (; block && slot >= kSlotsPerBlock; slot -= kSlotsPerBlock) block = block->next.load();
  return block ? &block->slots[slot] : nullptr;
}

template <typename Slot>
void ForgetInChain(SlotBlock<Slot>& chain, int slot) {
  if (Slot* noted = SlotInChain(chain, slot)) noted->state.store(kFree);
}

}  // namespace

int RemoveFileOnEndingSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  return NoteInChain(gTemporaries, [&](TemporarySlot& slot) {
    return NoteIn(slot.path, sizeof slot.path, slot.state, path);
  });
}

void ForgetFileOnEndingSignal(int slot) { ForgetInChain(gTemporaries, slot); }

int WaitForCommandOnInterrupt(pid_t pid, int fd, FILE* input) {
  struct stat st;
  const bool named = fstat(fd, &st) == 0;
  return NoteInChain(gPipedCommands, [&](CommandSlot& slot) {
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kTaken)) return false;
    slot.pid = pid;
    slot.fd = named ? fd : -1;
    slot.device = named ? st.st_dev : 0;
    slot.inode = named ? st.st_ino : 0;
    slot.stream.store(input);
    slot.state.store(kNoted);
    return true;
  });
}

void CommandInputClosing(int slot) {
  if (CommandSlot* noted = SlotInChain(gPipedCommands, slot)) noted->stream.store(nullptr);
}

void ForgetCommandOnInterrupt(int slot) { ForgetInChain(gPipedCommands, slot); }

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
