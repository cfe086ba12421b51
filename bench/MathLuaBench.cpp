// A Lua Vec3 addition (metamethod call, argument checks, a new userdata)
// against the same addition of three floats in plain C++.
#include <benchmark/benchmark.h>

#include "math/Vec.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

constexpr int kAdds = 1000;

void BM_PlainVec3Add(benchmark::State& state) {
  float a[3] = {1, 2, 3}, b[3] = {0.5f, 0.25f, 0.125f}, c[3];
  for (auto _ : state) {
    for (int n = 0; n < kAdds; ++n) {
      // Inside the inner loop, so that the thousand equal additions are not folded into one.
      benchmark::DoNotOptimize(a);
      for (int i = 0; i < 3; ++i) c[i] = a[i] + b[i];
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(state.iterations() * kAdds);
}

void BM_LuaVec3Add(benchmark::State& state) {
  Lua lua;
  PrepareEditorState(lua, VELBRIN_RESOURCES_DIR);
  // The operands are built once per call, outside the loop, so the two constructions are spread
  // over 1000 additions.
  lua.EvalString(
      "function AddMany(n) local a, b, c = Vec3(1, 2, 3), Vec3(0.5, 0.25, 0.125)\n"
      "  for i = 1, n do c = a + b end return c end");
  lua_State* L = lua.GetState();
  for (auto _ : state) {
    lua_getglobal(L, "AddMany");
    lua_pushnumber(L, kAdds);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      // After a failed call the error message is on top of the stack, where the result would have
      // been.
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    // Drops the returned vector; otherwise the Lua stack would grow by one slot per iteration.
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kAdds);
}

BENCHMARK(BM_PlainVec3Add);
BENCHMARK(BM_LuaVec3Add);

}  // namespace
