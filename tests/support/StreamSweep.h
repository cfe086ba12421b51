// A sweep of streamed inputs: every codec and container the sound library
// writes, each sent through a pipe by writers that send it at once, pause
// just before, at and just after the last byte a run needs (after a header
// that claims less than follows, too), trickle at its live rate or in tiny
// pieces, hold the pipe open after the last byte, or never stop sending
// zeros after a header that claims less; each with a length of its own
// (none, one frame, a block edge and either side of it, the whole, given
// in frames or seconds). Every run must give the frames its file gives,
// and end once the bytes it needs have come, without the writer going on.
//
// What a run needs is found from the file alone, by the sound library: the
// shortest start of it that gives the run's frames whatever follows it
// (two made-up tails, one of noise and one of more of its own sound), and
// no less than the decoder reads to give them (a plain sample's bytes, an
// ADPCM or GSM block); for codecs whose blocks carry checksums (FLAC
// frames, Ogg pages), whose decoders read ahead, that start itself.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "StreamedSounds.h"
#include "StreamedWav.h"

namespace stream_sweep {

// A file's bytes read by the library through memory, every read noted:
// `head` then `tail`, made one file without a copy.
class MemoryFile {
public:
  struct Read {
    sf_count_t at, end;
  };

  explicit MemoryFile(std::string_view head, std::string_view tail = {}) : _head(head), _tail(tail) {}

  SNDFILE* Open(SF_INFO* info) {
    static SF_VIRTUAL_IO io{&Length, &Seek, &ReadBytes, &Write, &Tell};
    *info = {};
    _at = 0;
    return sf_open_virtual(&io, SFM_READ, info, this);
  }
  // Whether the library opens it as sound.
  bool Opens() {
    SF_INFO info;
    SNDFILE* sound = Open(&info);
    if (sound) sf_close(sound);
    return sound != nullptr;
  }
  const std::vector<Read>& Reads() const { return _reads; }
  sf_count_t At() const { return _at; }
  void ForgetReads() { _reads.clear(); }

private:
  sf_count_t Size() const { return sf_count_t(_head.size() + _tail.size()); }
  static sf_count_t Length(void* self) { return static_cast<MemoryFile*>(self)->Size(); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f._at + offset : f.Size() + offset;
    if (to < 0) return -1;
    f._at = to;
    return to;
  }
  static sf_count_t ReadBytes(void* into, sf_count_t count, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, f.Size() - f._at));
    const sf_count_t head = sf_count_t(f._head.size());
    for (sf_count_t done = 0; done < n;) {
      const sf_count_t at = f._at + done;
      const std::string_view part = at < head ? f._head.substr(size_t(at)) : f._tail.substr(size_t(at - head));
      const sf_count_t piece = std::min(n - done, sf_count_t(part.size()));
      std::memcpy(static_cast<char*>(into) + done, part.data(), size_t(piece));
      done += piece;
    }
    if (n > 0) f._reads.push_back({f._at, f._at + n});
    f._at += n;
    return n;
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* self) { return static_cast<MemoryFile*>(self)->_at; }

  std::string_view _head, _tail;
  sf_count_t _at = 0;
  std::vector<Read> _reads;
};

// What the renderers read of a file's bytes (`head`, then `tail`):
// `frames` frames when given (silence past its end), else the frames its
// header says, or up to the first read that comes up short; interleaved,
// with the file's channels in *channels. Empty when the library cannot
// open it.
inline std::vector<float> Played(std::string_view head, long long frames, int* channels,
                                 std::string_view tail = {}) {
  MemoryFile file(head, tail);
  SF_INFO info;
  SNDFILE* sound = file.Open(&info);
  *channels = sound ? info.channels : 0;
  if (!sound) return {};
  const long long total = frames >= 0 ? frames : info.frames == SF_COUNT_MAX ? -1 : info.frames;
  std::vector<float> out;
  std::vector<float> block(size_t(4096) * size_t(info.channels));
  for (long long done = 0; total < 0 || done < total;) {
    const sf_count_t want = sf_count_t(total < 0 ? 4096 : std::min<long long>(4096, total - done));
    const sf_count_t got = sf_readf_float(sound, block.data(), want);
    out.insert(out.end(), block.begin(), block.begin() + got * info.channels);
    done += got;
    if (got < want) {
      if (frames >= 0) out.resize(size_t(frames) * size_t(info.channels), 0.0f);
      break;
    }
  }
  sf_close(sound);
  return out;
}

// Whether the formats's blocks carry checksums: a block with any byte
// wrong never decodes (FLAC, Ogg).
inline bool Guarded(const std::string& bytes) {
  return bytes.compare(0, 4, "fLaC") == 0 || bytes.compare(0, 4, "OggS") == 0;
}

// Where a FLAC file's metadata blocks end and its first frame begins.
inline size_t FlacMetadataEnd(const std::string& bytes) {
  size_t at = 4;
  while (at + 4 <= bytes.size()) {
    const bool last = uint8_t(bytes[at]) & 0x80;
    at += 4 + (size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    if (last) break;
  }
  return std::min(at, bytes.size());
}

// Where the bytes a run of `frames` frames (-1: all) needs of the file end:
// the shortest start that gives what the file gives under either tail;
// unless guarded, at least as far as the decoder's last read to give them
// (the block it reads to give a frame, though not every byte of it makes
// that frame). -1 when no start short of the whole does, and more of the
// stream could change it: the run then needs the stream's end.
inline long long NeededEnd(const std::string& bytes, long long frames) {
  int channels;
  const std::vector<float> whole = Played(bytes, frames, &channels);
  std::mt19937 noise(7);
  std::string junk(bytes.size() + 65536, '\0');
  for (char& c : junk) c = char(noise());
  // More of the file's own sound: its bytes from where its sound begins (a
  // FLAC file's first frame, after its metadata blocks), or from where the
  // library's open of it left off.
  std::string_view more;
  if (bytes.compare(0, 4, "fLaC") == 0) {
    more = std::string_view(bytes).substr(FlacMetadataEnd(bytes));
  } else {
    MemoryFile file(bytes);
    SF_INFO info;
    if (SNDFILE* sound = file.Open(&info)) {
      more = std::string_view(bytes).substr(std::min(bytes.size(), size_t(file.At())));
      sf_close(sound);
    }
  }
  // Whether the file's first `start` bytes give what it gives, whatever
  // follows them: noise as long as the rest and more, or more sound.
  auto gives = [&](size_t start) {
    const std::string_view head = std::string_view(bytes).substr(0, start);
    int c;
    return Played(head, frames, &c, std::string_view(junk).substr(start)) == whole &&
           Played(head, frames, &c, more) == whole;
  };
  if (!gives(bytes.size())) return -1;
  size_t low = 0, high = bytes.size();  // gives(high); not gives(low) unless low is 0
  while (low + 1 < high) {
    const size_t mid = low + (high - low) / 2;
    (gives(mid) ? high : low) = mid;
  }
  if (high == 0 || Guarded(bytes)) return (long long)high;
  // The decoder's last read made to give the frames, one by one.
  MemoryFile file(bytes);
  SF_INFO info;
  SNDFILE* sound = file.Open(&info);
  if (!sound) return (long long)high;
  std::vector<float> frame(size_t(info.channels));
  const long long total = frames >= 0 ? frames : (long long)info.frames;
  for (long long i = 0; i < total && sf_readf_float(sound, frame.data(), 1) == 1; ++i) {
  }
  sf_close(sound);
  return file.Reads().empty() ? (long long)high : std::max((long long)high, (long long)file.Reads().back().end);
}

// A frame count at the edge of the format's blocks: a FLAC frame's, the
// first Ogg page's sound, an ADPCM or GSM block's (the frames between a
// decoder's reads), or 4096 (the frames plain samples are decoded by).
inline long long BlockEdge(const std::string& bytes) {
  if (bytes.compare(0, 4, "fLaC") == 0 && bytes.size() > 18)
    return (long long)(uint8_t(bytes[8]) << 8 | uint8_t(bytes[9]));
  if (bytes.compare(0, 4, "OggS") == 0) {
    // Opus counts the frames it skips at the start in its granules.
    const size_t head = bytes.find("OpusHead");
    const long long skipped =
        head == std::string::npos ? 0 : (long long)(uint8_t(bytes[head + 10]) | uint8_t(bytes[head + 11]) << 8);
    for (size_t at = 0; at + 27 <= bytes.size();) {
      long long granule = 0;
      for (int i = 7; i >= 0; --i) granule = granule << 8 | uint8_t(bytes[at + 6 + size_t(i)]);
      if (granule > skipped) return granule - skipped;
      const size_t segments = uint8_t(bytes[at + 26]);
      size_t body = 0;
      for (size_t i = 0; i < segments; ++i) body += uint8_t(bytes[at + 27 + i]);
      at += 27 + segments + body;
    }
    return 4096;
  }
  MemoryFile file(bytes);
  SF_INFO info;
  SNDFILE* sound = file.Open(&info);
  if (!sound) return 4096;
  std::vector<float> frame(size_t(info.channels));
  file.ForgetReads();
  long long edge = 4096;
  std::vector<long long> readAt;  // the frames read before each read
  for (long long i = 0; i < info.frames && readAt.size() < 3 && sf_readf_float(sound, frame.data(), 1) == 1; ++i) {
    while (readAt.size() < file.Reads().size()) readAt.push_back(i);
  }
  if (readAt.size() >= 3 && readAt[2] - readAt[1] > 1) edge = readAt[2] - readAt[1];
  sf_close(sound);
  return edge;
}

// Where the file's header ends, so that what follows it is its sound: a
// FLAC file's metadata blocks end, or an Ogg file's header pages (those
// that count no frames), or where the library's open leaves off.
inline size_t HeaderEnd(const std::string& bytes) {
  if (bytes.compare(0, 4, "fLaC") == 0) return FlacMetadataEnd(bytes);
  if (bytes.compare(0, 4, "OggS") == 0) {
    size_t at = 0;
    while (at + 27 <= bytes.size()) {
      long long granule = 0;
      for (int i = 7; i >= 0; --i) granule = granule << 8 | uint8_t(bytes[at + 6 + size_t(i)]);
      if (granule != 0 && granule != -1) break;
      const size_t segments = uint8_t(bytes[at + 26]);
      size_t body = 0;
      for (size_t i = 0; i < segments; ++i) body += uint8_t(bytes[at + 27 + i]);
      at += 27 + segments + body;
    }
    return std::min(at, bytes.size());
  }
  MemoryFile file(bytes);
  SF_INFO info;
  SNDFILE* sound = file.Open(&info);
  if (!sound) return bytes.size();
  sf_close(sound);
  return std::min(bytes.size(), size_t(file.At()));
}

// The bytes with a header that claims about a quarter of the sound that
// follows (WAV, RF64, AIFF, Sun, CAF, FLAC); empty for a format whose
// header claims no length.
inline std::string WithClaimOfLess(std::string bytes) {
  auto put = [&bytes](size_t at, uint64_t value, int size, bool big) {
    for (int i = 0; i < size; ++i)
      bytes[at + size_t(big ? size - 1 - i : i)] = char((value >> (8 * i)) & 0xff);
  };
  auto get = [&bytes](size_t at, int size, bool big) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= uint64_t(uint8_t(bytes[at + size_t(big ? size - 1 - i : i)])) << (8 * i);
    return value;
  };
  // A quarter, in whole frames of any width.
  auto quarter = [](uint64_t size) { return size / 4 / 1536 * 1536; };
  if (bytes.compare(0, 4, "fLaC") == 0) {
    const uint64_t word = get(18, 8, true), total = word & ((uint64_t(1) << 36) - 1);
    if (total == 0) return {};
    put(18, (word & ~((uint64_t(1) << 36) - 1)) | total / 4, 8, true);
    return bytes;
  }
  if (bytes.compare(0, 4, ".snd") == 0) {
    put(8, quarter(get(8, 4, true)), 4, true);
    return bytes;
  }
  if (bytes.compare(0, 4, "caff") == 0) {
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return {};
    put(data + 4, 4 + quarter(get(data + 4, 8, true) - 4), 8, true);
    return bytes;
  }
  const bool riff = bytes.compare(0, 4, "RIFF") == 0, rf64 = bytes.compare(0, 4, "RF64") == 0;
  const bool aiff = bytes.compare(0, 4, "FORM") == 0;
  if (!riff && !rf64 && !aiff) return {};
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint64_t size = get(at + 4, 4, aiff);
    if (rf64 && id == "ds64") put(at + 16, quarter(get(at + 16, 8, false)), 8, false);
    if (riff && id == "data") put(at + 4, quarter(size), 4, false);
    if (aiff && id == "SSND") put(at + 4, 8 + quarter(size - 8), 4, true);
    if (id == "data" || id == "SSND") return bytes;
    at += 8 + size + (size & 1);
  }
  return {};
}

// How a program under the sweep is run: its path, the arguments before its
// length and input, and those between its input and its output (the patch
// that hands its input to its output as it is). Its output is a WAV file
// of floats.
struct Program {
  std::string path;
  std::vector<std::string> before, after;
};

// How long a writer pauses where the run must wait for it.
constexpr std::chrono::milliseconds kShortPause{1000};

// Where a writer sends more than the run needs, it waits for the run to
// end (streamed_wav::Writer::unneededFrom), and the case fails if the run
// needed it to go on: whether the run waited for bytes it did not need
// is read off the writer, never off a clock.
enum class Writes {
  kAtOnce,       // all at once, then closes
  kPausesBefore, // pauses just before the last byte the run needs, then sends that byte
  kPausesAt,     // sends the bytes the run needs, then waits
  kPausesAfter,  // ... and one more, after a header that claims less where the format has one
  kLive,         // at the sound's own rate, then holds the pipe open
  kTiny,         // in pieces of a few bytes, then holds the pipe open
  kHolds,        // all at once, then holds the pipe open
  kZerosSlowly,  // a header that claims less, then zeros without end, slowly
  kZerosFast,    // ... fast
  kNoise,        // its header, then noise without end
};
constexpr int kWriters = 10;

inline const char* WriterName(Writes w) {
  switch (w) {
    case Writes::kAtOnce: return "all at once";
    case Writes::kPausesBefore: return "pausing just before the last byte needed";
    case Writes::kPausesAt: return "pausing at the last byte needed";
    case Writes::kPausesAfter: return "pausing just after the last byte needed";
    case Writes::kLive: return "at the live rate";
    case Writes::kTiny: return "in tiny pieces";
    case Writes::kHolds: return "holding the pipe open";
    case Writes::kZerosSlowly: return "zeros without end, slowly, after a claim of less";
    case Writes::kZerosFast: return "zeros without end, fast, after a claim of less";
    case Writes::kNoise: return "noise without end after its header";
  }
  return "";
}

// The sound files of the sweep: every codec and container the library
// writes, short.
struct Sound {
  std::string name;
  std::string bytes;
  double seconds;
  int rate;
};

inline std::vector<Sound> Sounds() {
  using streamed_sounds::SoundFileBytes;
  using streamed_sounds::Tones;
  struct Made {
    const char* name;
    int format, channels, rate;
    long long frames;
  };
  const Made made[] = {
      {"8-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 8000, 8000},
      {"8-bit AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 8000, 8000},
      {"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 8000},
      {"24-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 8000, 8000},
      {"32-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 8000, 8000},
      {"float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 8000, 8000},
      {"double WAV", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8000, 8000},
      {"u-law WAV", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, 8000},
      {"a-law WAV", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 8000, 8000},
      {"IMA ADPCM mono WAV", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 11025},
      {"IMA ADPCM stereo WAV", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, 11025},
      {"MS ADPCM WAV", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 22050, 11025},
      {"GSM 6.10 WAV", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, 8000},
      {"G.721 Sun", SF_FORMAT_AU | SF_FORMAT_G721_32, 1, 8000, 8000},
      {"G.723 Sun", SF_FORMAT_AU | SF_FORMAT_G723_40, 1, 8000, 8000},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 22050},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 132300},
      {"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000, 144000},
      {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, 22050},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 8000, 8000},
      {"AIFF-C", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 8000, 8000},
      {"Sun", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 8000, 8000},
      {"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 8000, 8000},
      {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 8000, 8000},
      {"8SVX", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, 8000, 8000},
  };
  std::vector<Sound> sounds;
  for (const Made& m : made) {
    // Tones that start away from zero: a first frame of silence would be
    // what a file that gives no sound is padded with.
    std::vector<float> tones = Tones(m.channels, m.frames + 40);
    tones.erase(tones.begin(), tones.begin() + 40 * m.channels);
    Sound sound{m.name, SoundFileBytes(m.format, m.channels, m.rate, tones), double(m.frames) / m.rate, m.rate};
    if (m.format == (SF_FORMAT_FLAC | SF_FORMAT_PCM_16))
      sounds.push_back(
          {"FLAC without its total", streamed_sounds::WithoutFlacTotal(sound.bytes), sound.seconds, m.rate});
    sounds.push_back(std::move(sound));
  }
  return sounds;
}

// A sample as a patch that hands its input to its output plays it: the
// engine takes what is not a number, an infinity or a value too small for
// a float's full precision for silence, and keeps the rest within [-1, 1].
inline float AsPlayed(float sample) {
  if (!std::isnormal(sample)) return 0.0f;
  return std::min(1.0f, std::max(-1.0f, sample));
}

// The frames a WAV file of floats holds, interleaved, and its channels.
inline std::vector<float> ReadFloats(const std::string& path, int* channels) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  *channels = file ? info.channels : 0;
  if (!file) return {};
  std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// As many runs at once as the cores this program may use.
inline int RunsAtOnce() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// Runs the program on every sound of the sweep, as many runs at a time as
// it has cores: the writers that pause near the last byte needed with
// every length of `part` (0 or 1: every other one, from the first or the
// second), the others with one length each, in turn. The whole sound's
// length is given in seconds, the others in frames.
inline void Sweep(const Program& program, int part) {
  using streamed_wav::Feed;
  using streamed_wav::Writer;
  using streamed_wav::WriterEnd;
  const std::vector<Sound> sounds = Sounds();
  for (const Sound& sound : sounds) ASSERT_FALSE(sound.bytes.empty()) << sound.name << ": the library wrote no file";
  // Each sound's lengths, and its bytes with a header that claims less,
  // then a MiB of zeros (empty for a format whose header claims none).
  struct Made {
    long long lengths[6];
    std::string claimLess, claimLessFile;
    // Its header, then a block of noise (sent again and again), and the
    // file of its header and a MiB of that noise.
    std::string noisy, noisyFile;
  };
  std::vector<Made> made(sounds.size());
  for (size_t i = 0; i < sounds.size(); ++i) {
    const Sound& sound = sounds[i];
    int channels;
    const long long whole = (long long)(Played(sound.bytes, -1, &channels).size() / size_t(std::max(channels, 1)));
    const long long edge = std::min(BlockEdge(sound.bytes), whole - 1);
    const long long lengths[] = {-1, 1, edge - 1, edge, edge + 1, whole};
    std::copy(std::begin(lengths), std::end(lengths), made[i].lengths);
    made[i].claimLess = WithClaimOfLess(sound.bytes);
    if (!made[i].claimLess.empty()) made[i].claimLessFile = made[i].claimLess + std::string(size_t(1) << 20, '\0');
    std::mt19937 noise(11);
    std::string block(65536, '\0');
    for (char& c : block) c = char(noise());
    made[i].noisy = sound.bytes.substr(0, HeaderEnd(sound.bytes)) + block;
    made[i].noisyFile = made[i].noisy;
    for (int k = 1; k < 16; ++k) made[i].noisyFile += block;
  }
  // The runs: a sound, a writer and a length (an index into the sound's).
  struct Run {
    size_t sound;
    Writes writes;
    size_t length;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < sounds.size(); ++i) {
    for (int run = 0; run < kWriters + 6; ++run) {
      // The first three writers twice more, with the lengths of the part.
      const int w = run < kWriters ? run : 1 + (run - kWriters) / 2;
      const Writes writes = Writes(w);
      const bool pauses = writes == Writes::kPausesBefore || writes == Writes::kPausesAt ||
                          writes == Writes::kPausesAfter;
      const bool zeros = writes == Writes::kZerosSlowly || writes == Writes::kZerosFast;
      const size_t length = pauses ? size_t(part) + 2 * size_t(run < kWriters ? 0 : 1 + (run - kWriters) % 2)
                                   : (i + size_t(w) + 3 * size_t(part)) % 6;
      if (zeros && made[i].claimLess.empty()) continue;
      // Noise without end, with a length: the run needs no more than that.
      // A header the library opens as no sound without its sound (Opus's:
      // it looks for the stream's first sound page) is refused once 256
      // MiB have come, as its file is.
      if (writes == Writes::kNoise && (made[i].lengths[length] < 0 || !MemoryFile(made[i].noisyFile).Opens()))
        continue;
      runs.push_back({i, writes, length});
    }
  }
  std::atomic<size_t> next{0};
  std::mutex reporting;
  auto work = [&] {
    for (size_t i; (i = next++) < runs.size();) {
      const Sound& sound = sounds[runs[i].sound];
      const Made& m = made[runs[i].sound];
      const Writes writes = runs[i].writes;
      const long long frames = m.lengths[runs[i].length];
      std::ostringstream what;
      what << sound.name << ", " << WriterName(writes) << ", "
           << (frames < 0 ? std::string("no length") : std::to_string(frames) + " frames");
      // The whole length in seconds.
      std::string seconds;
      if (runs[i].length == 5) {
        std::ostringstream s;
        s.precision(17);
        s << double(frames) / double(sound.rate);
        seconds = s.str();
        what << " (--seconds " << seconds << ")";
      }
      const bool zeros = writes == Writes::kZerosSlowly || writes == Writes::kZerosFast;
      const bool claimsLess = zeros || (writes == Writes::kPausesAfter && !m.claimLess.empty());
      if (claimsLess && !zeros) what << ", after a claim of less";
      // The file that gives what the run must give, and what the writer
      // sends (and then, for zeros, sends again).
      const bool noise = writes == Writes::kNoise;
      const std::string& file = claimsLess ? m.claimLessFile : noise ? m.noisyFile : sound.bytes;
      std::string zerosStream;
      // (Noise after a header gives what it gives however much follows.)
      const long long needed = noise ? -1 : NeededEnd(file, frames);
      // A claim the library takes for no length: the zeros never end the run.
      if (zeros && needed < 0) continue;
      Writer writer;
      if (zeros) {
        zerosStream = m.claimLess + std::string(writes == Writes::kZerosFast ? 65536 : 4096, '\0');
        writer.repeats = true;
        writer.repeatFrom = m.claimLess.size();
        if (writes == Writes::kZerosSlowly) writer.repeatPause = std::chrono::milliseconds(80);
      }
      if (noise) {
        writer.repeats = true;
        writer.repeatFrom = m.noisy.size() - 65536;
      }
      const std::string& stream = zeros ? zerosStream : noise ? m.noisy : file;
      const size_t size = stream.size();
      // Where the run has all it needs, if short of the writer's end.
      const size_t enough = needed < 0 ? SIZE_MAX : size_t(needed);
      switch (writes) {
        case Writes::kAtOnce: break;
        case Writes::kPausesBefore:
          writer = Writer{2, kShortPause, 0, false, std::min(enough, size) - 1};
          writer.unneededFrom = enough;
          break;
        case Writes::kPausesAt: writer.unneededFrom = enough; break;
        case Writes::kPausesAfter: writer.unneededFrom = needed < 0 ? SIZE_MAX : std::min(size, enough + 1); break;
        case Writes::kLive: {
          // Pieces of about a twentieth of a second of sound each.
          const int pieces = std::max(2, int(sound.seconds * 20));
          writer = Writer{pieces, std::chrono::milliseconds(50), 0, false, size / size_t(pieces)};
          writer.unneededFrom = needed < 0 ? SIZE_MAX : size;
          break;
        }
        case Writes::kTiny:
          // A piece of 61 bytes every millisecond or so.
          writer = Writer{std::max(2, int(size / 61)), std::chrono::milliseconds(1), 0, false, 61};
          writer.unneededFrom = needed < 0 ? SIZE_MAX : size;
          break;
        case Writes::kHolds:
          writer.unneededFrom = needed < 0 ? SIZE_MAX : size;
          writer.hold = kShortPause;
          break;
        case Writes::kZerosSlowly: case Writes::kZerosFast: writer.unneededFrom = enough; break;
        // Its frames come soon after the header where noise is sound,
        // and where it is none, the run ends at the bound on what it
        // keeps: the writer goes on from the header's end until the run
        // has ended, a minute at most.
        case Writes::kNoise: writer.unneededFrom = m.noisy.size() - 65536; break;
      }
      std::vector<std::string> args = program.before;
      args.insert(args.end(), {"--format", "float", "--quiet"});
      if (!seconds.empty()) args.insert(args.end(), {"--seconds", seconds});
      else if (frames >= 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
      args.insert(args.end(), {"--input", "-"});
      args.insert(args.end(), program.after.begin(), program.after.end());
      const std::string out = "sweep-" + std::to_string(i) + ".wav";
      args.push_back(out);
      WriterEnd ended = streamed_wav::kAllSent;
      const ChildResult r = streamed_wav::RunStreamed(program.path, args, stream, Feed::kStandardInput, writer,
                                                      "unused", streamed_wav::kFileSizeLimit,
                                                      streamed_wav::kWriterCap + std::chrono::seconds(60), &ended);
      int fileChannels, outChannels;
      const std::vector<float> expected = Played(file, frames, &fileChannels);
      const std::vector<float> got = ReadFloats(out, &outChannels);
      unlink(out.c_str());
      std::string fault;
      if (!seconds.empty() && std::llround(std::stod(seconds) * sound.rate) != frames) {
        fault = "--seconds " + seconds + " is not " + std::to_string(frames) + " frames";
      } else if (!r.Exited(0)) {
        fault = "the run failed (status " + std::to_string(r.status) + "): " + r.err;
      } else if (ended == streamed_wav::kWentOn) {
        fault = "the run needed more of its writer than the first " + std::to_string(writer.unneededFrom) +
                " bytes: it was still running " + std::to_string(streamed_wav::kWriterCap.count()) +
                " s after they had come";
      } else {
        const size_t want = expected.size() / size_t(std::max(fileChannels, 1));
        bool same = outChannels > 0 && got.size() == want * size_t(outChannels);
        for (size_t f = 0; same && f < want; ++f)
          for (int ch = 0; ch < std::min(fileChannels, outChannels); ++ch)
            same = same && got[f * size_t(outChannels) + size_t(ch)] ==
                               AsPlayed(expected[f * size_t(fileChannels) + size_t(ch)]);
        if (!same)
          fault = "its " + std::to_string(got.size() / size_t(std::max(outChannels, 1))) +
                  " frames differ from the file's " + std::to_string(want);
      }
      if (!fault.empty()) {
        std::lock_guard<std::mutex> lock(reporting);
        ADD_FAILURE() << what.str() << ": " << fault;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = RunsAtOnce(); t > 0; --t) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
}

}  // namespace stream_sweep
