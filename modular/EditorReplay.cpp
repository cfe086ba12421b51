#include "modular/EditorReplay.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/Error.h"
#include "util/Format.h"
#include "util/Resources.h"

namespace {
constexpr int kHookEvery = 1000;  // instructions between two calls of the hook
}  // namespace

struct ReplaySandbox::Session {
  lua_State* L = nullptr;
  uint64_t instructions = 0;  // the bound
  uint64_t executed = 0;
  size_t heapBytes = 0;  // the cap on the heap's growth
  int64_t grown = 0;
  double seconds = 0;  // the processor time it may take
  double started = 0;  // the thread's processor time when it began
  uint32_t charges = 0;  // since the clock was last read in Charge
  uint32_t allocations = 0;  // since the clock was last read in the allocator
  size_t allocated = 0;
  lua_Alloc alloc = nullptr;
  void* allocData = nullptr;
  bool called = false;
  bool bound = false;
  bool heapPassed = false;
  bool timePassed = false;
  bool cancelled = false;
  std::atomic<bool> late{false};  // set by the timer's signal or the watchdog
  timer_t timer{};
  bool timing = false;  // the timer runs
  sigset_t mask{};      // the thread's signal mask before
  // The watchdog, where the timer cannot be made.
  std::thread watchdog;
  std::mutex watchdogLock;
  std::condition_variable watchdogWake;
  bool watchdogStop = false;
  // Without the timer: the hook's count, lowered as the strings made grow.
  int hookCount = kHookEvery;
  size_t largest = 0;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<double>* progress = nullptr;
  double lines = 1;  // the transcript's
  std::vector<std::string> refused;

  // Whether the timer or the watchdog reads the clock (the hook then reads
  // it seldom).
  bool Clocked() const { return timing || watchdog.joinable(); }
};

namespace {

using Session = ReplaySandbox::Session;

// Registry keys: the addresses of these.
const char kSessionKey = 0;
const char kViewMetaKey = 0;
const char kViewsKey = 0;
const char kEnvKey = 0;
const char kStringIndexKey = 0;

constexpr int kMaxDepth = 32;     // nesting of a table handed to the scripts

void GetRegistry(lua_State* L, const char& key) {
  lua_pushlightuserdata(L, const_cast<char*>(&key));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Stores the value on top under the key and pops it.
void SetRegistry(lua_State* L, const char& key) {
  lua_pushlightuserdata(L, const_cast<char*>(&key));
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

Session& GetSession(lua_State* L) {
  GetRegistry(L, kSessionKey);
  auto* session = static_cast<Session*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  VB_ASSERT(session);
  return *session;
}

// A global of the state itself, whatever metatable its globals table has.
void RawGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
}

int Absolute(lua_State* L, int index) {
  return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// A clock's time, in seconds.
double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The calling thread's processor time, in seconds: what the replay itself
// spent, however busy the machine is.
double ThreadSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

// Whether the timer said the time is up, or a cancel came; marks the bound
// passed.
bool TimeUp(Session& s) {
  if (!s.timePassed && s.late.load(std::memory_order_relaxed)) s.bound = s.timePassed = true;
  if (!s.cancelled && s.cancel && s.cancel->load(std::memory_order_relaxed)) s.bound = s.cancelled = true;
  return s.timePassed || s.cancelled;
}

// Whether the replay has spent its processor time, by the clock too.
bool TimePassed(Session& s) {
  if (!s.timePassed && ThreadSeconds() - s.started > s.seconds) s.bound = s.timePassed = true;
  return TimeUp(s);
}

// The message of a passed bound.
std::string BoundMessage(const Session& s) {
  if (s.cancelled) return "the replay was cancelled";
  if (s.timePassed)
    return Format("the transcript ran past its bound of % s of processor time", s.seconds);
  if (s.heapPassed) return Format("the transcript needed more than % MiB of memory", s.heapBytes >> 20);
  return Format("the transcript ran past its bound of % instructions", s.instructions);
}

[[noreturn]] void RaiseBound(lua_State* L, const Session& s) {
  // The allocator refuses everything once the time is up: the message may
  // not be made, and then "not enough memory" stands for it (Run and the
  // callers read the session, not the message).
  lua_pushstring(L, BoundMessage(s).c_str());
  lua_error(L);
  std::abort();  // lua_error does not return
}

// The clock is read at every so many charges (a charge of the hook stands
// for its count of instructions), and at every one when nothing else
// watches the time.
constexpr uint32_t kChargesPerClock = 16;

// Tells how far the transcript has come: the line its chunk runs.
void NoteProgress(lua_State* L, Session& s) {
  if (!s.progress) return;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar) || std::strcmp(ar.source, "=transcript") != 0) continue;
    if (ar.currentline > 0) s.progress->store(std::fmin(1.0, ar.currentline / s.lines));
    return;
  }
}

// Counts work against the instruction bound; past it, or past the time,
// raises.
void Charge(lua_State* L, Session& s, uint64_t count) {
  s.executed += count;
  if (s.executed > s.instructions) s.bound = true;
  if (++s.charges >= (s.Clocked() ? kChargesPerClock : 1)) {
    s.charges = 0;
    TimePassed(s);
    NoteProgress(L, s);
  }
  if (s.bound || TimeUp(s)) RaiseBound(L, s);
}

void Charge(lua_State* L, uint64_t count) { Charge(L, GetSession(L), count); }

void CountHook(lua_State* L, lua_Debug*) {
  Session& s = GetSession(L);
  Charge(L, s, uint64_t(s.hookCount));
}

std::atomic<int> allowedClocks{ReplaySandbox::kTimerSignal | ReplaySandbox::kWatchdog};

// ---- The timer ----
//
// One instruction can take long and allocate nothing: a concatenation whose
// result is a string already there (interned) copies and compares 128 MiB
// in about 80 ms, so a loop of them reaches the count hook once in minutes.
// A timer on the thread's processor time therefore signals the thread when
// the time is up, and again every 10 ms of it; the signal's handler sets
// the hook to run at the next instruction (what the interpreter allows a
// signal handler to do, as its own Ctrl+C handling does), which raises.
//
// The handler is installed while a replay runs, for the process (replays of
// several editors may overlap in several threads), and put back when the
// last one ends. A signal that is not a replay's timer goes on to the
// handler installed before.

constexpr long kTimerRepeatNs = 10000000;
constexpr int kMaxTimed = 64;  // replays timed at once

int TimeSignal() { return SIGRTMAX - 3; }

// The sessions whose timer may signal, by address: a signal that comes late
// finds its session gone.
std::atomic<Session*> timedSessions[kMaxTimed];

struct SignalUse {
  std::mutex lock;
  int users = 0;
  struct sigaction before {};
};

// Process-wide, made on first use and never destroyed.
SignalUse& GetSignalUse() {
  static SignalUse* use = new SignalUse();
  return *use;
}

void OnTimeSignal(int signal, siginfo_t* info, void* context) {
  if (info && info->si_code == SI_TIMER) {
    auto* s = static_cast<Session*>(info->si_value.sival_ptr);
    for (std::atomic<Session*>& slot : timedSessions) {
      if (s && slot.load() == s) {
        s->late.store(true);
        lua_sethook(s->L, &CountHook, LUA_MASKCOUNT, 1);
        return;
      }
    }
  }
  const struct sigaction& before = GetSignalUse().before;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  }
}

// Starts the session's timer; false when it cannot (a watchdog thread then
// reads the clock, or else the hook, the allocator and the returns from the
// scripts only).
bool StartTimer(Session& s) {
  if (!(allowedClocks.load() & ReplaySandbox::kTimerSignal)) return false;
  SignalUse& use = GetSignalUse();
  std::lock_guard<std::mutex> guard(use.lock);
  std::atomic<Session*>* slot = nullptr;
  for (std::atomic<Session*>& candidate : timedSessions)
    if (!candidate.load()) {
      slot = &candidate;
      break;
    }
  if (!slot) return false;
  if (use.users == 0) {
    struct sigaction action {};
    action.sa_sigaction = &OnTimeSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(TimeSignal(), &action, &use.before) != 0) return false;
  }
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = TimeSignal();
  event.sigev_value.sival_ptr = &s;
  event._sigev_un._tid = gettid();  // sigev_notify_thread_id in newer C libraries
  if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &s.timer) != 0) {
    if (use.users == 0) sigaction(TimeSignal(), &use.before, nullptr);
    return false;
  }
  ++use.users;
  slot->store(&s);
  s.timing = true;
  // A host may block the signal in its threads: this one takes it while
  // the replay runs.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, TimeSignal());
  pthread_sigmask(SIG_UNBLOCK, &unblock, &s.mask);
  const double whole = std::floor(s.seconds);
  itimerspec when{};
  when.it_value.tv_sec = time_t(whole);
  when.it_value.tv_nsec = long((s.seconds - whole) * 1e9);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  when.it_interval.tv_nsec = kTimerRepeatNs;
  timer_settime(s.timer, 0, &when, nullptr);
  return true;
}

void StopTimer(Session& s) {
  if (!s.timing) return;
  SignalUse& use = GetSignalUse();
  std::lock_guard<std::mutex> guard(use.lock);
  for (std::atomic<Session*>& slot : timedSessions)
    if (slot.load() == &s) slot.store(nullptr);
  // A signal the timer made before it went is taken here, while the
  // thread still takes it, and finds no session.
  timer_delete(s.timer);
  pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
  if (--use.users == 0) {
    // Put back only over our own: a handler the host set meanwhile stays.
    struct sigaction now {};
    if (sigaction(TimeSignal(), nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) &&
        now.sa_sigaction == &OnTimeSignal)
      sigaction(TimeSignal(), &use.before, nullptr);
  }
  s.timing = false;
}

// Where the timer cannot be made: a thread that reads the replaying
// thread's processor time every few milliseconds and, once the time is up,
// says so by the flag the hook reads (a cancel the hook reads itself). It
// never touches the Lua state: the interpreter updates its hook settings
// without a lock (an update from another thread can be lost, and one lost
// that way stops every later hook, and with them every bound). So the
// hook's count follows the strings made, as without any clock.
constexpr auto kWatchdogEvery = std::chrono::milliseconds(5);

bool StartWatchdog(Session& s) {
  if (!(allowedClocks.load() & ReplaySandbox::kWatchdog)) return false;
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return false;
  try {
    s.watchdog = std::thread([&s, clock] {
      std::unique_lock<std::mutex> lock(s.watchdogLock);
      while (!s.watchdogWake.wait_for(lock, kWatchdogEvery, [&s] { return s.watchdogStop; })) {
        if (Seconds(clock) - s.started > s.seconds) s.late.store(true);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopWatchdog(Session& s) {
  if (!s.watchdog.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(s.watchdogLock);
    s.watchdogStop = true;
  }
  s.watchdogWake.notify_all();
  s.watchdog.join();
}

// The clock is read every so many allocations or bytes asked for: often
// enough that a loop of large allocations is stopped soon after the time is
// up, seldom enough to cost nothing measurable.
constexpr uint32_t kAllocationsPerClock = 4096;
constexpr size_t kBytesPerClock = size_t(1) << 20;

// Without the timer (whose signal makes the next instruction call the
// hook), one instruction on a string of n bytes may take n nanoseconds or
// several times that (a slow or loaded machine) with no allocation and no
// hook: the hook then runs every so many instructions that those take about
// a quarter of a megabyte's worth between two looks at the time.
void FollowLargest(Session& s, size_t bytes) {
  if (s.timing || bytes <= s.largest) return;
  s.largest = bytes;
  const size_t count = std::max<size_t>(1, size_t(kHookEvery) * (size_t(1) << 18) / bytes);
  if (int(count) < s.hookCount) {
    s.hookCount = int(count);
    lua_sethook(s.L, &CountHook, LUA_MASKCOUNT, s.hookCount);
  }
}

void* CappedAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
  auto* s = static_cast<Session*>(data);
  if (newSize > oldSize) {
    if (TimeUp(*s)) return nullptr;  // the state raises "not enough memory"
    FollowLargest(*s, newSize);
    s->allocated += newSize;
    if (++s->allocations >= kAllocationsPerClock || s->allocated >= kBytesPerClock) {
      s->allocations = 0;
      s->allocated = 0;
      if (TimePassed(*s)) return nullptr;
    }
    if (s->grown + int64_t(newSize - oldSize) > int64_t(s->heapBytes)) {
      s->bound = s->heapPassed = true;
      return nullptr;
    }
  }
  void* result = s->alloc(s->allocData, block, oldSize, newSize);
  if (result || newSize == 0) s->grown += int64_t(newSize) - int64_t(oldSize);
  return result;
}

// ---- Views ----

struct View {
  uint32_t flags;
};
constexpr uint32_t kCallable = 1;   // a method of the editor or a contract function
constexpr uint32_t kRefusable = 2;  // an operation on outside data the scripts may refuse

// The recorded operations on outside data: the scripts' refusal of one is
// reported and the replay goes on, as the live editor went on.
bool Refusable(const char* name) {
  for (const char* n : {"Load", "LoadSession", "LoadSubPatch", "EnterFile", "EnterText",
                        "InsertPlugin", "Paste"})
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

bool IsView(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  GetRegistry(L, kViewMetaKey);
  bool is = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return is;
}

void PushTarget(lua_State* L, int view) {
  lua_getfenv(L, view);
  lua_rawgeti(L, -1, 1);
  lua_remove(L, -2);
}

std::string ViewName(lua_State* L, int view) {
  lua_getfenv(L, view);
  lua_rawgeti(L, -1, 2);
  std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "call";
  lua_pop(L, 2);
  return name;
}

// Pushes the value at the index as the transcript may see it: tables,
// functions and userdata as views, everything else as it is.
void PushView(lua_State* L, int index, uint32_t flags = 0, const char* name = nullptr) {
  index = Absolute(L, index);
  const int type = lua_type(L, index);
  if ((type != LUA_TTABLE && type != LUA_TFUNCTION && type != LUA_TUSERDATA) || IsView(L, index)) {
    lua_pushvalue(L, index);
    return;
  }
  // One view per object, so views compare as their objects do; functions
  // get a view per read, with the rights of the place they were read from.
  const bool shared = flags == 0 && type != LUA_TFUNCTION;
  if (shared) {
    GetRegistry(L, kViewsKey);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
      lua_remove(L, -2);
      return;
    }
    lua_pop(L, 1);
  }
  static_cast<View*>(lua_newuserdata(L, sizeof(View)))->flags = flags;
  GetRegistry(L, kViewMetaKey);
  lua_setmetatable(L, -2);
  lua_createtable(L, 2, 0);
  lua_pushvalue(L, index);
  lua_rawseti(L, -2, 1);
  if (name) {
    lua_pushstring(L, name);
    lua_rawseti(L, -2, 2);
  }
  lua_setfenv(L, -2);
  if (shared) {
    lua_pushvalue(L, index);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
  }
}

// Whether the object is the editor, its class, or an object of its class.
bool EditorLike(lua_State* L, int target) {
  target = Absolute(L, target);
  RawGlobal(L, "editor");
  RawGlobal(L, "Editor");
  bool like = lua_rawequal(L, -2, target) || lua_rawequal(L, -1, target);
  if (!like && lua_istable(L, -2) && lua_getmetatable(L, -2)) {
    if (lua_getmetatable(L, target)) {
      like = lua_rawequal(L, -1, -2);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
  return like;
}

int ViewIndex(lua_State* L) {
  PushTarget(L, 1);  // 3
  if (IsView(L, 2)) PushTarget(L, 2);
  else lua_pushvalue(L, 2);
  lua_gettable(L, 3);  // 4: the value, through the object's own metamethods
  uint32_t flags = 0;
  const char* name = nullptr;
  if (lua_type(L, 4) == LUA_TFUNCTION && lua_type(L, 2) == LUA_TSTRING && EditorLike(L, 3)) {
    name = lua_tostring(L, 2);
    flags = kCallable | (Refusable(name) ? kRefusable : 0);
  }
  PushView(L, 4, flags, name);
  return 1;
}

int ViewNewIndex(lua_State* L) {
  const int type = lua_type(L, 2);
  const char* key = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 2)
                                                                : luaL_typename(L, 2);
  return luaL_error(L,
                    "a transcript may only read the editor, its classes and modules: it may not "
                    "set '%s'",
                    key);
}

int ViewLength(lua_State* L) {
  PushTarget(L, 1);
  lua_pushinteger(L, lua_Integer(lua_objlen(L, -1)));
  return 1;
}

// Pushes an argument as the scripts receive it: a view as its object, a
// table of the transcript's own as a copy (views in it as their objects).
void PushArgument(lua_State* L, int index, int seen, int depth) {
  index = Absolute(L, index);
  switch (lua_type(L, index)) {
    case LUA_TUSERDATA:
      if (IsView(L, index)) PushTarget(L, index);
      else lua_pushvalue(L, index);
      return;
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
      luaL_error(L, "a transcript may not hand the editor a %s of its own",
                 luaL_typename(L, index));
      return;
    case LUA_TTABLE:
      break;
    default:
      lua_pushvalue(L, index);
      return;
  }
  Charge(L, 1);
  lua_pushvalue(L, index);
  lua_rawget(L, seen);
  if (!lua_isnil(L, -1)) return;  // met before: the same copy
  lua_pop(L, 1);
  if (depth >= kMaxDepth)
    luaL_error(L, "a table a transcript hands the editor nests deeper than %d levels", kMaxDepth);
  luaL_checkstack(L, 8, "a table a transcript hands the editor nests too deep");
  lua_newtable(L);
  const int copy = lua_gettop(L);
  lua_pushvalue(L, index);
  lua_pushvalue(L, copy);
  lua_rawset(L, seen);
  lua_pushnil(L);
  while (lua_next(L, index)) {
    const int value = lua_gettop(L);
    Charge(L, 1);
    PushArgument(L, value - 1, seen, depth + 1);
    PushArgument(L, value, seen, depth + 1);
    lua_rawset(L, copy);
    lua_pop(L, 1);
  }
  if (lua_getmetatable(L, index)) lua_setmetatable(L, copy);
}

int ViewCall(lua_State* L) {
  const uint32_t flags = static_cast<View*>(lua_touserdata(L, 1))->flags;
  if (!(flags & kCallable))
    return luaL_error(L,
                      "a transcript may call only the editor's methods and the functions of the "
                      "scripts' contract");
  Session& s = GetSession(L);
  const int count = lua_gettop(L) - 1;
  luaL_checkstack(L, count + 8, "too many arguments");
  lua_newtable(L);  // the copies made for this call, by original
  const int seen = lua_gettop(L);
  PushTarget(L, 1);
  const int function = lua_gettop(L);
  for (int i = 2; i <= count + 1; ++i) PushArgument(L, i, seen, 0);
  // Event() gives the transcript a fresh record to fill in: its own.
  RawGlobal(L, "Event");
  const bool fresh = lua_rawequal(L, -1, function);
  lua_pop(L, 1);
  s.called = true;
  if (flags & kRefusable) {
    if (lua_pcall(L, count, LUA_MULTRET, 0) != 0) {
      if (s.bound || TimePassed(s)) RaiseBound(L, s);
      size_t n = 0;
      const char* text = lua_tolstring(L, -1, &n);
      const std::string name = ViewName(L, 1);
      std::string message = "the recorded " + name + " was refused: " +
                            (text ? std::string(text, n) : std::string("an error that is not text"));
      Println("Replay: %", message);
      s.refused.push_back(std::move(message));
      lua_settop(L, seen);
      if (name != "Load" && name != "LoadSession") return 0;
      // As live: the editor stays the one it was.
      RawGlobal(L, "editor");
      PushView(L, -1);
      return 1;
    }
  } else {
    lua_call(L, count, LUA_MULTRET);
  }
  // The scripts caught the error of a passed bound (a timer or an event
  // handler reports its errors and returns), or spent the time in one long
  // operation: the transcript still stops, or a loop of such calls would
  // never end.
  if (s.bound || TimePassed(s)) RaiseBound(L, s);
  const int top = lua_gettop(L);
  if (!fresh)
    for (int i = seen + 1; i <= top; ++i) {
      PushView(L, i);
      lua_replace(L, i);
    }
  return top - seen;
}

// ---- The transcript's environment ----

// What a replayed transcript may name, and which of them it may call: the
// scripts' contract and the globals the editor's own chunks name.
const char* const kContractFunctions[] = {"Editor",   "Event",       "GetThemeName", "SetTheme",
                                          "Reload",   "GetText",     "ShowHelp",     "GetFile",
                                          "GetFilePath", "ChoosePlugin", "CheckVersion", "Vec2"};
const char* const kReadValues[] = {"editor", "resourcesDir", "globalTranscript", "globalRenderer",
                                   "event",  "engine",       "state",            "buf"};
// What it may set: the globals the editor's chunks set.
const char* const kWrites[] = {"event", "editor", "state",  "buf",         "theme",
                               "windowName", "changed", "zoom",  "pan",   "exited",
                               "dot",   "sg",     "states", "lua",         "drawable",
                               "stateString", "globalRenderer", "engine"};
// Libraries a transcript never requires, even though they are loaded.
const char* const kLibraries[] = {"_G",     "string",    "table", "math", "os",  "io",    "debug",
                                  "package", "coroutine", "bit",   "jit",  "ffi", "struct"};

template <size_t N>
bool Listed(const char* const (&names)[N], const char* name) {
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// require for transcripts: only a module of the script set, already loaded,
// as a view.
int ReplayRequire(lua_State* L) {
  size_t n = 0;
  const char* name = luaL_checklstring(L, 1, &n);
  bool plain = n > 0 && std::strlen(name) == n;
  for (size_t i = 0; plain && i < n; ++i)
    plain = std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_';
  if (plain && !Listed(kLibraries, name)) {
    std::string file = GetResourcesDirPath() + "/" + name + ".luajit";
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, name);
    if (!lua_isnil(L, -1) && access(file.c_str(), R_OK) == 0) {
      PushView(L, -1);
      return 1;
    }
  }
  return luaL_error(L, "a transcript may only require the editor's loaded modules, not '%s'",
                    name);
}

int ReplayIndex(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (name && std::strcmp(name, "require") == 0) {
    lua_pushcfunction(L, &ReplayRequire);
    return 1;
  }
  const bool callable = name && Listed(kContractFunctions, name);
  if (!name || (!callable && !Listed(kReadValues, name)))
    return luaL_error(L, "a transcript may not read the global '%s'",
                      name ? name : luaL_typename(L, 2));
  RawGlobal(L, name);
  PushView(L, -1, callable ? kCallable : 0, name);
  return 1;
}

int ReplayNewIndex(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (!name || !Listed(kWrites, name))
    return luaL_error(L, "a transcript may not set the global '%s'",
                      name ? name : luaL_typename(L, 2));
  if (std::strcmp(name, "editor") != 0) {
    // The transcript's own: later reads find it here, the state never does.
    lua_rawset(L, 1);
    return 0;
  }
  // The editor object is only ever replaced by another of its class, so a
  // transcript cannot leave the editor without one.
  if (IsView(L, 3)) PushTarget(L, 3);
  else lua_pushvalue(L, 3);
  const int value = lua_gettop(L);
  RawGlobal(L, "editor");
  bool same = lua_rawequal(L, -1, value) ||
              (lua_istable(L, value) && lua_getmetatable(L, -1) && lua_getmetatable(L, value) &&
               lua_rawequal(L, -1, -2));
  if (!same) return luaL_error(L, "a transcript may only set 'editor' to an editor object");
  lua_pushstring(L, "editor");
  lua_pushvalue(L, value);
  lua_rawset(L, LUA_GLOBALSINDEX);
  return 0;
}

// Strings' methods for everyone but the transcript: its patterns could run
// for ever inside one call the instruction count never sees.
int StringIndex(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "f", &ar)) {
    bool transcript = false;
    if (!lua_iscfunction(L, -1)) {
      lua_getfenv(L, -1);
      GetRegistry(L, kEnvKey);
      transcript = lua_rawequal(L, -1, -2);
      lua_pop(L, 2);
    }
    lua_pop(L, 1);
    if (transcript) return luaL_error(L, "a transcript may not call string methods");
  }
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  return 1;
}

void NewMetatable(lua_State* L, std::initializer_list<std::pair<const char*, lua_CFunction>> entries) {
  lua_newtable(L);
  for (const auto& [name, f] : entries) {
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
  }
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
}

}  // namespace

void ReplaySandbox::SetClocks(int clocks) { allowedClocks.store(clocks); }

ReplaySandbox::ReplaySandbox(lua_State* L, const Bounds& bounds) : _L(L), _session(new Session()) {
  _session->instructions = bounds.instructions;
  _session->heapBytes = bounds.heapBytes;
  _session->seconds = bounds.seconds >= 0 ? bounds.seconds : 0;
  _session->started = ThreadSeconds();
  _session->L = L;
  _session->cancel = bounds.cancel;
  _session->progress = bounds.progress;
  const int top = lua_gettop(L);
  lua_pushlightuserdata(L, _session);
  SetRegistry(L, kSessionKey);

  NewMetatable(L, {{"__index", &ViewIndex},
                   {"__newindex", &ViewNewIndex},
                   {"__call", &ViewCall},
                   {"__len", &ViewLength}});
  SetRegistry(L, kViewMetaKey);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "kv");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  SetRegistry(L, kViewsKey);
  lua_newtable(L);  // the transcript's environment, empty but for what it sets
  NewMetatable(L, {{"__index", &ReplayIndex}, {"__newindex", &ReplayNewIndex}});
  lua_setmetatable(L, -2);
  SetRegistry(L, kEnvKey);

  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    lua_getfield(L, -1, "__index");
    lua_pushvalue(L, -1);
    SetRegistry(L, kStringIndexKey);
    lua_pushcclosure(L, &StringIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
  }
  lua_pop(L, 1);

  // Hooks do not fire in compiled code: the traces go, and nothing new is
  // compiled until the replay ends.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHookEvery);
  _session->alloc = lua_getallocf(L, &_session->allocData);
  lua_setallocf(L, &CappedAlloc, _session);
  lua_settop(L, top);
  if (!StartTimer(*_session)) {
    if (!StartWatchdog(*_session))
      Println("Replay: no timer or watchdog holds the replay to its time; the hook reads the clock itself");
    FollowLargest(*_session, bounds.largestString);
  }
}

ReplaySandbox::~ReplaySandbox() {
  lua_State* L = _L;
  const int top = lua_gettop(L);
  // First, so that no signal sets the hook again once it is gone.
  StopTimer(*_session);
  StopWatchdog(*_session);
  lua_setallocf(L, _session->alloc, _session->allocData);
  lua_sethook(L, nullptr, 0, 0);
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    GetRegistry(L, kStringIndexKey);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  for (const char* key : {&kSessionKey, &kViewMetaKey, &kViewsKey, &kEnvKey, &kStringIndexKey}) {
    lua_pushnil(L);
    SetRegistry(L, *key);
  }
  lua_settop(L, top);
  delete _session;
}

bool ReplaySandbox::Run(const std::string& text, std::string* error) {
  lua_State* L = _L;
  const int top = lua_gettop(L);
  _session->lines = double(std::count(text.begin(), text.end(), '\n') + 1);
  // Text only: a precompiled chunk is refused by the loader.
  int status = luaL_loadbufferx(L, text.data(), text.size(), "=transcript", "t");
  if (status == 0) {
    GetRegistry(L, kEnvKey);
    lua_setfenv(L, -2);
    status = lua_pcall(L, 0, 0, 0);
  }
  if (status != 0) {
    if (_session->bound || TimePassed(*_session)) {
      *error = BoundMessage(*_session);
    } else {
      size_t n = 0;
      const char* message = lua_tolstring(L, -1, &n);
      *error = message ? std::string(message, n) : "(an error that is not text)";
    }
  }
  lua_settop(L, top);
  return status == 0;
}

std::string ReplaySandbox::Protected(lua_CFunction f, void* data) {
  lua_State* L = _L;
  const int top = lua_gettop(L);
  std::string message;
  if (lua_cpcall(L, f, data) != 0) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    message = text ? std::string(text, n) : "(an error that is not text)";
  }
  lua_settop(L, top);
  return message;
}

bool ReplaySandbox::ScriptsCalled() const { return _session->called; }
bool ReplaySandbox::BoundPassed() const { return _session->bound; }
bool ReplaySandbox::Cancelled() const { return _session->cancelled; }
const std::vector<std::string>& ReplaySandbox::Refused() const { return _session->refused; }
