#include "tools/common/SoundHeaders.h"

#include <unistd.h>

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

off_t ClaimedSoundEnd(int fd, off_t base, off_t size) {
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
  // The end, unless past any file's.
  const auto end = [](uint64_t at) { return at < (uint64_t(1) << 62) ? off_t(at) : off_t(-1); };
  // Chunks are walked no further than this many.
  constexpr int kMostChunks = 1024;
  if (!read(0, 12)) return -1;
  const bool riff = !memcmp(h, "RIFF", 4), rifx = !memcmp(h, "RIFX", 4), rf64 = !memcmp(h, "RF64", 4);
  if ((riff || rifx || rf64) && !memcmp(h + 8, "WAVE", 4)) {
    uint64_t ds64 = 0;
    off_t at = 12;
    for (int i = 0; i < kMostChunks && read(at, 8); ++i) {
      uint64_t bytes = u32(4, rifx);
      if (!memcmp(h, "ds64", 4) && read(at + 8, 16)) ds64 = u64(8, false);
      if (!memcmp(h, "data", 4)) {
        if (rf64 && bytes == 0xffffffff) bytes = ds64;
        return at + 8 < size ? end(uint64_t(at) + 8 + bytes + (bytes & 1)) : -1;
      }
      at += off_t(8 + bytes + (bytes & 1));
    }
    return -1;
  }
  if (!memcmp(h, "FORM", 4) && (!memcmp(h + 8, "AIFF", 4) || !memcmp(h + 8, "AIFC", 4))) {
    off_t at = 12;
    for (int i = 0; i < kMostChunks && read(at, 8); ++i) {
      const uint64_t bytes = u32(4, true);
      if (!memcmp(h, "SSND", 4))
        return at + 16 < size ? end(uint64_t(at) + 8 + bytes + (bytes & 1)) : -1;
      at += off_t(8 + bytes + (bytes & 1));
    }
    return -1;
  }
  if (!memcmp(h, ".snd", 4) || !memcmp(h, "dns.", 4)) {
    const bool big = h[0] == '.';
    const uint32_t offset = u32(4, big), bytes = u32(8, big);
    return bytes == 0xffffffff || offset >= size ? -1 : end(uint64_t(offset) + bytes);
  }
  if (!memcmp(h, "caff", 4)) {
    off_t at = 8;
    for (int i = 0; i < kMostChunks && read(at, 12); ++i) {
      const uint64_t bytes = u64(4, true);
      if (!memcmp(h, "data", 4))
        return bytes == ~uint64_t(0) || at + 16 >= size ? -1 : end(uint64_t(at) + 12 + bytes);
      if (bytes >= (uint64_t(1) << 62)) return -1;
      at += off_t(12 + bytes);
    }
    return -1;
  }
  static const unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11,
                                             0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  static const unsigned char kW64Data[16] = {'d', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                             0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  if (!memcmp(h, kW64Riff, 12) && read(0, 40) && !memcmp(h, kW64Riff, 16)) {
    off_t at = 40;
    for (int i = 0; i < kMostChunks && read(at, 24); ++i) {
      const uint64_t bytes = u64(16, false);  // the chunk's, its header's 24 too
      if (!memcmp(h, kW64Data, 16)) return at + 24 < size ? end(uint64_t(at) + bytes) : -1;
      if (bytes < 24 || bytes >= (uint64_t(1) << 62)) return -1;
      at += off_t((bytes + 7) & ~uint64_t(7));
    }
    return -1;
  }
  return -1;
}

bool HasDataChunk(const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_W64:
    case SF_FORMAT_AIFF: case SF_FORMAT_AU: case SF_FORMAT_CAF: return true;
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

}  // namespace render_common
