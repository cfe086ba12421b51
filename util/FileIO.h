// Whole-file reads and writes, as text and as bytes, and byte-order swaps.
//
// Paths are used as given; relative paths resolve against the current
// directory. None of these functions ends the process on a failure: the text
// forms also write one line to standard error, the byte forms report only
// through their result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/Array.h"

// The file's text. Every line ends with a newline in the result, so a last
// line without one gains one; carriage returns are kept. A file that cannot
// be opened or read gives the empty string after an error line.
std::string ReadFile(const std::string& path);

// Creates or truncates the file and writes the text unchanged. Returns
// whether the whole text was written and the file closed cleanly.
bool WriteFile(const std::string& path, const std::string& text);

// Replaces the array's contents with the file's bytes. When the file cannot
// be opened or read whole, the array is left empty and the result is false.
bool ReadFile(const std::string& path, Array<char>* contents);

// Creates or truncates the file and writes the bytes. Returns whether all
// of them were written and the file closed cleanly.
bool WriteFile(const std::string& path, const Array<char>& contents);

// True when both files read as equal bytes; a file that cannot be read
// counts as empty.
bool FilesAreIdentical(const std::string& a, const std::string& b);

// The file opened for reading in binary when it is a regular file, else
// null (errno tells why). The open itself never waits: a FIFO or a device
// named by outside data is refused, not read.
FILE* OpenRegularFile(const std::string& path);

// A temporary file made beside an output (mode 0600, a dot-name from the
// prefix and six random characters), removed unless it was moved into
// place: a program writes the whole output there first, so a failed write
// never leaves a half-written file under the output's name.
class TemporaryOutput {
public:
  explicit TemporaryOutput(const std::string& prefix) : _prefix(prefix) {}
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  // Makes the file in the output's folder; its descriptor, or -1.
  int Create(const std::string& output);
  // Gives the file the mode a new file gets and renames it to output.
  bool MoveTo(const std::string& output);
  // The temporary file's path; empty before Create and after MoveTo.
  const std::string& GetPath() const { return _path; }

private:
  std::string _prefix;
  std::string _path;
};

// Byte swaps of signed 32-bit and 16-bit values.
int32_t swapLongEndian(int32_t value);
int16_t swapShortEndian(int16_t value);
