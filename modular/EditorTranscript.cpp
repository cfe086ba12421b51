// The Editor's transcript: its fresh starts past a bound, and the replay of
// a transcript file (see Editor.h).
#include "modular/Editor.h"

#include <cstring>

#include "util/Error.h"
#include "util/FileIO.h"
#include "modular/EditorReplay.h"

// ---- The transcript's fresh starts ----

std::optional<std::string> Editor::_StraightString(const char* function, bool method) {
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  std::optional<std::string> result;
  lua_pushstring(L, method ? "editor" : function);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (method) {
    if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
      lua_getfield(L, -1, function);
      lua_insert(L, -2);
    } else {
      lua_pushnil(L);
    }
  }
  const int status = lua_pcall(L, method ? 1 : 0, 1, 0);
  if (status == 0 && lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    result = std::string(text, n);
  } else if (status != 0) {
    Println("Lua Error: %", _lua->Print(-1));
  }
  lua_settop(L, top);
  return result;
}

std::string Editor::_Preamble() {
  // What the lines after a load read besides the document: the theme the
  // scripts draw in and the bytes of the last copy (a recorded paste reads
  // the global buf).
  std::string lines = "require 'Editor'\n";
  if (std::optional<std::string> theme = _StraightString("GetThemeName", false))
    lines += "SetTheme(" + _Quote(*theme) + ")\n";
  if (std::optional<std::string> buf = _RawGlobalString("buf"))
    lines += "buf = " + _Quote(buf->data(), buf->size()) + "\n";
  return lines;
}

std::string Editor::_ViewLines() {
  std::string lines = "editor:SetRepr(\"editor\")\n";
  if (_viewWidth || _viewHeight) lines += Format("editor:Resize(%, %)\n", _viewWidth, _viewHeight);
  return lines;
}

void Editor::_RestartTranscript(const std::vector<std::string_view>& madeBy, bool withView,
                                const std::string& after) {
  if (_transcript->GetDepth() != 0) return;
  const std::string head = _Preamble();
  std::string tail = "\n";
  if (withView) tail += _ViewLines();
  if (!after.empty()) tail += after + "\n";
  std::vector<std::string_view> pieces{head};
  pieces.insert(pieces.end(), madeBy.begin(), madeBy.end());
  pieces.push_back(tail);
  _transcript->Restart(pieces);
}

// "editor:SelectNodes({...})" naming the nodes the scripts hold selected, or
// nothing when none is or the scripts cannot say.
std::string Editor::_SelectionLine() {
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  std::string ids;
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    lua_getfield(L, -1, "GetSelection");
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
      for (int i = 1; i <= 100000; ++i) {
        lua_rawgeti(L, -1, i);
        const bool number = lua_type(L, -1) == LUA_TNUMBER;
        const double id = number ? lua_tonumber(L, -1) : 0;
        lua_pop(L, 1);
        if (!number) break;
        if (!(id >= 1 && id <= 1e9) || id != double(long(id))) continue;
        ids += (ids.empty() ? "" : ", ") + std::to_string(long(id));
      }
    }
  }
  lua_settop(L, top);
  return ids.empty() ? std::string() : "editor:SelectNodes({" + ids + "})";
}

Editor::SessionKind Editor::_PushSession() {
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  SessionKind kind = SessionKind::kNone;
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    lua_getfield(L, -1, "SaveSession");
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      lua_insert(L, -2);
      if (lua_pcall(L, 1, 1, 0) != 0) {
        Println("Lua Error: %", _lua->Print(-1));
      } else if (lua_type(L, -1) == LUA_TSTRING) {
        kind = SessionKind::kText;
      } else if (lua_isnil(L, -1)) {
        kind = SessionKind::kLater;
      }
    }
  }
  // The text is the call's result, right above where the stack began.
  lua_settop(L, kind == SessionKind::kText ? top + 1 : top);
  return kind;
}

void Editor::_Checkpoint() {
  // Only between gestures, past the bound, outside a replay. The session so
  // far becomes what the scripts keep of it: their session (the document
  // with its undo steps and what else later lines depend on), or, from
  // scripts that keep none, the document it made and the nodes selected in
  // it.
  if (_transcript->GetBytesSinceRestart() <= _transcriptBound || _transcript->GetDepth() != 0 ||
      _replaying)
    return;
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  const SessionKind kind = _PushSession();
  if (kind == SessionKind::kLater) return;  // a gesture is under way: the next press, key or command asks again
  _timerTicks = 0;
  if (kind == SessionKind::kText) {
    // The session can be large: quoted once, and written from where it is.
    const std::string_view quoted = _PushQuoted(-1);
    _RestartTranscript({"editor = Editor.LoadSession(", quoted, ")"}, true);
    lua_settop(L, top);
    return;
  }
  std::optional<std::string> saved = _StraightString("Save", true);
  if (!saved) return;
  const std::string line = "editor = Editor.Load(" + _Quote(*saved) + ")";
  _RestartTranscript({line}, true, _SelectionLine());
}

void Editor::_SetTranscriptBound(size_t bytes) {
  MutexLock lock(_mutex);
  _transcriptBound = bytes;
}

// ---- Transcript replay ----

bool Editor::ReplayTranscript(std::string* error) {
  std::string path = _transcriptPath;
  return PlayTranscript(path, error);
}

bool Editor::PlayTranscript(const std::string& path, std::string* error, std::string* refused) {
  VB_TRACE();
  std::string message;
  if (!error) error = &message;
  if (refused) refused->clear();
  const ReplayLimits limits = GetReplayLimits();
  // Only a regular file: a device or a pipe could feed the reader forever.
  std::string text, why;
  if (!ReadFileAtMost(path, limits.fileBytes, &text, &why, FileKinds::kRegular)) {
    *error = "cannot read the transcript '" + path + "': " + why;
    Println("Error: %", *error);
    return false;
  }
  MutexLock lock(_mutex);
  lua_State* L = _lua->GetState();
  lua_Debug running;
  if (lua_getstack(L, 0, &running)) {
    *error = "a transcript cannot be replayed while the editor's scripts run";
    Println("Error: %", *error);
    return false;
  }
  const Snapshot before = _TakeSnapshot();
  // The editor object before, held so that a replay replacing it is told.
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const int editorBefore = luaL_ref(L, LUA_REGISTRYINDEX);
  _replaying = true;
  _InitLua();
  bool ok = false, called = false;
  {
    ReplaySandbox::Bounds bounds;
    bounds.instructions = limits.instructions + limits.instructionsPerByte * text.size();
    bounds.heapBytes = limits.heapBytes;
    bounds.seconds = limits.seconds;
    ReplaySandbox sandbox(L, bounds);
    ok = sandbox.Run(text, error);
    called = sandbox.ScriptsCalled();
    // What a replay broke anyway, through the scripts' own functions, is
    // found before the editor is used again.
    if (ok && called) {
      std::string broken = _CheckContract(true);
      if (!broken.empty()) {
        ok = false;
        *error = "the transcript left the editor without " + broken;
      }
    }
    if (refused)
      for (const std::string& r : sandbox.Refused()) *refused += r + "\n";
  }
  _replaying = false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, editorBefore);
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  // A replay that leaves another editor object took a document, as a Load.
  if (ok && !lua_rawequal(L, -1, -2)) ++_documents;
  lua_pop(L, 2);
  luaL_unref(L, LUA_REGISTRYINDEX, editorBefore);
  if (!ok) {
    Println("Error: the transcript '%' failed: %", path, *error);
    // Before its first call into the scripts a transcript changed nothing.
    if (called) _Reset(before);
  }
  return ok;
}

void Editor::SetReplayLimits(const ReplayLimits& limits) {
  MutexLock lock(_mutex);
  _replayLimits = limits;
}

Editor::ReplayLimits Editor::GetReplayLimits() {
  MutexLock lock(_mutex);
  return _replayLimits;
}

Editor::Snapshot Editor::_TakeSnapshot() {
  Snapshot snapshot;
  if (std::optional<std::string> saved = _StraightString("Save", true))
    snapshot.document.assign(saved->begin(), saved->end());
  snapshot.theme = _StraightString("GetThemeName", false);
  snapshot.buf = _RawGlobalString("buf");
  return snapshot;
}

void Editor::_Reset(const Snapshot& snapshot) {
  VB_TRACE();
  // A fresh state: whatever the replay left in the old one goes with it.
  std::unique_ptr<Lua> old = std::move(_lua);
  _lua.reset(new Lua());
  _timerTicks = 0;
  std::string error;
  bool ok = _InitLua(&error);
  if (ok) {
    _transcript->Restart("");
    ok = _Init(snapshot.document, &error, &snapshot);
  }
  if (!ok) {
    // Only when the scripts on disk changed since they were loaded.
    Println("Error: the editor cannot start its scripts again (%); it keeps the replay's state",
            error);
    _lua = std::move(old);
    return;
  }
  if (_engine) {
    _PushEngineGlobal();
    _EvalStraight("editor:SetAudioEngine(engine)");
  }
  if (_viewWidth || _viewHeight) _Eval("editor:Resize(%, %)", _viewWidth, _viewHeight);
  Println("The editor went back to the document it showed before the replay");
}
