#include "tools/common/InputSound.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/common/KeptStream.h"
#include "util/EndingSignals.h"
#include "util/FileIO.h"
#include "util/Outputs.h"

namespace render_common {

namespace {

// The stream is read in pieces of this size at most.
constexpr size_t kPiece = size_t(64) << 10;
// What arrived is looked at (the library reads it as a file, to learn
// whether it already holds what the run needs) once it holds this much,
// then each time it has grown by a quarter; and, between those, whenever
// the writer has nothing more ready, at most once a look gap.
constexpr off_t kFirstLook = off_t(64) << 10;
// The least time between two looks made because the writer had nothing
// ready; a look that took long waits four times its own time, so that
// looks never take more than a fifth of the run however small the
// writer's pieces.
constexpr long long kLookGapNanoseconds = 20LL * 1000 * 1000;
// A stream whose first bytes the library cannot tell from no sound file at
// all even when they are this many is none: /dev/zero is refused, not kept
// until the disk is full.
constexpr off_t kMostUnknown = off_t(16) << 20;
// A stream the library takes for a kind of sound file it knows, whose
// sound has not come yet (a WAV file's long chunk before its sound) is
// read on to this many bytes.
constexpr off_t kMostBeforeSound = off_t(256) << 20;
long long NowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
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

}  // namespace

InputSound::InputSound() = default;

InputSound::~InputSound() {
  if (_file) sf_close(_file);
  if (_kept >= 0) close(_kept);
}

long long InputSound::KnownFrames() const {
  return _info.frames >= 0 && _info.frames != SF_COUNT_MAX ? (long long)_info.frames : -1;
}

bool InputSound::Open(const std::string& path, const InputNeed& need, std::string* error) {
  const std::string named = "cannot read input '" + path + "'";
  std::string why;
  int in = DuplicateNamedInput(path, &why);
  if (in == -1) {
    *error = named + ": " + why;
    return false;
  }
  if (in == kNamesNoDescriptor) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      _info = {};
      _file = sf_open(path.c_str(), SFM_READ, &_info);
      if (!_file) *error = named + ": " + sf_strerror(nullptr);
      return _file != nullptr;
    }
    in = OpenForOtherEnd(path, O_RDONLY, FifoOpen::kWait);
    if (in < 0) {
      *error = named + ": " + std::strerror(errno);
      return false;
    }
  } else {
    // A file behind one of the program's descriptors is read where it is,
    // from the position the descriptor is at.
    struct stat st;
    if (fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
      _info = {};
      _file = sf_open_fd(in, SFM_READ, &_info, SF_TRUE);  // closes it on a failure too
      if (!_file) *error = named + ": " + sf_strerror(nullptr);
      return _file != nullptr;
    }
  }
  _streamed = true;
  const bool kept = _Keep(in, named, need, error);
  close(in);
  return kept;
}

bool InputSound::_Keep(int in, const std::string& named, const InputNeed& need, std::string* error) {
  const int kept = MakeKeepingFile();
  if (kept < 0) {
    *error = named + " through a pipe: no temporary file can be made in '" + TemporaryFolder() +
             "' (" + std::strerror(errno) + "); give it as a file";
    return false;
  }
  std::vector<char> piece(kPiece);
  off_t size = 0, looked = 0, nextLook = kFirstLook;
  long long nextIdleLook = 0;  // the monotonic clock's
  bool sound = false, known = false;  // what the looks found so far
  off_t targetEnd = -1;               // where the bytes the run needs end, once known
  off_t soundAt = -1;                 // where the sound begins, once its bytes have come
  Look last;  // the last look's

  std::string failure;
  {
    // A writer that pauses keeps the read waiting: an ending signal ends it.
    EndingSignalWait ticking;
    for (;;) {
      if (EndingSignal() != 0) {
        failure = named + ": " + std::strerror(EINTR);
        break;
      }
      // Before any sound, the stream is read no further than its bound,
      // which a look then meets exactly; so are plain samples' bytes once
      // a look knows where those the run needs end.
      const off_t bound = soundAt >= 0 ? targetEnd : known || sound ? kMostBeforeSound : kMostUnknown;
      bool due = size > looked && (size >= nextLook || size == bound);
      if (!due && size > looked) {
        // Bytes not looked at yet: a look when the writer has nothing more
        // ready (it pauses, trickles at a live rate, or sent all it will
        // before it closes), once the look gap has passed.
        const long long wait = std::max(0LL, nextIdleLook - NowNanoseconds());
        pollfd ready{in, POLLIN, 0};
        const int n = poll(&ready, 1, int((wait + 999999) / 1000000));
        if (n < 0) {
          if (errno == EINTR) continue;
          failure = named + ": " + std::strerror(errno);
          break;
        }
        due = n == 0 && NowNanoseconds() >= nextIdleLook;
        if (n == 0 && !due) continue;
      }
      if (due) {
        const long long started = NowNanoseconds();
        const Look look = LookAtKept(kept, size, need);
        const long long took = NowNanoseconds() - started;
        looked = size;
        nextLook = size + std::max<off_t>(size / 4, off_t(kPiece));
        nextIdleLook = started + took + std::max(kLookGapNanoseconds, 4 * took);
        known = known || look.known;
        last = look;
        if (look.enough) break;
        if (look.sound) {
          sound = true;
          targetEnd = look.targetEnd;
          if (soundAt < 0) soundAt = look.soundAt;
        }
        if (soundAt >= 0) {
          // No sound file spends more than 8 bytes on a sample (a double):
          // bytes far past that after where the sound begins, for the
          // frames needed, are no more of them, whatever they are, and
          // the run reads what they give, as it reads that file.
          if (look.needed >= 0 &&
              double(size - soundAt) > double(look.needed) * 8 * look.channels + double(kMostUnknown))
            break;
        } else if (size >= (known || sound ? kMostBeforeSound : kMostUnknown)) {
          failure = known ? named + " through a pipe: its first " + std::to_string(size >> 20) +
                                " MiB hold no sound the sound library can open (" + look.why +
                                "); give it as a file"
                          : named + ": its first " + std::to_string(size >> 20) +
                                " MiB are no sound file the sound library knows (" + look.why + ")";
          break;
        }
        continue;
      }
      size_t want = piece.size();
      if (bound > size) want = size_t(std::min<off_t>(off_t(want), bound - size));
      const ssize_t n = read(in, piece.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // A descriptor its parent left non-blocking (shared with it, so
          // left so): wait until the writer has more.
          pollfd ready{in, POLLIN, 0};
          if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
            failure = named + ": " + std::strerror(errno);
            break;
          }
          continue;
        }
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
    }
  }
  if (failure.empty() && last.enough) {
    // Read as the look that found it all read it: a file as long as its
    // header says, of which the run reads no more than came.
    _view = std::make_unique<KeptView>(KeptViewOf(kept, size, last));
    _file = _view->Open(&_info);
    if (_file) {
      _kept = kept;
      return true;
    }
    failure = named + ": " + sf_strerror(nullptr);
  } else if (failure.empty()) {
    _file = OpenKept(kept, &_info);
    if (!_file) failure = named + ": " + sf_strerror(nullptr);
  }
  close(kept);  // the library reads through a descriptor of its own
  if (!failure.empty()) *error = failure;
  return failure.empty();
}

}  // namespace render_common
