// The built-in self-check of the binding templates: a private state with
// bound globals, a value class and a subclass, exercised by a script.
#include "util/Lua.h"
#include "util/TestRegistry.h"

namespace {

// Every constructor adds one to the count and the destructor takes one off, so a copy that is
// never destroyed, or destroyed twice, leaves it off zero.
struct WrapTest {
  WrapTest() { ++instances; }
  WrapTest(const WrapTest&) { ++instances; }
  virtual ~WrapTest() { --instances; }
  int foo() { return 3; }
  static int instances;  // live instances, copies included
};
int WrapTest::instances = 0;

// Its implicit copy constructor runs WrapTest's, so subclass copies are counted too.
struct WrapTestSubclass : WrapTest {
  int bar() { return 0; }
};

void nothing() {}
void voidfunc(int) {}
void voidfunc2(int, int) {}
int foo(int x) { return x; }
int add(int a, int b) { return a + b; }
Array<std::string> ReturnsArray() {
  Array<std::string> strings;
  strings.push_back("one");
  strings.push_back("two");
  strings.push_back("three");
  return strings;
}

// Takes its argument by value, so tostring(w) also exercises copying an object out of its
// userdata.
std::string ToString(WrapTest) { return "WrapTest()"; }
WrapTest NewWrapTest() { return WrapTest(); }
WrapTestSubclass NewWrapTestSubclass() { return WrapTestSubclass(); }

int func(lua_State* L) {
  Lua lua(L);
  VB_ASSERT(lua.CheckField<std::string>("name") == "foo");
  return 0;
}

void wrapTest(Lua& lua) {
  TraceScope scope("void wrapTest(Lua &)");
  {
    // The builder keeps the metatable on the Lua stack until its destructor pops it, so this block
    // must close before the globals are set.
    Lua::Class<WrapTest> c(lua, "WrapTest");
    VB_ASSERT(std::string(ClassName<WrapTest>::GetName()) == "WrapTest");
    c.Member("__tostring", &ToString).Member("foo", &WrapTest::foo);
  }
  lua.Wrap("WrapTest", &NewWrapTest);  // replaces the class table global
  lua.Wrap("func", &func);
}

void wrapTestSubclass(Lua& lua) {
  TraceScope scope("void wrapTestSubclass(Lua &)");
  // The temporary builder dies at the end of this statement, which pops the metatable.
  Lua::Class<WrapTestSubclass>(lua, "WrapTestSubclass", "WrapTest")
      .Member("bar", &WrapTestSubclass::bar);
  lua.Wrap("WrapTestSubclass", &NewWrapTestSubclass);
}

const char kScript[] = R"lua(
nothing()
voidfunc(1)
voidfunc2(1, 2)
assert(foo(1) == 1)
assert(add(2, 2) == 4)
local w = WrapTest()
assert(w)
assert(w:foo() == 3)
assert(tostring(w) == "WrapTest()")
func({name = "foo"})
local s = WrapTestSubclass()
assert(s)
assert(getmetatable(getmetatable(s)) == getmetatable(w))
assert(s:bar() == 0)
assert(s:foo() == 3)
local a = ReturnsArray()
assert(a[1] == "one" and a[2] == "two" and a[3] == "three")
)lua";

void testLua() {
  {
    Lua lua;
    lua_State* L = lua.GetState();
    // The script needs assert, tostring and getmetatable from the base library.
    lua_pushcfunction(L, luaopen_base);
    lua_pushstring(L, "");
    lua_call(L, 1, 0);

    lua.Wrap("nothing", &nothing);
    lua.Wrap("voidfunc", &voidfunc);
    lua.Wrap("voidfunc2", &voidfunc2);
    lua.Wrap("foo", &foo);
    lua.Wrap("add", &add);
    lua.Wrap("ReturnsArray", &ReturnsArray);
    wrapTest(lua);
    // Must follow wrapTest, whose class it names as its superclass.
    wrapTestSubclass(lua);
    // A failing script assertion is reported by the evaluation and fails the
    // self-check.
    VB_ASSERT(lua.EvalString(kScript) == 0);
  }
  // Read after the inner block has destroyed the state, whose closing collects the remaining
  // userdata. For w, the returned temporary makes 1, the copy in the userdata 2, the temporary's
  // end 1 and "__gc" 0.
  VB_ASSERT(WrapTest::instances == 0);
}

TestRegistration registration("testLua", &testLua);

}  // namespace
