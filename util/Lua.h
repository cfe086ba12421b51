// The Lua state wrapper, the process-wide registry of wrap functions and the
// binding templates (util/LuaWrap.h, included at the end) that give native
// classes and functions to scripts.
//
// A Lua error raised inside native code unwinds the native frames between the
// error and the protected call that catches it, running their destructors.
// Native code on such a path keeps no state that only a normal exit would
// repair, and never swallows the unwinding with a catch-all handler.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "util/Array.h"
#include "util/Error.h"
#include "util/Format.h"
#include "util/RefPtr.h"
#include "util/Type.h"
#include "util/WeakPtr.h"

class Lua;

// A wrap function: publishes classes and globals in a state.
using LuaWrapFunction = void (*)(Lua&);

class Lua {
public:
  // Creates and owns a new state; defines the global function __ReturnNil.
  Lua();
  // Works on a state owned elsewhere; never closes it.
  explicit Lua(lua_State* L) : _L(L), _owner(false) {}
  // A copy works on the same state without owning it, with an empty run set.
  Lua(const Lua& other) : _L(other._L), _owner(false) {}
  Lua& operator=(const Lua&) = delete;
  virtual ~Lua();

  lua_State* GetState() const { return _L; }
  int GetTop() const { return lua_gettop(_L); }
  void Pop(int n = 1) const { lua_pop(_L, n); }
  // The absolute form of a stack index (pseudo-indices stay as they are).
  int AbsIndex(int index) const {
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(_L) + index + 1 : index;
  }

  // Loads and runs the code as the chunk "line": 0 on success, 1 on any load
  // or run error, which is printed. Leaves the stack as it found it.
  int EvalString(const std::string& code, std::string* error = nullptr);
  // The same, printing nothing: for code whose failure the caller reports
  // (outside data the code refuses).
  int EvalQuietly(const std::string& code, std::string* error);
  // Loads and runs a Lua file (LoadScriptFile): 0 on success, 1 on error,
  // whose text goes to standard error.
  int EvalFile(const std::string& path);
  // Formats the code ('%' placeholders) and runs it with EvalString. Values
  // from outside must not be spliced into code this way: push them instead.
  template <typename... Args>
  int Eval(std::string format, const Args&... args) {
    return EvalString(Format(std::move(format), args...));
  }

  // Pushes bytes as one Lua string (binary-safe); an empty array pushes "".
  void PushBuffer(const void* data, unsigned long length) const;
  void PushBuffer(const Array<char>& bytes) const { PushBuffer(bytes.data(), bytes.size()); }
  // Every byte of a string argument (a number is converted to its text).
  Array<char> CheckBuffer(int index) const;

  // Text of a stack value for messages.
  std::string Print(int index) const;
  // Every stack slot's Print text, each followed by two blanks, then a newline.
  void StackDump() const;

  // Wrapper registry. Registration happens from static initialisers.
  static void _RegisterWrapper(const char* name, LuaWrapFunction f);
  // Runs every registered wrap function not yet run on this state, in the
  // system's fixed order; wrappers outside that order follow, by name.
  void InvokeWrappers();
  // The same walk over a given table of wrap functions.
  void _InvokeInOrder(const std::map<std::string, LuaWrapFunction>& wrappers);
  // Runs the wrap function of that name unless it already ran here; an
  // unknown name does nothing.
  void InvokeWrapperByName(const std::string& name);
  // Whether this state already ran the wrap function.
  bool HasRun(LuaWrapFunction f) const { return _run.count(f) != 0; }
  // The fixed order in which InvokeWrappers walks the registered names.
  static const char* const* WrapperOrder(int* count);

  // Creates a class metatable under the class name, stores it in the global
  // globalName, chains it to the superclass (running the superclass's wrapper
  // on demand) and sets its "__index" to itself. Leaves it on the stack.
  void WrapClass(const char* name, const char* globalName, const char* superName);
  // The userdata block at the index if its metatable is the class's or chains
  // down to it, else null. Leaves the stack as it found it.
  void* _Checkudata(int index, const char* name) const;
  // Entry for a raw function int (*)(Lua) stored as light userdata in upvalue 1.
  static int _CallWithLua(lua_State* L);

  // Raises the Lua error with exactly this text (no position prefix).
  [[noreturn]] void Error(const std::string& message) const;
  // Raises the Lua error with the position of the calling Lua line first, as
  // luaL_error does.
  [[noreturn]] void ErrorHere(const std::string& message) const;

  // Stack-height guard. Construct it with the height the guarded block must
  // end at (the current height, or one more for a block that leaves one
  // value) and call Check() where the block ends normally. The destructor
  // checks nothing: it also runs while a Lua error unwinds through the block,
  // where the height is the interpreter's business.
  class CheckTop {
  public:
    explicit CheckTop(const Lua& lua, int extra = 0) : _L(&lua), _top(lua.GetTop() + extra) {}
    // Unbalanced: "FATAL ERROR: Unbalanced lua stack", a stack dump, and the
    // fatal assertion.
    void Check() const;

  private:
    const Lua* _L;
    int _top;
  };

  // ---- Binding templates (util/LuaWrap.h) ----
  template <typename T, typename Ptr = T>
  class Class;

  // Reads the argument at the index as T: numbers, booleans, strings and
  // arrays by their rules, wrapped classes through CheckPtr (a reference type
  // gives the value in its userdata, a plain type a copy).
  template <typename T>
  decltype(auto) Check(int index) const;
  // Pointer to the handle of a userdata of T's class or a subclass; a type
  // error or a collected handle raises a Lua error, so it is never null.
  template <typename T>
  T* CheckPtr(int index) const;
  // A copy of the pointer handle (RefPtr, WeakPtr, std::shared_ptr) at the
  // index; an empty handle or one whose object is gone is a Lua error
  // ("<Class> object is gone"), so the result can be used at once.
  template <typename Ptr>
  Ptr CheckLive(int index) const;
  // Fills the array from a Lua table: elements 1 to its length, each read
  // with the check of T. A non-table raises "Bad argument type\n".
  template <typename T>
  void Check(int index, Array<T>* array) const;
  // True when the value at the index is of T's class (or a subclass), or for
  // numbers and strings, readable as one. Never raises.
  template <typename T>
  bool Is(int index) const;
  // A string argument whose length is exactly sizeof(T), as a T.
  template <typename T>
  T CheckBuffer(int index) const;
  // Reads a field of the table argument at index 1 with the check of T.
  template <typename T>
  decltype(auto) CheckField(const char* name) const;
  // Reads a global with the check of T.
  template <typename T>
  T GetGlobalValue(const char* name) const;
  // Pushes a value: numbers, booleans, strings and arrays by their rules,
  // wrapped classes as a new userdata holding a copy.
  template <typename T>
  void Push(const T& value) const;
  void Push(const char* text) const { lua_pushstring(_L, text); }
  // Publishes a native function as a global; its arguments are read from
  // index 1 and its result pushed.
  template <typename F>
  void Wrap(const char* name, F f) const;
  void Wrap(const char* name, int (*f)(Lua)) const;
  void Wrap(const char* name, lua_CFunction f) const;
  template <typename F>
  void PushFunction(F f) const;
  template <typename T>
  static const char* GetTypeName();

  // The class name every wrapped type starts with.
  static const char kUnknownType[];

private:
  lua_State* _L;
  bool _owner;
  std::set<LuaWrapFunction> _run;  // wrap functions already run on this state
};

// Registers a wrap function under a name from a static initialiser.
struct LuaWrapperRegistration {
  LuaWrapperRegistration(const char* name, LuaWrapFunction f) { Lua::_RegisterWrapper(name, f); }
};

// Helpers for native functions taking one table argument (index 1).
// Raises "argument must be a table" unless index 1 is a table; else pushes
// the field's value.
void PushField(lua_State* L, const char* name);
// Whether the field is not nil (same table check); leaves the stack as found.
bool HasField(lua_State* L, const char* name);
// The field as a number (a numeric string converts); "value is not a number"
// otherwise.
double GetDoubleField(lua_State* L, const char* name);

#include "util/LuaWrap.h"
