// Whole-file reads and writes, as text and as bytes, and byte-order swaps.
//
// Paths are used as given; relative paths resolve against the current
// directory. Failures are reported with one line on standard error and
// through the result; none of these functions ends the process.
#pragma once

#include <cstdint>
#include <string>

// The file's text. Every line ends with a newline in the result, so a last
// line without one gains one; carriage returns are kept. A file that cannot
// be opened or read gives the empty string after an error line.
std::string ReadFile(const std::string& path);

// Creates or truncates the file and writes the text unchanged. Returns
// whether the whole text was written and the file closed cleanly.
bool WriteFile(const std::string& path, const std::string& text);

// Byte swaps of signed 32-bit and 16-bit values.
int32_t swapLongEndian(int32_t value);
int16_t swapShortEndian(int16_t value);

namespace velbrin_detail {
// Reads the whole file into bytes; false (and bytes cleared) when it cannot
// be opened or read, including a read that ends before the file's size.
// `openFailed` tells the two failures apart.
bool ReadBytes(const std::string& path, std::string* bytes, bool* openFailed);
// Creates or truncates the file and writes n bytes; false on any failure.
bool WriteBytes(const std::string& path, const char* data, size_t n, bool* openFailed);
}  // namespace velbrin_detail
