// The saved state of a hosted unit: the bytes the editor scripts keep in a
// document and hand back later. They are outside data, so they are never an
// archive of native objects: a small format of our own that every reader
// bounds by the bytes actually present.
//
// Layout (all integers little-endian):
//   "VBUS"                        magic
//   u16 version                   kUnitStateVersion
//   u8  kind                      UnitStateKind
//   u8  0                         reserved
//   str identity                  the unit's component name or plug-in URI
//   u32 count                     entries that follow
//   count × { str key, u8 type, value }
// where str is a u32 length and that many bytes, and a value is
//   kBytes, kString: str;  kInteger: i64;  kFloat: the f32's bits as u32;
//   kTyped: str type URI, u32 flags, str bytes.
// Keys are unique within one state. The whole state is at most
// kUnitStateMaxBytes; nothing may follow the last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/Array.h"

constexpr size_t kUnitStateMaxBytes = size_t(16) << 20;
constexpr uint16_t kUnitStateVersion = 1;

enum class UnitStateKind : uint8_t {
  kKitUnit = 1,    // a unit of the component kit: its class info
  kLv2Plugin = 2,  // an LV2 plug-in: control values and state properties
};

struct UnitStateEntry {
  enum Type : uint8_t { kBytes = 1, kInteger = 2, kString = 3, kFloat = 4, kTyped = 5 };

  std::string key;
  Type type = kBytes;
  std::string data;     // kBytes, kString, kTyped: the bytes
  int64_t integer = 0;  // kInteger
  float number = 0.0f;  // kFloat
  std::string typeUri;  // kTyped: what the bytes are
  uint32_t flags = 0;   // kTyped

  bool operator==(const UnitStateEntry& other) const;
};

struct UnitState {
  UnitStateKind kind = UnitStateKind::kKitUnit;
  std::string identity;
  Array<UnitStateEntry> entries;

  bool operator==(const UnitState& other) const;
  // The entry of that key, or null.
  const UnitStateEntry* Find(const std::string& key) const;
};

// The state's bytes; empty (with the reason in *error) when they would pass
// kUnitStateMaxBytes or two entries share a key.
Array<char> WriteUnitState(const UnitState& state, std::string* error = nullptr);

// Reads bytes made by WriteUnitState. Anything else (empty, truncated,
// another magic or version, an unknown kind or type, a length or count past
// the bytes present, a repeated key, trailing bytes, more than
// kUnitStateMaxBytes) is refused: false with the reason in *error, and
// *state untouched.
bool ReadUnitState(const char* bytes, size_t size, UnitState* state, std::string* error = nullptr);
inline bool ReadUnitState(const Array<char>& bytes, UnitState* state, std::string* error = nullptr) {
  return ReadUnitState(bytes.data(), bytes.size(), state, error);
}
