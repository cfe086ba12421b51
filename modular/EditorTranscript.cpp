// The Editor's transcript: its fresh starts past a bound, and the replay of
// a transcript file (see Editor.h).
#include "modular/Editor.h"

#include <cstring>
#include <utility>

#include "util/Error.h"
#include "util/FileIO.h"
#include "modular/EditorReplay.h"

// ---- The transcript's fresh starts ----

std::optional<std::string> Editor::_StraightString(Lua& lua, const char* function, bool method) {
  lua_State* L = lua.GetState();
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
    Println("Lua Error: %", lua.Print(-1));
  }
  lua_settop(L, top);
  return result;
}

void Editor::_StartLines(lua_State* L, const std::optional<std::string>& theme,
                         const std::optional<std::string>& buf, std::deque<std::string>* small,
                         std::vector<std::string_view>* pieces) {
  // What the lines after a load read besides the document: the theme the
  // scripts draw in and the bytes of the last copy (a recorded paste reads
  // the global buf).
  auto line = [&](std::string text) { pieces->push_back(small->emplace_back(std::move(text))); };
  auto quoted = [&](const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    const std::string_view q = _PushQuoted(L, -1);
    lua_remove(L, -2);  // the literal stays; the value goes
    pieces->push_back(q);
  };
  line("require 'Editor'\n");
  if (theme) {
    line("SetTheme(");
    quoted(*theme);
    line(")\n");
  }
  if (buf) {
    line("buf = ");
    quoted(*buf);
    line("\n");
  }
}

std::string Editor::_ViewLines(int width, int height) {
  std::string lines = "editor:SetRepr(\"editor\")\n";
  if (width || height) lines += Format("editor:Resize(%, %)\n", width, height);
  return lines;
}

void Editor::_RestartTranscript(const std::vector<std::string_view>& madeBy, bool withView,
                                const std::string& after) {
  if (_transcript->GetDepth() != 0) return;
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  std::deque<std::string> small;
  std::vector<std::string_view> pieces;
  _StartLines(L, _StraightString("GetThemeName", false), _RawGlobalString("buf"), &small, &pieces);
  pieces.insert(pieces.end(), madeBy.begin(), madeBy.end());
  std::string tail = "\n";
  if (withView) tail += _ViewLines(_viewWidth, _viewHeight);
  if (!after.empty()) tail += after + "\n";
  pieces.push_back(tail);
  _transcript->Restart(pieces);
  lua_settop(L, top);
}

// "editor:SelectNodes({...})" naming the nodes the scripts hold selected, or
// nothing when none is or the scripts cannot say.
std::string Editor::_SelectionLine(Lua& lua) {
  lua_State* L = lua.GetState();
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

Editor::SessionKind Editor::_PushSession(Lua& lua, bool settled, bool asPieces) {
  lua_State* L = lua.GetState();
  const int top = lua_gettop(L);
  SessionKind kind = SessionKind::kNone;
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    // Scripts that give no pieces give the text.
    if (asPieces) {
      lua_getfield(L, -1, "_SessionPieces");
      if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        asPieces = false;
      }
    }
    if (!asPieces) lua_getfield(L, -1, "SaveSession");
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      lua_insert(L, -2);
      if (settled) lua_pushboolean(L, 1);
      if (lua_pcall(L, settled ? 2 : 1, 1, 0) != 0) {
        Println("Lua Error: %", lua.Print(-1));
      } else if (lua_type(L, -1) == LUA_TSTRING || (asPieces && lua_istable(L, -1))) {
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

namespace {

// Appends the bytes as the inside of a Lua string literal between double
// quotes, escaped as string.format("%q") escapes them (a line end as a
// backslash before it; other control characters as three decimal digits).
void AppendQuoted(std::string* out, std::string_view bytes) {
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\n') {
      *out += '\\';
      *out += ch;
    } else if (c < 32 || c == 127) {
      *out += '\\';
      *out += char('0' + c / 100);
      *out += char('0' + c / 10 % 10);
      *out += char('0' + c % 10);
    } else {
      *out += ch;
    }
  }
}

bool NeedsEscapes(std::string_view bytes) {
  for (const char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 32 || c == 127) return true;
  }
  return false;
}

// Calls `piece` with each string the text at index is made of: the string
// there, or each string of the list there, in order (the value at index
// holds them meanwhile). False when it is neither, or the list holds
// anything but strings.
template <typename F>
bool ForEachPiece(lua_State* L, int index, F piece) {
  index = index < 0 ? lua_gettop(L) + index + 1 : index;
  size_t n = 0;
  if (lua_type(L, index) == LUA_TSTRING) {
    const char* text = lua_tolstring(L, index, &n);
    piece(std::string_view(text, n));
    return true;
  }
  if (!lua_istable(L, index)) return false;
  const size_t count = lua_objlen(L, index);
  for (size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, index, int(i));
    if (lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      return false;
    }
    // The table holds the string: its bytes stay where they are.
    const char* text = lua_tolstring(L, -1, &n);
    lua_pop(L, 1);
    piece(std::string_view(text, n));
  }
  return true;
}

}  // namespace

bool Editor::_JoinedPieces(lua_State* L, int index, std::string* text) {
  size_t size = 0;
  if (!ForEachPiece(L, index, [&](std::string_view piece) { size += piece.size(); })) return false;
  text->clear();
  text->reserve(size);
  return ForEachPiece(L, index, [&](std::string_view piece) { text->append(piece); });
}

bool Editor::_QuotedPieces(lua_State* L, int index, std::deque<std::string>* held,
                           std::vector<std::string_view>* pieces) {
  // A piece of some size that needs no escape is written from where it
  // lies (the value at index holds it meanwhile); the rest is gathered, a
  // megabyte at most to a piece, so that the file is written in few calls.
  constexpr size_t kOwnPiece = 4096, kGathered = size_t(1) << 20;
  std::string gathered = "\"";
  auto flush = [&] {
    if (gathered.empty()) return;
    pieces->push_back(held->emplace_back(std::move(gathered)));
    gathered.clear();
  };
  const bool walked = ForEachPiece(L, index, [&](std::string_view piece) {
    if (piece.size() >= kOwnPiece && !NeedsEscapes(piece)) {
      flush();
      pieces->push_back(piece);
      return;
    }
    AppendQuoted(&gathered, piece);
    if (gathered.size() >= kGathered) flush();
  });
  if (!walked) return false;
  gathered += '"';
  flush();
  return true;
}

void Editor::_Checkpoint() {
  // Only between gestures, past the bound.
  if (_transcript->GetBytesSinceRestart() <= _transcriptBound || _transcript->GetDepth() != 0) return;
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  std::deque<std::string> held;
  std::vector<std::string_view> pieces;
  // During a gesture the next press, key or command asks again.
  if (_FreshStartLines(*_lua, _viewWidth, _viewHeight, &held, &pieces)) {
    _timerTicks = 0;
    _transcript->Restart(pieces);
  }
  lua_settop(L, top);
}

bool Editor::_FreshStartLines(Lua& lua, int width, int height, std::deque<std::string>* held,
                              std::vector<std::string_view>* pieces) {
  // The session so far becomes what the scripts keep of it: their session
  // (the document with its undo steps and what else later lines depend
  // on), or, from scripts that keep none, the document it made and the
  // nodes selected in it. The session can be large: never one string, its
  // pieces quoted as they are written, most written from where they are.
  lua_State* L = lua.GetState();
  const int top = lua_gettop(L);
  std::vector<std::string_view> lines;
  _StartLines(L, _StraightString(lua, "GetThemeName", false), _RawGlobalString(lua, "buf"), held, &lines);
  std::string after;
  const SessionKind kind = _PushSession(lua, false, true);
  if (kind == SessionKind::kLater) {
    lua_settop(L, top);
    return false;
  }
  bool made = false;
  if (kind == SessionKind::kText) {
    const size_t start = lines.size();
    lines.push_back("editor = Editor.LoadSession(");
    made = _QuotedPieces(L, -1, held, &lines);
    if (!made) {
      Println("Lua Error: the scripts' session is not text");
      lines.resize(start);
    }
  }
  if (!made) {
    std::optional<std::string> saved = _StraightString(lua, "Save", true);
    if (!saved) {
      lua_settop(L, top);
      return false;
    }
    lines.push_back("editor = Editor.Load(");
    lua_pushlstring(L, saved->data(), saved->size());
    lines.push_back(_PushQuoted(L, -1));
    after = _SelectionLine(lua);
  }
  std::string tail = ")\n" + _ViewLines(width, height);
  if (!after.empty()) tail += after + "\n";
  lines.push_back(held->emplace_back(std::move(tail)));
  pieces->insert(pieces->end(), lines.begin(), lines.end());
  return true;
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

std::optional<double> Editor::_RawVersion() {
  // Raw reads: nothing the scripts defined runs, and nothing can raise.
  lua_State* L = _lua->GetState();
  std::optional<double> version;
  lua_getglobal(L, "editor");
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushliteral(L, "version");
    lua_rawget(L, -2);
    if (lua_type(L, -1) == LUA_TNUMBER) version = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return version;
}

bool Editor::_TakeSeed(ReplaySeed* seed, std::string* error) {
  lua_State* L = _lua->GetState();
  const int top = lua_gettop(L);
  // What a fresh start of the transcript would begin with: the editor's
  // session, during a gesture too (as it stood before the gesture's edit:
  // its name, changed flag and undo steps are the editor's), or, from
  // scripts that keep none, its saved document and selection; and what the
  // lines after it need.
  const SessionKind kind = _PushSession(*_lua, true, true);
  if (kind == SessionKind::kText) {
    // Joined here, never as one string of the scripts' (a large one would
    // stay in their state's buffers).
    if (!_JoinedPieces(L, -1, &seed->made)) {
      lua_settop(L, top);
      *error = "the editor's session is not text";
      return false;
    }
    seed->session = true;
  } else if (kind == SessionKind::kLater) {
    // A saved copy would lose the name, the changed flag and the undo steps.
    *error = "a gesture is under way: the replay can start once it ends";
    return false;
  } else {
    std::optional<std::string> saved = _StraightString("Save", true);
    if (!saved) {
      lua_settop(L, top);
      *error = "the editor's document cannot be saved to start the replay from";
      return false;
    }
    seed->made = std::move(*saved);
    seed->selection = _SelectionLine();
  }
  lua_settop(L, top);
  seed->theme = _StraightString("GetThemeName", false);
  seed->buf = _RawGlobalString("buf");
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  seed->editorRef = luaL_ref(L, LUA_REGISTRYINDEX);
  seed->documents = _documents.load();
  seed->version = _RawVersion();
  seed->width = _viewWidth;
  seed->height = _viewHeight;
  return true;
}

namespace {

// Runs a chunk of the editor's own (not a transcript's) on a state: its
// error, or empty.
std::string RunChunk(lua_State* L, const std::string& code) {
  const int top = lua_gettop(L);
  std::string error;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=editor") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    error = text ? std::string(text, n) : std::string("(an error that is not text)");
  }
  lua_settop(L, top);
  return error;
}

// Calls the global function (or the field of a global table) with a
// string; its result stays on the stack. Empty, or the error.
std::string CallWith(lua_State* L, const char* global, const char* field, const std::string& value) {
  lua_pushstring(L, global);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (field) {
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      return std::string("no ") + global + "." + field;
    }
    lua_getfield(L, -1, field);
    lua_remove(L, -2);
  }
  lua_pushlstring(L, value.data(), value.size());
  if (lua_pcall(L, 1, 1, 0) == 0) return std::string();
  size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  std::string error = text ? std::string(text, n) : std::string("(an error that is not text)");
  lua_pop(L, 1);
  return error;
}

}  // namespace

std::string Editor::_StartFromSeed(Lua& lua, const ReplaySeed& seed) {
  // As the lines _SeedLines writes would, but with the values handed over
  // as they are, not through a chunk's text.
  lua_State* L = lua.GetState();
  const int top = lua_gettop(L);
  std::string error = RunChunk(L, "require 'Editor'");
  if (error.empty() && seed.theme) error = CallWith(L, "SetTheme", nullptr, *seed.theme);
  lua_settop(L, top);
  if (!error.empty()) return error;
  if (seed.buf) {
    lua_pushlstring(L, seed.buf->data(), seed.buf->size());
    lua_setglobal(L, "buf");
  }
  error = CallWith(L, "Editor", seed.session ? "LoadSession" : "Load", seed.made);
  if (!error.empty()) return error;
  lua_setglobal(L, "editor");
  error = RunChunk(L, _ViewLines(seed.width, seed.height) + seed.selection);
  return error;
}

void Editor::_SeedLines(Lua& lua, const ReplaySeed& seed, std::deque<std::string>* small,
                        std::vector<std::string_view>* pieces) {
  lua_State* L = lua.GetState();
  _StartLines(L, seed.theme, seed.buf, small, pieces);
  const char* made = seed.session ? "editor = Editor.LoadSession(" : "editor = Editor.Load(";
  pieces->push_back(small->emplace_back(made));
  lua_pushlstring(L, seed.made.data(), seed.made.size());
  pieces->push_back(_PushQuoted(L, -1));
  lua_remove(L, -2);  // the literal stays; the value goes
  const std::string selection = seed.selection.empty() ? "" : seed.selection + "\n";
  pieces->push_back(small->emplace_back(")\n" + _ViewLines(seed.width, seed.height) + selection));
}

namespace {

// The size the scripts' editor was last given (its `width` and `height`,
// read raw: nothing the scripts defined runs), which its session does not
// hold; none unless both are whole numbers a view can have.
std::optional<std::pair<int, int>> RawSize(lua_State* L) {
  std::optional<std::pair<int, int>> size;
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushliteral(L, "width");
    lua_rawget(L, -2);
    lua_pushliteral(L, "height");
    lua_rawget(L, -3);
    auto whole = [&](int index) {
      const double v = lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : -1.0;
      return v >= 0.0 && v <= 1.0e6 && v == double(int(v));
    };
    if (whole(-2) && whole(-1)) size = std::make_pair(int(lua_tonumber(L, -2)), int(lua_tonumber(L, -1)));
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  return size;
}

}  // namespace

bool Editor::_ReplayedStartLines(Lua& lua, std::deque<std::string>* small,
                                 std::vector<std::string_view>* pieces) {
  // As a fresh start past the bound begins, with the size the lines
  // replayed left: the session holds what the lines before it made, so a
  // replay of the new start ends where this replay ended, and replaying the
  // transcript again nests nothing.
  const std::optional<std::pair<int, int>> size = RawSize(lua.GetState());
  return size && _FreshStartLines(lua, size->first, size->second, small, pieces);
}

bool Editor::_SameAsSeed(ReplaySeed& seed) {
  lua_State* L = _lua->GetState();
  lua_rawgeti(L, LUA_REGISTRYINDEX, seed.editorRef);
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const bool sameObject = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  luaL_unref(L, LUA_REGISTRYINDEX, seed.editorRef);
  seed.editorRef = LUA_NOREF;
  return sameObject && seed.documents == _documents.load() && seed.version == _RawVersion();
}

bool Editor::PlayTranscript(const std::string& path, std::string* error, std::string* refused,
                            ReplayControl* control) {
  VB_TRACE();
  std::string message;
  if (!error) error = &message;
  if (refused) refused->clear();
  auto fail = [&](const std::string& why) {
    *error = why;
    Println("Error: the transcript '%' failed: %", path, why);
    return false;
  };
  const ReplayLimits limits = GetReplayLimits();
  // Only a regular file: a device or a pipe could feed the reader forever.
  std::string text, why;
  if (!ReadFileAtMost(path, limits.fileBytes, &text, &why, FileKinds::kRegular)) {
    *error = "cannot read the transcript '" + path + "': " + why;
    Println("Error: %", *error);
    return false;
  }
  if (_replayRunning.exchange(true)) return fail("a transcript is replaying already");
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{_replayRunning};

  // What the replay starts from: this editor as it is now.
  ReplaySeed seed;
  {
    MutexLock lock(_mutex);
    lua_Debug active;
    if (lua_getstack(_lua->GetState(), 0, &active))
      return fail("a transcript cannot be replayed while the editor's scripts run");
    if (!_TakeSeed(&seed, error)) return fail(*error);
  }
  auto dropSeed = [&] {
    if (seed.editorRef == LUA_NOREF) return;
    MutexLock lock(_mutex);
    luaL_unref(_lua->GetState(), LUA_REGISTRYINDEX, seed.editorRef);
    seed.editorRef = LUA_NOREF;
  };

  // The replay, in a state of its own, outside the lock.
  std::unique_ptr<Lua> lua(new Lua());
  lua_State* L = lua->GetState();
  std::string started;
  if (!_InitLua(*lua, control ? Asking::kReplayQuiet : Asking::kReplay, &started)) {
    dropSeed();
    return fail("the editor scripts do not start for the replay: " + started);
  }
  started = _StartFromSeed(*lua, seed);
  if (!started.empty()) {
    dropSeed();
    return fail("the replay cannot start from the editor's document: " + started);
  }
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const int seedEditor = luaL_ref(L, LUA_REGISTRYINDEX);
  bool ok = false, called = false;
  {
    ReplaySandbox::Bounds bounds;
    bounds.instructions = limits.instructions + limits.instructionsPerByte * text.size();
    bounds.heapBytes = limits.heapBytes;
    bounds.seconds = limits.seconds;
    if (seed.buf) bounds.largestString = seed.buf->size();
    if (control) {
      bounds.cancel = &control->cancel;
      bounds.progress = &control->progress;
    }
    ReplaySandbox sandbox(L, bounds);
    ok = sandbox.Run(text, error);
    called = sandbox.ScriptsCalled();
    // What a replay broke anyway, through the scripts' own functions, is
    // found before the editor is used.
    if (ok && called) {
      std::string broken = _CheckContract(*lua, true);
      if (!broken.empty()) {
        ok = false;
        *error = "the transcript left the editor without " + broken;
      }
    }
    if (refused)
      for (const std::string& r : sandbox.Refused()) *refused += r + "\n";
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, seedEditor);
  lua_pushliteral(L, "editor");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const bool newDocument = !lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  luaL_unref(L, LUA_REGISTRYINDEX, seedEditor);
  if (control) control->progress.store(1.0);
  if (!ok) {
    dropSeed();
    return fail(*error);
  }
  // Before its first call into the scripts a transcript changed nothing.
  if (!called) {
    dropSeed();
    return true;
  }

  // The replayed editor takes the place of this one's scripts; its
  // transcript starts afresh with what a fresh start would hold: the
  // replayed editor's session as it now stands (made here, in the replay's
  // state, outside the lock). During a gesture there, which only the lines
  // that began it can carry, it starts with what made the replay's editor,
  // then the lines replayed.
  std::deque<std::string> small;
  std::vector<std::string_view> pieces;
  const int quotedTop = lua_gettop(L);
  if (!_ReplayedStartLines(*lua, &small, &pieces)) {
    _SeedLines(*lua, seed, &small, &pieces);
    pieces.push_back(text);
    if (!text.empty() && text.back() != '\n') pieces.push_back("\n");
  }
  std::unique_ptr<Lua> old;
  {
    MutexLock lock(_mutex);
    lua_Debug active;
    if (!_SameAsSeed(seed) || lua_getstack(_lua->GetState(), 0, &active))
      return fail("the editor's document changed while the transcript replayed; nothing was replaced");
    _InstallCallbacks(*lua, Asking::kLive);
    old = std::move(_lua);
    _lua = std::move(lua);
    _timerTicks = 0;
    _transcript->Restart(pieces);
    lua_settop(L, quotedTop);
    if (_engine) {
      _PushEngineGlobal();
      _EvalStraight("editor:SetAudioEngine(engine)");
    }
    if (_viewWidth != seed.width || _viewHeight != seed.height)
      _Eval("editor:Resize(%, %)", _viewWidth, _viewHeight);
    if (newDocument) ++_documents;
    // Whatever version the editor taken holds, the host hears of it.
    _NoteVersion(true);
  }
  // The editor before goes outside the lock: a large one takes a while.
  old.reset();
  return true;
}

void Editor::SetReplayLimits(const ReplayLimits& limits) {
  MutexLock lock(_mutex);
  _replayLimits = limits;
}

Editor::ReplayLimits Editor::GetReplayLimits() {
  MutexLock lock(_mutex);
  return _replayLimits;
}
