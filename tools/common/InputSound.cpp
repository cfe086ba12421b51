#include "tools/common/InputSound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "util/EndingSignals.h"
#include "util/FileIO.h"

namespace render_common {

namespace {

// The stream is read in pieces of this size.
constexpr size_t kPiece = size_t(64) << 10;
// What arrived is first looked at once it holds this much, then each time
// it has grown by a quarter: the library reads it as a file, to learn
// whether it already holds the frames the run needs.
constexpr off_t kFirstLook = off_t(64) << 10;
// A stream whose first bytes the library cannot open as a sound file even
// when they are this many is none: /dev/zero is refused, not kept until
// the disk is full.
constexpr off_t kMostBeforeSound = off_t(16) << 20;

// The frames the run needs of an input of that rate, or -1 for all.
long long NeededFrames(const InputNeed& need, const SF_INFO& info) {
  if (need.frames >= 0) return need.frames;
  if (need.seconds >= 0) return (long long)std::llround(need.seconds * double(info.samplerate));
  return -1;
}

// The temporary file a stream is kept in, with no name: made in the
// temporary folder and unlinked at once, the ending signals held between,
// so that nothing is left behind whatever ends the program. -1 with errno.
int MakeKeepingFile() {
  std::string name = TemporaryFolder() + "/" + program_invocation_short_name + "-input-XXXXXX";
  EndingSignalsHeld held;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

// The kept bytes opened by the library from their start, as a file,
// through a descriptor of their own; null when it cannot open them.
SNDFILE* OpenKept(int fd, SF_INFO* info) {
  *info = {};
  // The library takes the descriptor's offset as the file's start; the
  // bytes are written at their own offsets, whatever it leaves there.
  if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return sf_open_fd(copy, SFM_READ, info, SF_TRUE);  // closes the copy on a failure
}

// What a look at the bytes kept so far found.
struct Look {
  bool sound = false;    // the library opens them as a sound file
  bool enough = false;   // they give the frames the run needs
  long long needed = -1; // those frames, at the input's rate (-1: all)
  int channels = 0;
};

// Whether the bytes kept so far, read as a file, already give `need`'s
// frames (never, for a need of all of it).
Look LookAtKept(int fd, const InputNeed& need) {
  Look look;
  SF_INFO info;
  SNDFILE* file = OpenKept(fd, &info);
  if (!file) return look;
  look.sound = true;
  look.needed = NeededFrames(need, info);
  look.channels = info.channels;
  long long got = 0;
  if (look.needed >= 0 && info.channels > 0) {
    // Read, not taken from the header: a header may hold the stream's
    // whole length (a FLAC's total) while only part of it has come.
    std::vector<float> frames(size_t(4096) * size_t(info.channels));
    while (got < look.needed) {
      const sf_count_t n = sf_readf_float(
          file, frames.data(), sf_count_t(std::min<long long>(4096, look.needed - got)));
      if (n <= 0) break;
      got += n;
    }
  }
  sf_close(file);
  look.enough = look.needed >= 0 && got >= look.needed;
  return look;
}

}  // namespace

InputSound::~InputSound() {
  if (_file) sf_close(_file);
}

long long InputSound::KnownFrames() const {
  return _info.frames >= 0 && _info.frames != SF_COUNT_MAX ? (long long)_info.frames : -1;
}

bool InputSound::Open(const std::string& path, const InputNeed& need, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    _info = {};
    _file = sf_open(path.c_str(), SFM_READ, &_info);
    if (!_file) *error = "cannot read input '" + path + "': " + sf_strerror(nullptr);
    return _file != nullptr;
  }
  _streamed = true;
  return _Spool(path, need, error);
}

bool InputSound::_Spool(const std::string& path, const InputNeed& need, std::string* error) {
  const std::string named = "cannot read input '" + path + "'";
  const int in = OpenForOtherEnd(path, O_RDONLY, FifoOpen::kWait);
  if (in < 0) {
    *error = named + ": " + std::strerror(errno);
    return false;
  }
  const int kept = MakeKeepingFile();
  if (kept < 0) {
    const int why = errno;
    close(in);
    *error = named + " through a pipe: no temporary file can be made in '" + TemporaryFolder() +
             "' (" + std::strerror(why) + "); give it as a file";
    return false;
  }
  const bool needsAll = need.frames < 0 && need.seconds < 0;
  std::vector<char> piece(kPiece);
  off_t size = 0, nextLook = kFirstLook;
  bool opened = false;  // a look found a sound file
  std::string failure;
  {
    // A writer that pauses keeps the read waiting: an ending signal ends it.
    EndingSignalWait ticking;
    for (;;) {
      if (EndingSignal() != 0) {
        failure = named + ": " + std::strerror(EINTR);
        break;
      }
      const ssize_t n = read(in, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = named + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;  // the writer closed it: all of it is here
      errno = 0;
      if (!WriteAll(kept, piece.data(), size_t(n), size)) {
        failure = named + " through a pipe: its temporary file in '" + TemporaryFolder() +
                  "' cannot hold it (" + std::strerror(errno) + "); give it as a file";
        break;
      }
      size += n;
      if (size < nextLook) continue;
      nextLook = size + std::max<off_t>(size / 4, off_t(kPiece));
      // Without a need, the looks only tell a sound file from none.
      if (opened && needsAll) continue;
      const Look look = LookAtKept(kept, need);
      if (look.enough) break;
      // No sound file spends more than 8 bytes on a sample (a double):
      // bytes far past that for the frames needed are no more of them, and
      // the run reads what they give, as it reads that file (a writer's
      // stream that the library reads as empty, sent without end).
      if (look.sound && look.needed >= 0 &&
          size > off_t(look.needed) * 8 * look.channels + kMostBeforeSound)
        break;
      if (look.sound) {
        opened = true;
      } else if (!opened && size >= kMostBeforeSound) {
        failure = named + ": " + sf_strerror(nullptr);
        break;
      }
    }
  }
  close(in);
  if (failure.empty()) {
    _file = OpenKept(kept, &_info);
    if (!_file) failure = named + ": " + sf_strerror(nullptr);
  }
  close(kept);  // the library reads through a descriptor of its own
  if (!failure.empty()) *error = failure;
  return failure.empty();
}

}  // namespace render_common
