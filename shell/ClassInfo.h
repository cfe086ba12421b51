// A unit's class information: the dictionary a host saves with its project
// and hands back to restore the unit. Keys are text; each value is bytes, a
// signed 64-bit integer or text.
//
// The serialised form (Serialize/Parse) is ours: the magic "VBCI", a format
// version, the entry count, then per entry the key, a kind byte and the
// value, every length a little-endian 32-bit count and integers
// little-endian 64-bit. Saved bytes are outside data: Parse checks every
// count and length against the bytes present and refuses more than
// kMaxBytes in all, a repeated key, an unknown kind or a newer version.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "util/Array.h"

class ClassInfo {
public:
  using Bytes = Array<char>;
  using Value = std::variant<Bytes, int64_t, std::string>;

  static constexpr uint32_t kFormatVersion = 1;
  // The largest serialised dictionary Parse accepts (and Serialize makes).
  static constexpr size_t kMaxBytes = size_t(64) << 20;

  bool Has(const std::string& key) const { return _entries.count(key) != 0; }
  void Erase(const std::string& key) { _entries.erase(key); }
  void Clear() { _entries.clear(); }
  size_t Size() const { return _entries.size(); }
  bool Empty() const { return _entries.empty(); }

  void SetBytes(const std::string& key, Bytes bytes) { _entries[key] = std::move(bytes); }
  void SetInt(const std::string& key, int64_t value) { _entries[key] = value; }
  void SetString(const std::string& key, std::string value) { _entries[key] = std::move(value); }

  // The value under `key` when it is of that kind; null otherwise.
  const Bytes* GetBytes(const std::string& key) const;
  const int64_t* GetInt(const std::string& key) const;
  const std::string* GetString(const std::string& key) const;

  const std::map<std::string, Value>& Entries() const { return _entries; }

  bool operator==(const ClassInfo&) const = default;

  // The serialised form; false (and *error) when it would pass kMaxBytes.
  bool Serialize(Bytes* out, std::string* error = nullptr) const;
  // Reads a serialised dictionary; on failure *out is unchanged and *error
  // says what was wrong.
  static bool Parse(const char* bytes, size_t length, ClassInfo* out, std::string* error = nullptr);
  static bool Parse(const Bytes& bytes, ClassInfo* out, std::string* error = nullptr) {
    return Parse(bytes.data(), bytes.size(), out, error);
  }

private:
  std::map<std::string, Value> _entries;
};
