// The picture of a headless context written as a PNG file, for velbrin-lua's
// --gl option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes width x height RGBA pixels given bottom row first (as the GL reads
// them back) as an 8-bit RGB-with-alpha PNG, top row first, every alpha 255.
// The file is written beside the path first and renamed into place; false,
// with the reason in *error, when it cannot be written.
bool WriteOpaquePng(const std::string& path, int width, int height,
                    const std::vector<uint8_t>& bottomUp, std::string* error);
