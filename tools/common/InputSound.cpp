#include "tools/common/InputSound.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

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
// Frames that stay put while the bytes grow by this much are a header's
// claim, not what the bytes hold so far: more than any codec's block or
// an Ogg page (at most 64 KiB) takes.
constexpr off_t kClaimGrowth = off_t(128) << 10;

long long NowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The frames the run needs of an input of that rate, or -1 for all.
long long NeededFrames(const InputNeed& need, const SF_INFO& info) {
  if (need.frames >= 0) return need.frames;
  if (need.seconds >= 0) return (long long)std::llround(need.seconds * double(info.samplerate));
  return -1;
}

// Whether a frame of the format takes the same bytes wherever it is (plain
// samples in a container that holds them as they are), so that frames
// counted from the bytes grow with every frame's bytes.
int FixedFrameBytes(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_W64: case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF: case SF_FORMAT_AU: case SF_FORMAT_CAF: break;
    default: return 0;
  }
  int bytes = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: bytes = 1; break;
    case SF_FORMAT_PCM_16: bytes = 2; break;
    case SF_FORMAT_PCM_24: bytes = 3; break;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: bytes = 4; break;
    case SF_FORMAT_DOUBLE: bytes = 8; break;
    default: return 0;
  }
  return bytes * std::max(info.channels, 1);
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

// The bytes kept so far as the library reads them in a look: a file of
// that size, read at offsets of its own, every read that asks for more
// than is there noted. A decoder fills what a short read left out of a
// block as it pleases, so frames decoded after one may be made of bytes
// that have not come yet.
struct KeptBytes {
  int fd;
  sf_count_t size;
  sf_count_t at = 0;
  bool counting = false;  // the reads of the frames looked for, not the open's
  int reads = 0;          // reads counted
  bool shortRead = false;  // a counted read came up short
  bool shortOpen = false;  // a read of the open did

  static sf_count_t Length(void* self) { return static_cast<KeptBytes*>(self)->size; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    KeptBytes& k = *static_cast<KeptBytes*>(self);
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? k.at + offset : k.size + offset;
    if (to < 0) return -1;
    k.at = to;
    return to;
  }
  static sf_count_t Read(void* into, sf_count_t count, void* self) {
    KeptBytes& k = *static_cast<KeptBytes*>(self);
    sf_count_t got = 0;
    while (got < count && k.at + got < k.size) {
      const ssize_t n = pread(k.fd, static_cast<char*>(into) + got,
                              size_t(std::min(count - got, k.size - k.at - got)), off_t(k.at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    k.at += got;
    if (k.counting) ++k.reads;
    if (got < count) (k.counting ? k.shortRead : k.shortOpen) = true;
    return got;
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* self) { return static_cast<KeptBytes*>(self)->at; }
};

// What the looks before this one found.
struct Looked {
  long long frames = -1;   // the frames the last look that opened a sound found
  off_t size = -1;         // how many bytes it was given
  off_t claimFrom = 0;     // a claim is read again once this many bytes are kept
};

// What a look at the bytes kept so far found.
struct Look {
  bool sound = false;     // the library opens them as a sound file
  bool known = false;     // the library knows their kind, though not their sound yet
  std::string why;        // the library's words when it opens no sound
  long long frames = -1;  // the frames it takes them to hold (-1: it cannot tell)
  long long needed = -1;  // the frames the run needs, at the input's rate (-1: all)
  int channels = 0;
  bool claimRead = false;  // the frames were taken for a header's claim and read
  bool enough = false;     // the run has all it needs: the frames it needs, or
                           // all the header claims, every one of their bytes come
};

// Whether the `size` bytes kept so far, read as a file, give what the run
// needs: `need`'s frames, or all a header claims where the bytes hold more
// than it (which the library reads no further than): plain samples whose
// claimed frames end a frame or more before the bytes do, or others whose
// frames stayed put while the bytes grew. Frames count only when every
// byte they are made of has come: no read the library made for them came
// up short.
Look LookAtKept(int fd, off_t size, const InputNeed& need, const Looked& before) {
  Look look;
  KeptBytes kept{fd, sf_count_t(size)};
  SF_VIRTUAL_IO io{&KeptBytes::Length, &KeptBytes::Seek, &KeptBytes::Read, &KeptBytes::Write,
                   &KeptBytes::Tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &kept);
  if (!file) {
    const int error = sf_error(nullptr);
    look.known = error != SF_ERR_UNRECOGNISED_FORMAT;
    look.why = sf_error_number(error);
    return look;
  }
  look.sound = look.known = true;
  look.needed = NeededFrames(need, info);
  look.channels = info.channels;
  look.frames = info.frames >= 0 && info.frames != SF_COUNT_MAX ? (long long)info.frames : -1;
  long long target = look.needed;
  const int frameBytes = FixedFrameBytes(info);
  if (look.frames >= 0 && frameBytes > 0) {
    // Plain samples: the frames the library takes the bytes to hold end
    // where their bytes end, and the bytes are past a header's claim once
    // they hold another whole frame after them.
    if (sf_seek(file, sf_count_t(look.frames), SEEK_SET) == sf_count_t(look.frames) &&
        kept.size - kept.at >= frameBytes) {
      look.enough = true;
      sf_close(file);
      return look;
    }
    if (sf_seek(file, 0, SEEK_SET) != 0) {
      sf_close(file);
      return look;
    }
  } else if (look.frames >= 0 && look.frames == before.frames && size >= before.claimFrom &&
             size - before.size >= kClaimGrowth) {
    look.claimRead = true;
    target = target < 0 ? look.frames : std::min(target, look.frames);
  }
  if (target >= 0 && info.channels > 0 && (look.frames < 0 || look.frames >= target)) {
    kept.counting = true;
    std::vector<float> frames(size_t(4096) * size_t(info.channels));
    long long got = 0;
    while (got < target) {
      const sf_count_t n = sf_readf_float(file, frames.data(), sf_count_t(std::min<long long>(4096, target - got)));
      if (n <= 0) break;
      got += n;
    }
    // Frames a decoder made at the open, when a read of the open came up
    // short and none was needed since, may hold bytes not come either.
    look.enough = got >= target && !kept.shortRead && (kept.reads > 0 || !kept.shortOpen || target == 0);
  }
  sf_close(file);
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
  Looked before;
  bool sound = false, known = false;  // what the looks found so far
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
      // which a look then meets exactly.
      const off_t bound = sound ? -1 : known ? kMostBeforeSound : kMostUnknown;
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
        const Look look = LookAtKept(kept, size, need, before);
        const long long took = NowNanoseconds() - started;
        looked = size;
        nextLook = size + std::max<off_t>(size / 4, off_t(kPiece));
        nextIdleLook = started + took + std::max(kLookGapNanoseconds, 4 * took);
        known = known || look.known;
        if (look.enough) break;
        if (look.sound) {
          sound = true;
          // A claim read that fell short (a header that holds the whole
          // stream's length, a FLAC's total, while part of it has come) is
          // read again only once the bytes kept have doubled.
          if (look.claimRead) before.claimFrom = 2 * size;
          before.frames = look.frames;
          before.size = size;
          // No sound file spends more than 8 bytes on a sample (a double):
          // bytes far past that for the frames needed are no more of them,
          // and the run reads what they give, as it reads that file.
          if (look.needed >= 0 &&
              double(size) > double(look.needed) * 8 * look.channels + double(kMostUnknown))
            break;
        } else if (size >= (known ? kMostBeforeSound : kMostUnknown)) {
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
      if (bound > 0 && size < bound) want = size_t(std::min<off_t>(off_t(want), bound - size));
      const ssize_t n = read(in, piece.data(), want);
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
    }
  }
  if (failure.empty()) {
    _file = OpenKept(kept, &_info);
    if (!_file) failure = named + ": " + sf_strerror(nullptr);
  }
  close(kept);  // the library reads through a descriptor of its own
  if (!failure.empty()) *error = failure;
  return failure.empty();
}

}  // namespace render_common
