// Small PNG fixtures for the tests: whole pictures written through libpng,
// and bare headers (signature and IHDR only) claiming any size, for the
// size limits of the reader.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_png {

// An 8-bit RGBA picture, rows top first, four bytes a pixel (not
// premultiplied, as PNG stores them). True when the file was written.
inline bool WriteRgba(const std::string& path, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// A picture in any of libpng's simple formats (PNG_FORMAT_...), rows top
// first, with the colour map for the colour-mapped ones.
inline bool WriteFormat(const std::string& path, uint32_t width, uint32_t height, uint32_t format,
                        const void* pixels, const void* colormap = nullptr,
                        uint32_t colormapEntries = 0) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colormapEntries;
  return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap) != 0;
}

// A picture of one opaque grey.
inline bool WriteGrey(const std::string& path, uint32_t width, uint32_t height, uint8_t level = 128) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4, level);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return WriteRgba(path, width, height, rgba);
}

inline uint32_t Crc32(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The signature and an IHDR chunk (8-bit RGBA) claiming width x height, and
// nothing after it: a reader must judge the size before it reads on.
inline bool WriteHeaderOnly(const std::string& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
  };
  put32(13);
  const size_t type = bytes.size();
  for (char c : std::string("IHDR")) bytes.push_back(uint8_t(c));
  put32(width);
  put32(height);
  for (uint8_t b : {8, 6, 0, 0, 0}) bytes.push_back(b);  // depth, RGBA, deflate, filter, no interlace
  put32(Crc32(bytes.data() + type, bytes.size() - type));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace test_png
