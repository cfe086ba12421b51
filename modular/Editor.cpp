/*
 * Runs a patch editor written in Lua by turning native calls into short chunks of Lua text.
 * Arguments become Lua literals, the chunk is evaluated and, on the recorded paths, written to the
 * transcript, and results come back through Lua globals. A recursive mutex guards the Lua state,
 * and the update thread's ticks take a separate owner lock before it. Start-up loads the scripts,
 * checks that they define what the native side calls and only then starts the thread; destruction
 * stops the thread before it closes the script-side editor.
 */
#include "modular/Editor.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "sg/Drawable.h"
#include "util/Error.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

Editor::Listener::~Listener() = default;

// ---- Chunk arguments ----

std::string EditorFloatText(double value) {
  // "nan" and "inf" would read as undefined globals in a chunk.
  if (std::isnan(value)) return "(0/0)";
  if (std::isinf(value)) return value > 0 ? "(1/0)" : "(-1/0)";
  // A default stream writes six significant digits, so 0.1f becomes 0.1 and 1234567 becomes
  // 1.23457e+06. Lua reads both forms as numbers, but digits beyond the sixth are lost on the way.
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string Editor::_ChunkArg(int i) { return std::to_string(i); }
std::string Editor::_ChunkArg(float f) { return EditorFloatText(f); }
// The text calls the scripts' Vec2, so (1.5, -2) becomes "Vec2(1.5, -2)" and is built anew when
// the chunk runs.
std::string Editor::_ChunkArg(const Vec2& v) {
  return "Vec2(" + EditorFloatText(v.x) + ", " + EditorFloatText(v.y) + ")";
}

// ---- The update thread ----

Editor::UpdateThread::~UpdateThread() { Join(); }

void Editor::UpdateThread::Run() {
  // The sleep happens outside the lock: a thread that took the lock again at
  // once after each tick could keep the destructor from ever getting it.
  for (;;) {
    usleep(kTickMicroseconds);
    // The lock stays held for the whole tick. The destructor clears _owner under the same lock, so
    // a tick never runs on an editor that has already detached itself.
    MutexLock lock(_ownerLock);
    if (!_owner) return;
    // A held thread skips the tick but keeps looping, so ticks resume at the next pass once the
    // flag is cleared.
    if (!_held.load(std::memory_order_acquire)) _owner->_Timer();
  }
}

// ---- Construction and destruction ----

Editor::Editor(OpenTag, bool ticksHeld) : _lua(new Lua()) {
  _updateThread = new UpdateThread();
  // Relaxed order is enough because the thread is not running yet: _Start calls Begin later.
  _updateThread->_held.store(ticksHeld, std::memory_order_relaxed);
  _transcript = Transcript::NewInLogDir();
  _transcriptPath = _transcript->GetPath();
}

Editor::Editor(const Array<char>& state, bool ticksHeld) : Editor(OpenTag{}, ticksHeld) {
  VB_TRACE();
  std::string error;
  // A failed start ends in Fatal here, while Open hands the reason back to its caller.
  if (!_Start(state, &error)) Fatal("Editor: %", error);
}

RefPtr<Editor> Editor::Open(const Array<char>& state, std::string* error, bool ticksHeld) {
  VB_TRACE();
  RefPtr<Editor> editor(new Editor(OpenTag{}, ticksHeld));
  std::string message;
  if (!error) error = &message;
  if (!editor->_Start(state, error)) {
    Println("Editor: %", *error);
    // Returning drops the half-built editor. Its destructor finds _started false, so it neither
    // joins the thread nor evaluates editor:Close().
    return RefPtr<Editor>();
  }
  return editor;
}

bool Editor::_Start(const Array<char>& state, std::string* error) {
  if (!_InitLua(*_lua, Asking::kLive, error) || !_Init(state, error)) return false;
  {
    // The owner must be set before Begin, since Run returns at the first pass that finds none.
    // _started follows last and tells the destructor that there is a thread to stop and a script
    // editor to close.
    MutexLock lock(_updateThread->_ownerLock);
    _updateThread->_owner = this;
  }
  _updateThread->Begin();
  _started = true;
  AnalyticsEvent("new document", __PRETTY_FUNCTION__);
  return true;
}

Editor::~Editor() {
  VB_TRACE();
  if (_started) {
    {
      MutexLock lock(_updateThread->_ownerLock);  // waits for a tick in progress
      // Run returns once it sees the null owner. The inner scope releases the lock before Join;
      // with the lock still held, the thread would wait for it while this one waits for the
      // thread.
      _updateThread->_owner = nullptr;
    }
    _updateThread->Join();
  }
  delete _updateThread;
  _updateThread = nullptr;
  if (_started) {
    MutexLock lock(_mutex);
    // A destructor runs inside a host: a failing Close is reported only.
    _EvalErr("editor:Close()");
  }
  // The members go in reverse order: the MIDI slots, the engine and the
  // listener, the Lua state (releasing globalTranscript), the mutex, and
  // last the transcript, whose file is then removed.
}

namespace {

// What the native side calls in the scripts (see Editor.h).
const char* const kInitGlobals[] = {"Event", "GetThemeName", "SetTheme", "Reload"};
// _Init refuses scripts whose editor object lacks one of these, so a method the native side comes
// to depend on belongs here. SetFileName is not listed: Editor::SetFileName tolerates a failure
// and only prints that the name is kept.
const char* const kEditorMethods[] = {
    "SetRepr",          "ProcessEvent",     "Resize",        "ProcessMidiEvent",
    "Update",           "Draw",             "SetAudioEngine", "LoadSubPatch",
    "EnterFile",        "EnterText",        "InsertPlugin",  "Paste",
    "SetZoom",          "SetPan",           "Connect",       "SetFullScreen",
    "SetStatistics",    "SetShowCPULoad",   "SetPerformanceMode", "SetProfilingMode",
    "Save",             "Copy",             "GetFileName",   "PrintDot",
    "PrintSceneGraph",  "PrintStateGraph",  "PrintLuaGraph", "GetDrawable",
    "GetZoom",          "GetPan",           "Changed",       "ExitPatch",
    "New",              "Close",            "Timer",         "Undo",
    "Redo",             "ClearHistory",     "DeleteSelection", "SelectAll",
    "UpdateSavedState", "Activate",         "ZoomToFitPatch", "BeginConnectionMode",
    "EndConnectionMode"};

// A function, or an object whose metatable has a __call function.
bool Callable(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TFUNCTION) return true;
  // Without a metatable nothing has been pushed, so this return leaves the stack as it was. Past
  // this point two values, the metatable and its __call field, are on the stack and are popped
  // together.
  if (!lua_getmetatable(L, index)) return false;
  lua_getfield(L, -1, "__call");
  bool callable = lua_type(L, -1) == LUA_TFUNCTION;
  lua_pop(L, 2);
  return callable;
}

// Joins the names with commas, so two gaps read as "SetTheme, Reload". An empty string therefore
// means that nothing is missing.
void AddMissing(std::string* missing, const char* name) {
  *missing += (missing->empty() ? "" : ", ") + std::string(name);
}

// Goes through lua_cpcall as a light userdata pointer: the flags are the input and missing is the
// output. With editorObject false the check stops after the init globals, so probe has no effect
// then.
struct ContractCheck {
  bool editorObject = false;  // check the editor object too
  bool probe = false;         // and the Drawable its GetDrawable gives
  std::string missing;
};

// Runs in protected mode: the scripts' own metamethods may raise.
int CheckContractIn(lua_State* L) {
  auto* check = static_cast<ContractCheck*>(lua_touserdata(L, 1));
  // Emptying the stack does not harm check: a light userdata is a bare pointer to the caller's
  // struct, not an object that Lua collects.
  lua_settop(L, 0);
  for (const char* name : kInitGlobals) {
    lua_pushstring(L, name);
    // The raw read passes by any metatable on the globals table, so an undefined name gives nil
    // and is listed as missing instead of running a script's __index.
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!Callable(L, -1)) AddMissing(&check->missing, name);
    lua_pop(L, 1);
  }
  // _Init makes its first check with this flag off, at a moment when no editor object has been
  // created.
  if (!check->editorObject) return 0;
  lua_pushliteral(L, "Editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!Callable(L, -1)) AddMissing(&check->missing, "Editor");
  // Only a table or a userdata is indexed here; for anything else, such as nil, Editor.Load is
  // reported missing without trying the lookup.
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    lua_getfield(L, -1, "Load");
    if (!Callable(L, -1)) AddMissing(&check->missing, "Editor.Load");
    lua_pop(L, 1);
  } else {
    AddMissing(&check->missing, "Editor.Load");
  }
  lua_pop(L, 1);
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const int editor = lua_gettop(L);
  if (!lua_istable(L, editor) && !lua_isuserdata(L, editor)) {
    AddMissing(&check->missing, "the editor object");
    return 0;
  }
  for (const char* name : kEditorMethods) {
    // Unlike the reads of globals, this one honours __index, so methods that the editor inherits
    // from a class table are found.
    lua_getfield(L, editor, name);
    if (!Callable(L, -1)) AddMissing(&check->missing, (std::string("editor:") + name).c_str());
    lua_pop(L, 1);
  }
  // GetDrawable is called only once every listed method was found callable. The result must hold a
  // non-null drawable as well as have the right type.
  if (check->probe && check->missing.empty()) {
    lua_getfield(L, editor, "GetDrawable");
    lua_pushvalue(L, editor);
    lua_call(L, 1, 1);
    Lua lua(L);
    using Handle = std::shared_ptr<SgDrawable>;
    if (!lua.Is<Handle>(-1) || !*lua.CheckPtr<Handle>(-1))
      AddMissing(&check->missing, "a Drawable from editor:GetDrawable()");
  }
  return 0;
}

}  // namespace

std::string Editor::_CheckContract(Lua& lua, bool probe) {
  ContractCheck check;
  check.editorObject = true;
  check.probe = probe;
  lua_State* L = lua.GetState();
  const int top = lua_gettop(L);
  // An error inside the check lands here as a non-zero status with its message on the stack. The
  // text then replaces the names gathered so far, and callers see a non-empty result either way.
  if (lua_cpcall(L, &CheckContractIn, &check) != 0) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    check.missing = "(the check raised: " + (text ? std::string(text, n) : std::string("?")) + ")";
  }
  lua_settop(L, top);
  return check.missing;
}

namespace {

// The message of an error in the scripts, followed by the whole path of the
// script file it was raised in (Lua's own position shortens long paths).
int NameTheScript(lua_State* L) {
  size_t n = 0;
  const char* text = lua_tolstring(L, 1, &n);
  std::string message = text ? std::string(text, n) : std::string("(an error that is not text)");
  lua_Debug ar;
  // Level 0 is this handler itself, so the walk starts at 1 and goes outward. A source beginning
  // with '@' was loaded from a file; C functions and the "=line" chunk are passed over, and the
  // innermost file found is the one named.
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "S", &ar) || !ar.source || ar.source[0] != '@') continue;
    message += Format(" (in %)", ar.source + 1);
    break;
  }
  lua_pushlstring(L, message.data(), message.size());
  return 1;
}

}  // namespace

// Runs code under a handler that adds the script's path to the message. With record set it follows
// the same steps as _EvalErr: pending ticks first, then Begin, the run and End, and End is reached
// after a failure too.
int Editor::_EvalScripts(Lua& lua, const std::string& code, bool record, std::string* error) {
  if (record) {
    _CoalesceUpdates();
    _transcript->Begin();
  }
  lua_State* L = lua.GetState();
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &NameTheScript);
  int status = luaL_loadbuffer(L, code.data(), code.size(), "=line");
  // The handler was pushed first and so sits at top + 1, below the chunk. A chunk that does not
  // compile never gets here and keeps the loader's own message.
  if (status == 0) status = lua_pcall(L, 0, 0, top + 1);
  if (status != 0) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);  // always text: the handler made it
    *error = text ? std::string(text, n) : std::string("(an error that is not text)");
    Println("Lua Error: %\n         : while evaluating '%'", *error, code);
  }
  lua_settop(L, top);
  if (record) _transcript->End(code);
  return status;
}

bool Editor::_InitLua(Lua& lua, Asking asking, std::string* error) {
  VB_TRACE();
  Lua::CheckTop top(lua);
  std::string message;
  // A module the wrap functions require that fails refuses the state.
  if (!PrepareEditorState(lua, GetResourcesDirPath(), &message)) {
    if (error) *error = message;
    top.Check();
    return false;
  }
  const std::string init = GetResourcesDirPath() + "/init.luajit";
  // Its globals may as well come from the "Editor" module: _Init checks
  // them once both are loaded.
  const bool ok = _EvalScripts(lua, "require 'init'", false, &message) == 0;
  if (!ok && error) *error = "the editor script '" + init + "' failed to load: " + message;
  // Installed after init has run, so these functions replace globals of the same names that the
  // script may have set. They are put in place even when init failed.
  _InstallCallbacks(lua, asking);
  // Accepts one string and does nothing, so a chunk that calls CheckVersion simply goes on.
  lua.Wrap("CheckVersion", +[](std::string) {});
  top.Check();
  return ok;
}

void Editor::_InstallCallbacks(Lua& lua, Asking asking) {
  lua_State* L = lua.GetState();
  struct Entry {
    const char* name;
    lua_CFunction f;
  };
  for (Entry e : {Entry{"GetText", &_GetTextWrap}, Entry{"ShowHelp", &_ShowHelpWrap},
                  Entry{"GetFile", &_GetFileWrap}, Entry{"GetFilePath", &_GetFilePathWrap},
                  Entry{"ChoosePlugin", &_ChoosePluginWrap}}) {
    // Upvalue 1 is the editor and upvalue 2 the asking mode; _Self and _AskingOf read them by
    // these numbers, so the push order matters. The editor is a bare pointer and must outlive each
    // call made through these closures.
    lua_pushlightuserdata(L, this);
    lua_pushinteger(L, lua_Integer(asking));
    lua_pushcclosure(L, e.f, 2);
    lua_setglobal(L, e.name);
  }
  // A replay's own scripts record nothing: its transcript has the lines.
  VB_ASSERT(_transcript);
  lua.Push(asking == Asking::kLive ? _transcript : Transcript::NewUnrecorded());
  lua_setglobal(L, "globalTranscript");
}

bool Editor::_Init(const Array<char>& state, std::string* error) {
  VB_TRACE();
  MutexLock lock(_mutex);
  const std::string file = GetResourcesDirPath() + "/Editor.luajit";
  std::string message;
  // This load goes into the transcript, whereas _InitLua runs the load of init unrecorded.
  if (_EvalScripts(*_lua, "require 'Editor'", true, &message) != 0) {
    *error = "the editor script '" + file + "' failed to load: " + message;
    return false;
  }
  // The module globals, from either module.
  ContractCheck globals;
  lua_State* L = _lua->GetState();
  // The struct's default flags limit this pass to the four init globals. On an error the message
  // is left on the stack, where Print reads it before the pop.
  if (lua_cpcall(L, &CheckContractIn, &globals) != 0) {
    globals.missing = "their globals (reading them raised: " + _lua->Print(-1) + ")";
    lua_pop(L, 1);
  }
  if (!globals.missing.empty()) {
    *error = "the editor scripts '" + GetResourcesDirPath() + "/init.luajit' and '" + file +
             "' do not define " + globals.missing;
    return false;
  }
  // Saved bytes the scripts refuse start an empty document (their reason
  // printed).
  if (state.empty() ||
      _EvalRefusable("editor = Editor.Load(" + _GetStateString(state) + ")",
                     "the scripts did not take the saved state; the editor starts empty", nullptr) != 0) {
    // Reached with no saved bytes or after Editor.Load failed. A failed load never got to its
    // assignment, so this chunk is what gives the global editor its value.
    if (_EvalScripts(*_lua, "editor = Editor()", true, &message) != 0) {
      *error = "the editor script '" + file + "' makes no editor: " + message;
      return false;
    }
  }
  std::string missing = _CheckContract(*_lua, false);
  // SetRepr is tried only when the method check found nothing missing, so a failure here means
  // that the method exists but does not work.
  if (missing.empty() && _EvalScripts(*_lua, "editor:SetRepr(\"editor\")", true, &message) != 0)
    missing = "a working editor:SetRepr (" + message + ")";
  if (!missing.empty()) {
    *error = "the editor script '" + file + "' does not define " + missing;
    return false;
  }
  return true;
}

// ---- Evaluation ----

int Editor::_EvalErr(const std::string& code, std::string* error) {
  // Ticks that came before this chunk must stand before it in the transcript, so they are flushed
  // first. The chunk is recorded even when it fails, and the caller decides what the returned
  // status means.
  _CoalesceUpdates();
  _transcript->Begin();
  int err = _lua->EvalString(code, error);
  _transcript->End(code);
  return err;
}

int Editor::_EvalRefusable(const std::string& code, const char* what, std::string* why) {
  _CoalesceUpdates();
  _transcript->Begin();
  std::string error;
  // The reason of a refusal goes to why when the caller gave one and is printed otherwise, so it
  // is reported once.
  int err = _lua->EvalQuietly(code, &error);
  _transcript->End(code);
  if (err && why) *why = error;
  else if (err) Println("Editor: % (%)", what, error);
  return err;
}

// For chunks the scripts have to accept: a failure trips the assertion. Text or bytes from outside
// go through _EvalErr or _EvalRefusable instead, where a failure can be survived.
void Editor::_Eval(const std::string& code) {
  int err = _EvalErr(code);
  VB_ASSERT(not err);
}

// Leaves the transcript and the pending tick count alone and drops the status. It serves drawing
// and queries, which can be called often without adding lines.
void Editor::_EvalStraight(const std::string& code) { _lua->EvalString(code); }

void Editor::_CoalesceUpdates() {
  if (_timerTicks == 0) return;
  // Only recorded: a replay calls the scripts' Update with the count.
  _transcript->Begin();
  // After three ticks and an undo the transcript holds editor:Update(3) followed by editor:Undo().
  // Resetting the count afterwards keeps a tick from being recorded twice.
  _transcript->End(Format("editor:Update(%)", _timerTicks));
  _timerTicks = 0;
}

std::string_view Editor::_PushQuoted(lua_State* L, int index) {
  // A negative index counts from the top and would shift with each push below, so it is made
  // absolute first: with five values on the stack, -1 becomes 5.
  index = index < 0 ? lua_gettop(L) + index + 1 : index;
  // The library's own function, whatever the scripts did to their globals.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "string");
  VB_ASSERT(lua_istable(L, -1));
  lua_getfield(L, -1, "format");
  // The two removals take out the string library and the table of loaded modules, leaving just the
  // format function for the call.
  lua_remove(L, -2);
  lua_remove(L, -2);
  lua_pushliteral(L, "%q");
  lua_pushvalue(L, index);
  int err = lua_pcall(L, 2, 1, 0);
  VB_ASSERT(not err);
  size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  // The view points into the Lua string left on top of the stack. It is valid only while that
  // value stays there, so callers must copy it before they pop.
  return std::string_view(text, n);
}

std::string Editor::_Quote(const char* bytes, size_t length) {
  lua_State* L = _lua->GetState();
  Lua::CheckTop top(*_lua);
  lua_pushlstring(L, bytes, length);
  // The view is copied into a std::string before the pop, which removes both the quoted text and
  // the original bytes.
  std::string quoted(_PushQuoted(-1));
  lua_pop(L, 2);
  top.Check();
  return quoted;
}

std::string Editor::_GetStateString(const Array<char>& bytes) {
  // Besides returning the literal, this leaves the raw bytes in the global "state". Chunks embed
  // the literal, so their transcript line carries the whole document.
  _SetGlobalBytes("state", bytes);
  return _Quote(bytes.data(), bytes.size());
}

void Editor::_SetGlobalBytes(const char* name, const Array<char>& bytes) {
  _lua->PushBuffer(bytes);
  lua_setglobal(_lua->GetState(), name);
}

std::optional<std::string> Editor::_RawGlobalString(Lua& lua, const char* name) {
  lua_State* L = lua.GetState();
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  std::optional<std::string> out;
  // Only a real string counts: a number, which lua_tolstring would convert, gives an empty
  // optional, as does a global that is not set.
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* bytes = lua_tolstring(L, -1, &n);
    out = std::string(bytes, n);
  }
  lua_pop(L, 1);
  return out;
}

Array<char> Editor::_GlobalBytes(const char* name) {
  lua_State* L = _lua->GetState();
  lua_getglobal(L, name);
  int type = lua_type(L, -1);
  // A number is accepted because lua_tolstring turns the copy on the stack into text; the global
  // keeps its number. Nil, a table or a boolean is fatal, so a chunk has to have set the global
  // first.
  if (type != LUA_TSTRING && type != LUA_TNUMBER)
    Fatal("Editor: the scripts left '%' as a %, not a string", name, lua_typename(L, type));
  size_t n = 0;
  const char* bytes = lua_tolstring(L, -1, &n);
  // Copied by length, so zero bytes inside a saved document survive, and before the pop, while Lua
  // still keeps the string alive.
  Array<char> out(bytes, bytes + n);
  lua_pop(L, 1);
  return out;
}

std::string Editor::_GlobalString(const char* name) {
  Array<char> bytes = _GlobalBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

bool Editor::_GlobalTruth(const char* name) {
  lua_State* L = _lua->GetState();
  lua_getglobal(L, name);
  // Lua's rule applies: nil and false are false, while 0 and the empty string are true.
  bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

void Editor::_PushEngineGlobal() {
  // An engine has no textual form, so it is handed over as a global that the chunk then names.
  _lua->Push(_engine);
  lua_setglobal(_lua->GetState(), "engine");
}

void Editor::EvalLua(const std::string& code) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval(code);
}

bool Editor::EvalLuaChecked(const std::string& code, std::string* error) {
  VB_TRACE();
  MutexLock lock(_mutex);
  return _EvalErr(code, error) == 0;
}

bool Editor::Peek(const std::string& code, const PeekReader& read, std::string* error) {
  VB_TRACE();
  MutexLock lock(_mutex);
  lua_State* L = _lua->GetState();
  Lua::CheckTop top(*_lua);
  const int base = lua_gettop(L);
  int status = luaL_loadbuffer(L, code.data(), code.size(), "=peek");
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status != 0) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    if (error) *error = text ? std::string(text, n) : std::string("(an error that is not text)");
    lua_settop(L, base);
    return false;
  }
  // The results lie from base + 1 upward: with base 4 and a chunk returning two values, read gets
  // first index 5 and count 2. It runs under the lock, and the values are gone from the stack once
  // it returns, so it must copy what it wants to keep.
  const int count = lua_gettop(L) - base;
  if (read) read(*_lua, base + 1, count);
  lua_settop(L, base);
  top.Check();
  return true;
}

// ---- The scripts' requests ----

Editor* Editor::_Self(lua_State* L) {
  return static_cast<Editor*>(lua_touserdata(L, lua_upvalueindex(1)));
}

Editor::Asking Editor::_AskingOf(lua_State* L) {
  return Asking(lua_tointeger(L, lua_upvalueindex(2)));
}

void Editor::_Ask(lua_State* L, const char* request, const std::function<void(Listener&)>& ask) {
  Editor* self = _Self(L);
  if (_AskingOf(L) == Asking::kReplayQuiet) {
    // A replay in a thread of its own asks the window for nothing.
    Println("Replay: % not asked of the window", request);
    return;
  }
  // A replay runs outside the lock: the listener is taken, and asked, under it.
  MutexLock lock(self->_mutex);
  // Without a live listener the request is dropped and nothing is printed. When the calling chunk
  // already runs under the mutex on this thread, locking it again is fine because it is recursive.
  if (Listener* listener = self->_LiveListener()) ask(*listener);
}

namespace {

std::string CheckString(lua_State* L, int index) {
  size_t n = 0;
  // A value that is neither a string nor a number raises a Lua error here. The length is passed on
  // so that embedded zero bytes are kept.
  const char* s = luaL_checklstring(L, index, &n);
  return std::string(s, n);
}

// GetText's optional third argument: an array of texts or of {text, help}
// pairs. Anything else, too many choices or too long a text is a Lua error.
std::vector<Editor::Choice> CheckChoices(lua_State* L, int index) {
  std::vector<Editor::Choice> choices;
  if (lua_isnoneornil(L, index)) return choices;
  luaL_checktype(L, index, LUA_TTABLE);
  const size_t count = lua_objlen(L, index);
  if (count > Editor::kMaxChoices)
    luaL_error(L, "GetText: at most %d choices", int(Editor::kMaxChoices));
  auto text = [L](int at, size_t item, bool optional) {
    size_t n = 0;
    // Numbers are refused rather than converted, because the type is tested first. Nil passes only
    // where the text is optional and then gives an empty string.
    const char* s = lua_type(L, at) == LUA_TSTRING ? lua_tolstring(L, at, &n) : nullptr;
    if (!s && !(optional && lua_isnil(L, at)))
      luaL_error(L, "GetText: choice %d is not a text or a {text, help} pair of texts", int(item));
    if (n > Editor::kMaxChoiceBytes)
      luaL_error(L, "GetText: choice %d is longer than %d bytes", int(item), int(Editor::kMaxChoiceBytes));
    return s ? std::string(s, n) : std::string();
  };
  choices.reserve(count);
  for (size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, index, int(i));
    Editor::Choice c;
    if (lua_istable(L, -1)) {
      lua_rawgeti(L, -1, 1);
      c.text = text(-1, i, false);
      // The pair now lies one below the top, under the text just read, hence -2 instead of -1. For
      // {"Sine", "A plain wave"} the first entry becomes text and the second help; both are popped
      // before the item itself.
      lua_rawgeti(L, -2, 2);
      c.help = text(-1, i, true);
      lua_pop(L, 2);
    } else {
      c.text = text(-1, i, false);
    }
    lua_pop(L, 1);
    choices.push_back(std::move(c));
  }
  return choices;
}

}  // namespace

int Editor::_GetTextWrap(lua_State* L) {
  // The arguments are checked before the asking mode is looked at, so a faulty call raises the
  // same error in a replay as in a live session.
  std::string caption = CheckString(L, 1);
  std::string initial = CheckString(L, 2);
  std::vector<Choice> choices = CheckChoices(L, 3);
  // A replay has its answers in the transcript already.
  if (_AskingOf(L) != Asking::kLive) return 0;
  _Self(L)->_GetText(caption, initial, std::move(choices));
  return 0;
}

void Editor::_GetText(const std::string& caption, const std::string& initial,
                      std::vector<Choice> choices) {
  Listener* listener = _LiveListener();
  if (!listener) {
    Println("Editor: no window to ask for text (%)", caption);
    return;
  }
  if (choices.empty()) listener->GetText(caption, initial);
  else listener->GetTextWithChoices(caption, initial, std::move(choices));
}

int Editor::_ShowHelpWrap(lua_State* L) {
  std::string name = CheckString(L, 1);
  double level = luaL_checknumber(L, 2);
  // Truncated toward zero, held within int.
  int truncated = 0;
  // 2.9 gives 2, -2.9 gives -2 and 1e12 gives the largest int. NaN and the infinities skip the
  // conversion and leave 0.
  if (std::isfinite(level))
    truncated = int(std::fmax(std::fmin(std::trunc(level), double(std::numeric_limits<int>::max())),
                              double(std::numeric_limits<int>::min())));
  _Ask(L, "help", [&](Listener& listener) { listener.ShowHelp(name, truncated); });
  return 0;
}

int Editor::_GetFileWrap(lua_State* L) {
  std::string type = CheckString(L, 1);
  Println("Editor::_GetFileWrap for type %", type);
  _Ask(L, "a file", [&](Listener& listener) { listener.GetFile(type); });
  return 0;
}

int Editor::_GetFilePathWrap(lua_State* L) {
  std::string type = CheckString(L, 1);
  Println("Editor::_GetFilePathWrap for type %", type);
  _Ask(L, "a file path", [&](Listener& listener) { listener.GetFilePath(type); });
  return 0;
}

int Editor::_ChoosePluginWrap(lua_State* L) {
  _Ask(L, "a plug-in", [](Listener& listener) { listener.ChoosePlugin(); });
  return 0;
}

void Editor::SetListener(const WeakPtr<Listener>& listener) {
  MutexLock lock(_mutex);
  _listener = listener;
}

void Editor::ClearListener(const Listener* listener) {
  MutexLock lock(_mutex);
  // Clears the slot only when it still holds the caller, so a window that closes late does not
  // detach the listener that took its place.
  if (listener && _listener.Get() == listener) _listener = WeakPtr<Listener>();
}

// ---- Events and frames ----

void Editor::ProcessEvent(const Event& event) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  // A press or a key starts a gesture: a point the transcript may start
  // afresh from.
  if (event.type == Event::MouseDown || event.type == Event::Key) _Checkpoint();
  _lastEventPosition = event.position;
  // A new object each time keeps keys, buttons and modifiers of the last event from leaking into
  // this one. _Timer stores MIDI events in the same global, so the mutex has to stay held until
  // the event has been handed over.
  _Eval("event = Event()");
  // A null type leaves the chunk without a value, which fails.
  _Eval("event.type = %", event.type ? event.type : "");
  if (event.type == Event::MouseWheel) {
    _Eval("event.wheelRotation = %", event.wheelRotation);
  } else if (event.type == Event::Zoom) {
    _Eval("event.zoom = %", event.zoom);
  } else if (event.type == Event::Key) {
    _Eval("event.key = %", event.key);
  }
  if (event.doubleClick) {
    Println("doubleClick");
    _Eval("event.doubleClick = true");
  }
  if (event.doubleTap) _Eval("event.doubleTap = true");
  switch (event.button) {
    case Event::kRightButton: _Eval("event.button = Event.RightButton"); break;
    case Event::kMiddleButton: _Eval("event.button = Event.MiddleButton"); break;
    case Event::kLeftButton: _Eval("event.button = Event.LeftButton"); break;
    default: break;
  }
  // The modifier bits are tested one by one, so shift and command held together set both entries.
  if (event.modifiers & Event::kShift) _Eval("event.modifiers[ Event.ShiftKey ] = true");
  if (event.modifiers & Event::kAlt) _Eval("event.modifiers[ Event.AltKey ] = true");
  if (event.modifiers & Event::kControl) _Eval("event.modifiers[ Event.ControlKey ] = true");
  if (event.modifiers & Event::kCommand) _Eval("event.modifiers[ Event.CommandKey ] = true");
  _Eval("event.position = %", _lastEventPosition);
  _Eval("editor:ProcessEvent(event)");
  top.Check();
}

void Editor::Resize(int width, int height) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  // An unchanged size sends nothing and records nothing. The stored size is also what _Load gives
  // to a newly loaded editor.
  if (width == _viewWidth && height == _viewHeight) return;
  _viewWidth = width;
  _viewHeight = height;
  _Eval("editor:Resize(%, %)", width, height);
  top.Check();
}

void Editor::Draw(const std::shared_ptr<Renderer>& renderer) {
  VB_TRACE();
  VB_ASSERT(renderer);
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  _lua->Push(renderer);
  // The renderer is passed by global, since chunk text cannot carry it. The evaluation is
  // unrecorded, so frames add no lines to the transcript.
  lua_setglobal(_lua->GetState(), "globalRenderer");
  _EvalStraight("editor:Draw(globalRenderer)");
  top.Check();
}

std::shared_ptr<SgDrawable> Editor::GetDrawable(std::optional<float> backingScale) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  _EvalStraight("drawable = editor:GetDrawable()");
  lua_State* L = _lua->GetState();
  lua_getglobal(L, "drawable");
  using Handle = std::shared_ptr<SgDrawable>;
  if (!_lua->Is<Handle>(-1))
    Fatal("Editor: the scripts' GetDrawable gave %, not a Drawable", _lua->Print(-1));
  Handle drawable = *_lua->CheckPtr<Handle>(-1);
  lua_pop(L, 1);
  VB_ASSERT(drawable);
  // The scale must be set before Commit, or the committed copy would lack it. A backing scale of 2
  // scales all three axes by 2; without a value the drawable keeps the scale it has.
  if (backingScale) drawable->SetScale(Vec3(*backingScale, *backingScale, *backingScale));
  // Committed while the lock is held: the drawing thread reads the committed
  // copy of a tree no other thread is changing.
  drawable->Commit();
  top.Check();
  return drawable;
}

bool Editor::_LockUnless(const std::atomic<bool>& giveUp) {
  // The flag is read only after a failed attempt, so a free mutex is taken even when giveUp is
  // already set. On true the caller owns the lock and must unlock it.
  while (!_mutex.TryLock()) {
    if (giveUp.load()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool Editor::Resize(int width, int height, const std::atomic<bool>& giveUp) {
  if (!_LockUnless(giveUp)) return false;
  Resize(width, height);  // the mutex is recursive
  _mutex.Unlock();
  return true;
}

std::shared_ptr<SgDrawable> Editor::GetDrawable(std::optional<float> backingScale,
                                                const std::atomic<bool>& giveUp) {
  if (!_LockUnless(giveUp)) return nullptr;
  std::shared_ptr<SgDrawable> root = GetDrawable(backingScale);
  // Releases the hold taken by _LockUnless; the inner GetDrawable has already released its own.
  _mutex.Unlock();
  return root;
}

bool Editor::Draw(const std::shared_ptr<Renderer>& renderer, const std::atomic<bool>& giveUp) {
  if (!_LockUnless(giveUp)) return false;
  Draw(renderer);
  _mutex.Unlock();
  return true;
}

// ---- Update thread and MIDI ----

void Editor::_Timer() {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  lua_State* L = _lua->GetState();
  MidiEvent event;
  // Waiting MIDI events are all delivered before the scripts' Timer runs, so that tick already
  // sees their effect.
  while (_midiEvents.Pop(&event)) {
    _midiCounter.Delivered();
    _lua->Push(event);
    lua_setglobal(L, "event");
    _EvalStraight("editor:ProcessMidiEvent(event)");  // a failure is printed
  }
  // Evaluated without recording: the tick is only counted, and _CoalesceUpdates later writes the
  // sum as one line ahead of the next recorded chunk.
  int err = _lua->EvalString("editor:Timer()");
  VB_ASSERT(not err);
  ++_timerTicks;
  _NoteVersion();
  top.Check();
}

void Editor::_NoteVersion(bool taken) {
  // The count moves by one for any change seen: a document taken may start
  // from any version, the one the host last heard of too.
  std::optional<double> v = _RawVersion();
  // Only a whole number from 0 up to 9e15 counts as a version, a range in which a double holds
  // integers exactly. NaN, -1 or 12.5 is treated as no reading and leaves the noted version as it
  // was.
  if (v && !(*v >= 0.0 && *v < 9.0e15 && *v == std::floor(*v))) v.reset();
  // With 7 noted, reading 7 again is no move, while 8, 12 or a step back to 3 each raise the count
  // by one. Readers should compare the count for a difference and not read a number of edits from
  // it.
  const bool moved = v && v != _notedVersion;
  if (v) _notedVersion = v;
  if (moved || taken) _seenVersion.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t Editor::ReadVersion() {
  MutexLock lock(_mutex);
  // Looks at the scripts' version now, so a change made since the last tick is already in the
  // number returned.
  _NoteVersion();
  return _seenVersion.load(std::memory_order_acquire);
}

void Editor::HandleMidiEvent(const MidiEvent& event) {
  // Host render thread: no lock, no allocation, no reference taken. The
  // engine hands the event to the patch it plays at its next block.
  _midiCounter.Received();
  AudioEngine* engine = _engine.Get();
  if (!engine) {
    _midiCounter.Dropped();
    return;
  }
  engine->HandleMidiEvent(event);
  // The engine has the event by now; this queue feeds the scripts at the next tick. When the push
  // fails only the scripts miss the event, and it is counted as dropped.
  if (!_midiEvents.Push(event)) _midiCounter.Dropped();
}

void Editor::_HoldTicks(bool hold) {
  // The flag goes up before the lock is waited for, so a pass that starts afterwards already skips
  // its tick. Do not call this with the editor's mutex held: a tick in progress owns the owner
  // lock and may be waiting for that mutex.
  _updateThread->_held.store(hold, std::memory_order_release);
  if (hold) MutexLock lock(_updateThread->_ownerLock);  // a tick in progress ends
}

void Editor::_Tick(int count) {
  // Takes the owner lock first and the mutex inside _Timer, the same order as Run. The ticks asked
  // for therefore cannot mix with the thread's own.
  MutexLock lock(_updateThread->_ownerLock);
  for (int i = 0; i < count; ++i) _Timer();
}

// ---- Document operations ----

Array<char>& Editor::_clipboard = *new Array<char>();

Array<char> Editor::Save() {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("state = editor:Save()");
  return _GlobalBytes("state");
}

bool Editor::Load(const Array<char>& bytes, std::string* why) { return _Load(bytes, true, why); }

bool Editor::_Load(const Array<char>& bytes, bool fresh, std::string* why) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  const std::string chunk = "editor = Editor.Load(" + _GetStateString(bytes) + ")";
  // On a refusal the assignment in the chunk never happens, so the global editor is still the old
  // one and the steps below simply apply to it again.
  int r = _EvalRefusable(chunk, "the scripts did not take the patch", why);
  // Nothing before a load of new bytes shapes what follows: the transcript
  // starts afresh there. (A theme's reload keeps the editor it reloads.)
  if (r == 0 && fresh) _RestartTranscript({chunk}, false);
  // A newly loaded script editor has not been given its representation, engine or size, so all
  // three are sent again. After a fresh load they follow the transcript's restart and so belong to
  // the new one.
  _Eval("editor:SetRepr(\"editor\")");
  if (_engine) {
    _PushEngineGlobal();
    _EvalStraight("editor:SetAudioEngine(engine)");
  }
  _Eval("editor:Resize(%, %)", _viewWidth, _viewHeight);
  top.Check();
  // A refused load or a theme's reload does not count as a new document. For a fresh one the
  // version count is pushed on even if the new document reports the number last noted.
  if (r == 0 && fresh) {
    ++_documents;
    _NoteVersion(true);
  }
  return r == 0;
}

bool Editor::LoadSubPatch(const Array<char>& bytes, std::string* why) {
  VB_TRACE();
  MutexLock lock(_mutex);
  // Works on the present editor instead of replacing it, so the document count and the
  // transcript's start stay as they are.
  return _EvalRefusable("editor:LoadSubPatch(" + _Quote(bytes.data(), bytes.size()) + ")",
                        "the scripts did not take the sub-patch", why) == 0;
}

void Editor::EnterFile(const Array<char>& bytes) {
  VB_TRACE();
  MutexLock lock(_mutex);
  // The status is dropped, so a file the scripts reject does not trip the assertion that _Eval
  // would. EnterText and InsertPlugin treat their input in the same way.
  _EvalErr("editor:EnterFile(%)", _Quote(bytes.data(), bytes.size()));
}

void Editor::EnterText(const std::string& text) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _EvalErr("editor:EnterText(%)", _Quote(text));
}

void Editor::InsertPlugin(const std::string& name) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _EvalErr("editor:InsertPlugin(%)", _Quote(name));
}

void Editor::SetFileName(const std::string& name) {
  VB_TRACE();
  MutexLock lock(_mutex);
  if (_EvalErr("editor:SetFileName(%)", _Quote(name)) != 0)
    Println("Editor: the scripts keep their document's name");
}

void Editor::SetTheme(const std::string& name) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("theme = GetThemeName()");
  // Choosing the theme already in use stops here and spares the save and reload of the document.
  if (_GlobalString("theme") == name) return;
  _Eval("SetTheme(%)", _Quote(name));
  _Load(Save(), false);  // rebuilds the script-side editor under the new theme
}

void Editor::SetAudioEngine(const WeakPtr<AudioEngine>& engine) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(*_lua);
  // Kept as well as passed on, because _Load has to give the engine to each editor it creates.
  _engine = engine;
  _PushEngineGlobal();
  _EvalStraight("editor:SetAudioEngine(engine)");
  top.Check();
}

void Editor::RunLocked(const std::function<void()>& f) {
  MutexLock lock(_mutex);
  // The mutex is recursive, so f may call other methods of this editor and have them run as one
  // uninterrupted step.
  f();
}

void Editor::Copy() {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("buf = editor:Copy()");
  // The clipboard is a single static array shared by all Editors in the process, so what one
  // copies another can paste.
  _clipboard = _GlobalBytes("buf");
}

void Editor::Paste() {
  VB_TRACE();
  if (_clipboard.empty()) return;
  MutexLock lock(_mutex);
  _SetGlobalBytes("buf", _clipboard);
  // Pasted bytes are outside data: a refusal keeps the clipboard as it is.
  if (_EvalErr("editor:Paste(buf)") != 0) return;
  // After a successful paste the clipboard takes what Copy now returns, so a second Paste starts
  // from that result and not from the bytes just used.
  _Eval("buf = editor:Copy()");
  _clipboard = _GlobalBytes("buf");
}

// ---- Commands ----

void Editor::_Command(const char* chunk) {
  MutexLock lock(_mutex);
  // Comes before the chunk, as in ProcessEvent, so a transcript that starts afresh at this point
  // still contains the command.
  _Checkpoint();
  _Eval(std::string(chunk));
}

void Editor::Undo() { _Command("editor:Undo()"); }
void Editor::Redo() { _Command("editor:Redo()"); }
void Editor::ClearHistory() { _Command("editor:ClearHistory()"); }
void Editor::DeleteSelection() { _Command("editor:DeleteSelection()"); }
void Editor::SelectAll() { _Command("editor:SelectAll()"); }
void Editor::Activate() { _Command("editor:Activate()"); }
void Editor::New() {
  MutexLock lock(_mutex);
  // New is called on the old editor and its result takes over the global. This bypasses _Command
  // because the document count and the version must move too, as after a fresh load.
  _Eval("editor = editor:New()");
  ++_documents;
  _NoteVersion(true);
}
void Editor::UpdateSavedState() { _Command("editor:UpdateSavedState()"); }
void Editor::ReloadLua() { _Command("Reload()"); }
void Editor::RunTests() { _Command("RunTests()"); }
void Editor::ZoomToFitPatch() { _Command("editor:ZoomToFitPatch()"); }
void Editor::BeginConnectionMode() { _Command("editor:BeginConnectionMode()"); }
void Editor::EndConnectionMode() { _Command("editor:EndConnectionMode()"); }

void Editor::SetFullScreen(bool on) {
  MutexLock lock(_mutex);
  _Eval("editor:SetFullScreen(%)", on);
}

namespace {
// Off is sent as nil, so SetStatistics(false) evaluates editor:SetStatistics(nil). SetFullScreen
// passes its flag directly instead.
const char* TrueOrNil(bool on) { return on ? "true" : "nil"; }
}  // namespace

void Editor::SetStatistics(bool on) {
  MutexLock lock(_mutex);
  _Eval("editor:SetStatistics(%)", TrueOrNil(on));
}

void Editor::SetShowCPULoad(bool on) {
  MutexLock lock(_mutex);
  _Eval("editor:SetShowCPULoad(%)", TrueOrNil(on));
}

void Editor::SetPerformanceMode(bool on) {
  MutexLock lock(_mutex);
  _Eval("editor:SetPerformanceMode(%)", TrueOrNil(on));
}

void Editor::SetProfilingMode(bool on) {
  MutexLock lock(_mutex);
  _Eval("editor:SetProfilingMode(%)", TrueOrNil(on));
}

void Editor::SetZoom(float x, float y) {
  MutexLock lock(_mutex);
  _Eval("editor:SetZoom(%, %)", x, y);
}

void Editor::SetPan(Vec2 pan) {
  MutexLock lock(_mutex);
  _Eval("editor:SetPan(%)", pan);
}

void Editor::Connect(Vec2 from, Vec2 to, bool flag) {
  MutexLock lock(_mutex);
  _Eval("editor:Connect(%,%,%)", from, to, flag);
}

std::string Editor::GetName() {
  MutexLock lock(_mutex);
  _Eval("windowName = editor:GetFileName()");
  return _GlobalString("windowName");
}

bool Editor::HasChanged() {
  MutexLock lock(_mutex);
  // Asked without recording, so polling for unsaved changes neither adds a transcript line nor
  // flushes the tick count.
  _EvalStraight("changed = editor:Changed()");
  return _GlobalTruth("changed");
}

float Editor::GetZoom() {
  MutexLock lock(_mutex);
  _Eval("zoom = editor:GetZoom()");
  lua_State* L = _lua->GetState();
  lua_getglobal(L, "zoom");
  // The type is tested strictly, so even a string such as "1.5", which lua_tonumber would convert,
  // is fatal.
  if (lua_type(L, -1) != LUA_TNUMBER)
    Fatal("Editor: the scripts left 'zoom' as a %, not a number", luaL_typename(L, -1));
  float zoom = float(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return zoom;
}

Vec2 Editor::GetPan() {
  MutexLock lock(_mutex);
  _Eval("pan = editor:GetPan()");
  lua_State* L = _lua->GetState();
  lua_getglobal(L, "pan");
  if (!_lua->Is<Vec2>(-1)) Fatal("Editor: the scripts left 'pan' as %, not a Vec2", _lua->Print(-1));
  // Copied by value while the object is still on the stack, so the result does not depend on Lua
  // keeping it alive after the pop.
  Vec2 pan = *_lua->CheckPtr<Vec2>(-1);
  lua_pop(L, 1);
  return pan;
}

bool Editor::ExitPatch() {
  MutexLock lock(_mutex);
  // Recorded, unlike the query in HasChanged, since leaving a patch alters the editor and a replay
  // has to repeat it.
  _Eval("exited = editor:ExitPatch()");
  return _GlobalTruth("exited");
}

std::string Editor::PrintDot() {
  MutexLock lock(_mutex);
  // The four dumps work alike: an unrecorded chunk leaves the text in a global, and _GlobalString
  // copies it out. A dump that yields neither a string nor a number is fatal there.
  _EvalStraight("dot = editor:PrintDot()");
  return _GlobalString("dot");
}

std::string Editor::PrintSceneGraph() {
  MutexLock lock(_mutex);
  _EvalStraight("sg = editor:PrintSceneGraph()");
  return _GlobalString("sg");
}

std::string Editor::PrintStateGraph() {
  MutexLock lock(_mutex);
  _EvalStraight("states = editor:PrintStateGraph()");
  return _GlobalString("states");
}

std::string Editor::PrintLuaGraph() {
  MutexLock lock(_mutex);
  _EvalStraight("lua = editor:PrintLuaGraph()");
  return _GlobalString("lua");
}
