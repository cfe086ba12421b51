#include "util/Outputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "util/Thread.h"

namespace {

// The process's umask, read from the kernel's status of the process: the
// call that sets the umask is the only other way to learn it, and changing
// it even for a moment makes the files other threads create meanwhile
// world-writable. False when the status cannot be read.
bool ReadUmask(mode_t* mask) {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      *mask = mode_t(value) & 0777;
      found = true;
    }
  }
  std::fclose(status);
  return found;
}

// The path with its last component's symbolic links followed, each
// relative link read from its own folder. The result may not exist (a
// dangling link names a file to make). False with ELOOP after too many.
bool FollowLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    if (size_t(n) >= link.size()) continue;  // it grew meanwhile: read it again
    link.resize(size_t(n));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link[0] == '/') {
      path = link;
    } else {
      const std::filesystem::path dir = std::filesystem::path(path).parent_path();
      path = dir.empty() ? link : (dir / link).string();
    }
  }
  errno = ELOOP;
  return false;
}

bool IsTemporaryNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Removes, in the folder, the leftovers of this prefix's temporaries: files
// named "." + prefix + "-" and six letters or digits, regular, owned by
// this user, with one link, untouched for TemporaryOutput::kLeftoverAge.
// Each folder is looked at once in a process's life.
void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
  static std::mutex* lock = new std::mutex;
  static std::set<std::string>* swept = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> hold(*lock);
    if (!swept->insert(prefix + '\0' + folder).second) return;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string head = "." + prefix + "-";
  const time_t now = time(nullptr);
  const uid_t user = geteuid();
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) continue;
    if (!std::all_of(name.begin() + long(head.size()), name.end(), IsTemporaryNameCharacter))
      continue;
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != user || st.st_nlink != 1) continue;
    if (now - st.st_mtime < TemporaryOutput::kLeftoverAge) continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

// Writes the bytes of `from`, from its start, to `to`, counting in
// *written those that went. A reader that went away fails the write with
// EPIPE, and a file past the process's size limit with EFBIG: SIGPIPE and
// SIGXFSZ are held back on this thread meanwhile, and one the write raised
// is taken, so neither ends the process. False with errno on a failure.
bool CopyThrough(int from, int to, off_t* written) {
  *written = 0;
  WriteSignalsHeld held;
  EndingSignalWait ticking;
  char buffer[1 << 16];
  off_t at = 0;
  int error = 0;
  while (error == 0) {
    const ssize_t n = pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR && EndingSignal() == 0) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    at += n;
    for (ssize_t done = 0; done < n && error == 0;) {
      // A reader that holds the pipe without reading is waited for until
      // an ending signal comes.
      if (EndingSignal() != 0) {
        error = EINTR;
        break;
      }
      const ssize_t wrote = write(to, buffer + done, size_t(n - done));
      if (wrote < 0 && errno == EINTR) continue;
      // A descriptor the program was given may be in non-blocking mode,
      // which is its owner's to keep: wait until it takes more.
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{to, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      if (wrote <= 0) {
        error = wrote < 0 ? errno : EIO;
      } else {
        done += wrote;
        *written += wrote;
      }
    }
  }
  errno = error;
  return error == 0;
}

// A descriptor open when the process started: its number, the file it held
// then, and the descriptor it is kept on since (KeepStandardOutputAside).
struct StartDescriptor {
  int fd;
  dev_t device;
  ino_t inode;
  int keptOn;
};

struct StartDescriptors {
  std::mutex lock;
  std::vector<StartDescriptor> list;
};

// Built on first use, before main (see NoteAtLoad), and never destroyed.
StartDescriptors& Starts() {
  static StartDescriptors* starts = new StartDescriptors;
  return *starts;
}

// The digits of a descriptor's number (at most nine), as a number; -1 when
// the text is no such number.
int DescriptorNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether the folder, its links resolved, is this process's folder of
// descriptors in /proc: /proc/PID/fd, or a thread's /proc/PID/task/TID/fd.
bool IsOwnDescriptorFolder(const std::string& folder) {
  char real[PATH_MAX], self[PATH_MAX];
  if (!realpath(folder.c_str(), real) || !realpath("/proc/self", self)) return false;
  const std::string path = real, own = self;
  if (path == own + "/fd") return true;
  const std::string task = own + "/task/";
  if (path.size() <= task.size() + 3 || path.compare(0, task.size(), task) != 0 ||
      path.compare(path.size() - 3, 3, "/fd") != 0)
    return false;
  return DescriptorNumber(path.substr(task.size(), path.size() - 3 - task.size())) >= 0;
}

// The descriptor that stands for descriptor n as the process started with
// it, duplicated (close-on-exec, numbered 3 or more); -1 with the refusal
// in *why ("standard output is closed") when it was not open then, or
// holds another file now, or is not open for `access` (O_WRONLY: writing,
// O_RDONLY: reading).
int DuplicateStartDescriptor(int n, int access, std::string* why) {
  const std::string name = n == 0   ? "standard input"
                           : n == 1 ? "standard output"
                           : n == 2 ? "standard error"
                                    : "descriptor " + std::to_string(n);
  int fd = -1;
  {
    StartDescriptors& starts = Starts();
    std::lock_guard<std::mutex> hold(starts.lock);
    for (const StartDescriptor& d : starts.list) {
      if (d.fd != n) continue;
      const int on = d.keptOn >= 0 ? d.keptOn : d.fd;
      struct stat st;
      if (fstat(on, &st) == 0 && st.st_dev == d.device && st.st_ino == d.inode)
        fd = fcntl(on, F_DUPFD_CLOEXEC, 3);
      break;
    }
  }
  if (fd < 0) {
    *why = name + " is closed";
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  const int forbidden = access == O_RDONLY ? O_WRONLY : O_RDONLY;
  if (flags == -1 || (flags & O_ACCMODE) == forbidden) {
    close(fd);
    *why = name + (access == O_RDONLY ? " is not open for reading" : " is not open for writing");
    return -1;
  }
  return fd;
}

// The descriptors open as the library is loaded: before main, and before
// the initialisers of the program's own objects (the highest priority a
// program may give).
__attribute__((constructor(101))) void NoteAtLoad() { NoteDescriptorsOpenAtStart(); }

}  // namespace

void NoteDescriptorsOpenAtStart() {
  std::vector<StartDescriptor> found;
  auto add = [&found](int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) found.push_back({fd, st.st_dev, st.st_ino, -1});
  };
  if (DIR* dir = opendir("/proc/self/fd")) {
    // The folder's own descriptor is no descriptor of the start.
    const int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
      const int fd = DescriptorNumber(entry->d_name);
      if (fd >= 0 && fd != own) add(fd);
    }
    closedir(dir);
  } else {
    for (int fd = 0; fd < 1024; ++fd) add(fd);
  }
  StartDescriptors& starts = Starts();
  std::lock_guard<std::mutex> hold(starts.lock);
  starts.list = std::move(found);
}

bool NamesDescriptor(const std::string& path, int* fd) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::filesystem::path p(at);
    const int n = DescriptorNumber(p.filename().string());
    if (n >= 0 && p.has_parent_path() && IsOwnDescriptorFolder(p.parent_path().string())) {
      *fd = n;
      return true;
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(at.c_str(), link.data(), link.size());
    if (length <= 0 || size_t(length) >= link.size()) return false;
    link.resize(size_t(length));
    at = link[0] == '/' || !p.has_parent_path() ? link : (p.parent_path() / link).string();
  }
  return false;
}

int DuplicateNamedInput(const std::string& path, std::string* why) {
  int n = STDIN_FILENO;
  if (path != "-" && !NamesDescriptor(path, &n)) return kNamesNoDescriptor;
  return DuplicateStartDescriptor(n, O_RDONLY, why);
}

void FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, the ones below it being open.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

namespace {

// Where an output written by its path lands: the folder (its identity)
// and the name in it, links followed as TemporaryOutput follows them.
bool OutputPlace(const std::string& path, dev_t* device, ino_t* inode, std::string* name) {
  std::string target;
  if (!FollowLinks(path, &target)) return false;
  const std::filesystem::path p(target);
  *name = p.filename().string();
  if (name->empty() || *name == "." || *name == "..") return false;
  struct stat st;
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  if (stat(folder.c_str(), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

}  // namespace

bool SameOutput(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  int fa, fb;
  const bool namesA = NamesDescriptor(a, &fa), namesB = NamesDescriptor(b, &fb);
  if (namesA || namesB) return namesA && namesB && fa == fb;
  dev_t da, db;
  ino_t ia, ib;
  std::string na, nb;
  return OutputPlace(a, &da, &ia, &na) && OutputPlace(b, &db, &ib, &nb) && da == db && ia == ib &&
         na == nb;
}

bool LandsOnInput(const std::string& output, const std::string& input) {
  if (output.empty() || input.empty() || !SameOutput(output, input)) return false;
  struct stat st;
  // Writing into a device or a socket (standard input and output one
  // connection) replaces nothing.
  return !(stat(input.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)));
}

bool KeepStandardStreamsAside(bool output, bool error) {
  StartDescriptors& starts = Starts();
  std::lock_guard<std::mutex> hold(starts.lock);
  std::fflush(stdout);
  std::fflush(stderr);
  // The streams kept now, to be undone when a later step fails.
  std::vector<StartDescriptor*> keptNow;
  auto undo = [&keptNow] {
    for (StartDescriptor* d : keptNow) {
      close(d->keptOn);
      d->keptOn = -1;
    }
    return false;
  };
  StartDescriptor* kept[3] = {nullptr, nullptr, nullptr};
  for (StartDescriptor& d : starts.list) {
    if (d.fd != STDOUT_FILENO && d.fd != STDERR_FILENO) continue;
    if (d.keptOn < 0 && (d.fd == STDOUT_FILENO ? output : error)) {
      struct stat st;
      // Another file now, or closed since: nothing of the start to keep.
      if (fstat(d.fd, &st) != 0 || st.st_dev != d.device || st.st_ino != d.inode) continue;
      const int on = fcntl(d.fd, F_DUPFD_CLOEXEC, 3);
      if (on < 0) return undo();
      d.keptOn = on;
      keptNow.push_back(&d);
    }
    if (d.keptOn >= 0) kept[d.fd] = &d;
  }
  if (keptNow.empty()) return true;
  // Where the printing goes: the stream not kept, or nowhere.
  int to = -1;
  if (kept[STDOUT_FILENO] && !kept[STDERR_FILENO] && fcntl(STDERR_FILENO, F_GETFD) != -1)
    to = STDERR_FILENO;
  else if (kept[STDERR_FILENO] && !kept[STDOUT_FILENO] && fcntl(STDOUT_FILENO, F_GETFD) != -1)
    to = STDOUT_FILENO;
  int null = -1;
  if (to < 0) {
    null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return undo();
    to = null;
  }
  bool ok = true;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (kept[fd] && fd != to) ok = dup2(to, fd) == fd && ok;
  if (null >= 0) close(null);
  return ok || undo();
}

bool KeepStandardOutputAside() {
  {
    StartDescriptors& starts = Starts();
    std::lock_guard<std::mutex> hold(starts.lock);
    bool same = false;
    for (const StartDescriptor& d : starts.list) {
      if (d.fd != STDOUT_FILENO) continue;
      struct stat st;
      same = d.keptOn >= 0 ||
             (fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == d.device && st.st_ino == d.inode);
    }
    if (!same) return false;
  }
  return KeepStandardStreamsAside(true, false);
}

bool KeepStandardStreamsFor(const std::vector<std::string>& outputs) {
  bool keep[3] = {false, false, false};
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat at;
    const bool open = fstat(stream, &at) == 0;
    for (const std::string& path : outputs) {
      if (path.empty()) continue;
      int fd;
      struct stat st;
      const bool names = NamesDescriptor(path, &fd);
      if ((names && fd == stream) ||
          (!names && open && (S_ISFIFO(at.st_mode) || S_ISREG(at.st_mode)) &&
           stat(path.c_str(), &st) == 0 && st.st_dev == at.st_dev && st.st_ino == at.st_ino))
        keep[stream] = true;
    }
  }
  if (!keep[STDOUT_FILENO] && !keep[STDERR_FILENO]) return true;
  return KeepStandardStreamsAside(keep[STDOUT_FILENO], keep[STDERR_FILENO]);
}

TemporaryOutput::~TemporaryOutput() {
  if (!_path.empty()) {
    EndingSignalsHeld held;
    unlink(_path.c_str());
    _ForgetPath();
  }
  if (_throughFd >= 0) close(_throughFd);
  if (_copyFd >= 0) close(_copyFd);
}

int TemporaryOutput::_Fail(int error) {
  _error = error;
  errno = error;
  return -1;
}

std::string TemporaryOutput::Reason() const {
  return _refusal.empty() ? std::string(std::strerror(_error)) : _refusal;
}

std::string TemporaryOutput::WriteReason(const std::string& why) const {
  if (!_through) return why;
  return "cannot write a temporary file in '" + _copyFolder + "': " + why;
}

int TemporaryOutput::Create(const std::string& output) {
  _refusal.clear();
  _error = 0;
  // A descriptor of this process named through /proc is written through
  // that descriptor: the file it leads to by its path is not ours to
  // replace (it is an appended log, or a file opened under a number that
  // was closed at start).
  int descriptor;
  if (NamesDescriptor(output, &descriptor)) return _CreateForDescriptor(descriptor);
  struct stat st;
  // The kernel's own walk first: a link into /proc (another process's
  // descriptor) names an open pipe or device by something that is no path,
  // and what it leads to is written through, never replaced.
  if (stat(output.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    _target = output;
  } else if (!FollowLinks(output, &_target)) {
    return _Fail(errno);
  }
  const bool exists = stat(_target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return _Fail(errno);
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // Written through, once everything is. Opening a FIFO without a reader
    // waits for one unless that is refused.
    const int fd = OpenForOtherEnd(_target, O_WRONLY, _fifo);
    if (fd < 0) return _Fail(errno);
    _through = true;
    return _Buffer(fd);
  }
  if (exists && !S_ISREG(st.st_mode)) return _Fail(S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP);
  const std::filesystem::path dir = std::filesystem::path(_target).parent_path();
  const std::string folder = dir.empty() ? std::string(".") : dir.string();
  RemoveLeftovers(folder, _prefix);
  std::string pattern = folder + "/." + _prefix + "-XXXXXX";
  int fd;
  {
    // Made and noted as one step, for an ending signal to remove it.
    EndingSignalsHeld held;
    fd = mkstemp(pattern.data());
    if (fd < 0) return _Fail(errno);
    _NotePath(pattern);
  }
  // The mode the output will have: the replaced file's, or a new file's.
  mode_t mode = 0600;
  if (exists) {
    // Its owner and group where this process may give them; the set-id
    // and sticky bits only along with them.
    bool sameOwner = st.st_uid == geteuid() && st.st_gid == getegid();
    if (!sameOwner) sameOwner = fchown(fd, st.st_uid, st.st_gid) == 0;
    mode = st.st_mode & (sameOwner ? 07777 : 0777);
  } else {
    mode_t mask;
    // Without the kernel's status the file stays private.
    if (ReadUmask(&mask)) mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    const int error = errno;
    close(fd);
    EndingSignalsHeld held;
    unlink(_path.c_str());
    _ForgetPath();
    return _Fail(error);
  }
  return fd;
}

int TemporaryOutput::_CreateForDescriptor(int n) {
  const int fd = DuplicateStartDescriptor(n, O_WRONLY, &_refusal);
  if (fd < 0) return _Fail(EBADF);
  _through = true;
  // Written once everything is: a run that fails adds nothing to it.
  return _Buffer(fd);
}

int TemporaryOutput::_Buffer(int target) {
  _copyFolder = TemporaryFolder();
  std::string pattern = _copyFolder + "/." + _prefix + "-XXXXXX";
  const int file = mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) {
    const int error = errno;
    close(target);
    // The folder is named: $TMPDIR may name one that is not there.
    _refusal = "cannot create a temporary file in '" + _copyFolder + "': " + std::strerror(error);
    return _Fail(error);
  }
  unlink(pattern.c_str());
  _copyFd = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (_copyFd < 0) {
    const int error = errno;
    close(file);
    close(target);
    return _Fail(error);
  }
  _throughFd = target;
  return file;
}

bool TemporaryOutput::_CopyOut() {
  if (_copyFd < 0) return true;
  struct stat st;
  if (fstat(_throughFd, &st) == 0 && S_ISREG(st.st_mode)) {
    const int flags = fcntl(_throughFd, F_GETFL);
    _foundSize = st.st_size;
    _foundAt = lseek(_throughFd, 0, SEEK_CUR);
    _appends = flags != -1 && (flags & O_APPEND) != 0;
  }
  const bool copied = CopyThrough(_copyFd, _throughFd, &_copied);
  const int error = errno;
  close(_copyFd);
  _copyFd = -1;
  if (!copied) {
    _TakeBack();
    _Fail(error);
    return false;
  }
  // A regular file stays open while the other outputs move: a later
  // failure takes the copy back. Its other descriptors keep it open, so
  // closing this one reports nothing.
  if (_foundSize >= 0) return true;
  const bool closed = close(_throughFd) == 0;
  const int closeError = errno;
  _throughFd = -1;
  if (!closed) _Fail(closeError);
  return closed;
}

void TemporaryOutput::_TakeBack() {
  if (_throughFd < 0 || _foundSize < 0 || _copied == 0) return;
  // Where the copy left the file's end; another length means another
  // writer wrote too, whose bytes are not ours to cut.
  const off_t end = _appends ? _foundSize + _copied : std::max(_foundSize, _foundAt + _copied);
  struct stat st;
  if (fstat(_throughFd, &st) == 0 && st.st_size == end && ftruncate(_throughFd, _foundSize) == 0 &&
      !_appends)
    lseek(_throughFd, _foundAt, SEEK_SET);
  _copied = 0;
}

void TemporaryOutput::_NotePath(std::string path) {
  _path = std::move(path);
  _slot = RemoveFileOnEndingSignal(_path);
}

void TemporaryOutput::_ForgetPath() {
  ForgetFileOnEndingSignal(_slot);
  _slot = -1;
  _path.clear();
}

namespace {

// Six letters or digits for a name no file has yet.
std::string RandomSix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    // No randomness yet: the time and the process, which EEXIST retries.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = (unsigned long)now.tv_nsec * 2654435761u ^ (unsigned long)getpid() << 16 ^
                        (unsigned long)now.tv_sec;
    for (unsigned char& b : bytes) b = (unsigned char)(mix >>= 5);
  }
  std::string six;
  for (unsigned char b : bytes) six += kLetters[b % (sizeof kLetters - 1)];
  return six;
}

// What is added to an output's name to name its earlier file.
constexpr char kEarlier[] = ".velbrin-earlier-";
constexpr size_t kEarlierLength = sizeof kEarlier - 1 + 6;

// The output's name, cut to leave room for kEarlier and six characters in
// a name the folder takes (its _PC_NAME_MAX): a name of 233 bytes or more
// loses its end, never in the middle of a UTF-8 character. A name that is
// not UTF-8 is cut at most three bytes back (a character is four bytes at
// most), so that it keeps its head.
std::string EarlierHead(const std::string& folder, const std::string& name) {
  errno = 0;
  long most = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = NAME_MAX;
  size_t keep = most > long(kEarlierLength) ? size_t(most) - kEarlierLength : 0;
  if (name.size() <= keep) return name;
  // Back to the start of the character the cut falls in.
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80; ++back)
    --keep;
  return name.substr(0, keep);
}

// Gives the earlier file of an output, left under the temporary's name
// when it could not be put back, a name of its own beside the output:
// OUTPUT.velbrin-earlier-XXXXXX (OUTPUT cut short where the whole would
// not fit a name, EarlierHead), which the clean-up of leftovers never
// takes. It is linked under that name before the temporary's name goes,
// so that it has a name at every moment (and, while it has two, the
// clean-up leaves it for its second link), and keeps its own times. The
// name it is kept under. Where the file system allows neither a link nor a
// move, that is the temporary's, and its time is made now, so that the
// clean-up leaves it for kLeftoverAge at least.
std::string KeepEarlier(const std::string& temporary, const std::string& target) {
  const std::filesystem::path place(target);
  const std::string folder = place.has_parent_path() ? place.parent_path().string() : ".";
  const std::string head = folder + "/" + EarlierHead(folder, place.filename().string()) + kEarlier;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = head + RandomSix();
    if (linkat(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
      unlink(temporary.c_str());
      return name;
    }
    if (errno == EEXIST) continue;
    // A file system without links (or one that refuses to link another
    // user's file): moved, never over a file there.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
      return name;
    if (errno != EEXIST) break;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return temporary;
}

// Whether renameat2 failed because the file system (or the kernel) cannot
// do what was asked, rather than for a reason a plain rename would meet.
bool CannotRenameSo(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

}  // namespace

bool TemporaryOutput::_Place() {
  if (_through) return true;
  if (_path.empty()) {
    _Fail(EBADF);
    return false;
  }
  // The target may come or go while this runs: a few tries.
  for (int tries = 0; tries < 8; ++tries) {
    if (EndingSignal() != 0) {
      _Fail(EINTR);
      return false;
    }
    struct stat st;
    if (lstat(_target.c_str(), &st) == 0) {
      // What a rename would refuse to replace is not exchanged either.
      if (S_ISDIR(st.st_mode)) {
        _Fail(EISDIR);
        return false;
      }
      if (renameat2(AT_FDCWD, _path.c_str(), AT_FDCWD, _target.c_str(), RENAME_EXCHANGE) == 0) {
        _placed = Placed::kExchanged;
        return true;
      }
    } else if (errno == ENOENT) {
      if (renameat2(AT_FDCWD, _path.c_str(), AT_FDCWD, _target.c_str(), RENAME_NOREPLACE) == 0) {
        _placed = Placed::kRenamed;
        return true;
      }
    }
    if (CannotRenameSo(errno)) break;
    if (errno != ENOENT && errno != EEXIST) {
      _Fail(errno);
      return false;
    }
  }
  // A file system that cannot exchange: renamed over, for good.
  if (rename(_path.c_str(), _target.c_str()) != 0) {
    _Fail(errno);
    return false;
  }
  _placed = Placed::kOver;
  return true;
}

void TemporaryOutput::_Unplace() {
  switch (_placed) {
    case Placed::kExchanged:
      if (renameat2(AT_FDCWD, _path.c_str(), AT_FDCWD, _target.c_str(), RENAME_EXCHANGE) != 0) {
        // The replaced file is still under the temporary's name: it is
        // given a name of its own beside the output, which nothing removes,
        // and the user is told where it is.
        const std::string why = std::strerror(errno);
        EndingSignalsHeld held;
        const std::string kept = KeepEarlier(_path, _target);
        std::fprintf(stderr, "%s: the earlier %s could not be put back (%s); it is kept as %s\n",
                     program_invocation_short_name, _target.c_str(), why.c_str(), kept.c_str());
        std::fflush(stderr);
        _ForgetPath();
      }
      break;
    case Placed::kRenamed:
      // The name held no file before: it holds none again.
      if (renameat2(AT_FDCWD, _target.c_str(), AT_FDCWD, _path.c_str(), RENAME_NOREPLACE) != 0)
        unlink(_target.c_str());
      break;
    case Placed::kNot:
    case Placed::kOver:
      break;
  }
  _placed = Placed::kNot;
}

void TemporaryOutput::_Settle() {
  if (_placed == Placed::kNot) return;
  EndingSignalsHeld held;
  // Exchanged: the temporary's name holds the file replaced.
  if (_placed == Placed::kExchanged) unlink(_path.c_str());
  _ForgetPath();
  _placed = Placed::kNot;
}

TemporaryOutput* TemporaryOutput::MoveAll(const std::vector<TemporaryOutput*>& outputs) {
  // An ending signal that would end the program at once waits: the
  // outputs are put in place, or back as they were, first.
  EndingDeferred moving;
  TemporaryOutput* failed = nullptr;
  for (TemporaryOutput* output : outputs)
    if (!output->_CopyOut()) {
      failed = output;
      break;
    }
  for (TemporaryOutput* output : outputs)
    if (!failed && !output->_Place()) failed = output;
  // The last moment to go back, for an ending signal that came meanwhile.
  if (!failed && EndingSignal() != 0) {
    failed = outputs.empty() ? nullptr : outputs.back();
    if (failed) failed->_Fail(EINTR);
  }
  if (!failed) {
    for (TemporaryOutput* output : outputs) output->_Settle();
    return nullptr;
  }
  const int error = errno;
  for (auto output = outputs.rbegin(); output != outputs.rend(); ++output) (*output)->_Unplace();
  for (TemporaryOutput* output : outputs) output->_TakeBack();
  errno = error;
  return failed;
}

bool TemporaryOutput::MoveTo(const std::string&) { return MoveAll({this}) == nullptr; }
