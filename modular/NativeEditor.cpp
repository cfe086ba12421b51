/*
 * Binds an Editor to Lua as the class NativeEditor. Apart from Close, the bound methods first
 * resolve the handle at index 1 through Live or Holder, which raise a Lua error once it is closed,
 * then check their arguments and call the Editor. The handle also keeps a test engine, made on
 * demand, and a listener that records what the Editor asks for, so that a script can drive the
 * Editor and read the requests back later. Peek carries values the other way, copying results from
 * the editor's Lua state to the caller's.
 */
#include "modular/NativeEditor.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/HostEngine.h"
#include "modular/Editor.h"
#include "sg/Drawable.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

// One recorded listener call: the operation and its arguments.
struct ListenerCall {
  std::string operation;
  std::vector<std::string> strings;
  // The two flags tell GetListenerCalls whether to append the value that follows, so that level 0
  // or an empty list of choices still appears as an element.
  bool hasLevel = false;
  int level = 0;
  bool hasChoices = false;
  std::vector<Editor::Choice> choices;
};

// Queues the Editor's requests until TakeCalls and, where an answer was configured, replies from
// inside the request. The request is recorded before the reply is made, so requests that the reply
// sets off come after it in the list.
class RecordingListener : public Editor::Listener {
public:
  explicit RecordingListener(Editor* editor) : _editor(editor) {}

  void GetText(std::string caption, std::string initial) override {
    _calls.push_back({"GetText", {caption, initial}});
  }
  // Recorded under the name GetText as well; the trailing list of choices is what tells it from
  // the plain form.
  void GetTextWithChoices(std::string caption, std::string initial,
                          std::vector<Editor::Choice> choices) override {
    _calls.push_back({"GetText", {caption, initial}, false, 0, true, std::move(choices)});
  }
  void ShowHelp(const std::string& name, int level) override {
    _calls.push_back({"ShowHelp", {name}, true, level});
  }
  void GetFile(std::string type) override {
    _calls.push_back({"GetFile", {type}});
    if (hasFile) _editor->EnterFile(Array<char>(file.begin(), file.end()));
  }
  void GetFilePath(const std::string& type) override {
    _calls.push_back({"GetFilePath", {type}});
    if (hasPath) _editor->EnterText(path);
  }
  void ChoosePlugin() override {
    _calls.push_back({"ChoosePlugin", {}});
    if (hasPlugin) _editor->InsertPlugin(plugin);
  }

  // Move construction leaves _calls empty, so a recorded call is handed out once.
  std::vector<ListenerCall> TakeCalls() { return std::move(_calls); }

  bool hasFile = false, hasPath = false, hasPlugin = false;
  std::string file, path, plugin;

private:
  // Not owned. NativeEditor::Close deletes the listener before it drops the Editor, so this
  // pointer is not left behind by that path.
  Editor* _editor;
  std::vector<ListenerCall> _calls;
};

}  // namespace

// What a handle holds: the Editor, the engine and the listener it owns.
class NativeEditor : public PtrBase {
public:
  ~NativeEditor() override { Close(); }

  // Can run twice, once as the Lua method and again from the destructor; the second time the
  // pointers are already empty and nothing happens. The order matters: the Editor must forget the
  // listener before it is deleted, and the Editor is let go before the engine it was given.
  void Close() {
    if (editor && listener) editor->SetListener(WeakPtr<Editor::Listener>());
    listener.reset();
    editor = RefPtr<Editor>();  // stops the update thread, closes the scripts
    engine = RefPtr<HostEngine>();
  }

  RefPtr<Editor> editor;
  // Null until AttachTestEngine makes it; later calls reuse the same engine.
  RefPtr<HostEngine> engine;
  // The Editor is given just a WeakPtr to this, so the handle alone decides when the listener is
  // deleted.
  std::unique_ptr<RecordingListener> listener;
};

namespace {

// For methods that need nothing but the Editor. Calling it first reports a closed handle before
// any argument is looked at. ErrorHere raises a Lua error and does not come back, which is why the
// dereference after the test can count on an Editor.
Editor& Live(Lua& lua) {
  RefPtr<NativeEditor> handle = lua.CheckLive<RefPtr<NativeEditor>>(1);
  if (!handle->editor) lua.ErrorHere("NativeEditor is closed");
  return *handle->editor;
}

// Like Live, for methods that also touch the engine or the listener.
NativeEditor& Holder(Lua& lua) {
  RefPtr<NativeEditor> handle = lua.CheckLive<RefPtr<NativeEditor>>(1);
  if (!handle->editor) lua.ErrorHere("NativeEditor is closed");
  return *handle.Get();  // the userdata keeps it alive during the call
}

// Takes the length from Lua, so zero bytes inside the text survive. A number is accepted too:
// luaL_checklstring converts it to a string in place at that index.
std::string CheckText(Lua& lua, int index) {
  size_t n = 0;
  const char* s = luaL_checklstring(lua.GetState(), index, &n);
  return std::string(s, n);
}

Array<char> CheckBytes(Lua& lua, int index) {
  std::string s = CheckText(lua, index);
  return Array<char>(s.begin(), s.end());
}

// Reads 64 bits so that the range test comes before the narrowing: 3000000000 is refused, with
// `what` named in the message, instead of turning into a negative int.
int CheckInt(Lua& lua, int index, const char* what) {
  int64_t v = velbrin_lua::CheckInteger(lua.GetState(), index);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    lua.ErrorHere(Format("% out of range", what));
  return int(v);
}

// Converting a double outside float's range is undefined in C++, so such values are mapped by
// hand: 1e39 becomes INFINITY and -1e39 becomes -INFINITY.
float ToFloat(double d) {
  if (std::isnan(d)) return NAN;
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return float(d);
}

float CheckFloat(Lua& lua, int index) { return ToFloat(luaL_checknumber(lua.GetState(), index)); }

void PushBytes(Lua& lua, const Array<char>& bytes) { lua.PushBuffer(bytes); }

void PushText(Lua& lua, const std::string& text) {
  lua_pushlstring(lua.GetState(), text.data(), text.size());
}

// ---- Construction ----

int NewNativeEditor(Lua lua) {
  lua_State* L = lua.GetState();
  Array<char> state;
  // Without a first argument, or with nil, Editor::Open receives an empty array.
  if (!lua_isnoneornil(L, 1)) state = CheckBytes(lua, 1);
  if (!HasResourcesDir()) lua.ErrorHere("NewNativeEditor: no resources folder is set");
  std::string dir = GetResourcesDirPath();
  // The folder is checked before an Editor is opened, so that an unreadable init.luajit or
  // Editor.luajit is reported by name.
  for (const char* module : {"init", "Editor"}) {
    std::string file = dir + "/" + module + ".luajit";
    if (access(file.c_str(), R_OK) != 0)
      lua.ErrorHere(Format("NewNativeEditor: the resources folder '%' lacks %.luajit", dir, module));
  }
  if (std::string missing = MissingEditorModules(dir); !missing.empty())
    lua.ErrorHere("NewNativeEditor: " + missing);
  // An absent second argument reads as false, so ticks are held just when the script asks for it.
  const bool held = lua_toboolean(L, 2) != 0;
  RefPtr<NativeEditor> holder(new NativeEditor());
  std::string error;
  // Open signals failure with a null result and puts the reason into error, which becomes the text
  // of the Lua error.
  holder->editor = Editor::Open(state, &error, held);
  if (!holder->editor) lua.ErrorHere("NewNativeEditor: " + error);
  lua.Push(holder);
  return 1;
}

// ---- Events ----

// The field of the table at index 2, or nil.
void Field(lua_State* L, const char* name) { lua_getfield(L, 2, name); }

// Builds the whole Event first and passes it on at the end, so a field of the wrong kind raises
// its error before the Editor has seen anything.
int ProcessEvent(Lua lua) {
  Editor& editor = Live(lua);
  lua_State* L = lua.GetState();
  luaL_checktype(L, 2, LUA_TTABLE);
  Event event;
  Field(L, "type");
  // lua_type is used because lua_isstring would also say yes to a number.
  if (lua_type(L, -1) != LUA_TSTRING) lua.ErrorHere("ProcessEvent: the event needs a type");
  // The event stores FindType's static pointer and not Lua's string, so it stays valid once the
  // string is popped.
  event.type = Event::FindType(lua_tostring(L, -1));
  if (!event.type) lua.ErrorHere(Format("ProcessEvent: unknown event type '%'", lua_tostring(L, -1)));
  lua_pop(L, 1);
  // Pairing names with destinations lets one loop read the integer fields. The name also serves
  // the range error, as in "key out of range".
  struct IntField {
    const char* name;
    int* value;
  };
  for (IntField f : {IntField{"button", &event.button}, IntField{"key", &event.key},
                     IntField{"modifiers", &event.modifiers}}) {
    Field(L, f.name);
    if (!lua_isnil(L, -1)) *f.value = CheckInt(lua, lua.GetTop(), f.name);
    lua_pop(L, 1);
  }
  struct FloatField {
    const char* name;
    float* value;
  };
  for (FloatField f : {FloatField{"wheelRotation", &event.wheelRotation},
                       FloatField{"zoom", &event.zoom}}) {
    Field(L, f.name);
    if (!lua_isnil(L, -1)) *f.value = CheckFloat(lua, lua.GetTop());
    lua_pop(L, 1);
  }
  Field(L, "position");
  if (!lua_isnil(L, -1)) event.position = lua.Check<Vec2>(lua.GetTop());
  lua_pop(L, 1);
  Field(L, "doubleClick");
  // An absent field is nil, which lua_toboolean reads as false, the member's default, so no nil
  // test is needed here.
  event.doubleClick = lua_toboolean(L, -1);
  lua_pop(L, 1);
  Field(L, "doubleTap");
  event.doubleTap = lua_toboolean(L, -1);
  lua_pop(L, 1);
  editor.ProcessEvent(event);
  return 0;
}

int Resize(Lua lua) {
  Editor& editor = Live(lua);
  editor.Resize(CheckInt(lua, 2, "width"), CheckInt(lua, 3, "height"));
  return 0;
}

int GetDrawable(Lua lua) {
  lua.Push(Live(lua).GetDrawable());
  return 1;
}

int Draw(Lua lua) {
  Editor& editor = Live(lua);
  editor.Draw(lua.CheckLive<std::shared_ptr<Renderer>>(2));
  return 0;
}

int HandleMidiEvent(Lua lua) {
  Editor& editor = Live(lua);
  editor.HandleMidiEvent(lua.Check<MidiEvent>(2));
  return 0;
}

// ---- Document operations ----

int Save(Lua lua) {
  PushBytes(lua, Live(lua).Save());
  return 1;
}

int Load(Lua lua) {
  Editor& editor = Live(lua);
  // Load's result goes back to the script as a boolean and is not turned into a Lua error.
  lua_pushboolean(lua.GetState(), editor.Load(CheckBytes(lua, 2)));
  return 1;
}

// The member function is a template argument, so each instantiation is a plain function that
// Member can register: BytesOp<&Editor::EnterFile> resolves the handle, turns the string at index
// 2 into bytes and calls EnterFile. TextOp, Command, FlagOp, TextResult and TruthResult do the
// same for other signatures.
template <void (Editor::*op)(const Array<char>&)>
int BytesOp(Lua lua) {
  Editor& editor = Live(lua);
  (editor.*op)(CheckBytes(lua, 2));
  return 0;
}

int LoadSubPatch(Lua lua) {
  Live(lua).LoadSubPatch(CheckBytes(lua, 2));
  return 0;
}

template <void (Editor::*op)(const std::string&)>
int TextOp(Lua lua) {
  Editor& editor = Live(lua);
  (editor.*op)(CheckText(lua, 2));
  return 0;
}

template <void (Editor::*op)()>
int Command(Lua lua) {
  (Live(lua).*op)();
  return 0;
}

// Lua's truth rules apply: a missing argument or nil passes false, while the number 0 passes true.
template <void (Editor::*op)(bool)>
int FlagOp(Lua lua) {
  Editor& editor = Live(lua);
  (editor.*op)(lua_toboolean(lua.GetState(), 2) != 0);
  return 0;
}

template <std::string (Editor::*op)()>
int TextResult(Lua lua) {
  PushText(lua, (Live(lua).*op)());
  return 1;
}

template <bool (Editor::*op)()>
int TruthResult(Lua lua) {
  lua_pushboolean(lua.GetState(), (Live(lua).*op)());
  return 1;
}

int SetAudioEngine(Lua lua) {
  Editor& editor = Live(lua);
  // The Editor gets a weak reference, the same kind that AttachTestEngine returns to the script.
  editor.SetAudioEngine(lua.CheckLive<WeakPtr<AudioEngine>>(2));
  return 0;
}

int SetZoom(Lua lua) {
  Editor& editor = Live(lua);
  editor.SetZoom(CheckFloat(lua, 2), CheckFloat(lua, 3));
  return 0;
}

int SetPan(Lua lua) {
  Editor& editor = Live(lua);
  editor.SetPan(lua.Check<Vec2>(2));
  return 0;
}

int Connect(Lua lua) {
  Editor& editor = Live(lua);
  Vec2 from = lua.Check<Vec2>(2), to = lua.Check<Vec2>(3);
  // The fourth argument may be left out, which passes false.
  editor.Connect(from, to, lua_toboolean(lua.GetState(), 4) != 0);
  return 0;
}

int GetZoom(Lua lua) {
  lua_pushnumber(lua.GetState(), Live(lua).GetZoom());
  return 1;
}

int GetPan(Lua lua) {
  lua.Push(Live(lua).GetPan());
  return 1;
}

// Shared by PlayTranscript and ReplayTranscript. It returns true alone, true with the refused
// operations, or false with the error. A replay never fills `refused`, so its success is a single
// true, and it reads no path from index 2.
int Transcript(Lua lua, bool replay) {
  Editor& editor = Live(lua);
  std::string error, refused;
  bool ok = replay ? editor.ReplayTranscript(&error)
                   : editor.PlayTranscript(CheckText(lua, 2), &error, &refused);
  lua_pushboolean(lua.GetState(), ok);
  if (!ok) {
    PushText(lua, error);
    return 2;
  }
  if (refused.empty()) return 1;
  PushText(lua, refused);
  return 2;
}

// SetReplayLimits{instructions =, instructionsPerByte =, heapBytes =,
// fileBytes =, seconds =}: absent fields keep their value.
int SetReplayLimits(Lua lua) {
  Editor& editor = Live(lua);
  lua_State* L = lua.GetState();
  luaL_checktype(L, 2, LUA_TTABLE);
  // Starts from the limits in force and stores the changed set in one call at the end, so an error
  // in any field leaves the old limits untouched.
  Editor::ReplayLimits limits = editor.GetReplayLimits();
  auto field = [&](const char* name, auto* value) {
    lua_getfield(L, 2, name);
    if (!lua_isnil(L, -1)) {
      const double v = luaL_checknumber(L, -1);
      // The test is negated so that NaN, which fails both comparisons, is refused as well. Up to
      // 1e15 a double still holds whole numbers exactly.
      if (!(v >= 0 && v <= 1e15)) lua.ErrorHere(Format("SetReplayLimits: % out of range", name));
      *value = std::remove_reference_t<decltype(*value)>(v);
    }
    lua_pop(L, 1);
  };
  field("instructions", &limits.instructions);
  field("instructionsPerByte", &limits.instructionsPerByte);
  field("heapBytes", &limits.heapBytes);
  field("fileBytes", &limits.fileBytes);
  field("seconds", &limits.seconds);
  editor.SetReplayLimits(limits);
  return 0;
}

int SetTranscriptBound(Lua lua) {
  Editor& editor = Live(lua);
  const double bytes = luaL_checknumber(lua.GetState(), 2);
  // Checked before the cast because converting NaN or a negative double to size_t is undefined. A
  // fraction is cut off, so 10.9 gives 10.
  if (!(bytes >= 0 && bytes <= 1e12)) lua.ErrorHere("SetTranscriptBound: out of range");
  editor._SetTranscriptBound(size_t(bytes));
  return 0;
}

int PlayTranscript(Lua lua) { return Transcript(lua, false); }
int ReplayTranscript(Lua lua) { return Transcript(lua, true); }

int GetTranscriptPath(Lua lua) {
  PushText(lua, Live(lua).GetTranscriptPath());
  return 1;
}

// Copies the editor state's value at index i onto the caller's stack: nil,
// truth values, numbers, text, Vec2 and tables of them (keys of those kinds,
// nested at most 16 deep, a table met again copied again). False, with
// nothing pushed, for any other value.
bool CopyValue(Lua& from, int i, Lua& to, int depth) {
  lua_State* F = from.GetState();
  lua_State* T = to.GetState();
  // Made absolute because the keys and values pushed on F below would shift a relative index.
  i = from.AbsIndex(i);
  switch (lua_type(F, i)) {
    case LUA_TNIL: lua_pushnil(T); return true;
    case LUA_TBOOLEAN: lua_pushboolean(T, lua_toboolean(F, i)); return true;
    case LUA_TNUMBER: lua_pushnumber(T, lua_tonumber(F, i)); return true;
    case LUA_TSTRING: {
      size_t n = 0;
      // Reached by real strings only. On a number, lua_tolstring would change the value in place,
      // and doing that to a key would confuse lua_next; numbers are handled in the case above.
      const char* s = lua_tolstring(F, i, &n);
      lua_pushlstring(T, s, n);
      return true;
    }
    case LUA_TUSERDATA:
      if (!from.Is<Vec2>(i)) return false;
      to.Push(*from.CheckPtr<Vec2>(i));
      return true;
    case LUA_TTABLE: {
      // The depth test also stops a table that contains itself: the copy reaches depth 16 and
      // fails instead of recursing without end. Both stacks grow with each level, so room is
      // requested at each.
      if (depth >= 16 || !lua_checkstack(F, 4) || !lua_checkstack(T, 4)) return false;
      lua_newtable(T);
      lua_pushnil(F);
      while (lua_next(F, i) != 0) {
        // lua_next leaves the key below its value, so the value sits at key + 1.
        const int key = lua_gettop(F) - 1;
        int t = lua_type(F, key);
        // A table or Vec2 can be copied as a value but not as a key, so the key's type is tested
        // before the recursive call.
        bool ok = (t == LUA_TNUMBER || t == LUA_TSTRING || t == LUA_TBOOLEAN) &&
                  CopyValue(from, key, to, depth + 1);
        if (ok && !CopyValue(from, key + 1, to, depth + 1)) {
          // A failed CopyValue pushes nothing, so what lies on top of T is the key's copy. The
          // pops below then remove the key and value from F and the unfinished table from T, which
          // keeps the promise for the outer call too.
          lua_pop(T, 1);
          ok = false;
        }
        if (!ok) {
          lua_pop(F, 2);
          lua_pop(T, 1);
          return false;
        }
        // Takes the copied key and value off T and leaves the new table on top, ready for the next
        // pair.
        lua_rawset(T, -3);
        // Drops the value and keeps the key, which lua_next needs to find the following entry.
        lua_pop(F, 1);
      }
      return true;
    }
    default: return false;
  }
}

// The callback copies the results from the editor's state straight onto the caller's stack, where
// they become this function's own return values.
int Peek(Lua lua) {
  Editor& editor = Live(lua);
  std::string code = CheckText(lua, 2);
  lua_State* L = lua.GetState();
  const int base = lua.GetTop();
  // The callback just notes a failure here. The Lua error is raised after Editor::Peek has
  // returned, so its run is not cut off from inside.
  bool copied = true;
  std::string error;
  bool ran = editor.Peek(code, [&](Lua& from, int first, int count) {
    if (!lua_checkstack(L, count + 8)) {
      copied = false;
      return;
    }
    for (int i = 0; copied && i < count; ++i) copied = CopyValue(from, first + i, lua, 0);
  }, &error);
  if (!ran) lua.Error("Peek: " + error);
  if (!copied) {
    // Results copied before the one that failed are still on the stack and are dropped before the
    // error is raised.
    lua_settop(L, base);
    lua.ErrorHere("Peek: the results are not nil, truth values, numbers, text, Vec2 or tables of them");
  }
  // Everything above base is a result: with the handle and the code as arguments base is 2, and
  // three results leave the top at 5, so 3 is returned.
  return lua.GetTop() - base;
}

int EvalLua(Lua lua) {
  Editor& editor = Live(lua);
  std::string error;
  if (!editor.EvalLuaChecked(CheckText(lua, 2), &error)) lua.Error(error);
  return 0;
}

// ---- Driver extras ----

int AttachTestEngine(Lua lua) {
  NativeEditor& holder = Holder(lua);
  // A second call attaches the existing engine again instead of making another.
  if (!holder.engine) {
    RefPtr<HostEngine> engine(new HostEngine());
    std::string error;
    VB_ASSERT(engine->SetStreamFormat(44100, 2, 2, &error));
    holder.engine = engine;
  }
  // The Editor and the script both get this weak pointer; the counted reference in the holder is
  // what keeps the engine alive for them until Close.
  WeakPtr<AudioEngine> weak(holder.engine.Get());
  holder.editor->SetAudioEngine(weak);
  lua.Push(weak);
  return 1;
}

// Renders frames of silence through the test engine on the calling thread,
// as a host's render thread would, with the transport playing or not;
// returns the largest output sample's magnitude.
int RenderTestEngine(Lua lua) {
  NativeEditor& holder = Holder(lua);
  if (!holder.engine) lua.ErrorHere("RenderTestEngine: no test engine (AttachTestEngine first)");
  const int frames = CheckInt(lua, 2, "frame count");
  // The upper bound is ten seconds at the 44100 rate that AttachTestEngine sets. Testing it before
  // the buffers are made also keeps a negative count from becoming a huge size_t.
  if (frames < 1 || frames > 10 * 44100) lua.ErrorHere("RenderTestEngine: 1 to 441000 frames");
  const bool playing = lua_toboolean(lua.GetState(), 3) != 0;
  std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
  std::vector<float> inLeft(size_t(frames), 0.0f), inRight(size_t(frames), 0.0f);
  // Each channel has its own buffer, passed as an array of two pointers; the input buffers stay at
  // zero.
  const float* inputs[2] = {inLeft.data(), inRight.data()};
  float* outputs[2] = {left.data(), right.data()};
  HostTransport transport;
  transport.playing = playing;
  holder.engine->ProcessBufferLists(unsigned(frames), inputs, 2, outputs, 2, &transport);
  float peak = 0.0f;
  // Takes magnitudes over both channels, so a left sample of 0.2 beside a right one of -0.5 gives
  // a peak of 0.5.
  for (size_t i = 0; i < size_t(frames); ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  lua_pushnumber(lua.GetState(), peak);
  return 1;
}

int HoldTicks(Lua lua) {
  Editor& editor = Live(lua);
  editor._HoldTicks(lua_toboolean(lua.GetState(), 2) != 0);
  return 0;
}

int Tick(Lua lua) {
  Editor& editor = Live(lua);
  int n = CheckInt(lua, 2, "tick count");
  // Zero is accepted; a refused count raises its error before any tick has run.
  if (n < 0 || n > 100000) lua.ErrorHere("Tick: the count must be 0 to 100000");
  editor._Tick(n);
  return 0;
}

// The answer field, when the table has it as a string.
bool Answer(Lua& lua, const char* name, std::string* value) {
  lua_State* L = lua.GetState();
  lua_getfield(L, 2, name);
  // A missing field leaves *value alone and returns false, and the listener then records that
  // request without replying. A field that is neither text nor a number is a Lua error from
  // CheckText.
  bool has = !lua_isnil(L, -1);
  if (has) *value = CheckText(lua, lua.GetTop());
  lua_pop(L, 1);
  return has;
}

int SetListener(Lua lua) {
  NativeEditor& holder = Holder(lua);
  lua_State* L = lua.GetState();
  if (lua_isnoneornil(L, 2)) {
    // Detached first, since the reset deletes the listener the Editor was pointing to.
    holder.editor->SetListener(WeakPtr<Editor::Listener>());
    holder.listener.reset();
    return 0;
  }
  luaL_checktype(L, 2, LUA_TTABLE);
  // The new listener is filled in before the Editor or the holder changes, so a bad answer field
  // raises its error with the old listener still attached.
  auto listener = std::make_unique<RecordingListener>(holder.editor.Get());
  listener->hasFile = Answer(lua, "file", &listener->file);
  listener->hasPath = Answer(lua, "path", &listener->path);
  listener->hasPlugin = Answer(lua, "plugin", &listener->plugin);
  // The Editor lets go of the old listener before it is deleted.
  holder.editor->SetListener(WeakPtr<Editor::Listener>(listener.get()));
  // Deletes the previous listener together with any calls not yet collected from it.
  holder.listener = std::move(listener);
  return 0;
}

int GetListenerCalls(Lua lua) {
  NativeEditor& holder = Holder(lua);
  lua_State* L = lua.GetState();
  std::vector<ListenerCall> calls;
  // With no listener attached the script gets an empty table and not nil.
  if (holder.listener) calls = holder.listener->TakeCalls();
  lua_createtable(L, int(calls.size()), 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    lua_newtable(L);
    // Counts the elements placed so far, so the optional parts follow without gaps: ShowHelp for
    // "Filter" at level 2 becomes {"ShowHelp", "Filter", 2}.
    int n = 0;
    PushText(lua, calls[i].operation);
    lua_rawseti(L, -2, ++n);
    for (const std::string& s : calls[i].strings) {
      PushText(lua, s);
      lua_rawseti(L, -2, ++n);
    }
    if (calls[i].hasLevel) {
      lua_pushnumber(L, calls[i].level);
      lua_rawseti(L, -2, ++n);
    }
    if (calls[i].hasChoices) {
      const std::vector<Editor::Choice>& choices = calls[i].choices;
      lua_createtable(L, int(choices.size()), 0);
      for (size_t c = 0; c < choices.size(); ++c) {
        lua_createtable(L, 2, 0);
        PushText(lua, choices[c].text);
        lua_rawseti(L, -2, 1);
        PushText(lua, choices[c].help);
        lua_rawseti(L, -2, 2);
        // The pair is complete and on top, with the list of choices just below at -2; storing it
        // pops it. Lua arrays start at 1, hence c + 1.
        lua_rawseti(L, -2, int(c + 1));
      }
      lua_rawseti(L, -2, ++n);
    }
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

// Goes to CheckLive directly and not through Holder, so closing a handle that is already closed is
// no error.
int Close(Lua lua) {
  RefPtr<NativeEditor> handle = lua.CheckLive<RefPtr<NativeEditor>>(1);
  handle->Close();
  return 0;
}

}  // namespace

void PublishNativeEditor(Lua& lua) {
  VB_TRACE();
  Lua::CheckTop top(lua);
  {
    // The inner block ends the Class object's life before NewNativeEditor is wrapped and top.Check
    // runs.
    Lua::Class<RefPtr<NativeEditor>> c(lua, "NativeEditor");
    c.Member("ProcessEvent", &ProcessEvent)
        .Member("Resize", &Resize)
        .Member("Draw", &Draw)
        .Member("GetDrawable", &GetDrawable)
        .Member("HandleMidiEvent", &HandleMidiEvent)
        .Member("Save", &Save)
        .Member("Load", &Load)
        .Member("LoadSubPatch", &LoadSubPatch)
        .Member("EnterFile", &BytesOp<&Editor::EnterFile>)
        .Member("EnterText", &TextOp<&Editor::EnterText>)
        .Member("InsertPlugin", &TextOp<&Editor::InsertPlugin>)
        .Member("SetFileName", &TextOp<&Editor::SetFileName>)
        .Member("SetTheme", &TextOp<&Editor::SetTheme>)
        .Member("SetAudioEngine", &SetAudioEngine)
        .Member("Copy", &Command<&Editor::Copy>)
        .Member("Paste", &Command<&Editor::Paste>)
        .Member("PlayTranscript", &PlayTranscript)
        .Member("ReplayTranscript", &ReplayTranscript)
        .Member("SetReplayLimits", &SetReplayLimits)
        .Member("SetTranscriptBound", &SetTranscriptBound)
        .Member("Undo", &Command<&Editor::Undo>)
        .Member("Redo", &Command<&Editor::Redo>)
        .Member("ClearHistory", &Command<&Editor::ClearHistory>)
        .Member("DeleteSelection", &Command<&Editor::DeleteSelection>)
        .Member("SelectAll", &Command<&Editor::SelectAll>)
        .Member("Activate", &Command<&Editor::Activate>)
        .Member("New", &Command<&Editor::New>)
        .Member("UpdateSavedState", &Command<&Editor::UpdateSavedState>)
        .Member("ReloadLua", &Command<&Editor::ReloadLua>)
        .Member("RunTests", &Command<&Editor::RunTests>)
        .Member("ZoomToFitPatch", &Command<&Editor::ZoomToFitPatch>)
        .Member("BeginConnectionMode", &Command<&Editor::BeginConnectionMode>)
        .Member("EndConnectionMode", &Command<&Editor::EndConnectionMode>)
        .Member("SetFullScreen", &FlagOp<&Editor::SetFullScreen>)
        .Member("SetStatistics", &FlagOp<&Editor::SetStatistics>)
        .Member("SetShowCPULoad", &FlagOp<&Editor::SetShowCPULoad>)
        .Member("SetPerformanceMode", &FlagOp<&Editor::SetPerformanceMode>)
        .Member("SetProfilingMode", &FlagOp<&Editor::SetProfilingMode>)
        .Member("SetZoom", &SetZoom)
        .Member("SetPan", &SetPan)
        .Member("Connect", &Connect)
        .Member("GetName", &TextResult<&Editor::GetName>)
        .Member("HasChanged", &TruthResult<&Editor::HasChanged>)
        .Member("GetZoom", &GetZoom)
        .Member("GetPan", &GetPan)
        .Member("ExitPatch", &TruthResult<&Editor::ExitPatch>)
        .Member("PrintDot", &TextResult<&Editor::PrintDot>)
        .Member("PrintSceneGraph", &TextResult<&Editor::PrintSceneGraph>)
        .Member("PrintStateGraph", &TextResult<&Editor::PrintStateGraph>)
        .Member("PrintLuaGraph", &TextResult<&Editor::PrintLuaGraph>)
        .Member("GetTranscriptPath", &GetTranscriptPath)
        .Member("EvalLua", &EvalLua)
        .Member("Peek", &Peek)
        .Member("AttachTestEngine", &AttachTestEngine)
        .Member("RenderTestEngine", &RenderTestEngine)
        .Member("HoldTicks", &HoldTicks)
        .Member("Tick", &Tick)
        .Member("SetListener", &SetListener)
        .Member("GetListenerCalls", &GetListenerCalls)
        .Member("Close", &Close);
  }
  lua.Wrap("NewNativeEditor", &NewNativeEditor);
  top.Check();
}
