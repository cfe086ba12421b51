#include "util/Transcript.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "util/Error.h"
#include "util/Lua.h"
#include "util/Resources.h"

namespace {

bool EndsWithPattern(const std::string& path) {
  static const std::string kPattern = "XXXXXX";
  return path.size() >= kPattern.size() &&
         path.compare(path.size() - kPattern.size(), kPattern.size(), kPattern) == 0;
}

}  // namespace

RefPtr<Transcript> Transcript::New(const std::string& path) {
  return RefPtr<Transcript>(new Transcript(path));
}

RefPtr<Transcript> Transcript::NewInLogDir() {
  return New(GetLogDir() + "/Transcript.lua.XXXXXX");
}

Transcript::Transcript(const std::string& path) : _path(path) {
  VB_TRACE();
  if (EndsWithPattern(path)) {
    // mkstemp makes the file with mode 0600 and never reuses a name.
    _fd = mkstemp(_path.data());
    if (_fd >= 0) fcntl(_fd, F_SETFD, FD_CLOEXEC);
  } else {
    _fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (_fd < 0) Println("Warning: unable to open transcript file: %", path);
}

Transcript::~Transcript() {
  if (_fd < 0) return;
  // Remove the file only while the path still names the file we made.
  struct stat ours, there;
  bool same = fstat(_fd, &ours) == 0 && lstat(_path.c_str(), &there) == 0 &&
              ours.st_dev == there.st_dev && ours.st_ino == there.st_ino;
  close(_fd);
  if (same) unlink(_path.c_str());
}

void Transcript::Begin() {
  if (!_marks.empty()) _marks.back() = false;
  _marks.push_back(true);
}

bool Transcript::End(const std::string& text) {
  if (_marks.empty()) return false;
  if (_marks.back() && _fd >= 0) {
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = write(_fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a full disk loses the record, nothing more
      done += size_t(n);
    }
  }
  _marks.pop_back();
  return true;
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
