// A stream's bytes kept so far, as the sound library reads them, and what
// they give a run that reads a length of it: whether every byte of the
// frames it needs has come, read off the bytes themselves.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tools/common/InputSound.h"

namespace render_common {

// The bytes kept of a stream as the library reads them: a file `length`
// bytes long, whose first `size` bytes are the ones kept from `base` on,
// the next ones up to `fillTo` and the last kTailBytes made up (a
// sequence of its own for each `filler`, the same at each read), and none
// between (a read there comes up short, as at a file's end), but for the
// open's reads past `soundEnd`, made up to the file's end: a library that
// walks the chunks after the sound until the file's end (an 8SVX file's)
// meets no end short of it that it would read again and again. Every
// read is at offsets of its own; one that asks for a byte past `size` is
// noted (unless it asks only for bytes past `soundEnd`), and whether the
// last one did.
struct KeptView {
  // The made-up bytes at the file's end (where a decoder looks for a
  // trailing tag).
  static constexpr sf_count_t kTailBytes = 4096;

  int fd = -1;
  off_t base = 0;
  sf_count_t size = 0;
  sf_count_t length = 0;
  sf_count_t fillTo = 0;
  uint64_t filler = 0;
  // Where the sound the header claims ends: bytes past it are no sound
  // yet to come.
  sf_count_t soundEnd = std::numeric_limits<sf_count_t>::max();
  sf_count_t at = 0;
  bool beyond = false, lastBeyond = false;
  bool opening = false;  // the library's open reads it

  // Opens the view from its start, as the library reads a file.
  SNDFILE* Open(SF_INFO* info);
};

// What a look at the bytes kept so far found.
struct Look {
  bool sound = false;     // the library opens them as a sound file
  bool known = false;     // the library knows their kind, though not their sound yet
  std::string why;        // the library's words when it opens no sound
  off_t base = 0;         // where the file the library reads begins (after ID3v2 tags)
  // Where its sound begins, never past what came: as the bytes say it
  // (SoundStart), or, for a format they say nothing of, where the
  // library's open left off, at most what came; -1 while the bytes up to
  // it have not all come.
  off_t soundAt = -1;
  long long needed = -1;  // the frames the run needs, at the input's rate (-1: all)
  long long target = -1;  // those, or the header's claim where it claims fewer (-1: all)
  int channels = 0;
  off_t targetEnd = -1;   // plain samples: where the bytes of the target end
  bool enough = false;    // the target has come, every byte of it
  // How the look read what it found (KeptViewOf), for the run to read it
  // the same way.
  sf_count_t past = 0, fillTo = 0;
};

// What the first `kept` bytes of the stream kept at `fd` give a run with
// that need. The library reads them as a file longer than what came, twice
// (each time as long as the other, with other bytes after what came): a
// header's claim of frames reads the same both times, frames counted from
// the file's length (a placeholder) do not, and the frames the run needs
// (those of its length, or of the claim where it claims fewer) have come
// once they are made of the bytes that came alone. A plain sample's bytes
// are where a seek to it lands; a codec's frames come from bytes no read
// past what came preceded, or, for one guarded by checksums that reads
// ahead (FLAC, Ogg), the same frames twice from other bytes after what
// came. An Ogg stream that says it has ended has all of it.
Look LookAtKept(int fd, off_t kept, const InputNeed& need);

// The view of the first `kept` bytes at `fd` the look that found them
// enough read, for the run to read.
KeptView KeptViewOf(int fd, off_t kept, const Look& look);

}  // namespace render_common
