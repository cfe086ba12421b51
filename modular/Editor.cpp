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
#include "util/FileIO.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

Editor::Listener::~Listener() = default;

// ---- Chunk arguments ----

std::string EditorFloatText(double value) {
  // "nan" and "inf" would read as undefined globals in a chunk.
  if (std::isnan(value)) return "(0/0)";
  if (std::isinf(value)) return value > 0 ? "(1/0)" : "(-1/0)";
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string Editor::_ChunkArg(int i) { return std::to_string(i); }
std::string Editor::_ChunkArg(float f) { return EditorFloatText(f); }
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
    MutexLock lock(_ownerLock);
    if (!_owner) return;
    if (!_held.load(std::memory_order_acquire)) _owner->_Timer();
  }
}

// ---- Construction and destruction ----

Editor::Editor(const Array<char>& state, bool ticksHeld) {
  VB_TRACE();
  _updateThread = new UpdateThread();
  _updateThread->_held.store(ticksHeld, std::memory_order_relaxed);
  _transcript = Transcript::NewInLogDir();
  _transcriptPath = _transcript->GetPath();
  _InitLua();
  _Init(state);
  {
    MutexLock lock(_updateThread->_ownerLock);
    _updateThread->_owner = this;
  }
  _updateThread->Begin();
  AnalyticsEvent("new document", __PRETTY_FUNCTION__);
}

Editor::~Editor() {
  VB_TRACE();
  {
    MutexLock lock(_updateThread->_ownerLock);  // waits for a tick in progress
    _updateThread->_owner = nullptr;
  }
  _updateThread->Join();
  delete _updateThread;
  _updateThread = nullptr;
  {
    MutexLock lock(_mutex);
    // A destructor runs inside a host: a failing Close is reported only.
    _EvalErr("editor:Close()");
  }
  // The members go in reverse order: the MIDI slots, the engine and the
  // listener, the Lua state (releasing globalTranscript), the mutex, and
  // last the transcript, whose file is then removed.
}

void Editor::_InitLua() {
  VB_TRACE();
  lua_State* L = _lua.GetState();
  Lua::CheckTop top(_lua);
  PrepareEditorState(_lua, GetResourcesDirPath());
  _lua.EvalString("require 'init'");  // a failure is printed and ignored

  struct Entry {
    const char* name;
    lua_CFunction f;
  };
  for (Entry e : {Entry{"GetText", &_GetTextWrap}, Entry{"ShowHelp", &_ShowHelpWrap},
                  Entry{"GetFile", &_GetFileWrap}, Entry{"GetFilePath", &_GetFilePathWrap},
                  Entry{"ChoosePlugin", &_ChoosePluginWrap}}) {
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, e.f, 1);
    lua_setglobal(L, e.name);
  }

  VB_ASSERT(_transcript);
  _lua.Push(_transcript);
  lua_setglobal(L, "globalTranscript");

  _lua.Wrap("CheckVersion", +[](std::string) {});
  top.Check();
}

void Editor::_Init(const Array<char>& state) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("require 'Editor'");
  if (state.empty()) {
    _Eval("editor = Editor()");
  } else if (_EvalErr("editor = Editor.Load(%)", _GetStateString(state)) != 0) {
    // Saved bytes the scripts refuse start an empty document.
    _Eval("editor = Editor()");
  }
  _Eval("editor:SetRepr(\"editor\")");
}

// ---- Evaluation ----

int Editor::_EvalErr(const std::string& code, std::string* error) {
  _CoalesceUpdates();
  _transcript->Begin();
  int err = _lua.EvalString(code, error);
  _transcript->End(code);
  return err;
}

void Editor::_Eval(const std::string& code) {
  int err = _EvalErr(code);
  VB_ASSERT(not err);
}

void Editor::_EvalStraight(const std::string& code) { _lua.EvalString(code); }

void Editor::_CoalesceUpdates() {
  if (_timerTicks == 0) return;
  // Only recorded: a replay calls the scripts' Update with the count.
  _transcript->Begin();
  _transcript->End(Format("editor:Update(%)", _timerTicks));
  _timerTicks = 0;
}

std::string Editor::_Quote(const char* bytes, size_t length) {
  lua_State* L = _lua.GetState();
  Lua::CheckTop top(_lua);
  // The library's own function, whatever the scripts did to their globals.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "string");
  VB_ASSERT(lua_istable(L, -1));
  lua_getfield(L, -1, "format");
  lua_pushliteral(L, "%q");
  lua_pushlstring(L, bytes, length);
  int err = lua_pcall(L, 2, 1, 0);
  VB_ASSERT(not err);
  size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  std::string quoted(text, n);
  lua_pop(L, 3);
  top.Check();
  return quoted;
}

std::string Editor::_GetStateString(const Array<char>& bytes) {
  _SetGlobalBytes("state", bytes);
  return _Quote(bytes.data(), bytes.size());
}

void Editor::_SetGlobalBytes(const char* name, const Array<char>& bytes) {
  _lua.PushBuffer(bytes);
  lua_setglobal(_lua.GetState(), name);
}

Array<char> Editor::_GlobalBytes(const char* name) {
  lua_State* L = _lua.GetState();
  lua_getglobal(L, name);
  int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER)
    Fatal("Editor: the scripts left '%' as a %, not a string", name, lua_typename(L, type));
  size_t n = 0;
  const char* bytes = lua_tolstring(L, -1, &n);
  Array<char> out(bytes, bytes + n);
  lua_pop(L, 1);
  return out;
}

std::string Editor::_GlobalString(const char* name) {
  Array<char> bytes = _GlobalBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

bool Editor::_GlobalTruth(const char* name) {
  lua_State* L = _lua.GetState();
  lua_getglobal(L, name);
  bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

void Editor::_PushEngineGlobal() {
  _lua.Push(_engine);
  lua_setglobal(_lua.GetState(), "engine");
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
  lua_State* L = _lua.GetState();
  Lua::CheckTop top(_lua);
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
  const int count = lua_gettop(L) - base;
  if (read) read(_lua, base + 1, count);
  lua_settop(L, base);
  top.Check();
  return true;
}

// ---- The scripts' requests ----

Editor* Editor::_Self(lua_State* L) {
  return static_cast<Editor*>(lua_touserdata(L, lua_upvalueindex(1)));
}

namespace {

std::string CheckString(lua_State* L, int index) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, index, &n);
  return std::string(s, n);
}

}  // namespace

int Editor::_GetTextWrap(lua_State* L) {
  std::string caption = CheckString(L, 1);
  std::string initial = CheckString(L, 2);
  _Self(L)->_GetText(caption, initial);
  return 0;
}

void Editor::_GetText(const std::string& caption, const std::string& initial) {
  // A replay has its answers in the transcript already.
  if (_replaying) return;
  Listener* listener = _LiveListener();
  if (!listener) {
    Println("Editor: no window to ask for text (%)", caption);
    return;
  }
  listener->GetText(caption, initial);
}

int Editor::_ShowHelpWrap(lua_State* L) {
  std::string name = CheckString(L, 1);
  double level = luaL_checknumber(L, 2);
  // Truncated toward zero, held within int.
  int truncated = 0;
  if (std::isfinite(level))
    truncated = int(std::fmax(std::fmin(std::trunc(level), double(std::numeric_limits<int>::max())),
                              double(std::numeric_limits<int>::min())));
  if (Listener* listener = _Self(L)->_LiveListener()) listener->ShowHelp(name, truncated);
  return 0;
}

int Editor::_GetFileWrap(lua_State* L) {
  std::string type = CheckString(L, 1);
  Println("Editor::_GetFileWrap for type %", type);
  if (Listener* listener = _Self(L)->_LiveListener()) listener->GetFile(type);
  return 0;
}

int Editor::_GetFilePathWrap(lua_State* L) {
  std::string type = CheckString(L, 1);
  Println("Editor::_GetFilePathWrap for type %", type);
  if (Listener* listener = _Self(L)->_LiveListener()) listener->GetFilePath(type);
  return 0;
}

int Editor::_ChoosePluginWrap(lua_State* L) {
  if (Listener* listener = _Self(L)->_LiveListener()) listener->ChoosePlugin();
  return 0;
}

void Editor::SetListener(const WeakPtr<Listener>& listener) {
  MutexLock lock(_mutex);
  _listener = listener;
}

void Editor::ClearListener(const Listener* listener) {
  MutexLock lock(_mutex);
  if (listener && _listener.Get() == listener) _listener = WeakPtr<Listener>();
}

// ---- Events and frames ----

void Editor::ProcessEvent(const Event& event) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(_lua);
  _lastEventPosition = event.position;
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
  Lua::CheckTop top(_lua);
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
  Lua::CheckTop top(_lua);
  _lua.Push(renderer);
  lua_setglobal(_lua.GetState(), "globalRenderer");
  _EvalStraight("editor:Draw(globalRenderer)");
  top.Check();
}

std::shared_ptr<SgDrawable> Editor::GetDrawable(std::optional<float> backingScale) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(_lua);
  _EvalStraight("drawable = editor:GetDrawable()");
  lua_State* L = _lua.GetState();
  lua_getglobal(L, "drawable");
  using Handle = std::shared_ptr<SgDrawable>;
  if (!_lua.Is<Handle>(-1))
    Fatal("Editor: the scripts' GetDrawable gave %, not a Drawable", _lua.Print(-1));
  Handle drawable = *_lua.CheckPtr<Handle>(-1);
  lua_pop(L, 1);
  VB_ASSERT(drawable);
  if (backingScale) drawable->SetScale(Vec3(*backingScale, *backingScale, *backingScale));
  // Committed while the lock is held: the drawing thread reads the committed
  // copy of a tree no other thread is changing.
  drawable->Commit();
  top.Check();
  return drawable;
}

bool Editor::_LockUnless(const std::atomic<bool>& giveUp) {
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
  Lua::CheckTop top(_lua);
  lua_State* L = _lua.GetState();
  MidiEvent event;
  while (_midiEvents.Pop(&event)) {
    _midiCounter.Delivered();
    _lua.Push(event);
    lua_setglobal(L, "event");
    _EvalStraight("editor:ProcessMidiEvent(event)");  // a failure is printed
  }
  int err = _lua.EvalString("editor:Timer()");
  VB_ASSERT(not err);
  ++_timerTicks;
  top.Check();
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
  if (!_midiEvents.Push(event)) _midiCounter.Dropped();
}

void Editor::_HoldTicks(bool hold) {
  _updateThread->_held.store(hold, std::memory_order_release);
  if (hold) MutexLock lock(_updateThread->_ownerLock);  // a tick in progress ends
}

void Editor::_Tick(int count) {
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

bool Editor::Load(const Array<char>& bytes) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(_lua);
  int r = _EvalErr("editor = Editor.Load(%)", _GetStateString(bytes));
  _Eval("editor:SetRepr(\"editor\")");
  if (_engine) {
    _PushEngineGlobal();
    _EvalStraight("editor:SetAudioEngine(engine)");
  }
  _Eval("editor:Resize(%, %)", _viewWidth, _viewHeight);
  top.Check();
  if (r == 0) ++_documents;
  return r == 0;
}

void Editor::LoadSubPatch(const Array<char>& bytes) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _EvalErr("editor:LoadSubPatch(%)", _Quote(bytes.data(), bytes.size()));
}

void Editor::EnterFile(const Array<char>& bytes) {
  VB_TRACE();
  MutexLock lock(_mutex);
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

void Editor::SetTheme(const std::string& name) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("theme = GetThemeName()");
  if (_GlobalString("theme") == name) return;
  _Eval("SetTheme(%)", _Quote(name));
  const uint64_t documents = _documents.load();
  Load(Save());  // rebuilds the script-side editor under the new theme
  _documents = documents;
}

void Editor::SetAudioEngine(const WeakPtr<AudioEngine>& engine) {
  VB_TRACE();
  MutexLock lock(_mutex);
  Lua::CheckTop top(_lua);
  _engine = engine;
  _PushEngineGlobal();
  _EvalStraight("editor:SetAudioEngine(engine)");
  top.Check();
}

void Editor::RunLocked(const std::function<void()>& f) {
  MutexLock lock(_mutex);
  f();
}

void Editor::Copy() {
  VB_TRACE();
  MutexLock lock(_mutex);
  _Eval("buf = editor:Copy()");
  _clipboard = _GlobalBytes("buf");
}

void Editor::Paste() {
  VB_TRACE();
  if (_clipboard.empty()) return;
  MutexLock lock(_mutex);
  _SetGlobalBytes("buf", _clipboard);
  // Pasted bytes are outside data: a refusal keeps the clipboard as it is.
  if (_EvalErr("editor:Paste(buf)") != 0) return;
  _Eval("buf = editor:Copy()");
  _clipboard = _GlobalBytes("buf");
}

// ---- Commands ----

void Editor::_Command(const char* chunk) {
  MutexLock lock(_mutex);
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
  _Eval("editor = editor:New()");
  ++_documents;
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
  _EvalStraight("changed = editor:Changed()");
  return _GlobalTruth("changed");
}

float Editor::GetZoom() {
  MutexLock lock(_mutex);
  _Eval("zoom = editor:GetZoom()");
  lua_State* L = _lua.GetState();
  lua_getglobal(L, "zoom");
  if (lua_type(L, -1) != LUA_TNUMBER)
    Fatal("Editor: the scripts left 'zoom' as a %, not a number", luaL_typename(L, -1));
  float zoom = float(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return zoom;
}

Vec2 Editor::GetPan() {
  MutexLock lock(_mutex);
  _Eval("pan = editor:GetPan()");
  lua_State* L = _lua.GetState();
  lua_getglobal(L, "pan");
  if (!_lua.Is<Vec2>(-1)) Fatal("Editor: the scripts left 'pan' as %, not a Vec2", _lua.Print(-1));
  Vec2 pan = *_lua.CheckPtr<Vec2>(-1);
  lua_pop(L, 1);
  return pan;
}

bool Editor::ExitPatch() {
  MutexLock lock(_mutex);
  _Eval("exited = editor:ExitPatch()");
  return _GlobalTruth("exited");
}

std::string Editor::PrintDot() {
  MutexLock lock(_mutex);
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

// ---- Transcript replay ----

bool Editor::ReplayTranscript(std::string* error) {
  std::string path = _transcriptPath;
  return PlayTranscript(path, error);
}

bool Editor::PlayTranscript(const std::string& path, std::string* error) {
  VB_TRACE();
  std::string message;
  if (!error) error = &message;
  // Only a regular file: a device or a pipe could feed the reader forever.
  FILE* file = OpenRegularFile(path);
  if (!file) {
    *error = "cannot read the transcript '" + path + "'";
    Println("Error: %", *error);
    return false;
  }
  std::string text;
  char block[65536];
  for (size_t n; (n = fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  fclose(file);
  MutexLock lock(_mutex);
  _replaying = true;
  _InitLua();
  bool ok = _RunTranscript(text, error);
  _replaying = false;
  if (!ok) Println("Error: the transcript '%' failed: %", path, *error);
  return ok;
}

namespace {

// What a replayed transcript may name. It reads the scripts' contract and
// Vec2, and writes only the globals the editor's own chunks write.
const char* const kReplayReads[] = {
    "Editor", "Event", "GetThemeName", "SetTheme", "Reload", "editor", "resourcesDir",
    "globalTranscript", "GetText", "ShowHelp", "GetFile", "GetFilePath", "ChoosePlugin",
    "CheckVersion", "globalRenderer", "event", "engine", "state", "buf", "Vec2", "require"};
const char* const kReplayWrites[] = {
    "event", "editor", "state", "buf", "theme", "windowName", "changed", "zoom", "pan",
    "exited", "dot", "sg", "states", "lua", "drawable", "stateString", "globalRenderer",
    "engine"};
// Libraries a transcript never requires, even though they are loaded.
const char* const kLibraries[] = {"_G", "string", "table", "math", "os", "io", "debug",
                                  "package", "coroutine", "bit", "jit", "ffi", "struct"};

template <size_t N>
bool Listed(const char* const (&names)[N], const char* name) {
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// require for transcripts: only a module of the script set, already loaded.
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
    if (!lua_isnil(L, -1) && access(file.c_str(), R_OK) == 0) return 1;
  }
  return luaL_error(L, "a transcript may only require the editor's loaded modules, not '%s'",
                    name);
}

int ReplayIndex(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (!name || !Listed(kReplayReads, name))
    return luaL_error(L, "a transcript may not read the global '%s'",
                      name ? name : luaL_typename(L, 2));
  if (std::strcmp(name, "require") == 0) {
    lua_pushcfunction(L, &ReplayRequire);
    return 1;
  }
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  return 1;
}

int ReplayNewIndex(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (!name || !Listed(kReplayWrites, name))
    return luaL_error(L, "a transcript may not set the global '%s'",
                      name ? name : luaL_typename(L, 2));
  if (std::strcmp(name, "editor") == 0) {
    // The editor object is only ever replaced by another of its class, so a
    // transcript cannot leave the editor without one.
    lua_getfield(L, LUA_GLOBALSINDEX, "editor");
    bool same = lua_getmetatable(L, -1) && lua_getmetatable(L, 3) && lua_rawequal(L, -1, -2);
    if (!same) return luaL_error(L, "a transcript may only set 'editor' to an editor object");
    lua_settop(L, 3);
  }
  lua_pushvalue(L, 3);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
  return 0;
}

}  // namespace

bool Editor::_RunTranscript(const std::string& text, std::string* error) {
  lua_State* L = _lua.GetState();
  Lua::CheckTop top(_lua);
  // Text only: a precompiled chunk is refused by the loader.
  std::string chunkName = "=transcript";
  int status = luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t");
  if (status == 0) {
    lua_newtable(L);  // the chunk's environment, always empty
    lua_newtable(L);
    lua_pushcfunction(L, &ReplayIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &ReplayNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_setfenv(L, -2);
    status = lua_pcall(L, 0, 0, 0);
  }
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    *error = message ? message : "(an error that is not text)";
    lua_pop(L, 1);
  }
  top.Check();
  return status == 0;
}
