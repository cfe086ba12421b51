// Binding templates: Lua classes for native types, checked argument reading,
// result pushing and the native entry points of bound functions. Included by
// util/Lua.h; include that header, not this one.
//
// A class's userdata holds one handle of its handle type: the value itself
// (value classes), a RefPtr, a WeakPtr or a std::shared_ptr. The block starts
// with a small header (whether the handle still lives, and where it starts),
// so a handle destroyed by a "__gc" called from a script is never used again:
// a second "__gc" does nothing and any other use is a Lua error. A subclass's
// handle is read in place as its superclass's handle, so the bound superclass
// must be the first base of the subclass.
#pragma once

#include <cstring>
#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

// ---- Class names ----

// The Lua class name of a native (handle) type, set when its class is first
// created in any state.
template <typename T>
struct ClassName {
  static void SetName(const char* name);
  static const char* GetName() { return name_; }
  static const char* name_;
};

template <typename T>
const char* ClassName<T>::name_ = Lua::kUnknownType;

namespace velbrin_lua {

// A stable copy of a class name (names are never freed).
const char* InternName(const char* name);
[[noreturn]] void NotWrapped(const char* typeName);
[[noreturn]] void NoMetatable(const char* className);
int64_t CheckInteger(lua_State* L, int index);

// Header of every class userdata block.
struct BlockHeader {
  uint32_t state;   // kLive while the handle exists, kCollected after "__gc"
  uint32_t offset;  // from the start of the block to the handle
};
constexpr uint32_t kLive = 0x4c697665u;
constexpr uint32_t kCollected = 0x44656164u;

inline BlockHeader* Header(void* block) { return static_cast<BlockHeader*>(block); }

// ---- Handle kinds ----

// How a method reaches the object behind a handle. Value classes hold the
// object itself.
template <typename P>
struct Handle {
  static constexpr bool kPointer = false;
  using Object = P;
  static bool Alive(const P&) { return true; }
  static P& Deref(P& p) { return p; }
};

template <typename T>
struct Handle<RefPtr<T>> {
  static constexpr bool kPointer = true;
  using Object = T;
  static bool Alive(const RefPtr<T>& p) { return p.Get() != nullptr; }
  static T& Deref(const RefPtr<T>& p) { return *p.Get(); }
};

template <typename T>
struct Handle<WeakPtr<T>> {
  static constexpr bool kPointer = true;
  using Object = T;
  static bool Alive(const WeakPtr<T>& p) { return p.Get() != nullptr; }
  static T& Deref(const WeakPtr<T>& p) { return *p.Get(); }
};

template <typename T>
struct Handle<std::shared_ptr<T>> {
  static constexpr bool kPointer = true;
  using Object = T;
  static bool Alive(const std::shared_ptr<T>& p) { return p.get() != nullptr; }
  static T& Deref(const std::shared_ptr<T>& p) { return *p; }
};

// ---- Conversions of plain values ----

// Primary form: a wrapped class, read through CheckPtr and pushed as userdata.
template <typename T, typename Enable = void>
struct Value {
  static constexpr bool kWrapped = true;
};

template <>
struct Value<bool> {
  static constexpr bool kWrapped = false;
  static bool Check(const Lua& lua, int index) { return lua_toboolean(lua.GetState(), index) != 0; }
  static void Push(const Lua& lua, bool v) { lua_pushboolean(lua.GetState(), v); }
  static bool Is(const Lua& lua, int index) { return lua_isboolean(lua.GetState(), index); }
};

// Integers (and enumerations) go through a checked 64-bit integer, then the
// usual integer conversion: -1 gives 4294967295 as unsigned int.
template <typename T>
struct Value<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
                                 std::is_enum_v<T>>> {
  static constexpr bool kWrapped = false;
  static T Check(const Lua& lua, int index) {
    return static_cast<T>(CheckInteger(lua.GetState(), index));
  }
  static void Push(const Lua& lua, T v) { lua_pushnumber(lua.GetState(), lua_Number(v)); }
  static bool Is(const Lua& lua, int index) { return lua_isnumber(lua.GetState(), index); }
};

template <typename T>
struct Value<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr bool kWrapped = false;
  static T Check(const Lua& lua, int index) {
    return static_cast<T>(luaL_checknumber(lua.GetState(), index));
  }
  static void Push(const Lua& lua, T v) { lua_pushnumber(lua.GetState(), lua_Number(v)); }
  static bool Is(const Lua& lua, int index) { return lua_isnumber(lua.GetState(), index); }
};

// Strings end at their first zero byte both ways; binary data goes through
// PushBuffer and CheckBuffer.
template <>
struct Value<std::string> {
  static constexpr bool kWrapped = false;
  static std::string Check(const Lua& lua, int index) {
    return std::string(luaL_checklstring(lua.GetState(), index, nullptr));
  }
  static void Push(const Lua& lua, const std::string& v) {
    lua_pushstring(lua.GetState(), v.c_str());
  }
  static bool Is(const Lua& lua, int index) { return lua_isstring(lua.GetState(), index); }
};

// A C string argument points into the Lua string, valid during the call.
template <>
struct Value<const char*> {
  static constexpr bool kWrapped = false;
  static const char* Check(const Lua& lua, int index) {
    return luaL_checklstring(lua.GetState(), index, nullptr);
  }
  static void Push(const Lua& lua, const char* v) { lua_pushstring(lua.GetState(), v); }
  static bool Is(const Lua& lua, int index) { return lua_isstring(lua.GetState(), index); }
};

// Arrays are Lua tables with the elements at keys 1 to n.
template <typename T>
struct Value<Array<T>> {
  static constexpr bool kWrapped = false;
  static Array<T> Check(const Lua& lua, int index) {
    Array<T> array;
    lua.Check(index, &array);
    return array;
  }
  static void Push(const Lua& lua, const Array<T>& array);
  static bool Is(const Lua& lua, int index) { return lua_istable(lua.GetState(), index); }
};

template <typename T>
constexpr bool kWrapped = Value<std::remove_cvref_t<T>>::kWrapped;

// ---- Function signatures ----

template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  using Class = void;
  static constexpr bool kMember = false;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  using Class = C;
  static constexpr bool kMember = true;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...)> {};

// How an argument of type A is held between reading and the call: wrapped
// classes taken by reference stay in their userdata (changes are kept),
// everything else is a value.
template <typename A>
using ArgStorage =
    std::conditional_t<kWrapped<A> && std::is_lvalue_reference_v<A>, A, std::remove_cvref_t<A>>;

template <typename Tuple>
struct ArgList;

// Whether the bound function may be handed a handle whose object is gone.
// Only an entry asking exactly that (one named "Alive") takes such handles;
// for every other entry a dead handle in any argument, the object itself
// included, is a Lua error before the native function runs.
enum class Liveness { kRequired, kAny };

inline Liveness LivenessOf(const char* entryName) {
  return std::strcmp(entryName, "Alive") == 0 ? Liveness::kAny : Liveness::kRequired;
}

template <typename U>
constexpr bool kPointerHandle = Value<U>::kWrapped && Handle<U>::kPointer;

template <typename U>
[[noreturn]] void HandleGone(const Lua& lua);

// One argument of a bound function: a pointer handle is checked for life.
template <typename A>
ArgStorage<A> ReadArg(const Lua& lua, int index, Liveness liveness) {
  using U = std::remove_cvref_t<A>;
  if constexpr (kPointerHandle<U>) {
    U* handle = lua.CheckPtr<U>(index);
    if (liveness == Liveness::kRequired && !Handle<U>::Alive(*handle)) HandleGone<U>(lua);
    if constexpr (std::is_lvalue_reference_v<A>) {
      return static_cast<A>(*handle);
    } else {
      return U(*handle);
    }
  } else {
    return lua.Check<A>(index);
  }
}

// The arguments of a call, read left to right from consecutive stack indices
// (a braced list is evaluated in order).
template <typename... A>
struct ArgList<std::tuple<A...>> {
  using Values = std::tuple<ArgStorage<A>...>;
  template <size_t... I>
  static Values ReadAt(const Lua& lua, int first, Liveness liveness,
                       std::index_sequence<I...>) {
    return Values{ReadArg<A>(lua, first + int(I), liveness)...};
  }
  static Values Read(const Lua& lua, int first, Liveness liveness = Liveness::kRequired) {
    return ReadAt(lua, first, liveness, std::index_sequence_for<A...>{});
  }
};

// Calls f() and pushes its result; an exception of the standard family
// becomes a Lua error with its text. The error is raised after the handler
// has finished, never from inside it.
template <typename R, typename Call>
int CallAndPush(const Lua& lua, Call&& call) {
  std::string error;
  try {
    if constexpr (std::is_void_v<R>) {
      call();
      return 0;
    } else {
      lua.Push(static_cast<const std::remove_cvref_t<R>&>(call()));
      return 1;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  lua.Error(error);
}

template <typename F>
F LoadFunction(lua_State* L) {
  F f;
  std::memcpy(&f, lua_touserdata(L, lua_upvalueindex(1)), sizeof f);
  return f;
}

template <typename F>
void PushStoredFunction(lua_State* L, F f) {
  void* block = lua_newuserdata(L, sizeof f);
  std::memcpy(block, &f, sizeof f);
}

}  // namespace velbrin_lua

// ---- Native entry points ----

// A global function published with Lua::Wrap: parameters from index 1.
template <typename F, typename R = typename velbrin_lua::Signature<F>::Result>
struct Wrapper {
  static int f(lua_State* L) {
    VB_TRACE();
    Lua lua(L);
    F fn = reinterpret_cast<F>(lua_touserdata(L, lua_upvalueindex(1)));
    auto args = velbrin_lua::ArgList<typename velbrin_lua::Signature<F>::Args>::Read(lua, 1);
    return velbrin_lua::CallAndPush<R>(lua, [&]() -> decltype(auto) {
      return std::apply(fn, std::move(args));
    });
  }
};

// A class entry added with Member: a free function takes every argument from
// index 1 (the object is its first parameter); a member function is called
// on the value in the userdata at index 1 (read as Self, the class's own type
// when the function is declared in one of its bases).
template <typename F, typename R = typename velbrin_lua::Signature<F>::Result,
          typename Self = typename velbrin_lua::Signature<F>::Class,
          velbrin_lua::Liveness kLiveness = velbrin_lua::Liveness::kRequired>
struct MethodWrapper {
  static int f(lua_State* L) {
    VB_TRACE();
    Lua lua(L);
    F fn = velbrin_lua::LoadFunction<F>(L);
    using Sig = velbrin_lua::Signature<F>;
    if constexpr (Sig::kMember) {
      Self& object = *lua.CheckPtr<Self>(1);
      auto args = velbrin_lua::ArgList<typename Sig::Args>::Read(lua, 2, kLiveness);
      return velbrin_lua::CallAndPush<R>(lua, [&]() -> decltype(auto) {
        return std::apply(
            [&](auto&&... a) -> decltype(auto) {
              return (object.*fn)(std::forward<decltype(a)>(a)...);
            },
            std::move(args));
      });
    } else {
      auto args = velbrin_lua::ArgList<typename Sig::Args>::Read(lua, 1, kLiveness);
      return velbrin_lua::CallAndPush<R>(lua, [&]() -> decltype(auto) {
        return std::apply(fn, std::move(args));
      });
    }
  }
};

// A class entry added with Element: the object's element at index 2, after
// checking the index against the object's count (outside 0 to count - 1 is
// a Lua error naming the range).
template <typename Ptr, typename Get, typename Count>
struct ElementWrapper {
  struct Functions {
    Get get;
    Count count;
  };
  using Result = typename velbrin_lua::Signature<Get>::Result;
  using IndexType = std::remove_cvref_t<std::tuple_element_t<0, typename velbrin_lua::Signature<Get>::Args>>;
  static int f(lua_State* L) {
    VB_TRACE();
    Lua lua(L);
    Functions fns = velbrin_lua::LoadFunction<Functions>(L);
    using H = velbrin_lua::Handle<Ptr>;
    Ptr handle = std::get<0>(velbrin_lua::ArgList<std::tuple<Ptr>>::Read(lua, 1));
    auto& object = H::Deref(handle);
    int64_t index = velbrin_lua::CheckInteger(L, 2);
    uint64_t count = uint64_t((object.*fns.count)());
    if (index < 0 || uint64_t(index) >= count) {
      if (count == 0)
        lua.ErrorHere(Format("index % out of range (the % has none)", index, Lua::GetTypeName<Ptr>()));
      lua.ErrorHere(Format("index % out of range (0 to %)", index, count - 1));
    }
    return velbrin_lua::CallAndPush<Result>(
        lua, [&]() -> decltype(auto) { return (object.*fns.get)(IndexType(index)); });
  }
};

// A class entry added with Method: the handle at index 1 is read as Ptr (a
// copy of a pointer handle, held for the call; a value class's own value),
// the member function is called on the object behind it. An empty or dead
// handle is a Lua error naming the class.
template <typename Ptr, typename F, typename R = typename velbrin_lua::Signature<F>::Result>
struct MethodWrapperByRef {
  static int f(lua_State* L) {
    VB_TRACE();
    Lua lua(L);
    F fn = velbrin_lua::LoadFunction<F>(L);
    using H = velbrin_lua::Handle<Ptr>;
    using HandleRef = std::conditional_t<H::kPointer, Ptr, Ptr&>;
    HandleRef handle = *lua.CheckPtr<Ptr>(1);
    if (!H::Alive(handle)) velbrin_lua::HandleGone<Ptr>(lua);
    auto& object = H::Deref(handle);
    auto args = velbrin_lua::ArgList<typename velbrin_lua::Signature<F>::Args>::Read(lua, 2);
    return velbrin_lua::CallAndPush<R>(lua, [&]() -> decltype(auto) {
      return std::apply(
          [&](auto&&... a) -> decltype(auto) {
            return (object.*fn)(std::forward<decltype(a)>(a)...);
          },
          std::move(args));
    });
  }
};

// ---- Class builder ----

template <typename T, typename Ptr>
class Lua::Class {
public:
  // Creates the class metatable (chained to the superclass, if any) with its
  // "__gc" and "__persist" entries, and keeps it on the stack while entries
  // are added.
  Class(Lua& lua, const char* name, const char* superName = nullptr);
  // Pops the class metatable.
  ~Class() { lua_pop(_L, 1); }
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  // A raw entry: the function reads its own arguments and returns the number
  // of results it pushed.
  Class& Member(const char* name, int (*f)(Lua)) {
    lua_pushstring(_L, name);
    lua_pushlightuserdata(_L, reinterpret_cast<void*>(f));
    lua_pushcclosure(_L, &Class::_CallWithLua, 1);
    return _Set();
  }
  Class& Member(const char* name, lua_CFunction f) {
    lua_pushstring(_L, name);
    lua_pushcfunction(_L, f);
    return _Set();
  }
  // A free function (all arguments from index 1) or a member function called
  // on the value held in the userdata. For a pointer class a member function
  // of the object is reached through the handle, as Method does.
  template <typename F>
  Class& Member(const char* name, F f) {
    using Sig = velbrin_lua::Signature<F>;
    if constexpr (Sig::kMember && velbrin_lua::Handle<Ptr>::kPointer &&
                  std::is_base_of_v<typename Sig::Class,
                                    typename velbrin_lua::Handle<Ptr>::Object>) {
      return Method(name, f);
    } else if constexpr (Sig::kMember) {
      using Self = std::conditional_t<std::is_base_of_v<typename Sig::Class, T>, T,
                                      typename Sig::Class>;
      return _Add(name, f, _Pick<MethodWrapper<F, typename Sig::Result, Self>,
                                 MethodWrapper<F, typename Sig::Result, Self, velbrin_lua::Liveness::kAny>>(name));
    } else {
      return _Add(name, f, _Pick<MethodWrapper<F>,
                                 MethodWrapper<F, typename Sig::Result, typename Sig::Class,
                                               velbrin_lua::Liveness::kAny>>(name));
    }
  }
  // Element i of a sequence the object holds, read with get(i) after
  // checking i against count(): an index the object lacks is a Lua error,
  // never the native index assertion.
  template <typename Get, typename Count>
  Class& Element(const char* name, Get get, Count count) {
    using W = ElementWrapper<Ptr, Get, Count>;
    return _Add(name, typename W::Functions{get, count}, &W::f);
  }
  // A member function of the object behind the handle in argument 1.
  template <typename F>
  Class& Method(const char* name, F f) {
    return _Add(name, f, &MethodWrapperByRef<Ptr, F>::f);
  }
  // Adds "__serialize" (the value's bytes as a string) and "__deserialize"
  // (a value from a string of exactly its size) for a plain value class.
  Class& SerializeRaw() {
    static_assert(std::is_trivially_copyable_v<T>, "raw byte form needs a plain value");
    Member("__serialize", &Class::_Serialize);
    return Member("__deserialize", &Class::_Deserialize);
  }

  static int __gc(lua_State* L);
  static int __persist(lua_State* L);
  static int _CallWithLua(lua_State* L);

private:
  // The checking entry, or the one taking dead handles for an "Alive" entry.
  template <typename Checked, typename Any>
  static lua_CFunction _Pick(const char* name) {
    return velbrin_lua::LivenessOf(name) == velbrin_lua::Liveness::kAny ? &Any::f : &Checked::f;
  }
  template <typename F>
  Class& _Add(const char* name, F f, lua_CFunction entry) {
    lua_pushstring(_L, name);
    velbrin_lua::PushStoredFunction(_L, f);
    lua_pushcclosure(_L, entry, 1);
    return _Set();
  }
  // Stack: metatable, name, function.
  Class& _Set() {
    if (!lua_istable(_L, -3)) {
      fputs("not a table\n", stderr);
    }
    lua_rawset(_L, -3);
    return *this;
  }
  static int _Serialize(Lua lua) {
    lua.PushBuffer(lua.CheckPtr<T>(1), sizeof(T));
    return 1;
  }
  static int _Deserialize(Lua lua) {
    lua.Push(lua.CheckBuffer<T>(1));
    return 1;
  }

  lua_State* _L;
};

template <typename T>
void ClassName<T>::SetName(const char* name) {
  VB_TRACE();
  if (name_ != Lua::kUnknownType) {
    VB_ASSERT(std::string(name_) == std::string(name));
    return;
  }
  name_ = velbrin_lua::InternName(name);
}

template <typename T, typename Ptr>
Lua::Class<T, Ptr>::Class(Lua& lua, const char* name, const char* superName)
    : _L(lua.GetState()) {
  VB_TRACE();
  ClassName<T>::SetName(name);
  // The type registry names the global (the class name unless the type was
  // registered earlier under another) and may give a supertype.
  if (!Type::Find(typeid(T))) Type::Register<T>(name, Type());
  Type type = Type::Find(typeid(T));
  std::string globalName = type.GetName();
  std::string super = superName ? superName : "";
  if (!superName && type.GetSuper()) super = type.GetSuper().GetName();
  lua.WrapClass(name, globalName.c_str(), super.empty() ? nullptr : super.c_str());
  Member("__gc", &Class::__gc);
  Member("__persist", &Class::__persist);
}

template <typename T, typename Ptr>
int Lua::Class<T, Ptr>::__gc(lua_State* L) {
  VB_TRACE();
  Lua lua(L);
  void* block = lua._Checkudata(1, GetTypeName<T>());
  if (!block) {
    lua.CheckPtr<T>(1);  // reports the type error
    return 0;
  }
  velbrin_lua::BlockHeader* header = velbrin_lua::Header(block);
  if (header->state != velbrin_lua::kLive) return 0;  // already released
  header->state = velbrin_lua::kCollected;
  reinterpret_cast<T*>(static_cast<char*>(block) + header->offset)->~T();
  return 0;
}

template <typename T, typename Ptr>
int Lua::Class<T, Ptr>::__persist(lua_State* L) {
  VB_TRACE();
  lua_getglobal(L, "__ReturnNil");
  return 1;
}

template <typename T, typename Ptr>
int Lua::Class<T, Ptr>::_CallWithLua(lua_State* L) {
  auto f = reinterpret_cast<int (*)(Lua)>(lua_touserdata(L, lua_upvalueindex(1)));
  return f(Lua(L));
}

template <typename U>
void velbrin_lua::HandleGone(const Lua& lua) {
  lua.ErrorHere(Format("% object is gone", Lua::GetTypeName<U>()));
}

// ---- Members of Lua ----

template <typename T>
const char* Lua::GetTypeName() {
  const char* name = ClassName<std::remove_cvref_t<T>>::name_;
  if (name == kUnknownType) velbrin_lua::NotWrapped(typeid(std::remove_cvref_t<T>).name());
  return name;
}

template <typename T>
T* Lua::CheckPtr(int index) const {
  VB_TRACE();
  // No script value can be of a type no class wraps: the argument is wrong
  // whatever it is (pushing such a type stays fatal).
  if (ClassName<std::remove_cvref_t<T>>::name_ == kUnknownType) {
    VB_STATUS("Type error, expected %, got %", typeid(std::remove_cvref_t<T>).name(), Print(index));
    Error("Bad argument type\n");
  }
  const char* name = GetTypeName<T>();
  index = AbsIndex(index);
  if (void* block = _Checkudata(index, name)) {
    velbrin_lua::BlockHeader* header = velbrin_lua::Header(block);
    if (header->state == velbrin_lua::kLive &&
        lua_objlen(_L, index) >= header->offset + sizeof(T))
      return reinterpret_cast<T*>(static_cast<char*>(block) + header->offset);
    if (header->state == velbrin_lua::kCollected) ErrorHere(Format("% object is gone", name));
  }
  VB_STATUS("Type error, expected %, got %", name, Print(index));
  Error("Bad argument type\n");
}

template <typename Ptr>
Ptr Lua::CheckLive(int index) const {
  static_assert(velbrin_lua::kPointerHandle<Ptr>, "CheckLive reads a pointer handle");
  return velbrin_lua::ReadArg<Ptr>(*this, index, velbrin_lua::Liveness::kRequired);
}

template <typename T>
decltype(auto) Lua::Check(int index) const {
  using U = std::remove_cvref_t<T>;
  if constexpr (velbrin_lua::Value<U>::kWrapped) {
    if constexpr (std::is_lvalue_reference_v<T>) {
      return static_cast<T>(*CheckPtr<U>(index));
    } else {
      return U(*CheckPtr<U>(index));
    }
  } else {
    return velbrin_lua::Value<U>::Check(*this, index);
  }
}

template <typename T>
bool Lua::Is(int index) const {
  using U = std::remove_cvref_t<T>;
  index = AbsIndex(index);
  if (index < 1 || index > GetTop()) return false;
  if constexpr (velbrin_lua::Value<U>::kWrapped) {
    return _Checkudata(index, GetTypeName<U>()) != nullptr;
  } else {
    return velbrin_lua::Value<U>::Is(*this, index);
  }
}

template <typename T>
T Lua::CheckBuffer(int index) const {
  static_assert(std::is_trivially_copyable_v<T>, "raw byte form needs a plain value");
  size_t length = 0;
  const char* bytes = luaL_checklstring(_L, index, &length);
  if (length != sizeof(T))
    Error(Format("bad argument #% (string of % bytes expected, got %)", index, sizeof(T), length));
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof(T));
  return value;
}

template <typename T>
decltype(auto) Lua::CheckField(const char* name) const {
  PushField(_L, name);
  std::remove_cvref_t<T> value = Check<std::remove_cvref_t<T>>(GetTop());
  lua_pop(_L, 1);
  return value;
}

template <typename T>
T Lua::GetGlobalValue(const char* name) const {
  lua_getglobal(_L, name);
  T value = Check<T>(GetTop());
  lua_pop(_L, 1);
  return value;
}

template <typename T>
void Lua::Push(const T& value) const {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_array_v<U> || std::is_same_v<U, char*>) {
    lua_pushstring(_L, value);
  } else if constexpr (velbrin_lua::Value<U>::kWrapped) {
    const char* name = GetTypeName<U>();
    CheckTop top(*this, 1);
    constexpr size_t kHeader = sizeof(velbrin_lua::BlockHeader);
    void* block = lua_newuserdata(_L, kHeader + alignof(U) - 1 + sizeof(U));
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    uintptr_t at = (start + kHeader + alignof(U) - 1) & ~uintptr_t(alignof(U) - 1);
    velbrin_lua::BlockHeader* header = velbrin_lua::Header(block);
    header->state = 0;
    header->offset = uint32_t(at - start);
    new (reinterpret_cast<void*>(at)) U(value);
    header->state = velbrin_lua::kLive;
    lua_getfield(_L, LUA_REGISTRYINDEX, name);
    if (!lua_istable(_L, -1)) velbrin_lua::NoMetatable(name);
    lua_setmetatable(_L, -2);
    top.Check();
  } else {
    velbrin_lua::Value<U>::Push(*this, value);
  }
}

template <typename T>
void velbrin_lua::Value<Array<T>>::Push(const Lua& lua, const Array<T>& array) {
  VB_TRACE();
  lua_State* L = lua.GetState();
  lua_createtable(L, int(array.size()), 0);
  for (size_t i = 0; i < array.size(); ++i) {
    lua.Push(static_cast<const T&>(array[i]));
    lua_rawseti(L, -2, int(i + 1));
  }
}

template <typename T>
void Lua::Check(int index, Array<T>* array) const {
  VB_TRACE();
  index = AbsIndex(index);
  if (!lua_istable(_L, index)) Error("Bad argument type\n");
  size_t length = lua_objlen(_L, index);
  array->clear();
  array->resize(length);
  for (size_t i = 0; i < length; ++i) {
    lua_rawgeti(_L, index, int(i + 1));
    (*array)[i] = Check<T>(GetTop());
    lua_pop(_L, 1);
  }
}

template <typename F>
void Lua::PushFunction(F f) const {
  if constexpr (std::is_class_v<F>) {
    PushFunction(+f);  // a lambda without captures
  } else {
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "Wrap takes a function pointer");
    lua_pushlightuserdata(_L, reinterpret_cast<void*>(f));
    lua_pushcclosure(_L, &Wrapper<F>::f, 1);
  }
}

template <typename F>
void Lua::Wrap(const char* name, F f) const {
  VB_TRACE();
  PushFunction(f);
  lua_setglobal(_L, name);
}
