#include "util/FileIO.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "util/Error.h"

namespace {

// Reads the whole file. A regular file must give at least as many bytes as
// its size said (a shorter read is an error); other files (pipes, devices)
// are read until their end. On failure the buffer is left empty.
template <typename Bytes>
bool ReadBytes(const std::string& path, Bytes* bytes, bool* openFailed) {
  bytes->clear();
  *openFailed = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *openFailed = true;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // The size is a hint for regular files and the least we must get; other
  // files (pipes, devices) are read until their end.
  size_t expected = S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
  Bytes data;
  data.resize(expected > 0 ? expected : 4096);
  size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (!ok || got < expected) return false;
  data.resize(got);
  bytes->swap(data);
  return true;
}

bool WriteBytes(const std::string& path, const char* data, size_t n, bool* openFailed) {
  *openFailed = false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *openFailed = true;
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(w);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

void ErrorLine(const char* what, const std::string& path) {
  std::cerr << what << path << std::endl;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  VB_TRACE();
  std::string text;
  bool openFailed;
  if (!ReadBytes(path, &text, &openFailed)) {
    ErrorLine(openFailed ? "error opening file: " : "error reading file: ", path);
    return std::string();
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  VB_TRACE();
  bool openFailed;
  if (WriteBytes(path, text.data(), text.size(), &openFailed)) return true;
  ErrorLine(openFailed ? "WriteFile: error opening file: " : "WriteFile: error writing file: ",
            path);
  return false;
}

bool ReadFile(const std::string& path, Array<char>* contents) {
  VB_TRACE();
  VB_ASSERT(contents);
  bool openFailed;
  return ReadBytes(path, contents, &openFailed);
}

bool WriteFile(const std::string& path, const Array<char>& contents) {
  VB_TRACE();
  bool openFailed;
  return WriteBytes(path, contents.data(), contents.size(), &openFailed);
}

bool FilesAreIdentical(const std::string& a, const std::string& b) {
  VB_TRACE();
  Array<char> first, second;
  ReadFile(a, &first);
  ReadFile(b, &second);
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin());
}

FILE* OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

int32_t swapLongEndian(int32_t value) {
  return int32_t(__builtin_bswap32(uint32_t(value)));
}

int16_t swapShortEndian(int16_t value) {
  return int16_t(__builtin_bswap16(uint16_t(value)));
}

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

// Writes the bytes of `from`, from its start, to `to`. A reader that went
// away fails the write with EPIPE: SIGPIPE is held back on this thread
// meanwhile, and one the write raised is taken, so it never ends the
// process. False with errno on a failure.
bool CopyThrough(int from, int to) {
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE);
  char buffer[1 << 16];
  off_t at = 0;
  int error = 0;
  while (error == 0) {
    const ssize_t n = pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    at += n;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t written = write(to, buffer + done, size_t(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) error = written < 0 ? errno : EIO;
      else done += written;
    }
  }
  if (error == EPIPE && !wasPending) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return error == 0;
}

}  // namespace

TemporaryOutput::~TemporaryOutput() {
  if (!_path.empty()) unlink(_path.c_str());
  if (_throughFd >= 0) close(_throughFd);
  if (_copyFd >= 0) close(_copyFd);
}

int TemporaryOutput::Create(const std::string& output) {
  struct stat st;
  // The kernel's own walk first: a link into /proc (/dev/stdout, /dev/fd/N)
  // names an open pipe or device by something that is no path, and what it
  // leads to is written through, never replaced.
  if (stat(output.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    _target = output;
  } else if (!FollowLinks(output, &_target)) {
    return -1;
  }
  const bool exists = stat(_target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return -1;
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // Written through. Opening a FIFO without a reader would wait for one.
    const int fd = open(_target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    _through = true;
    return fd;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    return -1;
  }
  const std::filesystem::path dir = std::filesystem::path(_target).parent_path();
  const std::string folder = dir.empty() ? std::string(".") : dir.string();
  RemoveLeftovers(folder, _prefix);
  std::string pattern = folder + "/." + _prefix + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return -1;
  _path = pattern;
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
    unlink(_path.c_str());
    _path.clear();
    errno = error;
    return -1;
  }
  return fd;
}

int TemporaryOutput::CreateSeekable(const std::string& output) {
  const int fd = Create(output);
  if (fd < 0 || !_through) return fd;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/." + _prefix + "-XXXXXX";
  const int file = mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  unlink(pattern.c_str());
  _copyFd = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (_copyFd < 0) {
    const int error = errno;
    close(file);
    close(fd);
    errno = error;
    return -1;
  }
  _throughFd = fd;
  return file;
}

bool TemporaryOutput::MoveTo(const std::string&) {
  if (_copyFd >= 0) {
    const bool copied = CopyThrough(_copyFd, _throughFd);
    const int error = errno;
    close(_copyFd);
    _copyFd = -1;
    const bool closed = close(_throughFd) == 0;
    _throughFd = -1;
    errno = copied ? (closed ? 0 : errno) : error;
    return copied && closed;
  }
  if (_through) return true;
  if (_path.empty()) {
    errno = EBADF;
    return false;
  }
  if (rename(_path.c_str(), _target.c_str()) != 0) return false;
  _path.clear();
  return true;
}
