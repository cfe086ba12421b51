// A sweep of streamed inputs: every codec and container the sound library
// writes, each sent through a pipe by writers that send it at once, pause
// just before, at and just after the last byte a run needs, trickle at its
// live rate, hold the pipe open after the last byte, or never stop sending
// zeros after a header that claims less than follows; each with a length
// of its own (none, one frame, a block edge and either side of it, the
// whole). Every run must give the frames its file gives, and end within a
// bound once the bytes it needs have come.
//
// What a run needs is found from the file alone, by the sound library: the
// shortest start of it that gives the run's frames whatever follows it
// (two made-up tails, one of noise and one of more of its own sound), and
// no less than the decoder reads to give them (a plain sample's bytes, an
// ADPCM or GSM block); for codecs whose blocks carry checksums (FLAC
// frames, Ogg pages), whose decoders read ahead, that start itself.
#pragma once

#include <gtest/gtest.h>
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
#include <thread>
#include <vector>

#include "StreamedSounds.h"
#include "StreamedWav.h"

namespace stream_sweep {

// A file's bytes read by the library through memory, every read noted.
class MemoryFile {
public:
  struct Read {
    sf_count_t at, end;
  };

  explicit MemoryFile(const std::string& bytes) : _bytes(bytes) {}

  SNDFILE* Open(SF_INFO* info) {
    static SF_VIRTUAL_IO io{&Length, &Seek, &ReadBytes, &Write, &Tell};
    *info = {};
    _at = 0;
    return sf_open_virtual(&io, SFM_READ, info, this);
  }
  const std::vector<Read>& Reads() const { return _reads; }
  sf_count_t At() const { return _at; }
  void ForgetReads() { _reads.clear(); }

private:
  static sf_count_t Length(void* self) { return sf_count_t(static_cast<MemoryFile*>(self)->_bytes.size()); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    const sf_count_t to = whence == SEEK_SET ? offset
                          : whence == SEEK_CUR ? f._at + offset
                                               : sf_count_t(f._bytes.size()) + offset;
    if (to < 0) return -1;
    f._at = to;
    return to;
  }
  static sf_count_t ReadBytes(void* into, sf_count_t count, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    const sf_count_t size = sf_count_t(f._bytes.size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f._at));
    if (n > 0) std::memcpy(into, f._bytes.data() + f._at, size_t(n));
    if (n > 0) f._reads.push_back({f._at, f._at + n});
    f._at += n;
    return n;
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* self) { return static_cast<MemoryFile*>(self)->_at; }

  const std::string& _bytes;
  sf_count_t _at = 0;
  std::vector<Read> _reads;
};

// What the renderers read of a file's bytes: `frames` frames when given
// (silence past its end), else the frames its header says, or up to the
// first read that comes up short; interleaved, with the file's channels in
// *channels. Empty when the library cannot open it.
inline std::vector<float> Played(const std::string& bytes, long long frames, int* channels) {
  MemoryFile file(bytes);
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
  std::string more;
  if (bytes.compare(0, 4, "fLaC") == 0) {
    size_t at = 4;
    while (at + 4 <= bytes.size()) {
      const bool last = uint8_t(bytes[at]) & 0x80;
      at += 4 + (size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
      if (last) break;
    }
    more = bytes.substr(std::min(at, bytes.size()));
  } else {
    MemoryFile file(bytes);
    SF_INFO info;
    if (SNDFILE* sound = file.Open(&info)) {
      more = bytes.substr(std::min(bytes.size(), size_t(file.At())));
      sf_close(sound);
    }
  }
  // Whether the file's first `start` bytes give what it gives, whatever
  // follows them: noise as long as the rest and more, or more sound.
  auto gives = [&](size_t start) {
    const std::string head = bytes.substr(0, start);
    int c;
    return Played(head + junk.substr(start), frames, &c) == whole && Played(head + more, frames, &c) == whole;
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

// How long a run may take once the bytes it needs have come, on a loaded
// machine; and how long a writer pauses or holds its pipe open where the
// run must not wait for it (longer), or where it must (shorter).
constexpr std::chrono::milliseconds kBound{4000};
constexpr std::chrono::milliseconds kLongPause{8000};
constexpr std::chrono::milliseconds kShortPause{1000};

enum class Writes {
  kAtOnce,       // all at once, then closes
  kPausesBefore, // pauses just before the last byte the run needs
  kPausesAt,     // ... just after sending it
  kPausesAfter,  // ... one byte later
  kLive,         // at the sound's own rate
  kHolds,        // all at once, then holds the pipe open
  kZerosSlowly,  // a header that claims less, then zeros without end, slowly
  kZerosFast,    // ... fast
};
constexpr int kWriters = 8;

inline const char* WriterName(Writes w) {
  switch (w) {
    case Writes::kAtOnce: return "all at once";
    case Writes::kPausesBefore: return "pausing just before the last byte needed";
    case Writes::kPausesAt: return "pausing at the last byte needed";
    case Writes::kPausesAfter: return "pausing just after the last byte needed";
    case Writes::kLive: return "at the live rate";
    case Writes::kHolds: return "holding the pipe open";
    case Writes::kZerosSlowly: return "zeros without end, slowly, after a claim of less";
    case Writes::kZerosFast: return "zeros without end, fast, after a claim of less";
  }
  return "";
}

// The sound files of the sweep: every codec and container the library
// writes, short.
struct Sound {
  std::string name;
  std::string bytes;
  double seconds;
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
  };
  std::vector<Sound> sounds;
  for (const Made& m : made) {
    // Tones that start away from zero: a first frame of silence would be
    // what a file that gives no sound is padded with.
    std::vector<float> tones = Tones(m.channels, m.frames + 40);
    tones.erase(tones.begin(), tones.begin() + 40 * m.channels);
    Sound sound{m.name, SoundFileBytes(m.format, m.channels, m.rate, tones), double(m.frames) / m.rate};
    if (m.format == (SF_FORMAT_FLAC | SF_FORMAT_PCM_16))
      sounds.push_back({"FLAC without its total", streamed_sounds::WithoutFlacTotal(sound.bytes), sound.seconds});
    sounds.push_back(std::move(sound));
  }
  return sounds;
}

// A sample as a patch that hands its input to its output plays it: the
// engine flushes values too small for a float's full precision to zero,
// and keeps what it gives within [-1, 1].
inline float AsPlayed(float sample) {
  if (std::fpclassify(sample) == FP_SUBNORMAL) return 0.0f;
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

// Runs the program on every sound of the sweep, several runs at a time:
// the writers that pause near the last byte needed with every length of
// `part` (0 or 1: every other one, from the first or the second), the
// others with one length each, in turn.
inline void Sweep(const Program& program, int part) {
  using namespace std::chrono;
  using streamed_wav::Feed;
  using streamed_wav::Writer;
  const std::vector<Sound> sounds = Sounds();
  for (const Sound& sound : sounds) ASSERT_FALSE(sound.bytes.empty()) << sound.name << ": the library wrote no file";
  struct Case {
    std::string what;
    std::string stream;        // what the writer sends (and then, for zeros, sends again)
    std::string file;          // the file that gives what the run must give
    Writer writer;
    long long frames;          // the length given (-1: none)
    milliseconds deadline;     // the run has ended by then
  };
  std::vector<Case> cases;
  for (size_t i = 0; i < sounds.size(); ++i) {
    const Sound& sound = sounds[i];
    int channels;
    const long long whole = (long long)(Played(sound.bytes, -1, &channels).size() / size_t(std::max(channels, 1)));
    const long long edge = std::min(BlockEdge(sound.bytes), whole - 1);
    const long long lengths[] = {-1, 1, edge - 1, edge, edge + 1, whole};
    const std::string claimLess = WithClaimOfLess(sound.bytes);
    for (int run = 0; run < kWriters + 6; ++run) {
      // The first three writers twice more, with the lengths of the part.
      const int w = run < kWriters ? run : 1 + (run - kWriters) / 2;
      const Writes writes = Writes(w);
      const bool pauses = writes == Writes::kPausesBefore || writes == Writes::kPausesAt ||
                          writes == Writes::kPausesAfter;
      const long long frames = pauses ? lengths[size_t(part) + 2 * size_t(run < kWriters ? 0 : 1 + (run - kWriters) % 2)]
                                      : lengths[(i + size_t(w) + 3 * size_t(part)) % 6];
      Case c;
      c.frames = frames;
      c.stream = c.file = sound.bytes;
      std::ostringstream what;
      what << sound.name << ", " << WriterName(writes) << ", "
           << (frames < 0 ? std::string("no length") : std::to_string(frames) + " frames");
      c.what = what.str();
      if (writes == Writes::kZerosSlowly || writes == Writes::kZerosFast) {
        if (claimLess.empty()) continue;
        const std::string zeros(writes == Writes::kZerosFast ? 65536 : 4096, '\0');
        c.stream = claimLess + zeros;
        c.file = claimLess + std::string(size_t(1) << 20, '\0');
        c.writer.repeats = true;
        c.writer.repeatFrom = claimLess.size();
        if (writes == Writes::kZerosSlowly) c.writer.repeatPause = milliseconds(80);
      }
      const long long needed = NeededEnd(c.file, frames);
      // A claim the library takes for no length: the zeros never end the run.
      if (needed < 0 && c.writer.repeats) continue;
      const size_t size = c.stream.size();
      const auto sent = [&](long long bytes) { return bytes < 0 ? size_t(size) : size_t(bytes); };
      c.deadline = kBound;
      switch (writes) {
        case Writes::kAtOnce: case Writes::kZerosSlowly: case Writes::kZerosFast: break;
        case Writes::kPausesBefore:
          c.writer = Writer{2, kShortPause, 0, false, sent(needed) - 1};
          c.deadline = kShortPause + kBound;
          break;
        case Writes::kPausesAt: case Writes::kPausesAfter: {
          const size_t at = std::min(size, sent(needed) + (writes == Writes::kPausesAfter ? 1 : 0));
          c.writer = at < size ? Writer{2, kLongPause, 0, false, at} : Writer{};
          if (at >= size) c.writer.hold = kLongPause;
          if (needed < 0) c.deadline = kLongPause + kBound;
          break;
        }
        case Writes::kLive: {
          // Pieces of about a twentieth of a second of sound each.
          const int pieces = std::max(2, int(sound.seconds * 20));
          c.writer = Writer{pieces, milliseconds(50), 0, false, size / size_t(pieces)};
          c.deadline = milliseconds(long(double(sent(needed)) / double(size) * sound.seconds * 1000.0 + 100)) + kBound;
          break;
        }
        case Writes::kHolds:
          c.writer.hold = kLongPause;
          if (needed < 0) c.deadline = kLongPause + kBound;
          break;
      }
      cases.push_back(std::move(c));
    }
  }
  std::atomic<size_t> next{0};
  std::mutex reporting;
  auto work = [&] {
    for (size_t i; (i = next++) < cases.size();) {
      const Case& c = cases[i];
      std::vector<std::string> args = program.before;
      args.insert(args.end(), {"--format", "float", "--quiet"});
      if (c.frames >= 0) args.insert(args.end(), {"--frames", std::to_string(c.frames)});
      args.insert(args.end(), {"--input", "-"});
      args.insert(args.end(), program.after.begin(), program.after.end());
      const std::string out = "sweep-" + std::to_string(i) + ".wav";
      args.push_back(out);
      const auto started = steady_clock::now();
      steady_clock::time_point ended;
      const ChildResult r = streamed_wav::RunStreamed(program.path, args, c.stream, Feed::kStandardInput, c.writer,
                                                      "unused", streamed_wav::kFileSizeLimit,
                                                      c.deadline + seconds(20), &ended);
      const auto took = duration_cast<milliseconds>(ended - started);
      int fileChannels, outChannels;
      const std::vector<float> expected = Played(c.file, c.frames, &fileChannels);
      const std::vector<float> got = ReadFloats(out, &outChannels);
      unlink(out.c_str());
      std::string fault;
      if (!r.Exited(0)) {
        fault = "the run failed (status " + std::to_string(r.status) + "): " + r.err;
      } else if (took > c.deadline) {
        fault = "the run took " + std::to_string(took.count()) + " ms, past its bound of " +
                std::to_string(c.deadline.count()) + " ms";
      } else {
        const size_t frames = expected.size() / size_t(std::max(fileChannels, 1));
        bool same = outChannels > 0 && got.size() == frames * size_t(outChannels);
        for (size_t f = 0; same && f < frames; ++f)
          for (int ch = 0; ch < std::min(fileChannels, outChannels); ++ch)
            same = same && got[f * size_t(outChannels) + size_t(ch)] ==
                               AsPlayed(expected[f * size_t(fileChannels) + size_t(ch)]);
        if (!same)
          fault = "its " + std::to_string(got.size() / size_t(std::max(outChannels, 1))) +
                  " frames differ from the file's " + std::to_string(frames);
      }
      if (!fault.empty()) {
        std::lock_guard<std::mutex> lock(reporting);
        ADD_FAILURE() << c.what << ": " << fault;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
}

}  // namespace stream_sweep
