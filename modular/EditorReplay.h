// The sandbox a replayed transcript runs in. A transcript is outside data: a
// file anyone can hand the editor. It runs as one chunk in an environment of
// its own, where
//
//  - it names only the globals the editor's own chunks name: the scripts'
//    contract (Editor, Event, GetThemeName, SetTheme, Reload, editor), the
//    native callbacks, Vec2, the globals set before chunks (event, engine,
//    state, buf, ...) and `require` of the editor's loaded modules;
//  - everything it reads of the editor, its classes and modules (tables,
//    functions, userdata) is a read-only view: writing a field through a view
//    is refused with a message, and rawset, getmetatable and the libraries
//    are out of reach;
//  - it calls only the editor object's methods and the global functions of
//    the contract; their arguments reach the scripts unwrapped (a table the
//    transcript made is handed over as a copy, a function of its own not at
//    all), and their results come back as views, but for the fresh event
//    record Event() gives;
//  - it may set only `editor` (to an editor object) and the globals the
//    editor's chunks set; those but `editor` stay in its own environment;
//  - string methods are out of reach (their patterns can run for ever);
//  - the whole replay, the scripts it calls included, runs with the JIT
//    compiler off (hooks do not fire in compiled code) under a count of VM
//    instructions, a cap on the growth of the state's heap and a budget of
//    the thread's processor time. One instruction can take long and
//    allocate nothing (a concatenation of large strings whose result is
//    already there), so besides the count hook, the allocator and every
//    return from the scripts, a timer on the thread's processor time
//    signals the thread when the time is up (a real-time signal, handled
//    while a replay runs), and the next instruction raises. Where that
//    timer cannot be made, the hook runs the more often the larger the
//    strings the replay made, and a watchdog thread reads the replaying
//    thread's clock and sets a flag the hook reads (only the replaying
//    thread, or a signal on it, touches the Lua state); where no watchdog
//    can run either, the hook reads the clock each time;
//  - it may be cancelled (a flag another thread sets), and says how far it
//    has come (the transcript's line, of its lines).
//
// A recorded operation on outside data that the scripts refuse (Editor.Load,
// Editor.LoadSession, and the editor's LoadSubPatch, EnterFile, EnterText,
// InsertPlugin, Paste) is refused again as it was live: reported, and the
// replay goes on (a refused Load or LoadSession leaves `editor` as it was).
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class ReplaySandbox {
public:
  struct Bounds {
    uint64_t instructions = 0;
    size_t heapBytes = 0;
    double seconds = 0;  // processor time of the calling thread, from construction
    const std::atomic<bool>* cancel = nullptr;  // set: the replay stops
    std::atomic<double>* progress = nullptr;    // 0 to 1, by the transcript's lines
    // The longest string the state holds already that the transcript can
    // reach (a value handed over to it): an instruction on it takes as
    // long as on one the transcript makes.
    size_t largestString = 0;
  };
  // The ways a replay is held to its time, for tests: the timer's signal,
  // the watchdog thread; the checks in the thread itself always run.
  enum Clocks { kTimerSignal = 1, kWatchdog = 2 };
  static void SetClocks(int clocks);
  // Sets the sandbox up on the state: JIT flushed and off, the instruction
  // hook, the heap cap, the clock, the string-method guard. The state must
  // be idle (no Lua function running).
  ReplaySandbox(lua_State* L, const Bounds& bounds);
  // Takes everything down again; the JIT is back on.
  ~ReplaySandbox();
  ReplaySandbox(const ReplaySandbox&) = delete;
  ReplaySandbox& operator=(const ReplaySandbox&) = delete;

  // Runs the transcript's text; false with the message on a failure (a
  // syntax error, a refusal of the sandbox, an error of the scripts, a bound
  // passed).
  bool Run(const std::string& text, std::string* error);
  // Runs f(L, data) in protected mode under the same bounds; its error
  // message, or empty.
  std::string Protected(lua_CFunction f, void* data);

  // Whether the transcript called into the scripts (anything it did before
  // its first call changed nothing).
  bool ScriptsCalled() const;
  // Whether a bound stopped it, or a cancel.
  bool BoundPassed() const;
  bool Cancelled() const;
  // The recorded operations the scripts refused, one message each.
  const std::vector<std::string>& Refused() const;

  struct Session;

private:
  lua_State* _L;
  Session* _session;
};
