/*
 * Evaluates Lua source in a state and binds native functions and classes to it. Wrap functions are
 * kept by name in one process-wide map; a state runs them in a fixed order and notes each in _run
 * so that it is not run again. WrapClass stores a class's metatable in the registry and makes the
 * superclass's metatable its metatable, running the superclass's wrapper first when that is
 * absent. _Checkudata climbs the same chain, so an object of a subclass passes for its base.
 */
#include "util/Lua.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "util/LuaEditorState.h"

const char Lua::kUnknownType[] = "(unknown type)";

namespace {

using WrapperMap = std::map<std::string, LuaWrapFunction>;

// Filled by static initialisers of any translation unit, so it is built on
// first use; never freed.
WrapperMap& Wrappers() {
  static WrapperMap* wrappers = new WrapperMap;
  return *wrappers;
}

// The order in which every state runs the wrap functions. A base class's
// wrapper may come after its subclasses': WrapClass runs it on demand.
const char* const kWrapperOrder[] = {
    "wrapUIPrefs",
    "Geom",
    "Transcript",
    "Wormhole_DrawNode",
    "Wormhole_DrawText",
    "Wormhole_DrawConnection",
    "Wormhole_DrawADSR",
    "Wormhole_DrawKnob",
    "Wormhole_DrawInput",
    "Wormhole_DrawOutput",
    "Wormhole_FindInput",
    "Wormhole_PatchProcessEvent",
    "Util",
    "Math",
    "wrapVec",
    "Mat",
    "wrapGfx",
    "AudioSampleNode",
    "AudioFileReader",
    "AudioNotesNode",
    "AudioSpline",
    "wrapAudioSplineNode",
    "wrapAudioEngine",
    "AudioInputNode",
    "AudioOutputNode",
    "AudioPatch",
    "AudioPatchNode",
    "AudioNode",
    "wrapAudio",
    "AudioMidCCNode",
    "AudioAUNode",
    "AudioWaveformNode",
    "AudioTriggerNode",
    "wrapMidiEvent",
    "wrapMidiOutputStream",
    "ConnectionPath",
    "TraceScope",
    "TestRegistry",
    "SgAnimator",
    "Drawable",
    "Path",
    "wrapColor",
    "SgGroup",
    "SgShaderRect",
    "AudioMidiNoteNode",
    "SgText",
    "SgTextureCard",
    "Image",
    "Renderer",
    "Voronoi",
    "Analytics",
    "AudioExprNode",
};

// Lua calls this for an error raised outside any protected call. The message is null when the
// error value is neither a string nor a number, hence the fallback.
int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "");
  fflush(stderr);
  PrintStack();
  abort();
}

// Message handler of EvalString: runs where the error was raised, so the
// native scopes active at the error are still on the stack.
int ErrorFunction(lua_State* L) {
  lua_pushvalue(L, 1);  // a copy, so a number error value stays a number
  Println("Lua Error: %", lua_tostring(L, -1));
  lua_pop(L, 1);
  PrintStack();
  // Only the original error value is left, so lua_pcall hands it on unchanged.
  lua_settop(L, 1);
  return 1;
}

}  // namespace

namespace velbrin_lua {

// Equal names give the same pointer. It stays valid for the life of the process, because set nodes
// do not move on later inserts and the set is never freed.
const char* InternName(const char* name) {
  static std::set<std::string>* names = new std::set<std::string>;
  return names->insert(name).first->c_str();
}

void NotWrapped(const char* typeName) {
  VB_TRACE();
  Println("Fatal error: type '%' not wrapped to lua", typeName);
  PrintStack();
  std::cout.flush();
  exit(1);
}

void NoMetatable(const char* className) {
  Fatal("class '%' is not wrapped in this Lua state", className);
}

// The range is checked before the cast, since converting an out-of-range floating value is
// undefined. The upper bound is exclusive: -2^63 fits an int64_t, 2^63 does not. Fractions are cut
// towards zero, so 2.9 gives 2 and -2.9 gives -2.
int64_t CheckInteger(lua_State* L, int index) {
  lua_Number n = luaL_checknumber(L, index);
  // NaN fails both comparisons.
  if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0))
    luaL_argerror(L, index, "number does not fit a 64-bit integer");
  return static_cast<int64_t>(n);
}

}  // namespace velbrin_lua

Lua::Lua() : _owner(true) {
  VB_TRACE();
  lua_State* L = luaL_newstate();
  VB_ASSERT(L);
  _L = L;
  lua_atpanic(_L, &Panic);
  EvalString("function __ReturnNil() return nil end");
}

// Closing the state runs the finalizers of the userdata still in it, so whatever they use must
// still be alive here.
Lua::~Lua() {
  if (_owner) lua_close(_L);
}

// Returns 0 or 1, and sets *error only on a failure. A syntax error fails in the load, before the
// handler is in force, so it prints just the "while evaluating" line; a runtime error prints the
// handler's output first.
int Lua::EvalString(const std::string& code, std::string* error) {
  VB_TRACE();
  CheckTop top(*this);
  // The handler goes below the chunk and is named by its absolute index, which stays right once
  // the chunk is pushed.
  lua_pushcfunction(_L, &ErrorFunction);
  int handler = GetTop();
  int result = luaL_loadbuffer(_L, code.data(), code.size(), "line") != 0;
  if (!result) result = lua_pcall(_L, 0, 0, handler) != 0;
  if (result) {
    std::string shown = code;
    if (shown.size() > 100) shown = shown.substr(0, 100) + " ...";
    Println("         : while evaluating '%'", shown);
    if (error) {
      // An error value such as a table has no text and gives an empty *error. Taking the length
      // keeps zero bytes inside a message.
      size_t length = 0;
      const char* text = lua_tolstring(_L, -1, &length);
      *error = text ? std::string(text, length) : std::string();
    }
    lua_pop(_L, 1);
  }
  lua_pop(_L, 1);  // the handler
  top.Check();
  return result;
}

// Like EvalString but without a message handler, so nothing is printed here and the caller learns
// of a failure only from the result and *error.
int Lua::EvalQuietly(const std::string& code, std::string* error) {
  VB_TRACE();
  CheckTop top(*this);
  int result = luaL_loadbuffer(_L, code.data(), code.size(), "line") != 0;
  if (!result) result = lua_pcall(_L, 0, 0, 0) != 0;
  if (result) {
    if (error) {
      size_t length = 0;
      const char* text = lua_tolstring(_L, -1, &length);
      *error = text ? std::string(text, length) : std::string();
    }
    lua_pop(_L, 1);
  }
  top.Check();
  return result;
}

int Lua::EvalFile(const std::string& path) {
  VB_TRACE();
  int result = LoadScriptFile(_L, path.c_str());
  if (result == 0) result = lua_pcall(_L, 0, 0, 0);
  if (result != 0) {
    const char* text = lua_tostring(_L, -1);
    std::cerr << (text ? text : "") << std::endl;
    lua_pop(_L, 1);
    return 1;
  }
  return 0;
}

// Lua copies the bytes, so the caller's buffer may go away afterwards. With length 0 the data
// pointer is not used and may be null.
void Lua::PushBuffer(const void* data, unsigned long length) const {
  lua_pushlstring(_L, length ? static_cast<const char*>(data) : "", length);
}

// A wrong argument type raises the Lua error before the array exists, so the jump out skips no
// destructor of it.
Array<char> Lua::CheckBuffer(int index) const {
  size_t length = 0;
  const char* bytes = luaL_checklstring(_L, index, &length);
  Array<char> buffer(length);
  if (length) std::memcpy(buffer.data(), bytes, length);
  return buffer;
}

// Switching on the actual type keeps lua_tolstring away from numbers, which it would turn into
// strings in place. Numbers show six significant digits: 1234567 prints as 1.23457e+06.
std::string Lua::Print(int index) const {
  std::ostringstream out;
  int type = lua_type(_L, index);
  switch (type) {
    case LUA_TBOOLEAN:
      out << (lua_toboolean(_L, index) ? "true" : "false");
      break;
    case LUA_TNUMBER:
      out << lua_tonumber(_L, index);
      break;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(_L, index, &length);
      out << '"' << std::string(text, length) << '"';
      break;
    }
    default:
      out << lua_typename(_L, type) << ": " << lua_topointer(_L, index);
  }
  return out.str();
}

void Lua::StackDump() const {
  std::string line;
  for (int i = 1; i <= GetTop(); ++i) line += Print(i) + "  ";
  Println(line);
}

void Lua::Error(const std::string& message) const {
  lua_pushlstring(_L, message.data(), message.size());
  lua_error(_L);
  __builtin_unreachable();
}

void Lua::ErrorHere(const std::string& message) const {
  luaL_where(_L, 1);
  lua_pushlstring(_L, message.data(), message.size());
  lua_concat(_L, 2);
  lua_error(_L);
  __builtin_unreachable();
}

void Lua::CheckTop::Check() const {
  if (_L->GetTop() != _top) {
    Println("FATAL ERROR: Unbalanced lua stack");
    _L->StackDump();
    VB_ASSERT(_L->GetTop() == _top);
  }
}

// ---- Wrapper registry ----

void Lua::_RegisterWrapper(const char* name, LuaWrapFunction f) { Wrappers()[name] = f; }

const char* const* Lua::WrapperOrder(int* count) {
  *count = int(sizeof kWrapperOrder / sizeof kWrapperOrder[0]);
  return kWrapperOrder;
}

void Lua::InvokeWrappers() { _InvokeInOrder(Wrappers()); }

void Lua::_InvokeInOrder(const std::map<std::string, LuaWrapFunction>& wrappers) {
  VB_TRACE();
  CheckTop top(*this);
  // A snapshot in the fixed order, then the names outside it.
  std::vector<std::pair<std::string, LuaWrapFunction>> walk;
  std::set<std::string> listed;
  for (const char* name : kWrapperOrder) {
    listed.insert(name);
    auto it = wrappers.find(name);
    if (it != wrappers.end()) walk.push_back(*it);
  }
  // These follow in the map's sorted order. Walking a copy lets a wrap function register further
  // names meanwhile; those are not run in this pass.
  for (const auto& entry : wrappers)
    if (!listed.count(entry.first)) walk.push_back(entry);
  for (const auto& [name, f] : walk) {
    VB_ASSERT(f);
    // The key is the function, not its name, so one registered under two names runs once, as does
    // one that WrapClass already ran on demand.
    if (!_run.insert(f).second) continue;  // recorded before it runs
    TraceScope scope("wrap function", name.c_str());
    CheckTop balanced(*this);
    f(*this);
    balanced.Check();
  }
  top.Check();
}

void Lua::InvokeWrapperByName(const std::string& name) {
  VB_TRACE();
  const WrapperMap& wrappers = Wrappers();
  auto it = wrappers.find(name);
  // An unknown name is no error here; WrapClass looks for the metatable again afterwards and
  // aborts if it is still absent.
  if (it == wrappers.end()) return;
  LuaWrapFunction f = it->second;
  VB_ASSERT(f);
  if (!_run.insert(f).second) return;
  TraceScope scope("wrap function", it->first.c_str());
  f(*this);
}

// ---- Classes ----

void Lua::WrapClass(const char* name, const char* globalName, const char* superName) {
  VB_TRACE();
  CheckTop top(*this, 1);
  // luaL_newmetatable returns 0 when the registry already has the name, so wrapping a class twice
  // in one state ends up here.
  if (!luaL_newmetatable(_L, name)) Fatal("error creating metatable for '%'", name);
  lua_pushvalue(_L, -1);
  lua_setglobal(_L, globalName);
  if (superName) {
    TraceScope scope("chaining metatables");
    CheckTop chain(*this);
    lua_getfield(_L, LUA_REGISTRYINDEX, superName);
    if (lua_isnil(_L, -1)) {
      lua_pop(_L, 1);
      // This relies on the superclass's wrapper being registered under the same name as its
      // metatable. The wrapper must leave the stack balanced, or lua_setmetatable below would act
      // on the wrong slot.
      InvokeWrapperByName(superName);
      lua_getfield(_L, LUA_REGISTRYINDEX, superName);
    }
    if (lua_isnil(_L, -1)) {
      Println("Unable to find metatable for superclass '%' while wrapping '%'", superName,
              globalName);
      abort();
    }
    lua_setmetatable(_L, -2);
    chain.Check();
  }
  // With __index naming the metatable itself, a method missing from the class is sought through
  // its own metatable, the superclass's, and so on up. The raw set bypasses any __newindex the
  // superclass has. The metatable stays on the stack for the caller.
  lua_pushstring(_L, "__index");
  lua_pushvalue(_L, -2);
  lua_rawset(_L, -3);
  top.Check();
}

// Returns null instead of raising an error when the value is no userdata or not of the class. For
// a chain C, B, A, asking a C object for A compares C, then B, and matches on the third pass.
void* Lua::_Checkudata(int index, const char* name) const {
  VB_TRACE();
  // A relative index would point elsewhere once the metatables are pushed.
  index = AbsIndex(index);
  if (lua_type(_L, index) != LUA_TUSERDATA) return nullptr;
  int top = GetTop();
  if (!lua_getmetatable(_L, index)) return nullptr;
  lua_getfield(_L, LUA_REGISTRYINDEX, name);  // stack: metatable, class
  void* block = nullptr;
  // Bounded, so a metatable cycle made through the debug library cannot hang.
  for (int depth = 0; depth < 64; ++depth) {
    if (lua_rawequal(_L, -1, -2)) {
      block = lua_touserdata(_L, index);
      break;
    }
    if (!lua_getmetatable(_L, -2)) break;  // stack: metatable, class, parent
    lua_replace(_L, -3);                    // stack: parent, class
  }
  lua_settop(_L, top);
  return block;
}

// Fetches the function that Wrap stored as the closure's only upvalue. Its result tells Lua how
// many values on top of the stack are returned.
int Lua::_CallWithLua(lua_State* L) {
  auto f = reinterpret_cast<int (*)(Lua)>(lua_touserdata(L, lua_upvalueindex(1)));
  return f(Lua(L));
}

void Lua::Wrap(const char* name, int (*f)(Lua)) const {
  VB_TRACE();
  lua_pushlightuserdata(_L, reinterpret_cast<void*>(f));
  lua_pushcclosure(_L, &Lua::_CallWithLua, 1);
  lua_setglobal(_L, name);
}

void Lua::Wrap(const char* name, lua_CFunction f) const {
  VB_TRACE();
  lua_pushcfunction(_L, f);
  lua_setglobal(_L, name);
}

// ---- Table arguments ----

void PushField(lua_State* L, const char* name) {
  if (!lua_istable(L, 1)) luaL_error(L, "argument must be a table");
  // Leaves one value for the caller to pop, nil when the field is missing. An __index metamethod
  // is honoured.
  lua_getfield(L, 1, name);
}

// A field holding false counts as present; a first argument that is no table still raises an
// error.
bool HasField(lua_State* L, const char* name) {
  PushField(L, name);
  bool has = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return has;
}

double GetDoubleField(lua_State* L, const char* name) {
  PushField(L, name);
  // A string that reads as a number passes too, so "12" gives 12.0, while a missing field is nil
  // and raises the error.
  if (!lua_isnumber(L, -1)) {
    lua_pop(L, 1);
    luaL_error(L, "value is not a number");
  }
  double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}
