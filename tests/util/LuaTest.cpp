/*
 * Exercises the Lua binding layer: evaluation and its error reports, script loading, class
 * wrapping, conversion of arguments and results, and the lifetime of values and handles. Most
 * tests use the LuaTest fixture, which owns one state and runs chunks through Run, with ErrorOf
 * and Text built on it. Small native types are bound by the Wrap functions, and counters show when
 * their objects are made and destroyed. The counters, the wrapper registrations and the type names
 * belong to the process, not to a state, so tests reset the counters and use types of their own.
 * Mistakes that end the process are run in a child.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"
#include "support/HugeFiles.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

// ---- Native types bound by the tests ----

int constructed = 0;
// Shared by the whole process, so a test sets both counters to zero before measuring. The
// difference constructed - destroyed is the number of live Counted objects, subclasses included.
int destroyed = 0;

// Declaring the copy constructor suppresses the implicit move, so a moved object is also counted
// as a copy. Without that, the two counters would not balance.
struct Counted {
  Counted() { ++constructed; }
  Counted(const Counted& o) : value(o.value) { ++constructed; }
  virtual ~Counted() { ++destroyed; }
  int Foo() const { return 3; }
  void Add(int n) { value += n; }
  int Get() const { return value; }
  int value = 0;
};
// Bar exists only here, which lets a test pass a plain Counted where the subclass is required.
struct CountedSub : Counted {
  int Bar() const { return 0; }
};
// A second level below Counted, to show that class checks follow the whole chain and not just the
// direct superclass.
struct CountedSubSub : CountedSub {};
struct Unrelated {
  int x = 0;
};

// Can be held by RefPtr and observed by WeakPtr, so one type serves both kinds of handle.
struct Thing : PtrBase, WeakBase {
  int Value() const { return 7; }
  int Fail() const { throw std::runtime_error("thing failed"); }
};
// Has no counting base, so its lifetime is managed by std::shared_ptr alone.
struct Shape {
  int Sides() const { return 4; }
};

// Plain data of three 4 byte floats, 12 bytes in all, which is the length the raw serialization
// test expects.
struct Pixel {
  float r, g, b;
};

Counted NewCounted() { return Counted(); }
CountedSub NewCountedSub() { return CountedSub(); }
CountedSubSub NewCountedSubSub() { return CountedSubSub(); }
Unrelated NewUnrelated() { return Unrelated(); }
// Bound as __tostring, so tostring() of a Counted returns this text. A free function bound as a
// member receives the object as its first argument.
std::string Describe(const Counted&) { return "NewCounted()"; }
int Throws(const Counted&) { throw std::invalid_argument("bad counted"); }
// Receives the handle itself and not the object, so it can answer for an object that has died.
bool IsAlive(WeakPtr<Thing> p) { return bool(p); }

// A superclass must be wrapped before the class that names it: these classes have no registered
// wrapper that could be run on demand, and an unknown superclass ends the process.
void WrapValueClasses(Lua& lua) {
  Lua::Class<Counted>(lua, "Counted")
      .Member("__tostring", &Describe)
      .Member("Foo", &Counted::Foo)
      .Member("Add", &Counted::Add)
      .Member("Get", &Counted::Get)
      .Member("Throws", &Throws);
  lua.Wrap("NewCounted", &NewCounted);
  Lua::Class<CountedSub>(lua, "CountedSub", "Counted").Member("Bar", &CountedSub::Bar);
  lua.Wrap("NewCountedSub", &NewCountedSub);
  Lua::Class<CountedSubSub>(lua, "CountedSubSub", "CountedSub");
  lua.Wrap("NewCountedSubSub", &NewCountedSubSub);
  Lua::Class<Unrelated>(lua, "Unrelated");
  lua.Wrap("NewUnrelated", &NewUnrelated);
}

// Method binds a function of the object a handle points to, while Member binds a function that
// takes the handle.
void WrapHandleClasses(Lua& lua) {
  Lua::Class<RefPtr<Thing>>(lua, "RefThing")
      .Method("Value", &Thing::Value)
      .Method("Fail", &Thing::Fail);
  Lua::Class<WeakPtr<Thing>>(lua, "WeakThing")
      .Method("Value", &Thing::Value)
      .Member("Alive", &IsAlive);
  Lua::Class<std::shared_ptr<Shape>>(lua, "Shape").Method("Sides", &Shape::Sides);
}

// ---- Fixture ----

class LuaTest : public testing::Test {
protected:
  LuaTest() {
    lua_State* L = lua.GetState();
    luaL_openlibs(L);
    // Wrap functions that require resource modules find them as they do in
    // the editor's state.
    lua_getglobal(L, "package");
    // Replaces the whole path, so require looks for Lua files in the resources folder and not in
    // the default places.
    lua_pushstring(L, VELBRIN_RESOURCES_DIR "/?.luajit");
    // Pops the string and stores it in the package table, now just below the top; the pop after it
    // removes the table.
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
  }

  // Runs the code; returns 0 or 1 and what it printed on standard output.
  int Run(const std::string& code, std::string* out = nullptr, std::string* error = nullptr) {
    // Evaluation must leave the stack as it found it, whether the chunk succeeds or fails. Each
    // chunk run through here is checked for that.
    int top = lua.GetTop();
    testing::internal::CaptureStdout();
    int result = lua.EvalString(code, error);
    // Fetched even when the caller does not want the text, because the capture has to end before
    // the next one can start.
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    EXPECT_EQ(lua.GetTop(), top) << code;
    return result;
  }
  // The error text of a chunk that must fail.
  std::string ErrorOf(const std::string& code) {
    // Returns the text alone; what the failing chunk printed is captured by Run and dropped.
    std::string error;
    EXPECT_EQ(Run(code, nullptr, &error), 1) << code;
    return error;
  }
  // tostring() of an expression.
  std::string Text(const std::string& expression) {
    // The result travels through the Lua global named result, so each call overwrites the last
    // one. If the expression gives several values, tostring uses the first.
    std::string error;
    EXPECT_EQ(Run("result = tostring(" + expression + ")", nullptr, &error), 0)
        << expression << ": " << error;
    return lua.GetGlobalValue<std::string>("result");
  }

  // Owns the state, which closes with the fixture after each test.
  Lua lua;
};

// ---- Evaluation reports ----

TEST_F(LuaTest, EvalStringReportsLoadAndRunErrors) {
  std::string out, error;
  EXPECT_EQ(Run("", &out), 0);
  EXPECT_EQ(out, "");

  // A syntax error never reaches the handler: only the "while" line.
  EXPECT_EQ(Run("x = = 1", &out, &error), 1);
  EXPECT_EQ(out, "         : while evaluating 'x = = 1'\n");
  EXPECT_EQ(error, "[string \"line\"]:1: unexpected symbol near '='");

  // A run error prints the message, the native scope stack, and the chunk
  // cut to 100 characters.
  std::string code = "error('boom') --";
  // The 16 characters so far are padded with 134 more to make 150. The padding falls in a Lua
  // comment, so the chunk still compiles and fails only when run.
  code += std::string(150 - code.size(), 'x');
  EXPECT_EQ(Run(code, &out, &error), 1);
  EXPECT_EQ(error, "[string \"line\"]:1: boom");
  EXPECT_EQ(out.find("Lua Error: [string \"line\"]:1: boom\n"), 0u) << out;
  EXPECT_NE(out.find("--------------- stack trace -------------------\n"), std::string::npos);
  EXPECT_NE(out.find("EvalString"), std::string::npos);
  // Compared with the end of the output, since the stack trace before it varies from build to
  // build.
  std::string tail = "         : while evaluating '" + code.substr(0, 100) + " ...'\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // Exactly 100 characters are shown whole, 101 are cut.
  for (size_t length : {100u, 101u}) {
    // The text before the padding has 13 characters, so the chunk comes out at exactly 100 or 101.
    std::string chunk = "error('x') --" + std::string(length - 13, 'y');
    Run(chunk, &out);
    std::string shown = length == 100 ? chunk : chunk.substr(0, 100) + " ...";
    EXPECT_NE(out.find("while evaluating '" + shown + "'\n"), std::string::npos) << length;
  }

  // Error values without text, and numbers (left as they were raised).
  EXPECT_EQ(Run("error({})", &out, &error), 1);
  // A table has no text, so both the printed line and the returned error are empty, yet the result
  // is still 1.
  EXPECT_EQ(out.find("Lua Error: \n"), 0u);
  EXPECT_EQ(error, "");
  EXPECT_EQ(Run("error(42, 0)", &out, &error), 1);
  EXPECT_EQ(out.find("Lua Error: 42\n"), 0u);
  EXPECT_EQ(error, "42");

  // The state stays usable.
  EXPECT_EQ(Run("y = 5"), 0);
  EXPECT_EQ(lua.GetGlobalValue<int>("y"), 5);
  // Each % in the text is replaced by an argument, so this runs "z = 6".
  EXPECT_EQ(lua.Eval("z = %", 6), 0);
  EXPECT_EQ(lua.GetGlobalValue<int>("z"), 6);
}

TEST_F(LuaTest, EvalFileReportsOnStandardError) {
  {
    // The inner scope closes both files, which flushes them before they are evaluated.
    std::ofstream good("good.lua");
    good << "fromFile = 9\n";
    std::ofstream bad("bad.lua");
    bad << "error('file failed')\n";
  }
  EXPECT_EQ(lua.EvalFile("good.lua"), 0);
  EXPECT_EQ(lua.GetGlobalValue<int>("fromFile"), 9);
  int top = lua.GetTop();
  // Unlike EvalString, EvalFile reports on standard error, so that stream is captured here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(lua.EvalFile("bad.lua"), 1);
  // A file that cannot be opened gives the same result as one that fails while running; only the
  // text tells them apart.
  EXPECT_EQ(lua.EvalFile("missing.lua"), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("bad.lua:1: file failed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("missing.lua"), std::string::npos) << err;
  EXPECT_EQ(lua.GetTop(), top);
}

// Script files are read within kMaxScriptBytes, as files and as the
// modules `require` finds in a prepared state: a file named by mistake
// (8 GiB in a long comment, or /dev/zero) is refused at once, naming it.
TEST(LuaScriptFiles, AreReadWithinTheirBound) {
  Lua lua;
  // The bound on modules comes with the prepared state, so a plain Lua object would not do here.
  PrepareEditorState(lua, VELBRIN_RESOURCES_DIR);
  lua_State* L = lua.GetState();
  std::ofstream("shebang.lua") << "#!/usr/bin/env velbrin-lua\nreturn 7\n";
  // The first line starts with '#' and is skipped, as Lua does for script files. The loaded chunk
  // stays on the stack for the call below.
  ASSERT_EQ(LoadScriptFile(L, "shebang.lua"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua.Pop();

  ASSERT_TRUE(test_huge::MakeSparse("huge.lua", "--[["));
  ASSERT_TRUE(test_huge::LinkToZero("zero.lua"));
  const std::string larger = ": larger than " + std::to_string(kMaxScriptBytes) + " bytes";
  for (const std::string name : {"huge", "zero"}) {
    SCOPED_TRACE(name);
    const std::string file = name + ".lua";
    int result = 0;
    // Measures processor time, so a busy machine does not fail the test. Reading gigabytes, or a
    // device without end, would exceed the one second allowed.
    double seconds = test_huge::ProcessorSeconds([&] { result = LoadScriptFile(L, file.c_str()); });
    // On failure the message is left on the stack, as with luaL_loadfile, and the caller pops it.
    EXPECT_EQ(result, LUA_ERRFILE);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "cannot read " + file + larger);
    lua.Pop();
    EXPECT_LT(seconds, 1.0);

    // The same file as a module.
    std::string error;
    // Makes require look in the current folder, where the test files are. The setting stays in
    // force for the modules after the loop.
    lua.EvalString("package.path = './?.lua'");
    testing::internal::CaptureStdout();
    seconds = test_huge::ProcessorSeconds([&] { lua.EvalString("require '" + name + "'", &error); });
    testing::internal::GetCapturedStdout();
    // require puts its own line around the loader's message, so both the module name and the
    // reason must be present.
    EXPECT_NE(error.find("error loading module '" + name + "' from file './" + file +
                         "':\n\tcannot read ./" + file + larger),
              std::string::npos)
        << error;
    EXPECT_LT(seconds, 1.0);
  }
  // Modules that fit load as before; a missing one lists the files tried.
  std::ofstream("fine.lua") << "return {answer = 42}\n";
  std::string error;
  EXPECT_EQ(lua.EvalString("assert(require('fine').answer == 42)", &error), 0) << error;
  testing::internal::CaptureStdout();
  EXPECT_EQ(lua.EvalString("require 'absent'", &error), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(error.find("no file './absent.lua'"), std::string::npos) << error;
}

TEST_F(LuaTest, PrintReturnNilAndNonOwningStates) {
  // The five values pushed next take indices 1 to 5. Negative indices count from the top, so -2 is
  // the string below the nil.
  lua_State* L = lua.GetState();
  lua_pushboolean(L, 1);
  lua_pushnumber(L, 2.5);
  lua_pushnumber(L, 3);
  lua_pushstring(L, "abc");
  lua_pushnil(L);
  EXPECT_EQ(lua.Print(1), "true");
  EXPECT_EQ(lua.Print(2), "2.5");
  EXPECT_EQ(lua.Print(3), "3");
  EXPECT_EQ(lua.Print(4), "\"abc\"");
  EXPECT_EQ(lua.Print(5), "nil: 0");
  EXPECT_EQ(lua.Print(-2), "\"abc\"");
  testing::internal::CaptureStdout();
  lua.StackDump();
  // StackDump writes the same forms as Print, from the bottom up, with two spaces after each
  // value.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "true  2.5  3  \"abc\"  nil: 0  \n");
  lua_settop(L, 0);

  EXPECT_EQ(Text("__ReturnNil()"), "nil");
  EXPECT_EQ(Text("type(__ReturnNil)"), "function");
  {
    // Neither the object made from a raw state nor its copy owns that state. If one of them closed
    // it at the end of this scope, the fixture would be left with a dead pointer.
    Lua borrowed(L);
    Lua copy(borrowed);
    EXPECT_EQ(copy.GetState(), L);
  }
  EXPECT_EQ(Run("x = 1"), 0);  // still open
}

// ---- Wrapper registry ----

std::vector<std::string> invoked;
// Each N gives a function with its own address. The registry recognizes a wrapper by its function,
// so the same N under two names counts as one.
template <int N>
void Record(Lua&) {
  invoked.push_back(std::to_string(N));
}

TEST_F(LuaTest, WrappersRunInTheFixedOrderOnce) {
  // The map is sorted by name, so walking it directly would put "Analytics" first. The expected
  // list shows the fixed order taking precedence: ten entries give nine runs because Math and Mat
  // share a function.
  std::map<std::string, LuaWrapFunction> table = {
      {"zzExtra", &Record<9>},     {"Analytics", &Record<8>}, {"AudioNode", &Record<6>},
      {"aaExtra", &Record<10>},    {"Util", &Record<2>},      {"Math", &Record<3>},
      {"Mat", &Record<3>},         {"wrapUIPrefs", &Record<1>},
      {"AudioSampleNode", &Record<5>}, {"wrapVec", &Record<4>},
  };
  invoked.clear();
  lua._InvokeInOrder(table);
  // Listed names in their order (a function under two names runs once),
  // then the rest by name.
  EXPECT_EQ(invoked, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "8", "10", "9"}));
  // The state remembers which functions have run, so a second pass adds nothing to the nine.
  lua._InvokeInOrder(table);
  EXPECT_EQ(invoked.size(), 9u);

  int count = 0;
  const char* const* order = Lua::WrapperOrder(&count);
  // The length and three positions of the fixed order are pinned. Adding, removing or moving a
  // name there means updating these numbers as well.
  ASSERT_EQ(count, 52);
  EXPECT_STREQ(order[0], "wrapUIPrefs");
  EXPECT_STREQ(order[27], "AudioNode");
  EXPECT_STREQ(order[51], "AudioExprNode");
}

// Two levels of superclasses, each made on demand by its wrapper.
struct ChainBase {
  int Base() const { return 1; }
};
// The chain types add nothing of their own, so a call to Base on the leaf has to be found two
// superclasses up.
struct ChainMiddle : ChainBase {};
struct ChainLeaf : ChainMiddle {};
// Counts runs over the whole process; other tests that run the registered wrappers raise it too.
int chainBaseRuns = 0;
void WrapChainBase(Lua& lua) {
  ++chainBaseRuns;
  Lua::Class<ChainBase>(lua, "LuaTestChainBase").Member("Base", &ChainBase::Base);
}
void WrapChainMiddle(Lua& lua) { Lua::Class<ChainMiddle>(lua, "LuaTestChainMiddle", "LuaTestChainBase"); }
ChainLeaf NewChainLeaf() { return ChainLeaf(); }
// Registered before main under the very name that the subclass gives as its superclass, because
// that name is how the wrapper is found.
LuaWrapperRegistration chainBase("LuaTestChainBase", &WrapChainBase);
LuaWrapperRegistration chainMiddle("LuaTestChainMiddle", &WrapChainMiddle);

TEST_F(LuaTest, SuperclassesAreWrappedOnDemandAndRunOnce) {
  // Starts again from zero, since a test before this one may have run the wrapper in a state of
  // its own.
  chainBaseRuns = 0;
  {
    // Only the leaf is wrapped by hand. Naming its superclass runs the middle wrapper, which names
    // the base and so runs that one too.
    Lua::Class<ChainLeaf>(lua, "LuaTestChainLeaf", "LuaTestChainMiddle");
  }
  lua.Wrap("ChainLeaf", &NewChainLeaf);
  EXPECT_TRUE(lua.HasRun(&WrapChainMiddle));
  EXPECT_TRUE(lua.HasRun(&WrapChainBase));
  EXPECT_EQ(Text("ChainLeaf():Base()"), "1");
  // The metatable of the object is the leaf class, that of the leaf is the middle class, and that
  // of the middle is the base. Inherited methods are found along this chain.
  EXPECT_EQ(Text("getmetatable(getmetatable(getmetatable(ChainLeaf()))) == LuaTestChainBase"),
            "true");

  lua.InvokeWrapperByName("LuaTestChainBase");  // already run
  // An unknown name is ignored and is not an error.
  lua.InvokeWrapperByName("no such wrapper");
  lua.InvokeWrappers();  // the walk skips what ran on demand
  EXPECT_EQ(chainBaseRuns, 1);
  int top = lua.GetTop();
  // A second full pass runs no wrapper again and leaves the stack height alone.
  lua.InvokeWrappers();
  EXPECT_EQ(lua.GetTop(), top);
  EXPECT_EQ(chainBaseRuns, 1);
}

// ---- Classes and argument checks ----

// The type registry names the global of a type registered earlier under
// another name, and gives the superclass when none is named.
struct Aliased {};
// Used by one test only, because a type keeps the name it was first given for the life of the
// process.
struct TypedBase {};
struct TypedSub : TypedBase {};

TEST_F(LuaTest, ClassesFollowTheTypeRegistry) {
  // Registered before wrapping, so the class table becomes the global of this name. The name given
  // to Class is then only the key in the Lua registry.
  Type::Register<Aliased>("LuaTestAliasGlobal");
  { Lua::Class<Aliased>(lua, "LuaTestAliased"); }
  EXPECT_EQ(Text("LuaTestAliasGlobal == debug.getregistry().LuaTestAliased"), "true");
  EXPECT_EQ(Text("LuaTestAliased"), "nil");

  { Lua::Class<TypedBase>(lua, "LuaTestTypedBase"); }
  // Type::Find can return the base only because wrapping TypedBase just above has registered it.
  // Changing the order would leave the subclass without a superclass.
  Type::Register<TypedSub>("LuaTestTypedSub", Type::Find(typeid(TypedBase)));
  { Lua::Class<TypedSub>(lua, "LuaTestTypedSub"); }
  EXPECT_EQ(Text("getmetatable(LuaTestTypedSub) == LuaTestTypedBase"), "true");
}

TEST_F(LuaTest, CheckudataAcceptsSubclassesAndRefusesTheRest) {
  WrapValueClasses(lua);
  lua_State* L = lua.GetState();
  EXPECT_EQ(Run("a, sub, subsub, other = NewCounted(), NewCountedSub(), NewCountedSubSub(), NewUnrelated()"),
            0);
  // "nil" is simply a global that was never set, so reading it pushes nil. The proxy is a userdata
  // whose metatable belongs to no wrapped class, which shows that being a userdata is not enough.
  struct Case {
    const char* global;
    bool accepted;
  } cases[] = {{"a", true},       {"sub", true},  {"subsub", true}, {"other", false},
               {"number", false}, {"nil", false}, {"table", false}, {"proxy", false}};
  Run("number, table, proxy = 5, {}, newproxy(true)");
  for (const Case& c : cases) {
    lua_getglobal(L, c.global);
    int top = lua.GetTop();
    // Returns the address of the userdata block, or null on a mismatch. It raises no Lua error and
    // leaves the stack as it was.
    void* block = lua._Checkudata(-1, "Counted");
    EXPECT_EQ(block != nullptr, c.accepted) << c.global;
    if (c.accepted) {
      EXPECT_EQ(block, lua_touserdata(L, -1));
    }
    EXPECT_EQ(lua.Is<Counted>(-1), c.accepted) << c.global;
    EXPECT_EQ(lua.GetTop(), top);
    lua_pop(L, 1);
  }
  // An index above the top holds no value, and the check answers false for it.
  EXPECT_FALSE(lua.Is<Counted>(lua.GetTop() + 1));
  // A class not wrapped in this state refuses everything.
  Run("x = NewCounted()");
  lua_getglobal(L, "x");
  EXPECT_EQ(lua._Checkudata(-1, "NoSuchClass"), nullptr);
  lua_pop(L, 1);

  // Methods of a superclass work on subclasses; in-place members keep changes.
  EXPECT_EQ(Text("NewCountedSubSub():Foo()"), "3");
  EXPECT_EQ(Text("NewCountedSub():Bar()"), "0");
  // The function lets several statements stand in one expression. Add changes the object inside
  // the userdata and not a copy, so 2 and 3 add up to 5.
  EXPECT_EQ(Text("(function() local c = NewCounted(); c:Add(2); c:Add(3); return c:Get() end)()"),
            "5");
  EXPECT_EQ(Text("NewCounted()"), "NewCounted()");
}

TEST_F(LuaTest, WrongClassesPrintATypeErrorAndRaiseBadArgumentType) {
  WrapValueClasses(lua);
  // Holds only the start of the printed value, because addresses differ from run to run.
  struct Case {
    const char* code;
    const char* got;
  } cases[] = {
      {"Counted.Foo(NewUnrelated())", "got userdata: 0x"},
      {"CountedSub.Bar(NewCounted())", "got userdata: 0x"},
      {"Counted.Foo(5)", "got 5 (in"},
      {"Counted.Foo(nil)", "got nil: 0 (in"},
      {"Counted.Foo({})", "got table: 0x"},
      {"Counted.Foo('s')", "got \"s\" (in"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_EQ(Run(c.code, &out, &error), 1);
    EXPECT_EQ(error, "Bad argument type\n") << c.code;
    // The message names the class whose method was called. A plain Counted given to CountedSub.Bar
    // is refused, since a superclass object does not pass for its subclass.
    std::string expected = std::string("Status: Type error, expected ") +
                           (std::string(c.code).find("CountedSub.") == 0 ? "CountedSub" : "Counted") +
                           ", " + c.got;
    EXPECT_EQ(out.find(expected), 0u) << out;
  }
}

// Functions for the conversion table.
int IntOf(int v) { return v; }
// Like its neighbours it returns its argument unchanged, so the printed result shows the
// conversion in and the conversion out together.
int ConstRefOf(const int& v) { return v; }
unsigned UnsignedOf(unsigned v) { return v; }
unsigned char ByteOf(unsigned char v) { return v; }
size_t SizeOf(size_t v) { return v; }
bool BoolOf(bool v) { return v; }
float FloatOf(float v) { return v; }
double DoubleOf(double v) { return v; }
std::string StringOf(const std::string& v) { return v; }
int Add(int a, int b) { return a + b; }
// Comes back to Lua as a table counted from 1, with the elements in the order they were added.
Array<std::string> ReturnsArray() {
  Array<std::string> a;
  a.push_back("one");
  a.push_back("two");
  a.push_back("three");
  return a;
}
// Gives the element count and the sum together, so {1, 2, 3.5} reads "3:6.5" and an empty table
// "0:0".
std::string SumOf(const Array<float>& values) {
  float sum = 0;
  for (float v : values) sum += v;
  return Format("%:%", values.size(), sum);
}
// Takes the array by value, so the Counted objects are copied for the call and must be destroyed
// again after it.
int CountAll(Array<Counted> all) { return int(all.size()); }
int Throw(int) { throw std::out_of_range("global failed"); }

TEST_F(LuaTest, ArgumentsAndResultsConvertByType) {
  lua.Wrap("IntOf", &IntOf);
  lua.Wrap("ConstRefOf", &ConstRefOf);
  lua.Wrap("UnsignedOf", &UnsignedOf);
  lua.Wrap("ByteOf", &ByteOf);
  lua.Wrap("SizeOf", &SizeOf);
  lua.Wrap("BoolOf", &BoolOf);
  lua.Wrap("FloatOf", &FloatOf);
  lua.Wrap("DoubleOf", &DoubleOf);
  lua.Wrap("StringOf", &StringOf);
  lua.Wrap("Add", &Add);
  // The plus sign turns the lambda into an ordinary function pointer, so it is wrapped like the
  // other functions.
  lua.Wrap("Nothing", +[] {});
  lua.Wrap("ReturnsArray", &ReturnsArray);
  lua.Wrap("SumOf", &SumOf);
  // Numbers are cut toward zero to a 64-bit integer and then narrowed: 300 as a byte is 300 - 256
  // = 44, and -1 as unsigned is 2^32 - 1. Truth follows Lua, where 0 is true and a missing
  // argument is false. A string becomes text up to its first zero byte, so 'a\0b' arrives as "a".
  // Extra arguments are ignored.
  struct Case {
    const char* expression;
    const char* text;
  } cases[] = {
      {"IntOf(2.9)", "2"},
      {"IntOf(-2.9)", "-2"},
      {"ConstRefOf(2.9)", "2"},
      {"IntOf('12')", "12"},
      {"UnsignedOf(-1)", "4294967295"},
      {"ByteOf(300)", "44"},
      {"SizeOf(-1)", "1.844674407371e+19"},
      {"BoolOf(0)", "true"},
      {"BoolOf(nil)", "false"},
      {"BoolOf()", "false"},
      {"BoolOf(false)", "false"},
      {"FloatOf(0.1)", "0.10000000149012"},
      {"DoubleOf(0.1)", "0.1"},
      {"StringOf(12)", "12"},
      {"StringOf('a\\0b')", "a"},
      {"Add(2, 2, 'ignored')", "4"},
      {"select('#', Nothing())", "0"},
      {"table.concat(ReturnsArray(), ',')", "one,two,three"},
      {"#ReturnsArray()", "3"},
      {"SumOf({})", "0:0"},
      {"SumOf({1, 2, 3.5})", "3:6.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.expression), c.text) << c.expression;

  // NaN, infinity and 2^63 have no 64-bit signed value, so they are refused before any narrowing.
  // A bad element inside a table is reported like a bad argument.
  struct Failure {
    const char* code;
    const char* error;
  } failures[] = {
      {"IntOf(0/0)", "bad argument #1 to 'IntOf' (number does not fit a 64-bit integer)"},
      {"IntOf(math.huge)", "#1 to 'IntOf' (number does not fit a 64-bit integer)"},
      {"UnsignedOf(2^63)", "#1 to 'UnsignedOf' (number does not fit a 64-bit integer)"},
      {"IntOf('x')", "bad argument #1 to 'IntOf' (number expected, got string)"},
      {"Add(1)", "bad argument #2 to 'Add' (number expected, got no value)"},
      {"StringOf({})", "bad argument #1 to 'StringOf' (string expected, got table)"},
      {"SumOf(5)", "Bad argument type\n"},
      {"SumOf({1, 'x'})", "number expected, got string"},
  };
  for (const Failure& f : failures) {
    std::string error = ErrorOf(f.code);
    EXPECT_NE(error.find(f.error), std::string::npos) << f.code << ": " << error;
  }
  // -2^63 is the lowest 64-bit integer and so is accepted; its low 32 bits are all zero, which
  // gives 0.
  EXPECT_EQ(Text("IntOf(-2^63)"), "0");  // in range, then the usual narrowing
}

TEST_F(LuaTest, ExceptionsOfBoundFunctionsBecomeLuaErrors) {
  WrapValueClasses(lua);
  WrapHandleClasses(lua);
  lua.Wrap("Throw", &Throw);
  // This reference keeps the object alive through the failing calls, and the last check shows that
  // it is still usable after them.
  RefPtr<Thing> thing(new Thing);
  lua.Push(thing);
  lua_setglobal(lua.GetState(), "thing");
  // The text is exactly what the exception carried, with no chunk position in front.
  EXPECT_EQ(ErrorOf("NewCounted():Throws()"), "bad counted");
  EXPECT_EQ(ErrorOf("thing:Fail()"), "thing failed");
  EXPECT_EQ(ErrorOf("Throw(1)"), "global failed");
  EXPECT_EQ(Text("thing:Value()"), "7");
}

TEST_F(LuaTest, ValuesLiveUntilCollectedAndDieOnce) {
  WrapValueClasses(lua);
  lua.Wrap("CountAll", &CountAll);
  constructed = destroyed = 0;
  // Passing a twice gives an array of three elements from two Lua objects, so the call works on
  // copies.
  EXPECT_EQ(Run("a = NewCounted(); b = NewCountedSub(); n = CountAll({a, b, a})"), 0);
  EXPECT_EQ(lua.GetGlobalValue<int>("n"), 3);
  int live = constructed - destroyed;
  EXPECT_EQ(live, 2);  // the two userdata; copies made for the call are gone
  // Lua runs __gc for a dead userdata in one cycle and frees its memory in a later one, hence the
  // two collections.
  EXPECT_EQ(Run("a = nil; collectgarbage(); collectgarbage()"), 0);
  EXPECT_EQ(constructed - destroyed, 1);

  // __gc called by hand destroys the value once; the handle is then empty.
  EXPECT_EQ(Run("b:__gc(); b:__gc()"), 0);
  EXPECT_EQ(constructed - destroyed, 0);
  // The message names the class that owns the method, not that of the object: Bar belongs to
  // CountedSub, while Foo is inherited from Counted.
  EXPECT_EQ(ErrorOf("b:Bar()"), "[string \"line\"]:1: CountedSub object is gone");
  EXPECT_EQ(ErrorOf("b:Foo()"), "[string \"line\"]:1: Counted object is gone");
  // Collecting the emptied userdata runs __gc once more. A second destruction would take the
  // difference down to -1.
  EXPECT_EQ(Run("b = nil; collectgarbage(); collectgarbage()"), 0);
  EXPECT_EQ(constructed - destroyed, 0);

  // __persist gives __ReturnNil.
  EXPECT_EQ(Text("NewCounted():__persist() == __ReturnNil"), "true");
  EXPECT_EQ(Text("NewCounted():__persist()()"), "nil");
  // Each class carries a __persist function of its own and does not inherit the one of its
  // superclass.
  EXPECT_EQ(Text("CountedSub.__persist == Counted.__persist"), "false");
}

TEST(LuaHandles, ValueDestructorRunsOnceWhenTheStateCloses) {
  constructed = destroyed = 0;
  {
    // Made inside the scope and not by the fixture, so the state closes before the counters are
    // compared.
    Lua lua;
    luaL_openlibs(lua.GetState());
    WrapValueClasses(lua);
    Counted c;
    lua.Push(c);
    lua.Push(CountedSub());
    // The two userdata become unreachable but are not collected here, so closing the state has to
    // run their destructors.
    lua_settop(lua.GetState(), 0);
  }
  EXPECT_EQ(constructed, destroyed);
}

// Whatever a class binds, a dead handle in any argument and an index the
// object lacks are Lua errors before the native function runs; only the
// entry named "Alive" takes a dead handle.
struct Shelf : PtrBase, WeakBase {
  std::vector<int> items{10, 20, 30};
  // at() would throw a message of its own, so the range text expected below proves that the check
  // came first.
  int Get(unsigned long i) const { return items.at(i); }
  unsigned long Count() const { return items.size(); }
};
// Uses the handle without testing it, relying on the wrapper to refuse a dead one before the call.
int ShelfFirst(WeakPtr<Shelf> s) { return s->items.at(0); }
bool ShelfAlive(WeakPtr<Shelf> s) { return bool(s); }
// Takes one handle by value and one by reference, so the check is shown to cover both forms and
// every position.
int ShelfSum(WeakPtr<Shelf> a, const WeakPtr<Shelf>& b) { return a->items.at(0) + b->items.at(0); }

TEST_F(LuaTest, EntriesCheckHandlesAndIndicesByConstruction) {
  // Element is given the accessor and a function for the count; an index must lie from 0 to the
  // count less one.
  Lua::Class<WeakPtr<Shelf>>(lua, "Shelf")
      .Member("First", &ShelfFirst)
      .Member("Alive", &ShelfAlive)
      .Member("Sum", &ShelfSum)
      .Method("Count", &Shelf::Count)
      .Element("Get", &Shelf::Get, &Shelf::Count);
  // The same function bound as a plain global, to show that the check belongs to the argument type
  // and not to the class.
  lua.Wrap("Weigh", &ShelfFirst);
  lua_State* L = lua.GetState();
  RefPtr<Shelf> kept(new Shelf);
  // Held by a raw pointer, so the test itself chooses the moment of its death.
  Shelf* doomed = new Shelf;
  lua.Push(WeakPtr<Shelf>(kept.get()));
  lua_setglobal(L, "live");
  lua.Push(WeakPtr<Shelf>(doomed));
  lua_setglobal(L, "dead");
  lua.Push(WeakPtr<Shelf>());
  lua_setglobal(L, "null");
  // While both objects live the sum is 30 + 10 + 10 + (10 + 10) = 70.
  EXPECT_EQ(Text("live:Get(2) + live:First() + Weigh(live) + live:Sum(dead)"), "70");
  // The Lua global "dead" still holds its handle, which from here on refers to no object.
  delete doomed;

  const std::string gone = "[string \"line\"]:1: Shelf object is gone";
  struct Case {
    const char* code;
    std::string error;
  };
  // The native index is unsigned, yet -1 is reported as -1: the range is checked before the value
  // is converted. A dead handle is reported ahead of any index.
  const Case cases[] = {
      {"dead:First()", gone},        {"null:First()", gone},     {"dead:Count()", gone},
      {"dead:Get(0)", gone},         {"Weigh(dead)", gone},      {"live:Sum(dead)", gone},
      {"dead:Sum(live)", gone},      {"live:Get(3)", "[string \"line\"]:1: index 3 out of range (0 to 2)"},
      {"live:Get(-1)", "[string \"line\"]:1: index -1 out of range (0 to 2)"},
      {"live:Get(0/0)", "to 'Get' (number does not fit a 64-bit integer)"},
      {"live:Get('x')", "to 'Get' (number expected, got string)"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(c.code);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.code << ": " << error;
  }
  EXPECT_EQ(Text("dead:Alive()"), "false");
  EXPECT_EQ(Text("null:Alive()"), "false");
  EXPECT_EQ(Text("live:Alive()"), "true");
  // The count is read anew at each call, so the bound follows the object. An empty shelf has its
  // own text, as there is no valid range to print.
  kept->items.clear();
  EXPECT_EQ(ErrorOf("live:Get(0)"), "[string \"line\"]:1: index 0 out of range (the Shelf has none)");
}

TEST_F(LuaTest, PointerHandlesKeepCountsAndReportDeadObjects) {
  WrapHandleClasses(lua);
  lua_State* L = lua.GetState();

  // RefPtr: one more reference per userdata, dropped by the collector or by
  // a hand-called __gc (after which the handle is empty).
  RefPtr<Thing> thing(new Thing);
  lua.Push(thing);
  lua_setglobal(L, "strong");
  lua.Push(thing);
  lua_setglobal(L, "strong2");
  // One reference here and one for each of the two userdata.
  EXPECT_EQ(thing->GetRefCount(), 3);
  EXPECT_EQ(Text("strong:Value()"), "7");
  EXPECT_EQ(Run("strong = nil; collectgarbage(); collectgarbage()"), 0);
  EXPECT_EQ(thing->GetRefCount(), 2);
  // The second call finds the handle empty, so the count falls by one and not by two.
  EXPECT_EQ(Run("strong2:__gc(); strong2:__gc()"), 0);
  EXPECT_EQ(thing->GetRefCount(), 1);
  EXPECT_EQ(ErrorOf("strong2:Value()"), "[string \"line\"]:1: RefThing object is gone");
  // A null handle can be pushed; it is refused only when a method needs the object.
  lua.Push(RefPtr<Thing>());
  lua_setglobal(L, "empty");
  EXPECT_EQ(ErrorOf("empty:Value()"), "[string \"line\"]:1: RefThing object is gone");

  // WeakPtr: never keeps the object; a method on a dead one is a Lua error.
  Thing* observed = new Thing;
  lua.Push(WeakPtr<Thing>(observed));
  lua_setglobal(L, "weak");
  EXPECT_EQ(Text("weak:Value()"), "7");
  EXPECT_EQ(Text("weak:Alive()"), "true");
  // The weak handle does not prevent this, and the next calls must notice it without touching the
  // freed memory.
  delete observed;
  EXPECT_EQ(Text("weak:Alive()"), "false");
  EXPECT_EQ(ErrorOf("weak:Value()"), "[string \"line\"]:1: WeakThing object is gone");
  lua.Push(WeakPtr<Thing>());
  lua_setglobal(L, "null");
  EXPECT_EQ(ErrorOf("null:Value()"), "[string \"line\"]:1: WeakThing object is gone");

  // Weak handles copied from Lua into native code keep the remnant only.
  RefPtr<Thing> held(new Thing);
  lua.Push(WeakPtr<Thing>(held.get()));
  EXPECT_EQ(held->GetRefCount(), 1);
  // Reading a weak handle back gives one for the same object, again without adding a reference.
  WeakPtr<Thing> back = lua.Check<WeakPtr<Thing>>(-1);
  EXPECT_EQ(back.Get(), held.get());
  lua_pop(L, 1);

  // shared_ptr: one more use per userdata.
  auto shape = std::make_shared<Shape>();
  lua.Push(shape);
  lua_setglobal(L, "shape");
  // One use is the local variable and the other the userdata.
  EXPECT_EQ(shape.use_count(), 2);
  EXPECT_EQ(Text("shape:Sides()"), "4");
  EXPECT_EQ(Run("shape = nil; collectgarbage(); collectgarbage()"), 0);
  EXPECT_EQ(shape.use_count(), 1);
  // The object behind this handle is dead too, but the class mismatch is what gets reported.
  EXPECT_EQ(ErrorOf("Shape.Sides(weak)"), "Bad argument type\n");
}

TEST_F(LuaTest, RawBytesAndBuffers) {
  // Adds __serialize and __deserialize, which copy the bytes of the object as they lie in memory.
  // That suits only types without pointers or other owned data.
  Lua::Class<Pixel>(lua, "Pixel").SerializeRaw();
  lua_State* L = lua.GetState();
  lua.Push(Pixel{1, 2, 3});
  lua_setglobal(L, "p");
  EXPECT_EQ(Text("#p:__serialize()"), "12");
  EXPECT_EQ(Run("q = Pixel.__deserialize(p:__serialize())"), 0);
  lua_getglobal(L, "q");
  // Points into the userdata itself, so it is valid only while the global q keeps that value
  // alive.
  Pixel* q = lua.CheckPtr<Pixel>(-1);
  EXPECT_EQ(q->r, 1);
  EXPECT_EQ(q->b, 3);
  lua_pop(L, 1);
  // One byte short and one byte long: the length must match the type exactly.
  for (const char* code : {"Pixel.__deserialize(string.rep('x', 11))",
                           "Pixel.__deserialize(string.rep('x', 13))"}) {
    EXPECT_NE(ErrorOf(code).find("string of 12 bytes expected"), std::string::npos) << code;
  }

  Array<char> bytes;
  bytes.push_back('a');
  // The zero in the middle shows that buffers carry their length, unlike std::string arguments,
  // which stop at the first zero.
  bytes.push_back('\0');
  bytes.push_back('b');
  lua.PushBuffer(bytes);
  EXPECT_EQ(lua_objlen(L, -1), 3u);
  Array<char> read = lua.CheckBuffer(-1);
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2], 'b');
  // An empty array becomes an empty string and not nil, and reads back as an empty array.
  lua.PushBuffer(Array<char>());
  EXPECT_EQ(lua.Print(-1), "\"\"");
  EXPECT_TRUE(lua.CheckBuffer(-1).empty());
  lua_settop(L, 0);
}

int ReadName(Lua lua) {
  // A field counts as present when it is not nil, so x = false still adds "+x".
  lua.Push(lua.CheckField<std::string>("name") + (HasField(lua.GetState(), "x") ? "+x" : ""));
  return 1;
}
// A function taking the raw state can be wrapped just like one taking Lua; both push their results
// and return how many there are.
int ReadDouble(lua_State* L) {
  lua_pushnumber(L, GetDoubleField(L, "v"));
  return 1;
}

// A guard left by a Lua error checks nothing: the error unwinds through it.
int GuardedFailure(Lua lua) {
  Lua::CheckTop top(lua);
  lua_pushnumber(lua.GetState(), 1);
  // Does not return, so no result count follows. At this point the stack is one value higher than
  // the guard recorded.
  lua.Error("guarded");
}

TEST_F(LuaTest, TableArgumentHelpers) {
  lua.Wrap("GuardedFailure", &GuardedFailure);
  EXPECT_EQ(ErrorOf("GuardedFailure()"), "guarded");
  lua.Wrap("ReadName", &ReadName);
  lua.Wrap("ReadDouble", &ReadDouble);
  EXPECT_EQ(Text("ReadName({name = 'foo'})"), "foo");
  EXPECT_EQ(Text("ReadName({name = 'foo', x = false})"), "foo+x");
  // Text that reads as a number is accepted, as elsewhere in Lua; other text and a missing field
  // give the same error.
  EXPECT_EQ(Text("ReadDouble({v = '2.5'})"), "2.5");
  EXPECT_EQ(ErrorOf("ReadName(5)"), "[string \"line\"]:1: argument must be a table");
  EXPECT_EQ(ErrorOf("ReadDouble({v = 'x'})"), "[string \"line\"]:1: value is not a number");
  EXPECT_EQ(ErrorOf("ReadDouble({})"), "[string \"line\"]:1: value is not a number");
}

// ---- Programming errors stay fatal ----

ChildResult InLua(const std::function<void(Lua&)>& body) {
  // The state is made inside the child, so an abort there leaves the test process untouched and
  // its output can be examined.
  return RunInChild([&] {
    Lua lua;
    luaL_openlibs(lua.GetState());
    body(lua);
  });
}

// Given its name only within a child, so the test process never records one for it.
struct Renamed {};
struct NeverWrapped {};
NeverWrapped MakeNeverWrapped() { return NeverWrapped(); }

TEST(LuaDeathTest, BindingMistakesEndTheProcess) {
  ChildResult r = InLua([](Lua& lua) {
    lua.WrapClass("Twice", "Twice", nullptr);
    // A class name can be used once in a state; the second use aborts.
    lua.WrapClass("Twice", "Twice", nullptr);
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("error creating metatable for 'Twice'"), std::string::npos) << r.err;

  // No class or registered wrapper has the superclass's name, so it cannot be made on demand.
  r = InLua([](Lua& lua) { lua.WrapClass("Orphan", "Orphan", "NoSuchSuper"); });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("Unable to find metatable for superclass 'NoSuchSuper' while wrapping "
                       "'Orphan'\n"),
            std::string::npos)
      << r.out;

  r = InLua([](Lua& lua) {
    { Lua::Class<Renamed>(lua, "Renamed"); }
    // The name of a type is kept for the process, not for a state. A second state may therefore
    // wrap the type again, but only under the same name.
    Lua other;
    Lua::Class<Renamed>(other, "Renamed");  // the same name again is fine
    Lua::Class<Renamed>(other, "OtherName");
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("Assertion failed: std::string(name_) == std::string(name)"),
            std::string::npos)
      << r.err;

  r = InLua([](Lua& lua) {
    // Wrapping the function succeeds. The missing class is noticed only when a call has a result
    // to hand to Lua, and the process then exits with 1 instead of aborting.
    lua.Wrap("MakeNeverWrapped", &MakeNeverWrapped);
    lua.EvalString("MakeNeverWrapped()");
  });
  EXPECT_TRUE(r.Exited(1));
  EXPECT_NE(r.out.find("Fatal error: type '" + std::string(typeid(NeverWrapped).name()) +
                       "' not wrapped to lua\n--------------- stack trace"),
            std::string::npos)
      << r.out;

  r = InLua([](Lua& lua) {
    // Records a height of zero; the value pushed next makes it one, and Check prints the stack
    // before it aborts.
    Lua::CheckTop top(lua);
    lua_pushnumber(lua.GetState(), 1);
    top.Check();
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("FATAL ERROR: Unbalanced lua stack\n1  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Assertion failed: _L->GetTop() == _top"), std::string::npos) << r.err;

  // Raised on a thread of its own, outside every handler.
  r = InLua([](Lua& lua) {
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* L) -> void* {
          lua_pushstring(static_cast<lua_State*>(L), "unprotected");
          lua_error(static_cast<lua_State*>(L));
          return nullptr;
        },
        lua.GetState());
    // Keeps this thread off the state while the other one uses it, and gives the panic time to end
    // the process.
    pthread_join(thread, nullptr);
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("PANIC: unprotected error in call to Lua API (unprotected)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
