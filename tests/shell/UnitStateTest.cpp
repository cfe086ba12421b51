/*
 * Checks that a unit state survives being written to bytes and read back, and that the reader and
 * writer refuse what breaks the format. Sample() supplies the good state; the refusal cases cut,
 * patch or extend its written bytes, with Bytes() and AppendU32() building raw fields by hand.
 * Several cases patch fixed offsets, so a change to the byte layout, to the sample's first entry
 * or to a reason's wording must be matched here.
 */
#include "shell/UnitState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Holds one entry of each of five types. "blob" must stay first with a four-letter key, since the
// entry type case computes its offset from that.
UnitState Sample() {
  UnitState s;
  s.kind = UnitStateKind::kLv2Plugin;
  s.identity = "urn:example:unit";
  UnitStateEntry bytes;
  bytes.key = "blob";
  bytes.type = UnitStateEntry::kBytes;
  // The explicit length keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  bytes.data = std::string("\0\x01\xff", 3);
  UnitStateEntry integer;
  integer.key = "count";
  integer.type = UnitStateEntry::kInteger;
  // Needs more than 32 bits, so a value cut to 32 bits would fail the comparison.
  integer.integer = -1234567890123;
  UnitStateEntry text;
  text.key = "name";
  text.type = UnitStateEntry::kString;
  text.data = "hello";
  UnitStateEntry number;
  number.key = "gain";
  number.type = UnitStateEntry::kFloat;
  number.number = 0.25f;
  UnitStateEntry typed;
  typed.key = "urn:example:prop";
  typed.type = UnitStateEntry::kTyped;
  typed.typeUri = "urn:example:type";
  typed.flags = 5;
  typed.data = "xyz";
  s.entries = {bytes, integer, text, number, typed};
  return s;
}

Array<char> Bytes(std::initializer_list<int> list) {
  Array<char> bytes;
  for (int b : list) bytes.push_back(char(b));
  return bytes;
}

// Low byte first: 0x7FFFFFFF is appended as FF FF FF 7F.
void AppendU32(Array<char>* bytes, uint32_t v) {
  for (int i = 0; i < 4; i++) bytes->push_back(char(v >> (8 * i)));
}

TEST(UnitStateTest, RoundTripIsExact) {
  UnitState s = Sample();
  Array<char> bytes = WriteUnitState(s);
  ASSERT_FALSE(bytes.empty());
  UnitState read;
  std::string error;
  ASSERT_TRUE(ReadUnitState(bytes, &read, &error)) << error;
  EXPECT_TRUE(read == s);
  EXPECT_EQ(WriteUnitState(read), bytes);
  // A state without entries is valid too.
  UnitState empty;
  // `read` still holds the sample's entries here, so equality also proves that a successful read
  // replaces them.
  empty.identity = "Maker: Unit";
  ASSERT_TRUE(ReadUnitState(WriteUnitState(empty), &read));
  EXPECT_TRUE(read == empty);
}

TEST(UnitStateTest, WriterRefusesWhatItCouldNotReadBack) {
  UnitState s = Sample();
  s.entries.push_back(s.entries[0]);
  std::string error;
  EXPECT_TRUE(WriteUnitState(s, &error).empty());
  EXPECT_EQ(error, "two entries share a key");

  UnitState big;
  UnitStateEntry e;
  e.key = "big";
  // The data alone takes up the whole limit, so the header and key push the total over it.
  e.data.assign(kUnitStateMaxBytes, 'x');
  big.entries.push_back(e);
  EXPECT_TRUE(WriteUnitState(big, &error).empty());
  EXPECT_EQ(error, "the state is larger than 16 MiB");
}

// Malformed bytes are refused with a reason and leave the target untouched.
TEST(UnitStateTest, MalformedBytesAreRefused) {
  Array<char> good = WriteUnitState(Sample());
  // Header fields' offsets: magic 0, version 4, kind 6, reserved 7,
  // identity length 8; the entry count follows the identity.
  size_t countAt = 12 + Sample().identity.size();

  struct Case {
    const char* what;
    Array<char> bytes;
    // Null when any non-empty reason will do, as for the prefixes, where the message depends on
    // the cut.
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "no bytes"});
  cases.push_back({"foreign magic", Bytes({'b', 'p', 'l', 'i', 's', 't', '0', '0'}), "not a unit state"});
  cases.push_back({"magic only", Bytes({'V', 'B', 'U', 'S'}), "truncated header"});
  {
    Array<char> b = good;
    b[4] = 2;
    cases.push_back({"other version", b, "unknown version"});
  }
  {
    Array<char> b = good;
    b[6] = 9;
    cases.push_back({"unknown kind", b, "unknown unit kind"});
  }
  {
    Array<char> b = good;
    b[7] = 1;
    cases.push_back({"reserved byte set", b, "bad header"});
  }
  {
    Array<char> b(good.begin(), good.begin() + 8);
    // In 32 bits, 12 + 0xFFFFFFFF wraps to 11, so a bound check on such a sum would pass.
    AppendU32(&b, 0xFFFFFFFFu);
    cases.push_back({"identity length past the end", b, "truncated header"});
  }
  {
    Array<char> b(good.begin(), good.begin() + countAt);
    AppendU32(&b, 0x7FFFFFFFu);
    cases.push_back({"huge entry count", b, "entry count past the bytes present"});
  }
  {
    Array<char> b(good.begin(), good.begin() + countAt);
    AppendU32(&b, 1);
    // Sixteen key bytes follow: 0xFFFFFFF0 + 16 wraps to 0 in 32 bits, which must not count as
    // fitting.
    AppendU32(&b, 0xFFFFFFF0u);
    b.resize(b.size() + 16, 'k');
    cases.push_back({"huge key length", b, "truncated entry"});
  }
  {
    Array<char> b = good;
    // Skips the entry count, the key length and the four key bytes: 28 + 12 = offset 40.
    b[countAt + 4 + 4 + 4] = 77;  // the first entry's type ("blob" key)
    cases.push_back({"unknown entry type", b, "unknown entry type"});
  }
  {
    Array<char> b = good;
    b.push_back(0);
    cases.push_back({"trailing byte", b, "bytes after the last entry"});
  }
  {
    // Two entries with one key, written by hand.
    Array<char> dup = Bytes({'V', 'B', 'U', 'S', 1, 0, 1, 0});
    AppendU32(&dup, 0);
    AppendU32(&dup, 2);
    // Each entry takes 14 bytes: key length 4, key 1, type 1, integer 8.
    for (int k = 0; k < 2; k++) {
      AppendU32(&dup, 1);
      dup.push_back('k');
      dup.push_back(UnitStateEntry::kInteger);
      for (int i = 0; i < 8; i++) dup.push_back(0);
    }
    cases.push_back({"repeated key", dup, "repeated key"});
  }
  // Every proper prefix of a good state is refused.
  for (size_t n = 1; n < good.size(); n++) {
    Array<char> b(good.begin(), good.begin() + n);
    cases.push_back({"truncated", b, nullptr});
  }

  for (const Case& c : cases) {
    UnitState target = Sample();
    target.identity = "untouched";
    std::string error;
    EXPECT_FALSE(ReadUnitState(c.bytes, &target, &error)) << c.what;
    if (c.reason) {
      EXPECT_EQ(error, c.reason) << c.what;
    }
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(target.identity, "untouched") << c.what;
  }

  // Oversized input is refused before it is read.
  std::string error;
  UnitState target;
  // The size claimed exceeds what `good` holds, so the refusal must come from the size alone.
  EXPECT_FALSE(ReadUnitState(good.data(), kUnitStateMaxBytes + 1, &target, &error));
  EXPECT_EQ(error, "more than 16 MiB");
}

// Random bytes and random damage to a good state never crash the reader.
TEST(UnitStateTest, RandomBytesNeverCrash) {
  // The fixed seed gives the same rounds on every run, so a failure can be repeated.
  std::mt19937 random(7);
  Array<char> good = WriteUnitState(Sample());
  int accepted = 0;
  for (int round = 0; round < 3000; round++) {
    Array<char> b;
    if (round % 2) {
      b.resize(random() % 64);
      for (char& c : b) c = char(random());
    } else {
      b = good;
      // The bound is drawn anew at each step, giving one to four writes, which may hit the same
      // byte twice.
      for (int k = 0; k < 1 + int(random() % 4); k++) b[random() % b.size()] = char(random());
    }
    UnitState s;
    if (ReadUnitState(b, &s)) {
      accepted++;
      // Whatever is accepted writes back to the same bytes.
      EXPECT_EQ(WriteUnitState(s), b);
    }
  }
  // Fails if the reader accepts everything.
  EXPECT_LT(accepted, 3000);
}

}  // namespace
