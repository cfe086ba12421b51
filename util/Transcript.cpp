#include "util/Transcript.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "util/EndingSignals.h"
#include "util/Error.h"
#include "util/Lua.h"
#include "util/Resources.h"
#include "util/Thread.h"

namespace {

bool EndsWithPattern(const std::string& path) {
  static const std::string kPattern = "XXXXXX";
  return path.size() >= kPattern.size() &&
         path.compare(path.size() - kPattern.size(), kPattern.size(), kPattern) == 0;
}

const char kLeftoverPrefix[] = "Transcript.lua.";

// A name mkstemp made from "Transcript.lua.XXXXXX": the prefix and six
// letters or digits.
bool IsTranscriptName(const char* name) {
  const size_t prefix = sizeof kLeftoverPrefix - 1;
  if (std::strncmp(name, kLeftoverPrefix, prefix) != 0 || std::strlen(name) != prefix + 6)
    return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
      return false;
  return true;
}

}  // namespace

RefPtr<Transcript> Transcript::New(const std::string& path) {
  return RefPtr<Transcript>(new Transcript(path));
}

RefPtr<Transcript> Transcript::NewUnrecorded() { return RefPtr<Transcript>(new Transcript()); }

RefPtr<Transcript> Transcript::NewInLogDir() {
  const std::string dir = GetLogDir();
  {
    // Once per folder and process: a host opening many instances sweeps once.
    static std::mutex* lock = new std::mutex();
    static std::set<std::string>* swept = new std::set<std::string>();
    std::lock_guard<std::mutex> guard(*lock);
    if (swept->insert(dir).second) RemoveLeftovers(dir, kLeftoverAge);
  }
  return New(dir + "/Transcript.lua.XXXXXX");
}

int Transcript::RemoveLeftovers(const std::string& dir, int minAgeSeconds) {
  DIR* folder = opendir(dir.c_str());
  if (!folder) return 0;
  const int dirFd = dirfd(folder);
  const time_t now = time(nullptr);
  int removed = 0;
  while (dirent* entry = readdir(folder)) {
    if (!IsTranscriptName(entry->d_name)) continue;
    // Opened without following a link and without waiting on a device or a
    // pipe; everything is checked on the file opened, then the name is
    // removed only while it still names that file.
    int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, there;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                 (st.st_mode & 07777) == 0600 && st.st_uid == geteuid() &&
                 now - st.st_mtime >= minAgeSeconds;
    // A live transcript holds its lock; a run that ended abnormally left it free.
    stale = stale && flock(fd, LOCK_EX | LOCK_NB) == 0;
    stale = stale && fstatat(dirFd, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == st.st_dev && there.st_ino == st.st_ino;
    if (stale && unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    close(fd);
  }
  closedir(folder);
  if (removed) Println("Removed % transcripts left by earlier runs in %", removed, dir);
  return removed;
}

Transcript::Transcript(const std::string& path) : _path(path) {
  VB_TRACE();
  // Made and noted as one step, for an ending signal to remove it.
  EndingSignalsHeld held;
  if (EndsWithPattern(path)) {
    // mkstemp makes the file with mode 0600 and never reuses a name.
    _fd = mkstemp(_path.data());
    if (_fd >= 0) fcntl(_fd, F_SETFD, FD_CLOEXEC);
  } else {
    _fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (_fd < 0) {
    Println("Warning: unable to open transcript file: %", path);
    return;
  }
  // Held until the file is closed, also when the process ends abnormally.
  flock(_fd, LOCK_EX | LOCK_NB);
  // A program that an ending signal ends at once removes it then too.
  std::error_code ec;
  _slot = RemoveFileOnEndingSignal(std::filesystem::absolute(_path, ec).string());
}

Transcript::~Transcript() {
  if (_fd < 0) return;
  // Remove the file only while the path still names the file we made.
  struct stat ours, there;
  bool same = fstat(_fd, &ours) == 0 && lstat(_path.c_str(), &there) == 0 &&
              ours.st_dev == there.st_dev && ours.st_ino == there.st_ino;
  close(_fd);
  EndingSignalsHeld held;
  if (same) unlink(_path.c_str());
  ForgetFileOnEndingSignal(_slot);
}

void Transcript::Begin() {
  if (!_marks.empty()) _marks.back() = false;
  _marks.push_back(true);
}

bool Transcript::End(const std::string& text) {
  if (_marks.empty()) return false;
  if (_marks.back() && _fd >= 0) {
    _Write(text + "\n");
    _sinceRestart += text.size() + 1;
  }
  _marks.pop_back();
  return true;
}

bool Transcript::Restart(const std::string& lines) {
  return Restart(std::vector<std::string_view>{lines});
}

bool Transcript::Restart(const std::vector<std::string_view>& pieces) {
  if (!_marks.empty()) return false;
  _sinceRestart = 0;
  if (_fd < 0) return true;
  _lost = false;
  // The file was made by us and is written only here: empty it, then write
  // from its start.
  if (ftruncate(_fd, 0) != 0 || lseek(_fd, 0, SEEK_SET) != 0) return true;
  for (std::string_view piece : pieces) _Write(piece);
  // A start cut short starts nothing: the file is left empty.
  if (_lost && ftruncate(_fd, 0) == 0) lseek(_fd, 0, SEEK_SET);
  return true;
}

void Transcript::_Write(std::string_view text) {
  if (_lost) return;
  // A write past the file-size limit fails with EFBIG, as one on a full
  // disk fails, instead of ending the process (a host's, in a plug-in).
  WriteSignalsHeld held;
  const off_t start = lseek(_fd, 0, SEEK_CUR);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // The file ends with the last whole record, so it still replays.
      if (start >= 0 && ftruncate(_fd, start) == 0) lseek(_fd, start, SEEK_SET);
      _lost = true;
      if (_warned) return;
      _warned = true;
      Println("Warning: the transcript % cannot be written (%); the editor goes on without it",
              _path, std::strerror(error));
      return;
    }
    done += size_t(n);
  }
}

// ---- The scripts' view: the class "Transcript" ----

namespace {

// Scripts can call End without a matching Begin; that is their mistake.
void End(const RefPtr<Transcript>& transcript, const std::string& text) {
  if (!transcript->End(text)) throw std::logic_error("Transcript:End without a matching Begin");
}

void WrapTranscript(Lua& lua) {
  VB_TRACE();
  Lua::Class<RefPtr<Transcript>>(lua, "Transcript")
      .Method("Begin", &Transcript::Begin)
      .Member("End", &End);
}

LuaWrapperRegistration transcriptRegistration("Transcript", WrapTranscript);

}  // namespace
