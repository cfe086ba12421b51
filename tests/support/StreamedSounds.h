// Sound files in the codecs a program may be given through a pipe, as the
// sound library writes them into a file, and the bytes a writer into a
// pipe leaves of them: the lengths in their headers as placeholders (it
// cannot go back to fill them in), or, for a FLAC, no total at all.
#pragma once

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StreamedWav.h"

namespace streamed_sounds {

// `channels` channels of tones, `frames` long.
inline std::vector<float> Tones(int channels, long long frames) {
  std::vector<float> samples;
  for (long long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples.push_back(float(0.6 * std::sin(0.031 * double(i) * (c + 1)) +
                              0.2 * std::sin(0.0021 * double(i))));
  return samples;
}

// The bytes of a file the sound library writes in `format` (major type and
// codec), or the empty string when it cannot.
inline std::string SoundFileBytes(int format, int channels, int rate,
                                  const std::vector<float>& samples) {
  char path[] = "sound-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::string();
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  std::string bytes;
  if (SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE)) {
    const sf_count_t frames = sf_count_t(samples.size() / size_t(channels));
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) == 0 && written) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      bytes = s.str();
    }
  }
  unlink(path);
  return bytes;
}

inline void PutLittleEndianAt(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = char((value >> (8 * i)) & 0xff);
}

inline uint32_t LittleEndianAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

// The lengths a writer into a pipe leaves in a WAV file's header: the RIFF
// size, the data size and the fact chunk's frames.
struct WavLengths {
  uint32_t riff, data, fact;
};
// sox's placeholders.
constexpr WavLengths kSoxPlaceholders{0x7ffff034, 0x7ffff000, 0x7e3ff038};
constexpr WavLengths kAllOnes{0xffffffff, 0xffffffff, 0xffffffff};

// The WAV file's bytes with those lengths in its header; with `times`, the
// data size and the fact chunk's frames are that many times their own
// instead (a header that claims more than follows).
inline std::string WithWavLengths(std::string wav, const WavLengths& lengths, uint32_t times = 0) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0) return wav;
  if (!times) PutLittleEndianAt(&wav, 4, lengths.riff);
  for (size_t at = 12; at + 8 <= wav.size();) {
    const std::string id = wav.substr(at, 4);
    const uint32_t size = LittleEndianAt(wav, at + 4);
    if (id == "fact" && size >= 4)
      PutLittleEndianAt(&wav, at + 8, times ? LittleEndianAt(wav, at + 8) * times : lengths.fact);
    if (id == "data") {
      PutLittleEndianAt(&wav, at + 4, times ? size * times : lengths.data);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

// The FLAC file's bytes with no total in its stream information, as an
// encoder writing into a pipe leaves it (nor a checksum of the samples).
inline std::string WithoutFlacTotal(std::string flac) {
  // "fLaC", the block's header, then at 18: 20 bits of rate, 3 of
  // channels, 5 of sample size, 36 of total, 16 bytes of checksum.
  if (flac.size() < 42 || flac.compare(0, 4, "fLaC") != 0) return flac;
  flac[21] = char(uint8_t(flac[21]) & 0xf0);
  for (size_t i = 22; i < 42; ++i) flac[i] = 0;
  return flac;
}

// A stream that must give what its file gives: the program given `stream`
// through `feed`, as `writer` sends it, with the arguments `length`, writes
// what it writes given `file`.
struct StreamCase {
  const char* what;
  std::string file;
  std::string stream;
  streamed_wav::Feed feed;
  streamed_wav::Writer writer;
  std::vector<std::string> length;
  // The input's name: by default /dev/stdin for a pipe, "-" for a socket,
  // a non-blocking pipe or a file on standard input, `fifo` for a named
  // pipe or a file.
  std::string input;

  std::string InputName(const std::string& fifo) const {
    using streamed_wav::Feed;
    if (!input.empty()) return input;
    if (feed == Feed::kStandardInput) return "/dev/stdin";
    if (feed == Feed::kSocket || feed == Feed::kFileOnStandardInput || feed == Feed::kNonBlockingPipe)
      return "-";
    return fifo;
  }
};

// An endless writer of a WAV file: its header with sox's placeholders, then
// its blocks of sound again and again (`stream`, sent by `writer`); and a
// file of the same bytes with the blocks three times over, which holds what
// a render cut short by a length needs.
struct EndlessWav {
  std::string stream;
  std::string file;
  streamed_wav::Writer writer;
};

inline EndlessWav Endless(const std::string& wav) {
  EndlessWav e;
  e.stream = WithWavLengths(wav, kSoxPlaceholders);
  const size_t blocks = e.stream.find("data") + 8;
  e.file = e.stream;
  for (int i = 0; i < 2; ++i) e.file += e.stream.substr(blocks);
  e.writer.repeats = true;
  e.writer.repeatFrom = blocks;
  return e;
}

// An endless writer of a file whose header claims less than follows: its
// bytes, then its sound from `soundAt` on again and again (what a writer
// that set the length of its first frames written sends on); and a file
// of the same bytes with that sound three times over.
inline EndlessWav EndlessClaim(const std::string& bytes, size_t soundAt) {
  EndlessWav e;
  const std::string sound = bytes.substr(soundAt);
  e.stream = bytes + sound;
  e.file = e.stream + sound + sound;
  e.writer.repeats = true;
  e.writer.repeatFrom = bytes.size();
  return e;
}

// Where an IMA ADPCM WAV file's blocks start, and their bytes and frames.
struct ImaBlocks {
  size_t start = 0, bytes = 1;
  long long frames = 0;
};

inline ImaBlocks ImaBlocksOf(const std::string& wav) {
  ImaBlocks b;
  const size_t fmt = wav.find("fmt ");
  const size_t data = wav.find("data");
  if (fmt == std::string::npos || data == std::string::npos || fmt + 28 > wav.size()) return b;
  auto word = [&wav](size_t at) { return size_t(uint8_t(wav[at])) | size_t(uint8_t(wav[at + 1])) << 8; };
  b.start = data + 8;
  b.bytes = word(fmt + 8 + 12);   // the block's alignment
  b.frames = (long long)word(fmt + 8 + 18);  // its samples per channel
  return b;
}

}  // namespace streamed_sounds
