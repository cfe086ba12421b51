// Cost of calls from scripts into bound native code: a wrapped global taking
// two numbers and a method reached through a WeakPtr handle, against plain
// C functions pushed with lua_pushcfunction doing the same work. Each
// iteration runs a Lua loop of 1000 calls.
#include <benchmark/benchmark.h>

#include "util/Lua.h"

namespace {

constexpr int kCalls = 1000;

struct Accumulator : WeakBase {
  double Add(double a, double b) { return total += a + b; }
  double total = 0;
};

double Add(double a, double b) { return a + b; }

int PlainAdd(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  return 1;
}

// The plain method: the object as light userdata in the first upvalue.
int PlainMethod(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  auto* object = static_cast<Accumulator*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_pushnumber(L, object->Add(luaL_checknumber(L, 2), luaL_checknumber(L, 3)));
  return 1;
}

class Bench {
public:
  Bench() {
    luaL_openlibs(lua.GetState());
    lua.Wrap("Add", &Add);
    lua.Wrap("PlainAdd", &PlainAdd);
    Lua::Class<WeakPtr<Accumulator>>(lua, "BenchAccumulator").Method("Add", &Accumulator::Add);
    lua.Push(WeakPtr<Accumulator>(&object));
    lua_setglobal(lua.GetState(), "object");
    lua_State* L = lua.GetState();
    lua_newtable(L);
    lua_pushlightuserdata(L, &object);
    lua_pushcclosure(L, &PlainMethod, 1);
    lua_setfield(L, -2, "Add");
    lua_setglobal(L, "plainObject");
  }

  // Compiles the loop body once; Run calls it.
  void Load(const std::string& call) {
    std::string code = "local object, plainObject, Add, PlainAdd = object, plainObject, Add, "
                       "PlainAdd\nreturn function() for i = 1, " +
                       std::to_string(kCalls) + " do " + call + " end end";
    lua_State* L = lua.GetState();
    if (luaL_loadstring(L, code.c_str()) || lua_pcall(L, 0, 1, 0)) abort();
    _loop = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  void Run() {
    lua_State* L = lua.GetState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, _loop);
    if (lua_pcall(L, 0, 0, 0)) abort();
  }

  Accumulator object;
  Lua lua;

private:
  int _loop = LUA_NOREF;
};

void RunLoop(benchmark::State& state, const char* call) {
  Bench bench;
  bench.Load(call);
  for (auto _ : state) bench.Run();
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PlainGlobal(benchmark::State& state) { RunLoop(state, "PlainAdd(i, 2)"); }
void BM_WrappedGlobal(benchmark::State& state) { RunLoop(state, "Add(i, 2)"); }
void BM_PlainMethod(benchmark::State& state) { RunLoop(state, "plainObject:Add(i, 2)"); }
void BM_WeakPtrMethod(benchmark::State& state) { RunLoop(state, "object:Add(i, 2)"); }

BENCHMARK(BM_PlainGlobal);
BENCHMARK(BM_WrappedGlobal);
BENCHMARK(BM_PlainMethod);
BENCHMARK(BM_WeakPtrMethod);

}  // namespace
