// Whole-file reads and writes, as text and as bytes, and byte-order swaps.
//
// Paths are used as given; relative paths resolve against the current
// directory. None of these functions ends the process on a failure: the text
// forms also write one line to standard error, the byte forms report only
// through their result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "util/Array.h"

// The most bytes ReadFile takes from a file, unless its caller names a
// bound of its own.
constexpr size_t kReadFileMaxBytes = size_t(16) << 20;

// The file's text. Every line ends with a newline in the result, so a last
// line without one gains one; carriage returns are kept. A file that cannot
// be opened or read, or holds more than maxBytes, gives the empty string
// after an error line (see ReadFileAtMost).
std::string ReadFile(const std::string& path, size_t maxBytes = kReadFileMaxBytes);

// Creates or truncates the file and writes the text unchanged. Returns
// whether the whole text was written and the file closed cleanly.
bool WriteFile(const std::string& path, const std::string& text);

// Replaces the array's contents with the file's bytes. When the file cannot
// be opened or read whole, or holds more than kReadFileMaxBytes, the array
// is left empty and the result is false.
bool ReadFile(const std::string& path, Array<char>* contents);

// The kinds of file a bounded read takes.
enum class FileKinds {
  kAny,      // regular files, and pipes and devices read to their end
  kRegular,  // regular files only: anything else is refused unread
};

// Reads the whole file into *contents, holding at most maxBytes: the read
// stops once maxBytes + 1 bytes have come, and a regular file whose size
// already says more is refused before anything is read, so no file, however
// large, and no endless device or pipe (/dev/zero) makes more storage than
// that. The open never waits: a FIFO without a writer reads as empty.
// False with *contents empty and the reason in *error: the system's words
// for a file that cannot be opened or read, "not a regular file"
// (FileKinds::kRegular), or "larger than N bytes" (LargerThan). Callers
// name the file: "cannot read 'PATH': larger than 33554432 bytes".
bool ReadFileAtMost(const std::string& path, size_t maxBytes, std::string* contents,
                    std::string* error, FileKinds kinds = FileKinds::kAny);
bool ReadFileAtMost(const std::string& path, size_t maxBytes, Array<char>* contents,
                    std::string* error, FileKinds kinds = FileKinds::kAny);
// The same over a descriptor open for reading (standard input, say), which
// stays open.
bool ReadDescriptorAtMost(int fd, size_t maxBytes, std::string* contents, std::string* error);
// "larger than N bytes": the reason for refusing a file past the bound, also
// for readers that look at a file's size themselves.
std::string LargerThan(size_t maxBytes);

// Creates or truncates the file and writes the bytes. Returns whether all
// of them were written and the file closed cleanly.
bool WriteFile(const std::string& path, const Array<char>& contents);

// True when both files read as equal bytes, however large: they are
// compared a block at a time, never read whole. A file that cannot be
// opened counts as empty; a read that fails part way makes them differ.
// One file under two names is identical to itself unread (a device that
// never ends, /dev/zero, among them).
bool FilesAreIdentical(const std::string& a, const std::string& b);

// The file opened for reading in binary when it is a regular file, else
// null (errno tells why). The open itself never waits: a FIFO or a device
// named by outside data is refused, not read.
FILE* OpenRegularFile(const std::string& path);

// The descriptors the process had open when it started. This library
// notes them before main runs (a static initialiser), before the program
// can open anything that takes a number a closed descriptor left free.
// Noting again takes the descriptors open now as the start's: for a child
// that was forked, not started anew, and arranged descriptors of its own.
void NoteDescriptorsOpenAtStart();

// Whether the path names one of the process's descriptors through /proc,
// directly or through links: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N. *fd is N, whether it is open or not.
bool NamesDescriptor(const std::string& path, int* fd);

// Keeps standard output, as it was at start, on a descriptor of its own,
// and makes descriptor 1 a copy of standard error, so that what the program
// prints from then on goes there: a path naming standard output is then
// written through the kept descriptor. Call it before anything is printed.
// False, with nothing changed, when descriptor 1 is not the one the program
// was started with (it was closed at start, or is held by a file opened
// since).
bool KeepStandardOutputAside();

// A temporary file made beside an output (mode 0600, a dot-name from the
// prefix and six random characters), removed unless it was moved into
// place: a program writes the whole output there first, so a failed write
// never leaves a half-written file under the output's name.
//
// The output's target is the path with every symbolic link followed (a
// relative link read from the link's own folder): a link stays a link, and
// its target is replaced in the target's folder. A path that leads to a
// FIFO or a character device (a pipe, a terminal, /dev/null) is written
// through: Create opens it for writing (a FIFO that nobody reads is refused
// with ENXIO rather than waited for) and MoveTo has nothing to move, or,
// after CreateSeekable, copies the finished file through. Any other kind of
// file (a directory, a block device, a socket) is refused, never replaced.
// A file that is replaced keeps its mode (and its owner and group where the
// process may give them); a new file gets the mode a new file gets under
// the process's umask, which is read, never changed.
//
// A path that names one of the process's descriptors (NamesDescriptor:
// /dev/stdout, /dev/fd/N) is written through that descriptor, never by
// replacing a file it leads to: the bytes go into a temporary file (as
// after CreateSeekable), and MoveTo copies them through a copy of the
// descriptor, appended where it is in append mode (`>> job.log`), from its
// position otherwise. A descriptor that was not open when the program
// started (closed then: a file the program opened since may hold its
// number), or that holds another file than it did then, is refused with
// EBADF and Reason "standard output is closed", "descriptor 3 is closed";
// so is one open for reading only.
//
// Leftovers of runs that ended before they could remove their temporary
// (a crash, a kill) are removed by the next Create in that folder, once per
// folder and process: files named exactly as this prefix's temporaries
// are, owned by this user and untouched for kLeftoverAge.
class TemporaryOutput {
public:
  static constexpr int kLeftoverAge = 3600;  // seconds

  explicit TemporaryOutput(const std::string& prefix) : _prefix(prefix) {}
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  // Makes the file beside the output's target, or opens a target that is
  // written through; the descriptor, which the caller closes, or -1 with
  // errno telling why.
  int Create(const std::string& output);
  // As Create, for a writer that seeks back (a WAV file's header is written
  // last): a target written through is opened as Create opens it, and the
  // descriptor given is a temporary file's (made in $TMPDIR, else /tmp, and
  // unlinked at once) whose bytes MoveTo copies through to the target.
  int CreateSeekable(const std::string& output);
  // Gives the file its mode and renames it onto the target found by
  // Create; true at once for a target written through, or, after
  // CreateSeekable, when the temporary's bytes were copied through (a
  // reader that went away is EPIPE, not a signal). False with errno when
  // the rename or the copy fails (the temporary is then still removed in
  // time).
  bool MoveTo(const std::string& output);
  // The temporary file's path; empty before Create, after MoveTo, and for
  // a target written through.
  const std::string& GetPath() const { return _path; }
  // Whether Create opened the target itself.
  bool WritesThrough() const { return _through; }
  // Why the last Create, CreateSeekable or MoveTo failed, in words: a
  // descriptor's refusal ("standard output is closed"), else the system's
  // words for the error.
  std::string Reason() const;

private:
  // Opens the temporary whose bytes MoveTo copies through to `target`, a
  // descriptor this object then owns; its descriptor, or -1 with errno.
  int _Buffer(int target);
  // Create for a path that names descriptor n.
  int _CreateForDescriptor(int n);
  int _Fail(int error);

  std::string _prefix;
  std::string _path;
  std::string _target;
  bool _through = false;
  int _throughFd = -1;  // the target written through, when MoveTo copies
  int _copyFd = -1;     // the unlinked temporary whose bytes go there
  int _error = 0;       // errno of the last failure
  std::string _refusal; // a descriptor's refusal, in words
};

// Byte swaps of signed 32-bit and 16-bit values.
int32_t swapLongEndian(int32_t value);
int16_t swapShortEndian(int16_t value);
