// velbrin-fuzz: calls every entry point of the script surface with hostile
// arguments and reports the first call that ends the process.
//
//   velbrin-fuzz [--seed N] [--calls N] [--seconds S] [--skip NAME]...
//                [--resources DIR]
//
// --skip leaves out a global function or class function ("Class.Name") by
// name: the self-check runner RunTests runs for minutes and each of its
// checks is a test case of its own.
//
// The state is prepared as the editor prepares its own, with an engine
// published as the global `engine` and the editor driver NewNativeEditor
// (it makes editors only over a resources folder with editor scripts). The driver (driver.lua) finds the entry
// points by walking that state: every C function among the globals that a
// bare state lacks, and every C function of every class table. It calls
// them with values from a pool (nil, edge numbers, strings, tables,
// functions, objects returned by earlier calls, handles made dead by
// collecting their owners), and also builds, edits, tests and plays random
// patches. A Lua error is the expected answer to a bad call; the process
// ending is a fault.
//
// A crash, a sanitizer report, a call to exit or a call that runs longer than
// the watchdog allows prints the entry point and the arguments of the call
// in flight on standard error. Standard output is silenced: the system's
// status lines would drown the report.
//
// Exits 0 when the calls ran, 1 when the driver failed, 2 on bad arguments;
// a fault ends the process by the fault's own signal or exit status.
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/HostEngine.h"
#include "shell/TestUnits.h"
#include "util/Lua.h"
#include "modular/NativeEditor.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"
#include "util/wrap/LuaStruct.h"
#include "util/Outputs.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The call in flight, kept where a signal handler can read it.
char gCall[4096] = "(none yet)";
std::atomic<unsigned long> gCalls{0};
std::atomic<bool> gRunning{false};
constexpr int kWatchdogSeconds = 20;

void WriteAll(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

void ReportCall(const char* what) {
  WriteAll("\nvelbrin-fuzz: FAULT (");
  WriteAll(what);
  WriteAll(") in call: ");
  WriteAll(gCall);
  WriteAll("\n");
}

void OnSignal(int sig) {
  ReportCall(strsignal(sig));
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnExit() {
  if (gRunning.load()) ReportCall("the process was ended by exit");
}

#if defined(__SANITIZE_ADDRESS__)
void OnSanitizerDeath() { ReportCall("sanitizer report"); }
#endif

// Ends the process when one call runs longer than the watchdog allows.
void Watchdog() {
  unsigned long last = gCalls.load();
  int still = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    unsigned long now = gCalls.load();
    if (!gRunning.load() || now != last) {
      last = now;
      still = 0;
      continue;
    }
    if (++still >= kWatchdogSeconds) {
      ReportCall("hang");
      _exit(4);
    }
  }
}

// FuzzCall(description): the next call's text, kept for a fault report.
int FuzzCall(lua_State* L) {
  size_t n = 0;
  const char* text = luaL_checklstring(L, 1, &n);
  n = std::min(n, sizeof gCall - 1);
  std::memcpy(gCall, text, n);
  gCall[n] = '\0';
  gCalls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// FuzzBareGlobals(): a set of the global names a state has with only the
// standard libraries and the struct library open.
int FuzzBareGlobals(lua_State* L) {
  lua_State* bare = luaL_newstate();
  luaL_openlibs(bare);
  lua_pushcfunction(bare, luaopen_struct);
  lua_pushstring(bare, "struct");
  lua_call(bare, 1, 0);
  lua_newtable(L);
  lua_pushnil(bare);
  while (lua_next(bare, LUA_GLOBALSINDEX)) {
    if (lua_type(bare, -2) == LUA_TSTRING) {
      lua_pushstring(L, lua_tostring(bare, -2));
      lua_pushboolean(L, 1);
      lua_rawset(L, -3);
    }
    lua_pop(bare, 1);
  }
  lua_close(bare);
  return 1;
}

HostEngine* gEngine = nullptr;

// FuzzRender(frames): one block through the engine; an output sample that is
// not finite or lies outside [-1, 1] is a fault.
int FuzzRender(lua_State* L) {
  lua_Integer frames = luaL_checkinteger(L, 1);
  if (frames < 1 || frames > 4096) return luaL_argerror(L, 1, "frames from 1 to 4096");
  static float in[4096 * 2], out[4096 * 2];
  AudioNode::StreamInfo info;
  info.frames = uint32_t(frames);
  info.sampleRate = 44100;
  gEngine->ProcessSamples(in, out, info);
  gEngine->CollectDroppedPatches();
  for (lua_Integer i = 0; i < frames * 2; i++) {
    if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0f) {
      ReportCall("engine output not finite or outside [-1, 1]");
      std::abort();
    }
  }
  return 0;
}

void PrintUsage(std::ostream& out) {
  out << "usage: velbrin-fuzz [--seed N] [--calls N] [--seconds S] [--skip NAME]...\n"
         "                    [--resources DIR]\n";
}

int Usage(const char* message) {
  if (message) std::cerr << "velbrin-fuzz: " << message << "\n";
  PrintUsage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A descriptor closed at start is not taken by the first file opened.
  FillClosedStandardDescriptors();
  long long seed = 1, calls = 20000;
  double seconds = 0;
  std::string resources;
  std::vector<std::string> skip;
  if (const char* env = getenv("VELBRIN_RESOURCES"); env && *env) resources = env;
  else resources = VELBRIN_RESOURCES_DIR;
  for (int i = 1; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    if (i + 1 >= argc) return Usage("an option needs a value");
    char* end = nullptr;
    const char* value = argv[++i];
    if (option == "--seed") seed = std::strtoll(value, &end, 10);
    else if (option == "--calls") calls = std::strtoll(value, &end, 10);
    else if (option == "--seconds") seconds = std::strtod(value, &end);
    else if (option == "--resources") resources = value, end = const_cast<char*>("");
    else if (option == "--skip") skip.push_back(value), end = const_cast<char*>("");
    else return Usage("unknown option");
    if (!end || *end || calls < 0 || !(seconds >= 0)) return Usage("bad value");
  }
  std::error_code ec;
  resources = std::filesystem::absolute(resources, ec).string();
  if (std::string missing = MissingEditorModules(resources); !missing.empty()) {
    std::cerr << "velbrin-fuzz: " << missing << "\n";
    return 1;
  }

  // Status lines go to standard output; the report goes to standard error.
  std::fflush(stdout);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);

  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, &OnSignal);
  atexit(&OnExit);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(&OnSanitizerDeath);
#endif
  std::thread(&Watchdog).detach();

  RefPtr<HostEngine> engine(new HostEngine());
  gEngine = engine.get();
  std::string error;
  if (!engine->SetStreamFormat(44100, 2, 2, &error)) {
    std::cerr << "velbrin-fuzz: " << error << "\n";
    return 1;
  }
  int status;
  {
    Lua lua;
    SetResourcesDir(resources);
    if (!PrepareEditorState(lua, resources, &error)) {
      std::cerr << "velbrin-fuzz: " << error << "\n";
      return 1;
    }
    // Hosted-unit nodes get units to host.
    RegisterTestUnits();
    // The editor driver, when the resources hold editor scripts.
    PublishNativeEditor(lua);
    lua_State* L = lua.GetState();
    lua.Push(WeakPtr<AudioEngine>(engine.get()));
    lua_setglobal(L, "engine");
    // The driver's own functions live in one table, not among the globals
    // it walks.
    lua_newtable(L);
    for (auto [name, f] : {std::pair<const char*, lua_CFunction>{"Call", &FuzzCall},
                           {"BareGlobals", &FuzzBareGlobals},
                           {"Render", &FuzzRender}}) {
      lua_pushcfunction(L, f);
      lua_setfield(L, -2, name);
    }
    lua_pushnumber(L, lua_Number(seed));
    lua_setfield(L, -2, "seed");
    lua_pushnumber(L, lua_Number(calls));
    lua_setfield(L, -2, "calls");
    lua_pushnumber(L, seconds);
    lua_setfield(L, -2, "seconds");
    lua_newtable(L);
    for (const std::string& name : skip) {
      lua_pushboolean(L, 1);
      lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, -2, "skip");
    lua_setfield(L, LUA_REGISTRYINDEX, "velbrin.fuzz");
    gRunning = true;
    status = luaL_loadfile(L, VELBRIN_FUZZ_DRIVER);
    if (status == 0) {
      lua_getfield(L, LUA_REGISTRYINDEX, "velbrin.fuzz");
      status = lua_pcall(L, 1, 1, 0);
    }
    gRunning = false;
    if (status != 0) {
      std::cerr << "velbrin-fuzz: driver failed: " << lua_tostring(L, -1) << "\n";
    } else {
      std::cerr << "velbrin-fuzz: " << lua_tostring(L, -1) << "\n";
    }
    std::snprintf(gCall, sizeof gCall, "closing the state");
    gRunning = true;
  }
  gRunning = false;
  return status == 0 ? 0 : 1;
}
