#include "tools/common/SoundHeaders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace render_common {

off_t AfterId3Tags(int fd, off_t size, bool* tagged, bool* open) {
  off_t base = 0;
  *tagged = *open = false;
  for (;;) {
    unsigned char h[10];
    if (size - base < 10 || pread(fd, h, sizeof h, base) != ssize_t(sizeof h)) return base;
    if (!(h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] >= 2 && h[3] <= 4)) return base;
    *tagged = true;
    const off_t length = 10 + (off_t(h[6] & 0x7f) << 21 | off_t(h[7] & 0x7f) << 14 |
                               off_t(h[8] & 0x7f) << 7 | off_t(h[9] & 0x7f));
    if (base + length >= size) {
      *open = true;
      return base;
    }
    base += length;
  }
}

namespace {

// Where a container's header says its sound begins and ends, from where
// the file begins: `end` -1 for a placeholder.
struct SoundChunk {
  enum Found { kNone, kNotCome, kFound } found = kNone;
  off_t start = -1, end = -1;
};

// The sound chunk of a WAV (RIFF, RIFX, RF64), Wave64, AIFF or AIFF-C,
// Sun/NeXT, CAF or 8SVX file in the kept bytes at `fd` from `base`, `size`
// of them: kNone when they are none of those, kNotCome while the header up
// to the sound's first byte has not all come.
SoundChunk FindSoundChunk(int fd, off_t base, off_t size) {
  unsigned char h[40];
  const auto read = [&](off_t at, size_t n) {
    return at >= 0 && at + off_t(n) <= size && pread(fd, h, n, base + at) == ssize_t(n);
  };
  const auto u32 = [&h](int at, bool big) {
    return big ? uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]
               : uint32_t(h[at + 3]) << 24 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 1]) << 8 | h[at];
  };
  const auto u64 = [&u32](int at, bool big) {
    return big ? uint64_t(u32(at, true)) << 32 | u32(at + 4, true)
               : uint64_t(u32(at + 4, false)) << 32 | u32(at, false);
  };
  // The chunk whose sound begins at `start` and whose header states
  // `bytes` of it (`placeholder`: none), found once its first byte is due.
  const auto found = [size](uint64_t start, uint64_t bytes, bool placeholder) {
    SoundChunk c;
    if (start > uint64_t(size)) {
      c.found = SoundChunk::kNotCome;
      return c;
    }
    c.found = SoundChunk::kFound;
    c.start = off_t(start);
    // The end, unless past any file's.
    const uint64_t end = start + bytes;
    c.end = placeholder || bytes >= (uint64_t(1) << 62) || end >= (uint64_t(1) << 62) ? -1 : off_t(end);
    return c;
  };
  SoundChunk notCome;
  notCome.found = SoundChunk::kNotCome;
  // Chunks are walked no further than this many.
  constexpr int kMostChunks = 1024;
  if (!read(0, 12)) return {};
  const bool riff = !memcmp(h, "RIFF", 4), rifx = !memcmp(h, "RIFX", 4), rf64 = !memcmp(h, "RF64", 4);
  if ((riff || rifx || rf64) && !memcmp(h + 8, "WAVE", 4)) {
    uint64_t ds64 = 0;
    off_t at = 12;
    for (int i = 0; i < kMostChunks && read(at, 8); ++i) {
      uint64_t bytes = u32(4, rifx);
      if (!memcmp(h, "ds64", 4) && read(at + 8, 16)) ds64 = u64(8, false);
      if (!memcmp(h, "data", 4)) {
        if (rf64 && bytes == 0xffffffff) bytes = ds64;
        return found(uint64_t(at) + 8, bytes + (bytes & 1), false);
      }
      at += off_t(8 + bytes + (bytes & 1));
    }
    return notCome;
  }
  const bool aiff = !memcmp(h + 8, "AIFF", 4) || !memcmp(h + 8, "AIFC", 4);
  const bool svx = !memcmp(h + 8, "8SVX", 4) || !memcmp(h + 8, "16SV", 4);
  if (!memcmp(h, "FORM", 4) && (aiff || svx)) {
    off_t at = 12;
    for (int i = 0; i < kMostChunks && read(at, 8); ++i) {
      const uint64_t bytes = u32(4, true);
      if (svx && !memcmp(h, "BODY", 4)) return found(uint64_t(at) + 8, bytes + (bytes & 1), false);
      if (aiff && !memcmp(h, "SSND", 4)) {
        // Its sound begins past the offset its first word gives.
        if (!read(at + 8, 4)) return notCome;
        const uint64_t offset = u32(0, true);
        return found(uint64_t(at) + 16 + offset, bytes + (bytes & 1) - std::min<uint64_t>(bytes, 8 + offset),
                     false);
      }
      at += off_t(8 + bytes + (bytes & 1));
    }
    return notCome;
  }
  if (!memcmp(h, ".snd", 4) || !memcmp(h, "dns.", 4)) {
    const bool big = h[0] == '.';
    const uint32_t offset = u32(4, big), bytes = u32(8, big);
    return found(offset, bytes, bytes == 0xffffffff);
  }
  if (!memcmp(h, "caff", 4)) {
    off_t at = 8;
    for (int i = 0; i < kMostChunks && read(at, 12); ++i) {
      const uint64_t bytes = u64(4, true);
      // Its sound begins past the edit count its first word gives.
      if (!memcmp(h, "data", 4))
        return found(uint64_t(at) + 16, bytes - std::min<uint64_t>(bytes, 4), bytes == ~uint64_t(0));
      if (bytes >= (uint64_t(1) << 62)) return notCome;
      at += off_t(12 + bytes);
    }
    return notCome;
  }
  static const unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11,
                                             0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  static const unsigned char kW64Data[16] = {'d', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                             0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  if (!memcmp(h, kW64Riff, 12)) {
    if (!read(0, 40)) return notCome;
    if (memcmp(h, kW64Riff, 16) != 0) return {};
    off_t at = 40;
    for (int i = 0; i < kMostChunks && read(at, 24); ++i) {
      const uint64_t bytes = u64(16, false);  // the chunk's, its header's 24 too
      if (!memcmp(h, kW64Data, 16)) return found(uint64_t(at) + 24, bytes - std::min<uint64_t>(bytes, 24), false);
      if (bytes < 24 || bytes >= (uint64_t(1) << 62)) return notCome;
      at += off_t((bytes + 7) & ~uint64_t(7));
    }
    return notCome;
  }
  return {};
}

}  // namespace

off_t ClaimedSoundEnd(int fd, off_t base, off_t size) {
  const SoundChunk chunk = FindSoundChunk(fd, base, size);
  return chunk.found == SoundChunk::kFound ? chunk.end : -1;
}

bool HasDataChunk(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_W64:
    case SF_FORMAT_AIFF: case SF_FORMAT_AU: case SF_FORMAT_CAF: case SF_FORMAT_SVX: return true;
    default: return false;
  }
}

namespace {

// An Ogg page's header, as far as the walks below read it.
struct OggPage {
  off_t end = 0;         // where the page ends, from where the file begins
  uint64_t granule = 0;  // its granule position
  uint32_t serial = 0;   // its logical stream's serial number
  bool last = false;     // its stream ends with it
};

enum class PageRead { kRead, kNotCome, kNotOgg };

// Reads the header of the page at `at` of the kept bytes at `fd` from
// `base`, `size` of them: kNotCome when its header (with its segment
// table) has not all come, kNotOgg when no Ogg page begins there or it
// cannot be read. Its body may not have come yet (page->end > size).
PageRead ReadOggPage(int fd, off_t base, off_t size, off_t at, OggPage* page) {
  unsigned char h[27 + 255];
  if (at + 27 > size) return PageRead::kNotCome;
  if (pread(fd, h, 27, base + at) != 27 || memcmp(h, "OggS", 4) != 0 || h[4] != 0) return PageRead::kNotOgg;
  const int segments = h[26];
  if (at + 27 + segments > size) return PageRead::kNotCome;
  if (pread(fd, h + 27, size_t(segments), base + at + 27) != segments) return PageRead::kNotOgg;
  off_t body = 0;
  for (int i = 0; i < segments; ++i) body += h[27 + i];
  page->end = at + 27 + segments + body;
  page->granule = 0;
  for (int i = 7; i >= 0; --i) page->granule = page->granule << 8 | h[6 + i];
  page->serial = uint32_t(h[14]) | uint32_t(h[15]) << 8 | uint32_t(h[16]) << 16 | uint32_t(h[17]) << 24;
  page->last = h[5] & 0x04;
  return PageRead::kRead;
}

}  // namespace

bool OggHeadersCame(int fd, off_t base, off_t size) {
  OggPage page;
  for (off_t at = 0;; at = page.end) {
    const PageRead read = ReadOggPage(fd, base, size, at, &page);
    if (read != PageRead::kRead) return read == PageRead::kNotOgg;
    if (page.end > size) return false;
    if ((page.granule != 0 && page.granule != ~uint64_t(0)) || page.last) return true;
  }
}

bool OggStreamEnded(int fd, off_t base, off_t size) {
  OggPage page;
  uint32_t serial = 0;
  for (off_t at = 0; ReadOggPage(fd, base, size, at, &page) == PageRead::kRead; at = page.end) {
    if (at == 0) serial = page.serial;
    if (page.serial == serial && page.last) return page.end <= size;
  }
  return false;
}

off_t SoundStart(int fd, off_t base, off_t size) {
  const SoundChunk chunk = FindSoundChunk(fd, base, size);
  if (chunk.found != SoundChunk::kNone) return chunk.found == SoundChunk::kFound ? chunk.start : kSoundNotCome;
  unsigned char h[4];
  if (size < 4 || pread(fd, h, 4, base) != 4) return kNoSoundStart;
  if (!memcmp(h, "fLaC", 4)) {
    // Metadata blocks, each after a header of four bytes: the last one's
    // flag, its kind, and its length. Walked no further than this many.
    constexpr int kMostBlocks = 1 << 16;
    off_t at = 4;
    for (int i = 0; i < kMostBlocks; ++i) {
      if (at + 4 > size || pread(fd, h, 4, base + at) != 4) return kSoundNotCome;
      at += 4 + (off_t(h[1]) << 16 | off_t(h[2]) << 8 | off_t(h[3]));
      if (h[0] & 0x80) return at <= size ? at : kSoundNotCome;
    }
    return kSoundNotCome;
  }
  if (!memcmp(h, "OggS", 4)) {
    // The header pages count no frames; the sound begins with the first
    // page that does, or where the bytes stop being pages.
    OggPage page;
    for (off_t at = 0;; at = page.end) {
      const PageRead read = ReadOggPage(fd, base, size, at, &page);
      if (read == PageRead::kNotCome) return kSoundNotCome;
      if (read == PageRead::kNotOgg) return at;
      if ((page.granule != 0 && page.granule != ~uint64_t(0)) || page.last) return at;
    }
  }
  return kNoSoundStart;
}

}  // namespace render_common
