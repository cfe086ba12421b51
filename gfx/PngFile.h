// Writing a picture read back from OpenGL as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/FileIO.h"

// Writes width x height RGBA pixels, four bytes each with rows from the
// bottom up (as glReadPixels gives them), as an 8-bit RGBA PNG whose first
// row is the picture's top; with opaque, every alpha is written as 255.
// The file is written as TemporaryOutput writes outputs: whole beside its
// place, then renamed into it, and a path that names a descriptor
// (/dev/stdout) through that descriptor. False, with any earlier file left
// as it was, when the size does not match the pixels or the file cannot be
// written, with the reason in *error when one is given. A named pipe
// without a reader is waited for with FifoOpen::kWait, else refused.
bool WriteReadBackPng(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& rgba, bool opaque = true,
                      std::string* error = nullptr, FifoOpen fifo = FifoOpen::kNoWait);
