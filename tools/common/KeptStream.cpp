#include "tools/common/KeptStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "tools/common/SoundHeaders.h"

namespace render_common {

namespace {

// A look shows the library what came as a file longer than it by these
// many bytes, twice, each time as long as the other and with other bytes
// after what came (kFillers). What a header claims reads the same both
// times; frames counted from the file's length (a placeholder, a claim
// past the file's end, which the library cuts to its end) do not. A file
// the library refuses that short (a CAF file cut short by more than its
// header) is shown again as long as its header says.
constexpr sf_count_t kViewPast[2] = {sf_count_t(2) << 20, sf_count_t(3) << 20};
constexpr uint64_t kFillers[2] = {0x5eed0f0a11ULL, 0xb0a75a1d2e11ULL};
// How many bytes of filler follow what came, more than any codec's block
// or an Ogg page: a block that what came ends inside is decoded from them
// whole, never from a short read's nothing. None follow the end of the
// sound a header claims: frames the library decodes past that end (it
// counts a block begun there whole) are made of what follows it in the
// file.
constexpr sf_count_t kFillerBytes = sf_count_t(1) << 20;
// The frames a look decodes at a time.
constexpr sf_count_t kChunkFrames = 4096;

// Made-up bytes that no codec decodes alike: noise, at random but the
// same at each position.
unsigned char FillerByte(uint64_t filler, uint64_t at) {
  uint64_t x = (at + 1) * 0x9e3779b97f4a7c15ULL ^ filler;
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  return (unsigned char)(x >> 56);
}

sf_count_t Length(void* self) { return static_cast<KeptView*>(self)->length; }

sf_count_t Seek(sf_count_t offset, int whence, void* self) {
  KeptView& v = *static_cast<KeptView*>(self);
  const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? v.at + offset : v.length + offset;
  if (to < 0) return -1;
  v.at = to;
  return to;
}

sf_count_t Read(void* into, sf_count_t count, void* self) {
  KeptView& v = *static_cast<KeptView*>(self);
  if (count <= 0) return 0;
  v.lastBeyond = std::max(v.at, v.size) < std::min(v.at + count, v.soundEnd);
  v.beyond = v.beyond || v.lastBeyond;
  char* bytes = static_cast<char*>(into);
  sf_count_t got = 0;
  while (got < count && v.at + got < v.size) {
    const ssize_t n = pread(v.fd, bytes + got, size_t(std::min(count - got, v.size - v.at - got)),
                            v.base + off_t(v.at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // Made-up bytes after what came, and at the file's very end (where a
  // decoder looks for a trailing tag).
  const sf_count_t from = v.at + got;
  const sf_count_t fillTo = v.opening && from >= v.soundEnd ? v.length : v.fillTo;
  const sf_count_t tail = std::max(fillTo, v.length - KeptView::kTailBytes);
  const sf_count_t to = from < v.size ? from : from < fillTo ? fillTo : from >= tail ? v.length : from;
  const sf_count_t n = std::min(count - got, to - from);
  for (sf_count_t i = 0; i < n; ++i) bytes[got + i] = char(FillerByte(v.filler, uint64_t(from + i)));
  got += n;
  v.at += got;
  return got;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* self) { return static_cast<KeptView*>(self)->at; }

// The frames the run needs of an input of that rate, or -1 for all.
long long NeededFrames(const InputNeed& need, const SF_INFO& info) {
  if (need.frames >= 0) return need.frames;
  if (need.seconds >= 0) return (long long)std::llround(need.seconds * double(info.samplerate));
  return -1;
}

// The bytes a frame of the format takes, the same wherever it is (plain
// samples in a container that holds them as they are), or 0.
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

// The view of the kept bytes a look reads (`which` 0 or 1), from `base`,
// as a file `past` bytes longer than what came, filled up to `fillTo`.
KeptView ViewOfKept(int fd, off_t base, off_t kept, int which, sf_count_t past, sf_count_t fillTo) {
  KeptView v;
  v.fd = fd;
  v.base = base;
  v.size = kept - base;
  v.length = v.size + past + (which ? kViewPast[1] - kViewPast[0] : 0);
  v.fillTo = fillTo;
  v.filler = kFillers[which];
  return v;
}

// A hash of decoded samples, to tell two decodes of them apart.
uint64_t Hash(const float* samples, size_t count) {
  uint64_t h = 14695981039346656037ULL;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(samples);
  for (size_t i = 0; i < count * sizeof(float); ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
  return h;
}

// Whether a decoder of the format reads past the bytes of the frames it
// gives (a read-ahead, a search for the stream's end), its blocks guarded
// so that one with a made-up byte in it never decodes alike twice (a
// FLAC frame's checksum, an Ogg page's). Others read each block as they
// decode it, no further, or read ahead unguarded (MPEG audio, whose
// frames are read as far as the next one's header).
bool ReadsAhead(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: case SF_FORMAT_OGG: return true;
    default: return false;
  }
}

// Whether the first `target` frames the two views give are made of the
// bytes that came alone: the first view gives them all before any read
// past those bytes (a block decoded at the open counting from the open's
// last read); or, for a decoder that reads ahead, the second, with other
// bytes after them, gives the same frames, neither decoder finding a
// fault.
bool FramesCame(SNDFILE* const files[2], KeptView views[2], const SF_INFO& info, long long target) {
  const size_t channels = size_t(info.channels);
  std::vector<float> frames(size_t(kChunkFrames) * channels);
  // The hashes of the first view's chunks from the first that may hold a
  // byte past what came on, and how many chunks came before them.
  std::vector<uint64_t> hashes;
  size_t chunks = 0;
  bool past = views[0].lastBeyond;
  views[0].beyond = false;
  for (long long got = 0; got < target; ++chunks) {
    const sf_count_t want = sf_count_t(std::min<long long>(kChunkFrames, target - got));
    if (sf_readf_float(files[0], frames.data(), want) != want) return false;
    got += want;
    past = past || views[0].beyond;
    if (past && !ReadsAhead(info)) return false;
    if (past) hashes.push_back(Hash(frames.data(), size_t(want) * channels));
  }
  if (hashes.empty()) return true;
  if (sf_error(files[0]) != SF_ERR_NO_ERROR) return false;
  const size_t firstHashed = chunks - hashes.size();
  size_t chunk = 0;
  for (long long got = 0; got < target; ++chunk) {
    const sf_count_t want = sf_count_t(std::min<long long>(kChunkFrames, target - got));
    if (sf_readf_float(files[1], frames.data(), want) != want) return false;
    got += want;
    if (chunk >= firstHashed &&
        Hash(frames.data(), size_t(want) * channels) != hashes[chunk - firstHashed])
      return false;
  }
  return sf_error(files[1]) == SF_ERR_NO_ERROR;
}

}  // namespace

Look LookAtKept(int fd, off_t kept, const InputNeed& need) {
  Look look;
  bool tagged, tagOpen;
  look.base = AfterId3Tags(fd, kept, &tagged, &tagOpen);
  look.known = tagged;
  if (tagOpen) {
    look.why = "an ID3v2 tag before the sound has not ended";
    return look;
  }
  const sf_count_t size = kept - look.base;
  if (!OggHeadersCame(fd, look.base, off_t(size))) {
    look.known = true;
    look.why = "its Ogg headers have not all come";
    return look;
  }
  const off_t claimedEnd = ClaimedSoundEnd(fd, look.base, off_t(size));
  KeptView views[2];
  SNDFILE* files[2] = {nullptr, nullptr};
  SF_INFO infos[2];
  const auto close = [&files] {
    for (SNDFILE*& f : files) {
      if (f) sf_close(f);
      f = nullptr;
    }
  };
  const auto open = [&](sf_count_t past, sf_count_t fillTo, sf_count_t soundEnd) {
    close();
    look.past = past;
    look.fillTo = fillTo;
    for (int i = 0; i < 2; ++i) {
      views[i] = ViewOfKept(fd, look.base, kept, i, past, fillTo);
      views[i].soundEnd = soundEnd;
      files[i] = views[i].Open(&infos[i]);
    }
    return files[0] && files[1] && infos[0].format == infos[1].format &&
           infos[0].channels == infos[1].channels && infos[0].samplerate == infos[1].samplerate &&
           infos[0].channels > 0;
  };
  // Bytes past the end of the sound a header states are no sound yet to
  // come: they read as the file's end, or as what came of them, and the
  // open's reads of them hold no frames (it reads the chunks after the
  // sound there, jumping past what came); nor, where the library takes
  // the claim, do those of a block begun before that end, which it
  // decodes whole.
  constexpr sf_count_t kNoEnd = std::numeric_limits<sf_count_t>::max();
  const sf_count_t fillTo =
      claimedEnd >= 0 ? std::clamp<sf_count_t>(claimedEnd, size, size + kFillerBytes) : size + kFillerBytes;
  const sf_count_t soundEnd = claimedEnd >= 0 ? claimedEnd : kNoEnd;
  bool opened = open(kViewPast[0], fillTo, soundEnd);
  if (!opened && claimedEnd > size + kViewPast[0]) opened = open(claimedEnd - size + kViewPast[0], fillTo, soundEnd);
  // Whether what came is a sound file's start: the library opens it as the
  // whole file, or, for one whose header states where its sound ends, as
  // the file it says (a CAF file cut short, which it refuses), that header
  // having come up to the sound.
  if (!opened || claimedEnd < 0) {
    KeptView whole = ViewOfKept(fd, look.base, kept, 0, 0, size);
    SF_INFO info;
    if (SNDFILE* file = whole.Open(&info)) {
      look.sound = true;
      sf_close(file);
    } else if (!opened) {
      const int error = sf_error(nullptr);
      look.known = look.known || error != SF_ERR_UNRECOGNISED_FORMAT;
      look.why = sf_error_number(error);
    }
  } else {
    look.sound = true;
  }
  if (!look.sound || !opened) {
    close();
    look.known = look.known || look.sound;
    return look;
  }
  look.sound = look.known = true;
  look.channels = infos[0].channels;
  const off_t start = SoundStart(fd, look.base, off_t(size));
  look.soundAt = start >= 0                ? look.base + start
                 : start == kSoundNotCome ? -1
                                          : look.base + off_t(std::min(views[0].at, size));
  look.needed = NeededFrames(need, infos[0]);
  // A header's claim reads the same however long the file is; frames
  // counted from its length (a placeholder, a length the library cannot
  // know ahead) do not.
  const long long frames = (long long)infos[0].frames;
  const bool claimed = infos[0].frames == infos[1].frames && frames >= 0 && frames != SF_COUNT_MAX &&
                       (claimedEnd >= 0 || !HasDataChunk(infos[0]));
  look.target = look.needed;
  if (claimed && (look.target < 0 || frames < look.target)) look.target = frames;
  // A library that reads its sound past the end its header states (an
  // 8SVX file's, a Wave64 file's) decodes frames from bytes there.
  if (!claimed)
    for (KeptView& view : views) view.soundEnd = kNoEnd;
  if ((infos[0].format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
      OggStreamEnded(fd, look.base, off_t(size))) {
    // The stream says it has ended: all of it has come, read as the file
    // that ends there.
    look.enough = true;
    look.past = 0;
    look.fillTo = size;
  } else if (look.target == 0) {
    look.enough = true;
  } else if (look.target > 0 && FixedFrameBytes(infos[0]) > 0) {
    // Plain samples: the target's bytes end where a seek to it lands.
    if (sf_seek(files[0], sf_count_t(look.target), SEEK_SET) == sf_count_t(look.target)) {
      look.targetEnd = look.base + off_t(views[0].at);
      look.enough = views[0].at <= views[0].size;
    }
  } else if (look.target > 0) {
    look.enough = FramesCame(files, views, infos[0], look.target);
  }
  close();
  return look;
}

KeptView KeptViewOf(int fd, off_t kept, const Look& look) {
  return ViewOfKept(fd, look.base, kept, 0, look.past, look.fillTo);
}

SNDFILE* KeptView::Open(SF_INFO* info) {
  static SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
  *info = {};
  at = 0;
  beyond = lastBeyond = false;
  opening = true;
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, info, this);
  opening = false;
  return file;
}

}  // namespace render_common
