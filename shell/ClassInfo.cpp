/*
 * Turns a dictionary of typed values into one flat run of bytes and back. Serialize adds up the
 * size first and then writes through the Put helpers. Parse walks the bytes with a Reader whose
 * reads fail instead of passing the end, and fills a local dictionary that replaces the caller's
 * only after the whole input is accepted. Both sides spell out the same layout by hand, so a
 * change to it has to be made in both, along with the sizes they count.
 */
#include "shell/ClassInfo.h"

#include <cstring>

namespace {

constexpr char kMagic[4] = {'V', 'B', 'C', 'I'};
// These numbers are stored in saved data, so renumbering one would misread older bytes. A new kind
// needs a branch in both Serialize and Parse.
enum Kind : uint8_t { kBytes = 0, kInt = 1, kText = 2 };

// Shifting gives the same bytes on any machine, lowest first: 258 (0x102) is written as 2, 1, 0,
// 0.
void PutU32(Array<char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

void PutU64(Array<char>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// The count is cut to 32 bits, which loses nothing because Serialize has already held the total to
// kMaxBytes.
void PutBlock(Array<char>& out, const char* data, size_t n) {
  PutU32(out, uint32_t(n));
  out.insert(out.end(), data, data + n);
}

// Reads from a span, never past its end.
class Reader {
public:
  Reader(const char* p, size_t n) : _p(p), _left(n) {}
  bool U8(uint8_t* v) {
    if (_left < 1) return false;
    *v = uint8_t(*_p);
    Skip(1);
    return true;
  }
  bool U32(uint32_t* v) {
    if (_left < 4) return false;
    uint32_t r = 0;
    // The cast to uint8_t comes first because char may be signed: a byte 0xFF would otherwise
    // widen to all ones and spoil the higher bytes.
    for (int i = 0; i < 4; ++i) r |= uint32_t(uint8_t(_p[i])) << (8 * i);
    *v = r;
    Skip(4);
    return true;
  }
  bool U64(uint64_t* v) {
    if (_left < 8) return false;
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint64_t(uint8_t(_p[i])) << (8 * i);
    *v = r;
    Skip(8);
    return true;
  }
  // A counted block: the count is checked against the bytes left first.
  bool Block(const char** data, size_t* n) {
    // The data pointer reaches into the source bytes and lives only as long as they do. When the
    // count is too large its four bytes are already consumed, so a caller must give up on false,
    // not retry.
    uint32_t count = 0;
    if (!U32(&count) || count > _left) return false;
    *data = _p;
    *n = count;
    Skip(count);
    return true;
  }
  size_t Left() const { return _left; }

private:
  // Checks nothing itself: each caller has compared n with _left first, otherwise _left would wrap
  // round to a huge value.
  void Skip(size_t n) {
    _p += n;
    _left -= n;
  }
  const char* _p;
  size_t _left;
};

bool Fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

}  // namespace

const ClassInfo::Bytes* ClassInfo::GetBytes(const std::string& key) const {
  auto it = _entries.find(key);
  return it == _entries.end() ? nullptr : std::get_if<Bytes>(&it->second);
}

const int64_t* ClassInfo::GetInt(const std::string& key) const {
  auto it = _entries.find(key);
  return it == _entries.end() ? nullptr : std::get_if<int64_t>(&it->second);
}

const std::string* ClassInfo::GetString(const std::string& key) const {
  auto it = _entries.find(key);
  return it == _entries.end() ? nullptr : std::get_if<std::string>(&it->second);
}

bool ClassInfo::Serialize(Bytes* out, std::string* error) const {
  // Magic, version and entry count take 4 bytes each. A key "gain" holding an integer adds 4 + 4 +
  // 1 + 8 = 17, making 29.
  size_t total = 12;
  for (const auto& [key, value] : _entries) {
    total += 4 + key.size() + 1;
    if (const Bytes* b = std::get_if<Bytes>(&value)) total += 4 + b->size();
    else if (const std::string* s = std::get_if<std::string>(&value)) total += 4 + s->size();
    else total += 8;
    if (total > kMaxBytes) return Fail(error, "the class information is too large to save");
  }
  Bytes bytes;
  bytes.reserve(total);
  bytes.insert(bytes.end(), kMagic, kMagic + 4);
  PutU32(bytes, kFormatVersion);
  PutU32(bytes, uint32_t(_entries.size()));
  // The map runs in key order, so equal dictionaries give identical bytes.
  for (const auto& [key, value] : _entries) {
    PutBlock(bytes, key.data(), key.size());
    if (const Bytes* b = std::get_if<Bytes>(&value)) {
      bytes.push_back(char(kBytes));
      PutBlock(bytes, b->data(), b->size());
    } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
      bytes.push_back(char(kInt));
      PutU64(bytes, uint64_t(*i));
    } else {
      const std::string& s = std::get<std::string>(value);
      bytes.push_back(char(kText));
      PutBlock(bytes, s.data(), s.size());
    }
  }
  *out = std::move(bytes);
  return true;
}

bool ClassInfo::Parse(const char* bytes, size_t length, ClassInfo* out, std::string* error) {
  if (length > kMaxBytes) return Fail(error, "the class information is too large");
  if (length < 12 || std::memcmp(bytes, kMagic, 4) != 0)
    return Fail(error, "not class information");
  Reader r(bytes + 4, length - 4);
  uint32_t version = 0, count = 0;
  // The length test above guarantees these eight bytes, so the two results need no check.
  r.U32(&version);
  r.U32(&count);
  if (version == 0 || version > kFormatVersion)
    return Fail(error, "class information of an unknown format version");
  // Every entry takes at least 4 + 1 + 4 bytes: a count beyond what the
  // bytes can hold is refused before anything is read.
  if (count > r.Left() / 9) return Fail(error, "class information with a bad entry count");
  ClassInfo info;
  for (uint32_t i = 0; i < count; ++i) {
    const char* key = nullptr;
    size_t keyLength = 0;
    uint8_t kind = 0;
    if (!r.Block(&key, &keyLength) || !r.U8(&kind))
      return Fail(error, "truncated class information");
    std::string name(key, keyLength);
    // The setters overwrite, so without this test the later of two equal keys would silently win.
    if (info.Has(name)) return Fail(error, "class information with a repeated key");
    if (kind == kBytes || kind == kText) {
      const char* data = nullptr;
      size_t n = 0;
      if (!r.Block(&data, &n)) return Fail(error, "truncated class information");
      if (kind == kBytes) info.SetBytes(name, Bytes(data, data + n));
      else info.SetString(name, std::string(data, n));
    } else if (kind == kInt) {
      uint64_t v = 0;
      if (!r.U64(&v)) return Fail(error, "truncated class information");
      info.SetInt(name, int64_t(v));
    } else {
      return Fail(error, "class information with an unknown value kind");
    }
  }
  if (r.Left() != 0) return Fail(error, "class information with bytes after its end");
  *out = std::move(info);
  return true;
}
