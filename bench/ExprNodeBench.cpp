// The expression node against two baselines, per formula, voice count and
// block length (bench/expr-compare.sh prints the ratios):
//   ExprNode       the node evaluating its program for every voice of a block
//   ExprPlainLoop  a plain C++ loop per sample with the primitives' semantics
//                  (its results equal the node's, checked before timing)
//   ExprLuaJIT     a Lua function called per sample from a LuaJIT loop over
//                  FFI float arrays
//   ExprMultFloor  the library's own "Mult" node on the inputs of "a*b": the
//                  per-block cost of any node in the node pattern
// Each reports items_per_second in samples (all voices counted).
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ArithmeticNodes.h"
#include "audio/ExprNode.h"
#include "audio/Patch.h"

namespace {

// Times six small formulas through an expression node, a plain C++ loop and a LuaJIT loop, with a
// two-input multiply node as the lower bound for node overhead. The versions of one formula share
// a row of kFormulas, whose index is the first benchmark argument; voice count and block length
// follow. InputSample supplies the same waves to the node graphs through InputNode and to the
// array loops through Inputs, so results can be compared sample by sample. The node run does that
// comparison before its timed loop and reports an error instead of a time when a bit differs.
inline float Clamp(float a, float lo, float hi) { return lo > a ? lo : (hi < a ? hi : a); }

// One sample of each formula, with the primitives' semantics.
struct Product {
  float operator()(float a, float b) const { return a * b; }
};
// The arguments follow the formula's slot order, so x is slot 0 and y is slot 1. Float literals
// and float overloads of std::sin keep the arithmetic in single precision; a double in between
// could change the last bit and fail the comparison in ExprNode.
struct Sine {
  float operator()(float x, float y) const { return x * 2.0f + std::sin(y); }
};
struct Clamped {
  float operator()(float a, float b) const { return Clamp(a * 0.5f + b * 0.25f, -1.0f, 1.0f); }
};
// Only the chosen branch is computed for each sample. The input wave crosses 0.5 within longer
// blocks, so both branches get used there.
struct Choice {
  float operator()(float a, float b) const { return a > 0.5f ? std::sin(a * 6.2831855f) : std::cos(b); }
};
// The second argument is unnamed because the formula has one variable; PlainBlock still passes a
// pointer for it.
struct Horner {
  float operator()(float x, float) const {
    return ((((((0.1f * x + 0.2f) * x + 0.3f) * x + 0.4f) * x + 0.5f) * x + 0.6f) * x + 0.7f) * x + 0.8f;
  }
};
// The edges 0 and 1 and the factor -1 stay written out to mirror the general smoothstep and the
// negation. For x = 0.5, t is 0.5, the polynomial gives 0.25 * 2 = 0.5, and the result is 0.5 *
// exp(-0.5), about 0.303.
struct Smooth {
  float operator()(float x, float) const {
    float t = (x - 0.0f) / (1.0f - 0.0f);
    t = 0.0f > t ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t * t * (t * -2.0f + 3.0f) * std::exp(x * -1.0f);
  }
};

// The plain loop over one voice's block.
template <typename F>
void Loop(const float* p, const float* q, float* out, int n) {
  // The formula is a template parameter, so its call can be inlined into the loop; only the call
  // to Loop itself goes through a pointer, once per voice and block.
  const F f;
  for (int i = 0; i < n; i++) out[i] = f(p[i], q[i]);
}

// One formula in its three forms. The text goes to the node, plain is the matching Loop instance,
// and lua is pasted into the script that ExprLuaJIT builds.
struct Formula {
  const char* text;
  int variables;  // in slot order: "a b" or "x y", or "x" alone
  void (*plain)(const float* p, const float* q, float* out, int n);
  const char* lua;  // a Lua function of the same variables
};

// A row's three forms must stay equivalent. ExprNode checks text against plain, but nothing
// compares the Lua form, which computes in doubles and rounds to float only when its result is
// stored.
const Formula kFormulas[] = {
    {"a*b", 2, Loop<Product>, "function(a, b) return a * b end"},
    {"x * 2 + sin(y)", 2, Loop<Sine>, "function(x, y) return x * 2 + sin(y) end"},
    {"clamp(a * 0.5 + b * 0.25, -1, 1)", 2, Loop<Clamped>,
     "function(a, b) local t = a * 0.5 + b * 0.25 if t < -1 then return -1 elseif t > 1 then return 1 end "
     "return t end"},
    {"a > 0.5 ? sin(a * 6.2831855) : cos(b)", 2, Loop<Choice>,
     "function(a, b) if a > 0.5 then return sin(a * 6.2831855) end return cos(b) end"},
    {"((((((0.1 * x + 0.2) * x + 0.3) * x + 0.4) * x + 0.5) * x + 0.6) * x + 0.7) * x + 0.8", 1, Loop<Horner>,
     "function(x) return ((((((0.1 * x + 0.2) * x + 0.3) * x + 0.4) * x + 0.5) * x + 0.6) * x + 0.7) * x "
     "+ 0.8 end"},
    {"smoothstep(0, 1, x) * exp(-x)", 1, Loop<Smooth>,
     "function(x) local t = x if t < 0 then t = 0 elseif t > 1 then t = 1 end "
     "return t * t * (3 - 2 * t) * exp(-x) end"},
};

// Sample i of variable k in voice v: a slow wave over about [-1.2, 1.2].
float InputSample(int k, int v, int i) {
  // The value depends on the position within the block and not on the block's number, so every
  // block is identical. The phase terms set variables and voices apart: sample 0 of voice 0 is 0
  // for k = 0 and 1.2 * sin(0.3), about 0.355, for k = 1.
  return 1.2f * std::sin(0.031f * float(i) * float(k + 1) + 0.7f * float(v) + 0.3f * float(k));
}

// Holds one block of variable k's samples for each of its voices.
class InputNode : public AudioNode {
public:
  InputNode(const RefPtr<AudioPatch>& patch, int k, unsigned voices)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), k(k), voices(voices) {}
  unsigned GetActiveVoices() const override { return voices; }
  void Process(const StreamInfo& info) override {
    // The current key is read only with more than one voice; a single voice is always 0, matching
    // the checks in ExprNode that push a voice only when there are several.
    const int v = voices > 1 ? AudioStateBase::GetCurrentKey()->voice : 0;
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = InputSample(k, v, int(i));
    // The samples vary within the block, so the output must not be marked as holding one constant
    // value.
    out.SetConstant(false);
  }
  AudioOutput out;
  int k;
  unsigned voices;
};

// The inputs of every voice as plain arrays: [k][v][i].
std::vector<std::vector<std::vector<float> > > Inputs(int variables, int voices, int frames) {
  std::vector<std::vector<std::vector<float> > > in(
      static_cast<size_t>(variables),
      std::vector<std::vector<float> >(static_cast<size_t>(voices), std::vector<float>(static_cast<size_t>(frames))));
  for (int k = 0; k < variables; k++)
    for (int v = 0; v < voices; v++)
      for (int i = 0; i < frames; i++) in[size_t(k)][size_t(v)][size_t(i)] = InputSample(k, v, i);
  return in;
}

// Runs the plain form for voice v. With two variables q is in[1]; with one, the index is 0 and q
// equals p, so the loop reads valid memory for an argument the formula ignores.
void PlainBlock(const Formula& f, const std::vector<std::vector<std::vector<float> > >& in, int v, float* out,
                int frames) {
  const float* p = in[0][size_t(v)].data();
  const float* q = in[size_t(f.variables - 1)][size_t(v)].data();
  f.plain(p, q, out, frames);
}

void ExprNode(benchmark::State& state) {
  const Formula& f = kFormulas[state.range(0)];
  const int voices = int(state.range(1));
  const int frames = int(state.range(2));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioExprNode> node = AudioExprNode::New(patch);
  std::ostringstream dump;
  // Whatever SetExpr prints to std::cout is caught in dump, which keeps it out of the benchmark's
  // table. The old buffer is put back right after, before dump goes out of scope.
  std::streambuf* out = std::cout.rdbuf(dump.rdbuf());
  node->SetExpr(f.text);
  std::cout.rdbuf(out);
  const Array<std::string> names = node->GetVariableNames();
  // Both the connections below and the plain loop rely on slot k being variable k, so a different
  // count ends the run here.
  if (int(names.size()) != f.variables) {
    state.SkipWithError("unexpected variables");
    return;
  }
  std::vector<RefPtr<InputNode> > sources;
  for (int k = 0; k < f.variables; k++) {
    sources.emplace_back(new InputNode(patch, k, unsigned(voices)));
    patch->AddNode(RefPtr<AudioNode>(sources.back().get()));
    // Connect gets the address of a member of the heap-allocated node. Growth of the vector moves
    // only the RefPtrs, so the address stays good.
    node->GetInput(names[size_t(k)])->Connect(&sources.back()->out);
  }
  AudioNode::StreamInfo info;
  info.frames = uint32_t(frames);
  info.sampleRate = 48000;
  // Whole-patch blocks run first so that the voice count can settle; the check that follows turns
  // a lower or higher count into an error, since the item count would be wrong.
  for (int b = 0; b < 3; b++) patch->ProcessPolyphonic(info);
  if (node->GetActiveVoices() != unsigned(voices)) {
    state.SkipWithError("voice count not reached");
    return;
  }
  // The node's results equal the plain loop's, bit for bit.
  const auto in = Inputs(f.variables, voices, frames);
  std::vector<float> want(static_cast<size_t>(frames));
  {
    AudioBlockScope block;
    for (int v = 0; v < voices; v++) {
      if (voices > 1) AudioStateBase::PushVoice(v);
      const float* got = node->output.GetReadBuffer();
      PlainBlock(f, in, v, want.data(), frames);
      // A byte comparison is stricter than ==: it tells 0 from -0, and accepts a NaN only with
      // identical bits.
      if (std::memcmp(got, want.data(), sizeof(float) * size_t(frames)) != 0) {
        // The early return must undo PushVoice as well, or the voice would stay pushed for later
        // benchmarks.
        if (voices > 1) AudioStateBase::PopVoice();
        state.SkipWithError("the node's results differ from the plain loop's");
        return;
      }
      if (voices > 1) AudioStateBase::PopVoice();
    }
  }
  AudioBlockScope block;
  for (auto _ : state) {
    // The timed call goes to the node and not to the patch that the warm-up ran.
    node->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
  // One iteration counts all voices: 8 voices of 512 frames are 4096 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
}

// The formula argument is not read. It is kept as a 0 in the registration so that voices and block
// stay at positions 1 and 2.
void ExprMultFloor(benchmark::State& state) {
  const int voices = int(state.range(1));
  const int frames = int(state.range(2));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMultNode> node = AudioMultNode::New(patch);
  std::vector<RefPtr<InputNode> > sources;
  for (int k = 0; k < 2; k++) {
    sources.emplace_back(new InputNode(patch, k, unsigned(voices)));
    patch->AddNode(RefPtr<AudioNode>(sources.back().get()));
  }
  node->a.Connect(&sources[0]->out);
  node->b.Connect(&sources[1]->out);
  AudioNode::StreamInfo info;
  info.frames = uint32_t(frames);
  info.sampleRate = 48000;
  for (int b = 0; b < 3; b++) patch->ProcessPolyphonic(info);
  AudioBlockScope block;
  for (auto _ : state) {
    node->ProcessPolyphonic(info);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
}

void ExprPlainLoop(benchmark::State& state) {
  const Formula& f = kFormulas[state.range(0)];
  const int voices = int(state.range(1));
  const int frames = int(state.range(2));
  const auto in = Inputs(f.variables, voices, frames);
  std::vector<std::vector<float> > out(static_cast<size_t>(voices), std::vector<float>(static_cast<size_t>(frames)));
  for (auto _ : state) {
    for (int v = 0; v < voices; v++) PlainBlock(f, in, v, out[size_t(v)].data(), frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
}

// The script's outer function holds the sample loop, so C++ enters Lua once per voice and block,
// not once per sample.
void ExprLuaJIT(benchmark::State& state) {
  const Formula& f = kFormulas[state.range(0)];
  const int voices = int(state.range(1));
  const int frames = int(state.range(2));
  const auto in = Inputs(f.variables, voices, frames);
  std::vector<std::vector<float> > out(static_cast<size_t>(voices), std::vector<float>(static_cast<size_t>(frames)));
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string chunk = std::string(
                                "local ffi = require('ffi')\n"
                                "local sin, cos, exp = math.sin, math.cos, math.exp\n"
                                "local f = ") +
                            f.lua +
                            "\n"
                            "return function(pa, pb, po, n)\n"
                            "  local a = ffi.cast('float*', pa)\n"
                            "  local b = ffi.cast('float*', pb)\n"
                            "  local o = ffi.cast('float*', po)\n"
                            "  for i = 0, n - 1 do o[i] = f(a[i], b[i]) end\n"
                            "end\n";
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    // The message is a string owned by the Lua state, so it has to be handed over before
    // lua_close.
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  // luaL_ref pops the compiled function and keeps it in the registry; each call below pushes it
  // again, because lua_call consumes it.
  const int run = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    for (int v = 0; v < voices; v++) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, run);
      // Light userdata takes a non-const pointer, hence the cast; the script writes only through
      // its third pointer.
      lua_pushlightuserdata(L, const_cast<float*>(in[0][size_t(v)].data()));
      lua_pushlightuserdata(L, const_cast<float*>(in[size_t(f.variables - 1)][size_t(v)].data()));
      lua_pushlightuserdata(L, out[size_t(v)].data());
      lua_pushinteger(L, frames);
      lua_call(L, 4, 0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * voices * frames);
  lua_close(L);
}

// Six formulas, two voice counts and six block lengths give 72 runs for each benchmark that
// applies this.
void ExprArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"formula", "voices", "block"});
  for (int formula = 0; formula < int(std::size(kFormulas)); formula++)
    for (int voices : {1, 8})
      for (int frames : {32, 64, 128, 256, 512, 1024}) b->Args({formula, voices, frames});
}

}  // namespace

BENCHMARK(ExprNode)->Apply(ExprArgs);
BENCHMARK(ExprMultFloor)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"formula", "voices", "block"});
  for (int voices : {1, 8})
    for (int frames : {32, 64, 128, 256, 512, 1024}) b->Args({0, voices, frames});
});
BENCHMARK(ExprPlainLoop)->Apply(ExprArgs);
BENCHMARK(ExprLuaJIT)->Apply(ExprArgs);
