/*
 * Turns a UnitState into one bounded run of bytes and back, and compares states. Writing first
 * adds up the encoded size and turns away repeated keys, then emits the fields through a Writer
 * into a buffer reserved once. Reading takes the fields in the same order through a Reader that
 * stops at the end of its bytes, fills a local state, and hands it over only after the last check
 * has passed. The two directions must change together: a field added to one needs its match in the
 * other and in the size sum.
 */
#include "shell/UnitState.h"

#include <cstring>
#include <set>
#include <string_view>

namespace {

constexpr char kMagic[4] = {'V', 'B', 'U', 'S'};
// The smallest encoded entry: an empty key, a type byte and a 4-byte value.
constexpr size_t kMinEntryBytes = 4 + 1 + 4;

// Appends integers lowest byte first whatever the host's own byte order, so 0x0102 given to U16
// becomes the bytes 02 01.
class Writer {
public:
  void Raw(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  void U8(uint8_t v) { bytes.push_back(char(v)); }
  void U16(uint16_t v) {
    for (int i = 0; i < 2; i++) U8(uint8_t(v >> (8 * i)));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; i++) U8(uint8_t(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; i++) U8(uint8_t(v >> (8 * i)));
  }
  void Str(const std::string& s) {
    // The cast cannot cut the length short: WriteUnitState has held the whole state to 16 MiB
    // before it makes a Writer.
    U32(uint32_t(s.size()));
    Raw(s.data(), s.size());
  }

  Array<char> bytes;
};

class Reader {
public:
  Reader(const char* data, size_t size) : _p(reinterpret_cast<const uint8_t*>(data)), _left(size) {}

  size_t Left() const { return _left; }
  // A read that asks for too much copies nothing and leaves the position alone; the integer
  // readers rest on this one check.
  bool Raw(void* out, size_t n) {
    if (n > _left) return false;
    if (n) std::memcpy(out, _p, n);
    _p += n;
    _left -= n;
    return true;
  }
  bool U8(uint8_t* v) { return Raw(v, 1); }
  bool U16(uint16_t* v) {
    uint8_t b[2];
    if (!Raw(b, 2)) return false;
    *v = uint16_t(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Raw(b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = uint64_t(lo) | uint64_t(hi) << 32;
    return true;
  }
  // A length-prefixed string; its length is checked against the bytes left
  // before anything is allocated.
  bool Str(std::string* s) {
    uint32_t n;
    if (!U32(&n) || n > _left) return false;
    s->assign(reinterpret_cast<const char*>(_p), n);
    _p += n;
    _left -= n;
    return true;
  }

private:
  const uint8_t* _p;
  size_t _left;
};

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool UnitStateEntry::operator==(const UnitStateEntry& o) const {
  if (key != o.key || type != o.type) return false;
  switch (type) {
    case kInteger: return integer == o.integer;
    // Compared by bits, so a NaN equals the same NaN after a round trip, while 0.0 and -0.0
    // differ.
    case kFloat: return std::memcmp(&number, &o.number, sizeof number) == 0;
    case kTyped: return typeUri == o.typeUri && flags == o.flags && data == o.data;
    default: return data == o.data;
  }
}

bool UnitState::operator==(const UnitState& o) const {
  return kind == o.kind && identity == o.identity && entries == o.entries;
}

const UnitStateEntry* UnitState::Find(const std::string& key) const {
  for (const UnitStateEntry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

Array<char> WriteUnitState(const UnitState& state, std::string* error) {
  // Sizes first, so an oversized state allocates nothing.
  size_t total = 4 + 2 + 1 + 1 + 4 + state.identity.size() + 4;
  // The views point into state.entries, which stays unchanged while the set lives.
  std::set<std::string_view> keys;
  for (const UnitStateEntry& e : state.entries) {
    if (!keys.insert(e.key).second) {
      Fail(error, "two entries share a key");
      return {};
    }
    // A kFloat entry with the key "gain" adds 4 + 4 + 1 here and 4 below, 13 bytes in all.
    total += 4 + e.key.size() + 1;
    switch (e.type) {
      case UnitStateEntry::kInteger: total += 8; break;
      case UnitStateEntry::kFloat: total += 4; break;
      case UnitStateEntry::kTyped: total += 4 + e.typeUri.size() + 4 + 4 + e.data.size(); break;
      default: total += 4 + e.data.size(); break;
    }
    // Stops at the first entry that passes the limit; a repeated key further along is then
    // reported as a size error.
    if (total > kUnitStateMaxBytes) break;
  }
  if (total > kUnitStateMaxBytes) {
    Fail(error, "the state is larger than 16 MiB");
    return {};
  }
  Writer w;
  w.bytes.reserve(total);
  w.Raw(kMagic, 4);
  w.U16(kUnitStateVersion);
  w.U8(uint8_t(state.kind));
  w.U8(0);
  w.Str(state.identity);
  w.U32(uint32_t(state.entries.size()));
  for (const UnitStateEntry& e : state.entries) {
    w.Str(e.key);
    w.U8(e.type);
    switch (e.type) {
      case UnitStateEntry::kInteger: w.U64(uint64_t(e.integer)); break;
      case UnitStateEntry::kFloat: {
        uint32_t bits;
        std::memcpy(&bits, &e.number, 4);
        w.U32(bits);
        break;
      }
      case UnitStateEntry::kTyped:
        w.Str(e.typeUri);
        w.U32(e.flags);
        w.Str(e.data);
        break;
      default: w.Str(e.data); break;
    }
  }
  return std::move(w.bytes);
}

bool ReadUnitState(const char* bytes, size_t size, UnitState* state, std::string* error) {
  if (size == 0) return Fail(error, "no bytes");
  if (size > kUnitStateMaxBytes) return Fail(error, "more than 16 MiB");
  Reader r(bytes, size);
  char magic[4];
  if (!r.Raw(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return Fail(error, "not a unit state");
  uint16_t version;
  uint8_t kind, reserved;
  if (!r.U16(&version) || !r.U8(&kind) || !r.U8(&reserved)) return Fail(error, "truncated header");
  if (version != kUnitStateVersion) return Fail(error, "unknown version");
  if (kind != uint8_t(UnitStateKind::kKitUnit) && kind != uint8_t(UnitStateKind::kLv2Plugin))
    return Fail(error, "unknown unit kind");
  if (reserved != 0) return Fail(error, "bad header");
  UnitState read;
  read.kind = UnitStateKind(kind);
  uint32_t count;
  if (!r.Str(&read.identity) || !r.U32(&count)) return Fail(error, "truncated header");
  // An entry takes at least 9 bytes, so 20 bytes left allow a count of 2 and refuse 3. This has to
  // come before the reserve, which a false count could otherwise drive to billions of entries.
  if (count > r.Left() / kMinEntryBytes) return Fail(error, "entry count past the bytes present");
  read.entries.reserve(count);
  std::set<std::string> keys;
  for (uint32_t i = 0; i < count; i++) {
    UnitStateEntry e;
    uint8_t type;
    if (!r.Str(&e.key) || !r.U8(&type)) return Fail(error, "truncated entry");
    bool ok = true;
    switch (type) {
      case UnitStateEntry::kBytes:
      case UnitStateEntry::kString: ok = r.Str(&e.data); break;
      case UnitStateEntry::kInteger: {
        uint64_t v = 0;
        ok = r.U64(&v);
        // Undoes the writer's cast to unsigned: -1 travels as eight 0xFF bytes and comes back as
        // -1.
        e.integer = int64_t(v);
        break;
      }
      case UnitStateEntry::kFloat: {
        uint32_t bits = 0;
        ok = r.U32(&bits);
        std::memcpy(&e.number, &bits, 4);
        break;
      }
      case UnitStateEntry::kTyped: ok = r.Str(&e.typeUri) && r.U32(&e.flags) && r.Str(&e.data); break;
      default: return Fail(error, "unknown entry type");
    }
    if (!ok) return Fail(error, "truncated entry");
    // The cast waits until the switch has turned away unknown numbers, so the enum holds one of
    // its named values.
    e.type = UnitStateEntry::Type(type);
    // Must come before the push_back, which moves the key out of e; the set keeps its own copies
    // for the same reason.
    if (!keys.insert(e.key).second) return Fail(error, "repeated key");
    read.entries.push_back(std::move(e));
  }
  if (r.Left() != 0) return Fail(error, "bytes after the last entry");
  *state = std::move(read);
  return true;
}
