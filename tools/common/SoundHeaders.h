// What a sound file's first bytes say of it, read where the sound library
// reads no further or tells nothing: where it begins after the tags before
// it, where its header says its sound ends, and whether an Ogg stream has
// said it ended. Each reads the file's bytes at `fd` from `base` on, the
// `size` of them there are (a stream's so far), and bounds its work by
// them.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

namespace render_common {

// Where the file the library reads begins in the kept bytes: after the
// ID3v2 tags they start with, which the library skips (a tag's size is in
// its first ten bytes). *tagged when there is one; *open when the last one
// has not ended in them yet (the library reads on after a tag only once a
// byte follows it).
off_t AfterId3Tags(int fd, off_t size, bool* tagged, bool* open);

// Where the sound a container's header claims ends (the end of its data
// chunk, as the header states it, from where the file begins), read off
// the kept bytes at `fd` from `base`, `size` of them: -1 when the header
// claims no end (a placeholder), the format has no such header, or the
// header up to the sound's first byte has not come yet. WAV (RIFF, RIFX,
// RF64), Wave64, AIFF and AIFF-C, Sun/NeXT, CAF and 8SVX files.
off_t ClaimedSoundEnd(int fd, off_t base, off_t size);

// Where the sound begins in the kept bytes at `fd` from `base`, `size` of
// them, as they say it, never past them: the first byte of a container's
// sound chunk (the containers ClaimedSoundEnd reads), the end of a FLAC
// file's metadata blocks, or of an Ogg stream's header pages (where its
// first page that counts frames begins, or where the bytes stop being
// pages). kSoundNotCome while the bytes up to there have not all come;
// kNoSoundStart for a format none of those.
constexpr off_t kSoundNotCome = -1, kNoSoundStart = -2;
off_t SoundStart(int fd, off_t base, off_t size);

// Whether the format's container states where its sound ends in a header
// ClaimedSoundEnd reads.
bool HasDataChunk(const SF_INFO& info);

// Whether an Ogg file's headers have all come: the kept bytes at `fd`
// from `base`, `size` of them, hold a whole page of sound (one that counts
// frames) or of the stream's end; true too when they are not an Ogg
// file's pages. The library keeps some memory of each open of one that
// fails for want of them.
bool OggHeadersCame(int fd, off_t base, off_t size);

// Whether the first logical stream of an Ogg file has ended in the kept
// bytes at `fd` from `base`, `size` of them: its last page (the one that
// says so) has come whole. Pages are walked from the start, by the sizes
// their headers give.
bool OggStreamEnded(int fd, off_t base, off_t size);

}  // namespace render_common
