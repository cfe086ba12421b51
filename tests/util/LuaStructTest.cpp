/*
 * Runs pack, unpack and size of the struct library through small Lua chunks. The cases and their
 * checks live in Lua tables inside each chunk; Run hands the chunk to a state and returns the
 * error text, so a failed Lua assert appears in the gtest report as a string that is not empty.
 * The helpers of kPrelude are loaded as globals before each test and need the standard libraries
 * opened first. The chunks are raw strings, so escapes such as \0 are expanded by Lua and the C
 * string itself holds no zero byte.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "util/wrap/LuaStruct.h"

namespace {

// Helpers the chunks below share: value lists and byte strings compare by
// contents, and `fails` returns the error text of a call that must fail.
const char* kPrelude = R"(
function same(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do if a[i] ~= b[i] then return false end end
  return true
end
function bytes(s)
  local t = {}
  for i = 1, #s do t[#t + 1] = string.format('%02x', s:byte(i)) end
  return table.concat(t, ' ')
end
function fails(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, 'call did not fail')
  return err
end
)";

// Each test gets a state of its own, so globals left by one chunk cannot reach another test.
class LuaStruct : public testing::Test {
protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    // Called outside a protected call, so an error while opening the library would end the process
    // instead of failing one test.
    lua_pushcfunction(L, luaopen_struct);
    lua_call(L, 0, 0);
    ASSERT_EQ(Run(kPrelude), "");
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; returns the error text, or "" when it ran cleanly.
  std::string Run(const char* chunk) {
    // Loading and running both leave one message on the stack when they fail. The short circuit
    // keeps a chunk that did not compile from being called.
    if (luaL_loadstring(L, chunk) || lua_pcall(L, 0, 0, 0)) {
      // Copied before the pop, because the characters belong to Lua and may be collected once the
      // value is off the stack.
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    return "";
  }

  // Null until SetUp; owned by the fixture and closed in TearDown.
  lua_State* L = nullptr;
};

// The values sit at the edges of each size: 'i3' takes -8388608, which is -2^23, and 'I3' takes
// 16777215, which is 2^24 - 1. Lua numbers are doubles, so the 8 byte cases use powers of two,
// which stay exact. unpack returns the next position after the values; table.remove takes it off
// before the lists are compared.
TEST_F(LuaStruct, RoundTripsEveryLetterInBothByteOrders) {
  EXPECT_EQ(Run(R"lua(
    local cases = {
      {'b B', {-128, 255}},
      {'h H', {-32768, 65535}},
      {'l L', {-2^53, 2^53}},
      {'T', {12345678901}},
      {'i I', {-2147483648, 4294967295}},
      {'i1 i2 i4 i8', {-1, -300, -2^31, -2^60}},
      {'I1 I2 I8', {200, 65535, 2^63}},
      -- sizes that are not powers of two cannot be aligned
      {'i3 i5 i6 i7', {-8388608, 2^39 - 1, -2^47, -2^55}, noAlign = true},
      {'I3 I5', {16777215, 2^40 - 1}, noAlign = true},
      {'f d', {1.5, -0.1}},
      {'x b x', {7}},
      {'c3 c1', {'abc', 'z'}},
    }
    for _, order in ipairs({'<', '>', '=', '!'}) do
      for _, case in ipairs(cases) do if not (case.noAlign and order == '!') then
        local fmt, values = order .. case[1], case[2]
        local packed = struct.pack(fmt, unpack(values))
        assert(#packed == struct.size(fmt), fmt)
        local out = {struct.unpack(fmt, packed)}
        local pos = table.remove(out)
        assert(pos == #packed + 1, fmt .. ': position ' .. pos)
        assert(same(out, values), fmt)
      end end
    end
  )lua"), "");
}

// '!n' caps alignment at n: in '>!4 b i4' the integer starts at offset 4 after three zero bytes,
// while '!2' moves it to offset 2, for 6 bytes in all. Character fields are not aligned. One byte
// takes both the signed and the unsigned range, so 'b' stores 200 as c8 and 'B' stores -1 as ff.
// Fractions are cut toward zero: -1.9 becomes -1.
TEST_F(LuaStruct, ByteLayout) {
  EXPECT_EQ(Run(R"lua(
    local cases = {
      {'>i2', {1}, '00 01'},
      {'<i2', {1}, '01 00'},
      {'>I3', {0x010203}, '01 02 03'},
      {'<I3', {0x010203}, '03 02 01'},
      {'<h', {-2}, 'fe ff'},
      {'>d', {1.5}, '3f f8 00 00 00 00 00 00'},
      {'>f', {1.5}, '3f c0 00 00'},
      {'<f', {1.5}, '00 00 c0 3f'},
      {'B x B', {1, 2}, '01 00 02'},
      {'>!4 b i4', {1, 2}, '01 00 00 00 00 00 00 02'},
      {'>!4 b h', {1, 2}, '01 00 00 02'},
      {'>!2 b i4', {1, 2}, '01 00 00 00 00 02'},
      {'>! b d', {1, 0}, '01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00'},
      {'b c2 i1', {1, 'ab', 2}, '01 61 62 02'},
      {'!4 b c1 i2', {1, 'a', 2}, '01 61 02 00'},
      {'s s', {'ab', ''}, '61 62 00 00'},
      {'B c0', {2, 'xyz'}, '02 78 79 7a'},
      {'b', {200}, 'c8'},
      {'B', {-1}, 'ff'},
      {'i2', {-1.9}, 'ff ff'},
    }
    for _, case in ipairs(cases) do
      local got = bytes(struct.pack(case[1], unpack(case[2])))
      assert(got == case[3], case[1] .. ' gave ' .. got)
    end
    assert(struct.size('>!4 b i4') == 8)
    assert(struct.size('! b d') == 16)
    assert(struct.size('!2 b d') == 10)
    assert(struct.size('  ') == 0)
  )lua"), "");
}

// Positions count from 1. With '>!4 i4' and start 2, reading begins at offset 1 and skips to
// offset 4, so the value is 5 and the next position 9. Position 3 in a string of 2 bytes is
// allowed, as the place just past the end; only reading a value there fails.
TEST_F(LuaStruct, StringsWithZeroBytesAndPositions) {
  EXPECT_EQ(Run(R"lua(
    local s = 'a\0b\0c'
    assert(struct.unpack('c5', struct.pack('c5', s)) == s)
    -- "c0" packs the whole string; unpacking reads the length first
    local packed = struct.pack('<I4 c0 B', #s, s, 9)
    local str, b, pos = struct.unpack('<I4 c0 B', packed)
    assert(str == s and b == 9 and pos == #packed + 1)
    -- "c0" replaces the length it used
    local r = {struct.unpack('B c0', '\3xyz')}
    assert(#r == 2 and r[1] == 'xyz' and r[2] == 5)
    -- a longer string packs only its first n characters
    assert(struct.pack('c2', 'abcd') == 'ab')
    -- zero-terminated strings stop at the first zero
    local a, b2, p = struct.unpack('s s', 'hi\0\0rest')
    assert(a == 'hi' and b2 == '' and p == 5)
    -- a start position, and alignment counted from the start of the data
    local v, p2 = struct.unpack('>h', '\9\0\1', 2)
    assert(v == 1 and p2 == 4)
    local w, p3 = struct.unpack('>!4 i4', '\1\2\3\4\0\0\0\5', 2)
    assert(w == 5 and p3 == 9)
    -- reading at the end of the data
    assert(select('#', struct.unpack('', 'ab', 3)) == 1)
    assert(fails(struct.unpack, 'b', 'ab', 3):find('data string too short'))
  )lua"), "");
}

// Each row holds a function, its arguments and a part of the message. The search is plain, because
// the texts contain characters such as '(' that are special in Lua patterns. The texts also
// contain the sequence that would end an undelimited raw string, so the chunk needs its own
// delimiter. In 'c2 c0' the value before 'c0' is a string, which cannot serve as a length.
TEST_F(LuaStruct, Errors) {
  EXPECT_EQ(Run(R"lua(
    local cases = {
      {struct.pack, {'z'}, "invalid format option 'z'"},
      {struct.size, {'i9'}, 'integral size 9 is out of limits'},
      {struct.pack, {'I0', 1}, 'integral size 0 is out of limits'},
      {struct.size, {'c99999999999'}, 'size in format is out of range'},
      {struct.size, {'!3 b'}, 'alignment 3 is not a power of 2'},
      {struct.size, {'!4 i3'}, "alignment 3 of option 'i' is not a power of 2"},
      {struct.size, {'s'}, "no fixed size"},
      {struct.size, {'b c0'}, "no fixed size"},
      {struct.pack, {'i', 'x'}, "bad argument #2 to 'pack' (number expected, got string)"},
      {struct.pack, {'i i', 1}, "bad argument #3 to 'pack' (number expected, got no value)"},
      {struct.pack, {'s', {}}, "(string expected, got table)"},
      {struct.pack, {'s', 'a\0b'}, 'string contains zeros'},
      {struct.pack, {'c4', 'abc'}, 'string shorter than 4 characters'},
      {struct.pack, {'B', 256}, 'integer does not fit in 1 bytes'},
      {struct.pack, {'b', -129}, 'integer does not fit in 1 bytes'},
      {struct.pack, {'i8', 2^64}, 'integer does not fit in 8 bytes'},
      {struct.pack, {'i', 0/0}, 'integer does not fit'},
      {struct.pack, {'i', 1/0}, 'integer does not fit'},
      {struct.pack, {}, "bad argument #1 to 'pack' (string expected, got no value)"},
      {struct.unpack, {'i4', 'abc'}, 'data string too short'},
      {struct.unpack, {'!4 b i4', '\1\0\0\0\2'}, 'data string too short'},
      {struct.unpack, {'s', 'abc'}, 'unfinished string in data'},
      {struct.unpack, {'c0', 'abc'}, "format 'c0' needs a previous size"},
      {struct.unpack, {'B c0', '\5ab'}, 'data string too short'},
      {struct.unpack, {'c2 c0', 'abc'}, "format 'c0' needs a previous size"},
      {struct.unpack, {'b', 'a', 3}, 'offset out of range'},
      {struct.unpack, {'b', 'a', 0}, 'offset out of range'},
      {struct.unpack, {'b'}, "bad argument #2 to 'unpack' (string expected, got no value)"},
    }
    for i, case in ipairs(cases) do
      local err = fails(case[1], unpack(case[2]))
      assert(err:find(case[3], 1, true), 'case ' .. i .. ': ' .. err)
    end
  )lua"), "");
}

}  // namespace
