// The "struct" library for scripts: packs Lua values into binary strings and
// unpacks them again, following a format string.
//
//   struct.pack(fmt, v1, ...)   -> string
//   struct.unpack(fmt, s [, i]) -> v1, ..., position after the last byte read
//   struct.size(fmt)            -> size of a format without strings
//
// Format letters:
//   ">" big endian, "<" little endian, "=" native byte order
//   "!n" align items to at most n bytes (a power of two; "!" alone: the
//        platform's largest alignment); alignment starts at 1 (none)
//   "x" one zero byte                "b"/"B" signed/unsigned char
//   "h"/"H" short                    "l"/"L" long         "T" size_t
//   "in"/"In" signed/unsigned integer of n bytes (default: int)
//   "f" float      "d" double        "s" zero-terminated string
//   "cn" n characters ("c0" when packing: the whole string; when unpacking:
//        the previous value read is the length, and it is replaced by the
//        string)
//   " " ignored
// Numbers are aligned to the smaller of their size and the current
// alignment, counted from the start of the data. A bad format, a size out of
// range, a value that does not fit, or data that ends too soon raises a Lua
// error.
//
// Lua errors unwind with longjmp on some builds, so everything that can fail
// is checked first and the error is raised only after every C++ object of
// the work is gone.

#include "util/wrap/LuaStruct.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

constexpr size_t kMaxIntSize = 8;                 // integers of 1 to 8 bytes
constexpr size_t kMaxCount = size_t(1) << 30;     // largest "cn" or "!n" figure
constexpr bool kNativeLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

struct MaxAlign {
  char c;
  union {
    double d;
    void* p;
    long l;
    long long ll;
  } u;
};
constexpr size_t kNativeMaxAlign = offsetof(MaxAlign, u);

struct Option {
  char letter = 0;
  size_t size = 0;   // bytes of the item (0 for "s" and "c0")
  bool aligned = false;
};

// Walks a format string, keeping the byte order and the alignment in force.
class FormatReader {
public:
  explicit FormatReader(const char* fmt, size_t len) : _p(fmt), _end(fmt + len) {}

  bool little = kNativeLittle;
  size_t maxAlign = 1;
  std::string error;

  // Reads the next item; false at the end or on an error (then `error` says
  // what is wrong). Byte-order and alignment letters are applied here and
  // never returned.
  bool Next(Option* opt) {
    while (_p < _end) {
      char c = *_p++;
      size_t n = 0;
      bool hasNumber = false;
      switch (c) {
        case ' ':
          continue;
        case '>':
          little = false;
          continue;
        case '<':
          little = true;
          continue;
        case '=':
          little = kNativeLittle;
          continue;
        case '!':
          if (!ReadNumber(&n, &hasNumber)) return false;
          if (!hasNumber) n = kNativeMaxAlign;
          if (n == 0 || (n & (n - 1)) != 0) {
            error = "alignment " + std::to_string(n) + " is not a power of 2";
            return false;
          }
          maxAlign = n;
          continue;
        case 'x':
          *opt = {c, 1, false};
          return true;
        case 'b':
        case 'B':
          *opt = {c, sizeof(char), true};
          return true;
        case 'h':
        case 'H':
          *opt = {c, sizeof(short), true};
          return true;
        case 'l':
        case 'L':
          *opt = {c, sizeof(long), true};
          return true;
        case 'T':
          *opt = {c, sizeof(size_t), true};
          return true;
        case 'i':
        case 'I':
          if (!ReadNumber(&n, &hasNumber)) return false;
          if (!hasNumber) n = sizeof(int);
          if (n < 1 || n > kMaxIntSize) {
            error = "integral size " + std::to_string(n) + " is out of limits [1," +
                    std::to_string(kMaxIntSize) + "]";
            return false;
          }
          *opt = {c, n, true};
          return true;
        case 'f':
          *opt = {c, sizeof(float), true};
          return true;
        case 'd':
          *opt = {c, sizeof(double), true};
          return true;
        case 's':
          *opt = {c, 0, false};
          return true;
        case 'c':
          if (!ReadNumber(&n, &hasNumber)) return false;
          if (!hasNumber) n = 1;
          *opt = {c, n, false};
          return true;
        default:
          error = std::string("invalid format option '") + c + "'";
          return false;
      }
    }
    return false;
  }

  // Padding needed before an item at `offset`.
  bool Padding(const Option& opt, size_t offset, size_t* pad) {
    *pad = 0;
    if (!opt.aligned) return true;
    size_t align = opt.size < maxAlign ? opt.size : maxAlign;
    if ((align & (align - 1)) != 0) {
      error = "alignment " + std::to_string(align) + " of option '" + opt.letter +
              "' is not a power of 2";
      return false;
    }
    *pad = (align - offset % align) % align;
    return true;
  }

private:
  bool ReadNumber(size_t* n, bool* hasNumber) {
    *n = 0;
    *hasNumber = false;
    while (_p < _end && *_p >= '0' && *_p <= '9') {
      *hasNumber = true;
      *n = *n * 10 + size_t(*_p++ - '0');
      if (*n > kMaxCount) {
        error = "size in format is out of range";
        return false;
      }
    }
    return true;
  }

  const char* _p;
  const char* _end;
};

void PutInteger(std::string* out, uint64_t v, size_t size, bool little) {
  for (size_t k = 0; k < size; ++k) {
    size_t shift = little ? k : size - 1 - k;
    out->push_back(char((v >> (8 * shift)) & 0xff));
  }
}

uint64_t GetInteger(const unsigned char* p, size_t size, bool little) {
  uint64_t v = 0;
  for (size_t k = 0; k < size; ++k) {
    size_t shift = little ? k : size - 1 - k;
    v |= uint64_t(p[k]) << (8 * shift);
  }
  return v;
}

void PutBytesOrdered(std::string* out, const void* value, size_t size, bool little) {
  const char* b = static_cast<const char*>(value);
  if (little == kNativeLittle) {
    out->append(b, size);
  } else {
    for (size_t k = size; k-- > 0;) out->push_back(b[k]);
  }
}

void GetBytesOrdered(void* value, const unsigned char* p, size_t size, bool little) {
  unsigned char* b = static_cast<unsigned char*>(value);
  if (little == kNativeLittle) {
    memcpy(b, p, size);
  } else {
    for (size_t k = 0; k < size; ++k) b[k] = p[size - 1 - k];
  }
}

std::string BadArgument(int arg, const char* function, const std::string& what) {
  return "bad argument #" + std::to_string(arg) + " to '" + function + "' (" + what + ")";
}

std::string Expected(lua_State* L, int arg, const char* function, const char* type) {
  return BadArgument(arg, function,
                     std::string(type) + " expected, got " + luaL_typename(L, arg));
}

// Converts a script number to the bit pattern of an integer of `size` bytes.
// Values from the most negative signed to the largest unsigned value of the
// size are accepted, so a byte of 200 packs with "b" and -1 with "B".
bool ToInteger(lua_Number n, size_t size, uint64_t* bits) {
  if (!std::isfinite(n)) return false;
  n = std::trunc(n);
  double lowest = -std::ldexp(1.0, int(8 * size - 1));
  double limit = std::ldexp(1.0, int(8 * size));  // one past the largest
  if (n < lowest || n >= limit) return false;
  if (n < 0) *bits = uint64_t(int64_t(n));
  else *bits = n >= 9223372036854775808.0 ? uint64_t(n - 9223372036854775808.0) | (uint64_t(1) << 63)
                                          : uint64_t(n);
  return true;
}

// Packs into *out, or describes the problem in *error.
bool Pack(lua_State* L, std::string* out, std::string* error) {
  size_t fmtLen;
  const char* fmt = lua_tolstring(L, 1, &fmtLen);
  if (!fmt) {
    *error = Expected(L, 1, "pack", "string");
    return false;
  }
  FormatReader reader(fmt, fmtLen);
  Option opt;
  int arg = 2;
  while (reader.Next(&opt)) {
    size_t pad;
    if (!reader.Padding(opt, out->size(), &pad)) break;
    out->append(pad, '\0');
    switch (opt.letter) {
      case 'x':
        out->push_back('\0');
        break;
      case 'b': case 'B': case 'h': case 'H': case 'l': case 'L': case 'T': case 'i': case 'I': {
        if (!lua_isnumber(L, arg)) {
          *error = Expected(L, arg, "pack", "number");
          return false;
        }
        uint64_t bits;
        if (!ToInteger(lua_tonumber(L, arg), opt.size, &bits)) {
          *error = BadArgument(arg, "pack", "integer does not fit in " +
                                                std::to_string(opt.size) + " bytes");
          return false;
        }
        PutInteger(out, bits, opt.size, reader.little);
        ++arg;
        break;
      }
      case 'f':
      case 'd': {
        if (!lua_isnumber(L, arg)) {
          *error = Expected(L, arg, "pack", "number");
          return false;
        }
        lua_Number n = lua_tonumber(L, arg++);
        if (opt.letter == 'f') {
          float f = float(n);
          PutBytesOrdered(out, &f, sizeof f, reader.little);
        } else {
          double d = n;
          PutBytesOrdered(out, &d, sizeof d, reader.little);
        }
        break;
      }
      case 's':
      case 'c': {
        if (!lua_isstring(L, arg)) {
          *error = Expected(L, arg, "pack", "string");
          return false;
        }
        size_t len;
        const char* s = lua_tolstring(L, arg, &len);
        if (opt.letter == 's') {
          if (memchr(s, 0, len)) {
            *error = BadArgument(arg, "pack", "string contains zeros");
            return false;
          }
          out->append(s, len);
          out->push_back('\0');
        } else {
          size_t n = opt.size == 0 ? len : opt.size;
          if (len < n) {
            *error = BadArgument(arg, "pack", "string shorter than " + std::to_string(n) +
                                                  " characters");
            return false;
          }
          out->append(s, n);
        }
        ++arg;
        break;
      }
    }
  }
  if (!reader.error.empty()) {
    *error = reader.error;
    return false;
  }
  return true;
}

// Pushes the unpacked values and the next position, or describes the
// problem in *error. Returns the number of values pushed.
int Unpack(lua_State* L, std::string* error) {
  int base = lua_gettop(L);
  size_t fmtLen, dataLen;
  const char* fmt = lua_tolstring(L, 1, &fmtLen);
  if (!fmt) {
    *error = Expected(L, 1, "unpack", "string");
    return -1;
  }
  const char* raw = lua_tolstring(L, 2, &dataLen);
  if (!raw) {
    *error = Expected(L, 2, "unpack", "string");
    return -1;
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(raw);
  size_t pos = 0;
  if (!lua_isnoneornil(L, 3)) {
    if (!lua_isnumber(L, 3)) {
      *error = Expected(L, 3, "unpack", "number");
      return -1;
    }
    lua_Number i = lua_tonumber(L, 3);
    if (!(i >= 1) || i > double(dataLen) + 1) {
      *error = BadArgument(3, "unpack", "offset out of range");
      return -1;
    }
    pos = size_t(i) - 1;
  }
  FormatReader reader(fmt, fmtLen);
  Option opt;
  auto need = [&](size_t n) {
    if (n > dataLen - pos) {
      *error = "data string too short";
      return false;
    }
    return true;
  };
  auto room = [&]() {
    if (!lua_checkstack(L, 2)) {
      *error = "too many results to unpack";
      return false;
    }
    return true;
  };
  while (reader.Next(&opt)) {
    size_t pad;
    if (!reader.Padding(opt, pos, &pad)) break;
    if (!need(pad)) return -1;
    pos += pad;
    switch (opt.letter) {
      case 'x':
        if (!need(1)) return -1;
        pos += 1;
        break;
      case 'b': case 'B': case 'h': case 'H': case 'l': case 'L': case 'T': case 'i': case 'I': {
        if (!need(opt.size) || !room()) return -1;
        uint64_t v = GetInteger(data + pos, opt.size, reader.little);
        bool isSigned = opt.letter == 'b' || opt.letter == 'h' || opt.letter == 'l' ||
                        opt.letter == 'i';
        if (isSigned && opt.size < 8 && (v >> (8 * opt.size - 1)) & 1)
          v |= ~uint64_t(0) << (8 * opt.size);  // sign extension
        lua_pushnumber(L, isSigned ? lua_Number(int64_t(v)) : lua_Number(v));
        pos += opt.size;
        break;
      }
      case 'f': {
        if (!need(sizeof(float)) || !room()) return -1;
        float f;
        GetBytesOrdered(&f, data + pos, sizeof f, reader.little);
        lua_pushnumber(L, f);
        pos += sizeof f;
        break;
      }
      case 'd': {
        if (!need(sizeof(double)) || !room()) return -1;
        double d;
        GetBytesOrdered(&d, data + pos, sizeof d, reader.little);
        lua_pushnumber(L, d);
        pos += sizeof d;
        break;
      }
      case 's': {
        const void* zero = memchr(data + pos, 0, dataLen - pos);
        if (!zero) {
          *error = "unfinished string in data";
          return -1;
        }
        if (!room()) return -1;
        size_t len = static_cast<const unsigned char*>(zero) - (data + pos);
        lua_pushlstring(L, raw + pos, len);
        pos += len + 1;
        break;
      }
      case 'c': {
        size_t n = opt.size;
        if (n == 0) {
          // The length is the value read just before, which the string replaces.
          if (lua_gettop(L) <= base || lua_type(L, -1) != LUA_TNUMBER) {
            *error = "format 'c0' needs a previous size";
            return -1;
          }
          lua_Number len = lua_tonumber(L, -1);
          if (!(len >= 0) || len != std::floor(len) || len > double(dataLen)) {
            *error = "data string too short";
            return -1;
          }
          n = size_t(len);
          lua_pop(L, 1);
        }
        if (!need(n) || !room()) return -1;
        lua_pushlstring(L, raw + pos, n);
        pos += n;
        break;
      }
    }
  }
  if (!reader.error.empty()) {
    *error = reader.error;
    return -1;
  }
  lua_pushnumber(L, lua_Number(pos + 1));
  return lua_gettop(L) - base;
}

bool Size(lua_State* L, size_t* size, std::string* error) {
  size_t fmtLen;
  const char* fmt = lua_tolstring(L, 1, &fmtLen);
  if (!fmt) {
    *error = Expected(L, 1, "size", "string");
    return false;
  }
  FormatReader reader(fmt, fmtLen);
  Option opt;
  *size = 0;
  while (reader.Next(&opt)) {
    if (opt.letter == 's' || (opt.letter == 'c' && opt.size == 0)) {
      *error = "options 's' and 'c0' have no fixed size";
      return false;
    }
    size_t pad;
    if (!reader.Padding(opt, *size, &pad)) break;
    *size += pad + opt.size;
  }
  if (!reader.error.empty()) {
    *error = reader.error;
    return false;
  }
  return true;
}

// Moves the message onto the Lua stack so no C++ object is alive when the
// error is raised.
void PushError(lua_State* L, const std::string& error) {
  luaL_where(L, 1);
  lua_pushlstring(L, error.data(), error.size());
  lua_concat(L, 2);
}

int l_pack(lua_State* L) {
  bool ok;
  {
    std::string out, error;
    ok = Pack(L, &out, &error);
    if (ok) lua_pushlstring(L, out.data(), out.size());
    else PushError(L, error);
  }
  if (!ok) return lua_error(L);
  return 1;
}

int l_unpack(lua_State* L) {
  int n;
  {
    std::string error;
    n = Unpack(L, &error);
    if (n < 0) PushError(L, error);
  }
  if (n < 0) return lua_error(L);
  return n;
}

int l_size(lua_State* L) {
  bool ok;
  {
    size_t size = 0;
    std::string error;
    ok = Size(L, &size, &error);
    if (ok) lua_pushnumber(L, lua_Number(size));
    else PushError(L, error);
  }
  if (!ok) return lua_error(L);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"pack", l_pack},
    {"unpack", l_unpack},
    {"size", l_size},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_struct(lua_State* L) {
  luaL_register(L, "struct", kFunctions);
  return 1;
}
