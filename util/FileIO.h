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
#include <vector>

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

// Whether opening a named pipe (a FIFO) waits for its other end. kNoWait,
// for the editor and the plug-in, which run inside a host and must never
// stop: a FIFO without a writer reads as empty, and one without a reader
// is refused as an output (ENXIO). kWait, as a command-line tool opens the
// files it is named: a FIFO read waits for its writer and one written
// waits for its reader, so that the other end may come a moment later.
enum class FifoOpen { kNoWait, kWait };

// The folder temporary files and folders are made in: $TMPDIR when it is
// set and not empty, else /tmp.
std::string TemporaryFolder();

// Opens the path for reading or writing (`access`: O_RDONLY or O_WRONLY;
// never a controlling terminal, closed on exec) as the files a program is
// named are opened: with FifoOpen::kWait a FIFO waits for its other end
// (a writer for a read, a reader for a write), and an ending signal
// (util/EndingSignals.h) gives the wait up, also one that came just before
// it (EINTR); with kNoWait nothing waits. The descriptor is left in
// blocking mode; -1 with errno on a failure.
int OpenForOtherEnd(const std::string& path, int access, FifoOpen fifo);

// Reads the whole file into *contents, holding at most maxBytes: the read
// stops once maxBytes + 1 bytes have come, and a regular file whose size
// already says more is refused before anything is read, so no file, however
// large, and no endless device or pipe (/dev/zero) makes more storage than
// that. The open waits for a FIFO's writer only with FifoOpen::kWait.
// False with *contents empty and the reason in *error: the system's words
// for a file that cannot be opened or read, "not a regular file"
// (FileKinds::kRegular, never waited for), or "larger than N bytes"
// (LargerThan). Callers name the file: "cannot read 'PATH': larger than
// 33554432 bytes".
bool ReadFileAtMost(const std::string& path, size_t maxBytes, std::string* contents,
                    std::string* error, FileKinds kinds = FileKinds::kAny,
                    FifoOpen fifo = FifoOpen::kNoWait);
bool ReadFileAtMost(const std::string& path, size_t maxBytes, Array<char>* contents,
                    std::string* error, FileKinds kinds = FileKinds::kAny,
                    FifoOpen fifo = FifoOpen::kNoWait);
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

// Closes a file the caller wrote through stdio, `written` telling whether
// its writes went well (errno as the failing one left it). True when they
// did and the close did too; false otherwise, with the reason in *reason:
// the system's words for the write or the close that failed (a full disk,
// "File too large"), else `otherwise`.
bool CloseWritten(FILE* file, bool written, std::string* reason, const char* otherwise);

// Byte swaps of signed 32-bit and 16-bit values.
int32_t swapLongEndian(int32_t value);
int16_t swapShortEndian(int16_t value);
