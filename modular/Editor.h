// The Editor: the one object through which native code drives the editor
// scripts. It owns their Lua state and evaluates small chunks built from fixed
// formats for every user event, timer tick, MIDI event and document
// operation; it records the chunks it evaluates in a transcript that replays
// the session; an update thread ticks the scripts about sixty times a second
// and hands them the MIDI the host delivered; and a listener set by the host
// UI answers the scripts' requests for text, help, files and units.
//
// What the scripts must provide (Lua modules in the resources folder):
// "require 'init'" runs first, then "require 'Editor'". Between them they
// define (either module may hold any of these)
// `Editor()` (a new editor object), `Editor.Load(s)` (one rebuilt from saved
// bytes), `Event()` (a fresh event table with a `modifiers` table), the
// constants Event.MouseDown .. Event.LongPress, Event.LeftButton,
// Event.MiddleButton, Event.RightButton, Event.ShiftKey, Event.AltKey,
// Event.ControlKey, Event.CommandKey, and the functions GetThemeName(),
// SetTheme(name), Reload(). The editor object lives in the global `editor`;
// its methods are named after the operations below. Values the native side
// reads come back through globals the chunk sets; a value of another type
// than expected is fatal. The native side gives them `resourcesDir`,
// `globalTranscript` (Begin/End record lines of their own), the functions
// GetText, ShowHelp, GetFile, GetFilePath, ChoosePlugin and CheckVersion,
// and sets `globalRenderer`, `event`, `engine`, `state` and `buf` just
// before the chunks that use them.
//
// Outside text (typed text, file contents, paths, unit and theme names,
// saved bytes) enters a chunk only as one Lua string literal made with %q.
// Outside data never ends the process: the operations that carry it report a
// failed chunk and carry on. A failing chunk of an event, a resize, a command
// or a tick is a fault in the scripts and stays fatal. Scripts that fail to
// load are outside files too: Open refuses them, naming the file and the
// error.
//
// A transcript chosen for replay is outside data as well: it runs in a
// sandbox (modular/EditorReplay.h) that reads the editor, its classes and
// modules only through read-only views, within a count of instructions, an
// amount of memory and a budget of processor time. It runs in an editor of
// its own (a Lua state started from this editor's session: its document
// with its undo steps, selection, level shown, name, theme and copied
// bytes; during a gesture, as it stood before the gesture's edit), outside
// the lock, so that a long replay holds up nothing else;
// only a replay that succeeds takes the place of the editor's scripts, and
// a replay that fails, is cancelled or runs past a bound leaves the editor
// as it was.
//
// The transcript holds the session since the last document load (a load
// starts it afresh with what the following lines need); past a bound it
// starts afresh at the next press, key or command from the scripts'
// session, editor:SaveSession() read back by Editor.LoadSession(s): the
// document with its undo and redo steps and what else the lines after it
// depend on, so that a replay ends on the document the editor shows. A nil
// session (a gesture under way) waits for the next press, key or command;
// scripts that keep no session start it from a saved copy of the document
// and its selection (their undo history is then not in it).
//
// Threads: every public operation but GetTranscriptPath and HandleMidiEvent
// holds the recursive _mutex. Lock order: the update thread's own lock, then
// _mutex. HandleMidiEvent runs on the host's render thread and takes no
// lock, allocates nothing and runs no Lua.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/Engine.h"
#include "gl/Renderer.h"
#include "math/Vec.h"
#include "midi/MidiCounter.h"
#include "midi/MidiEvent.h"
#include "midi/MidiManager.h"
#include "modular/Event.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/Lua.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/Transcript.h"
#include "util/WeakPtr.h"

class SgDrawable;

class Editor : public PtrBase, public MidiListener {
public:
  // One answer a text question offers, with a line saying what it is.
  struct Choice {
    std::string text;
    std::string help;
    bool operator==(const Choice&) const = default;
  };
  // At most this many choices, each text and help at most kMaxChoiceBytes.
  static constexpr size_t kMaxChoices = 4096;
  static constexpr size_t kMaxChoiceBytes = 1024;

  // What the editor asks of the host UI. Answers come back later (or at once,
  // inside the asking chunk) through EnterText, EnterFile and InsertPlugin; a
  // cancelled request calls nothing.
  class Listener : public WeakBase {
  public:
    ~Listener() override;
    // A text-entry sheet; OK calls EnterText with the text.
    virtual void GetText(std::string caption, std::string initial) = 0;
    // The same, offering answers: the sheet lists those that match what is
    // typed, and OK may give one of them. A listener that does not list
    // choices asks as GetText does.
    virtual void GetTextWithChoices(std::string caption, std::string initial,
                                    std::vector<Choice> choices) {
      (void)choices;
      GetText(std::move(caption), std::move(initial));
    }
    virtual void ShowHelp(const std::string& name, int level) = 0;
    // A file chooser; the chosen file's bytes go to EnterFile.
    virtual void GetFile(std::string type) = 0;
    // A file chooser; the chosen file's path goes to EnterText.
    virtual void GetFilePath(const std::string& type) = 0;
    // The menu of hostable units; the choice goes to InsertPlugin.
    virtual void ChoosePlugin() = 0;
  };

  // Ticks its Editor: sleeps 16666 microseconds, then runs one tick, both
  // under _ownerLock, until the owner is cleared.
  class UpdateThread : public Thread {
  public:
    UpdateThread() : Thread("Editor update") {}
    ~UpdateThread() override;
    void Run() override;

    Mutex _ownerLock;
    Editor* _owner = nullptr;  // under _ownerLock
    std::atomic<bool> _held{false};  // while set, the thread skips its ticks
  };

  static constexpr int kMidiSlots = 1024;
  static constexpr int kTickMicroseconds = 16666;

  // Starts the scripts with the saved bytes, or an empty document when
  // `state` is empty or the scripts refuse it; null, with the reason in
  // *error (the script file and its error), when the editor scripts fail to
  // load or lack what the contract above names. Tests and tools may start
  // it with its ticks held (see _HoldTicks), so that no tick comes first.
  static RefPtr<Editor> Open(const Array<char>& state, std::string* error,
                             bool ticksHeld = false);
  // The same for native callers whose scripts are known good: scripts that
  // fail to load are fatal here.
  explicit Editor(const Array<char>& state, bool ticksHeld = false);
  ~Editor() override;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // ---- Events and frames ----
  void ProcessEvent(const Event& event);
  // Hands a new size to the scripts; the same size again does nothing.
  void Resize(int width, int height);
  // Drawing thread: the scripts draw through the renderer (not recorded).
  void Draw(const std::shared_ptr<Renderer>& renderer);
  // Drawing thread: the scripts' scene root, committed under the lock. A
  // backing scale, when the view has one, becomes the root's scale (x, y and
  // z) under the same lock before the commit, so the frame that asked for it
  // draws with it.
  std::shared_ptr<SgDrawable> GetDrawable(std::optional<float> backingScale = std::nullopt);
  // The drawing thread's forms of Resize, GetDrawable and Draw: while they
  // wait for the mutex they give up as soon as giveUp is set (false, or a
  // null root), so a window thread that holds the mutex through a modal
  // request does not stall the drawing.
  bool Resize(int width, int height, const std::atomic<bool>& giveUp);
  std::shared_ptr<SgDrawable> GetDrawable(std::optional<float> backingScale,
                                          const std::atomic<bool>& giveUp);
  bool Draw(const std::shared_ptr<Renderer>& renderer, const std::atomic<bool>& giveUp);

  // ---- MIDI (host render thread) ----
  void HandleMidiEvent(const MidiEvent& event) override;
  // What became of the events HandleMidiEvent was given, on the scripts'
  // side: handed to the scripts by a tick, or dropped (no engine, or the
  // ring full). Events still in the ring are neither yet. The engine
  // counts its own side (AudioEngine::GetMidiCounts).
  MidiCounts GetMidiCounts() const { return _midiCounter.Get(); }

  // ---- Document and UI results ----
  Array<char> Save();
  // True when the scripts accepted the bytes; otherwise the old editor
  // stays, and *why (when given) holds the scripts' error (else it is
  // printed, one line).
  bool Load(const Array<char>& bytes, std::string* why = nullptr);
  // How many documents the scripts' editor has taken: each Load the scripts
  // accepted, each New and each replayed transcript that leaves another
  // editor object counts one (SetTheme's rebuild of the same document, and
  // a failed replay's return to the document before, do not). Lets an owner
  // tell whether the document it knows has been replaced.
  uint64_t GetDocumentCount() const { return _documents.load(); }
  // A count of the document's changes, as the update thread last saw them
  // at a tick: it moves whenever the scripts' edit count (the editor's
  // `version`: every edit and undo moves it) reads otherwise than it last
  // did, and with every document taken (each load the scripts accepted,
  // each new document, each replay that succeeds), whatever version the
  // editor taken starts from. Any thread, no lock, so a render thread may
  // ask. ReadVersion() reads it now under the lock (and records it for
  // GetSeenVersion). A version the scripts do not keep as a whole number
  // >= 0 is not taken.
  uint64_t GetSeenVersion() const { return _seenVersion.load(std::memory_order_acquire); }
  uint64_t ReadVersion();
  // True when the scripts took the bytes as a sub-patch; otherwise the
  // chunk failed and *why (when given) holds their error (else it is
  // printed, one line).
  bool LoadSubPatch(const Array<char>& bytes, std::string* why = nullptr);
  void EnterFile(const Array<char>& bytes);
  void EnterText(const std::string& text);
  void InsertPlugin(const std::string& name);
  // The document's name as the window shows it (the file it was opened
  // from, imported from or exported to): recorded "editor:SetFileName(...)"
  // with the name as one quoted literal. Scripts without that method keep
  // their name (reported, not fatal).
  void SetFileName(const std::string& name);
  void SetTheme(const std::string& name);
  void SetAudioEngine(const WeakPtr<AudioEngine>& engine);
  // Runs f holding the Editor's lock, so no script runs meanwhile: f may
  // change what the scripts' patches hold (the engine's set-up).
  void RunLocked(const std::function<void()>& f);
  void Copy();
  void Paste();
  // What a replay run from another thread tells and takes: how far it has
  // come (0 to 1, by the transcript's lines) and a request to stop.
  struct ReplayControl {
    std::atomic<double> progress{0.0};
    std::atomic<bool> cancel{false};
  };
  // Runs a transcript file's chunks, in the replay sandbox, in an editor of
  // its own started from this one's session; holds the lock only to take
  // that session and, when the replay succeeded, to take the replayed
  // editor in place of its own (its transcript then starts afresh with the
  // replayed editor's session as it stands, or, while a gesture is under
  // way there, with the session the replay started from and the replayed
  // lines). A gesture under way here is left out of the session taken
  // (scripts that give none during a gesture refuse the replay until it
  // ends). False with the reason in *error when
  // the file cannot be read, the replay fails, runs past its bounds, is
  // cancelled or leaves the scripts' contract broken, or the editor's
  // document changed meanwhile (a host's restore); the editor is then as it
  // was. A recorded operation on outside data that the scripts refuse
  // (Load, LoadSession, LoadSubPatch, EnterFile, EnterText, InsertPlugin,
  // Paste) is refused again, as it was live: it is reported (printed, and a
  // line in *refused) and the replay goes on. Called without a control, the
  // scripts' requests for help, files and plug-ins still reach the
  // listener (under the lock); with one (a replay in a thread of its own)
  // they reach nothing. One replay at a time.
  bool PlayTranscript(const std::string& path, std::string* error = nullptr,
                      std::string* refused = nullptr, ReplayControl* control = nullptr);
  bool ReplayTranscript(std::string* error = nullptr);

  // What a replay may use: VM instructions (JIT off, counted by a hook), a
  // base and so many for each byte of the transcript (loading a document
  // takes about 80 a byte of it); growth of the scripts' heap; the
  // transcript file's size (the editor's own transcripts stay well within
  // it: a fresh start's session is the document and an undo history of
  // about 128 MB at most, and the lines after it 64 MiB before the next
  // fresh start); and processor time, a budget of its own that
  // no size of the file enlarges (the replaying thread's, from the start of
  // the run). The replay holds no lock meanwhile, so the budget is long
  // enough for a session at the node cap; the window cancels sooner on
  // Escape.
  struct ReplayLimits {
    uint64_t instructions = 1000000000;
    uint64_t instructionsPerByte = 1000;
    size_t heapBytes = size_t(1) << 30;
    size_t fileBytes = size_t(512) << 20;
    double seconds = 120;
  };
  void SetReplayLimits(const ReplayLimits& limits);
  ReplayLimits GetReplayLimits();

  // ---- Commands ----
  void Undo();
  void Redo();
  void ClearHistory();
  void DeleteSelection();
  void SelectAll();
  void Activate();
  void New();
  void UpdateSavedState();
  void ReloadLua();
  void RunTests();
  void ZoomToFitPatch();
  void BeginConnectionMode();
  void EndConnectionMode();
  void SetFullScreen(bool on);
  void SetStatistics(bool on);
  void SetShowCPULoad(bool on);
  void SetPerformanceMode(bool on);
  void SetProfilingMode(bool on);
  void SetZoom(float x, float y);
  void SetPan(Vec2 pan);
  void Connect(Vec2 from, Vec2 to, bool flag);
  std::string GetName();
  bool HasChanged();
  float GetZoom();
  Vec2 GetPan();
  bool ExitPatch();
  std::string PrintDot();
  std::string PrintSceneGraph();
  std::string PrintStateGraph();
  std::string PrintLuaGraph();

  // ---- Host UI and tools ----
  // Replaces the listener under _mutex; a view clears it (empty pointer)
  // this way before it deletes its listener.
  void SetListener(const WeakPtr<Listener>& listener);
  // Clears the listener under _mutex only when it is this one: a view
  // giving its listener back leaves a later view's listener in place.
  void ClearListener(const Listener* listener);
  // A copy of the transcript's path; no lock.
  std::string GetTranscriptPath() const { return _transcriptPath; }
  // Evaluates code as a recorded chunk; a failure is fatal.
  void EvalLua(const std::string& code);
  // The same, but a failure is reported (false, the message in *error).
  bool EvalLuaChecked(const std::string& code, std::string* error);
  // Reads the scripts without recording: runs code (such as "return
  // editor:GetPortPosition(3, 'out')") on their state under _mutex, hands
  // its results to read (on the stack, the first at index first, count of
  // them; read leaves the stack as it found it), then drops them. Nothing
  // reaches the transcript, so a replay never sees the read; the code must
  // not change what the scripts hold. False with the message in *error when
  // the code fails; read is not called then.
  using PeekReader = std::function<void(Lua& lua, int first, int count)>;
  bool Peek(const std::string& code, const PeekReader& read, std::string* error = nullptr);

  // The clipboard shared by every Editor of the process: the bytes of the
  // scripts' last Copy(). Used from the main thread only; never freed.
  static Array<char>& _clipboard;

  // For tests and tools. _HoldTicks(true) returns once no tick runs; while
  // held, the update thread runs none. _Tick(n) runs n ticks at once, as the
  // thread runs them.
  void _HoldTicks(bool hold);
  void _Tick(int count);
  // The MIDI ring, for tests: its consumer side is the update thread's.
  LightPipe<MidiEvent>& _GetMidiEvents() { return _midiEvents; }
  // How far the transcript grows between two fresh starts before it starts
  // afresh from a saved copy of the document (64 MiB; tests set less).
  void _SetTranscriptBound(size_t bytes);

private:
  friend class UpdateThread;
  struct OpenTag {};
  // What the scripts' callbacks may ask of the listener: everything (live),
  // all but text (a replay, whose transcript holds the answers), nothing (a
  // replay in a thread of its own).
  enum class Asking { kLive, kReplay, kReplayQuiet };
  // What a replay starts from: what a fresh start of the transcript would
  // make this editor again with (as values, not yet lines), and what tells
  // whether the editor changed meanwhile.
  struct ReplaySeed {
    std::optional<std::string> theme, buf;
    std::string made;       // the session's text, or the saved document
    bool session = false;   // which of the two
    std::string selection;  // the nodes selected, with a saved document
    int editorRef = LUA_NOREF;  // the editor object, in the live state's registry
    uint64_t documents = 0;
    std::optional<double> version;
    int width = 0, height = 0;
  };

  Editor(OpenTag, bool ticksHeld);
  // Loads the scripts and makes the editor; false with the reason.
  bool _Start(const Array<char>& state, std::string* error);

  // Takes _mutex unless giveUp is set while it waits; true when taken.
  bool _LockUnless(const std::atomic<bool>& giveUp);
  // Prepares a state and runs the scripts' first module; false with the
  // reason when either fails.
  bool _InitLua(Lua& lua, Asking asking, std::string* error = nullptr);
  // The native callbacks and globalTranscript, as the state's use asks.
  void _InstallCallbacks(Lua& lua, Asking asking);
  // Evaluates the scripts' start, recorded or not: 0, or the error with the
  // whole path of the script file that raised it.
  int _EvalScripts(Lua& lua, const std::string& code, bool record, std::string* error);
  // Runs the "Editor" module, checks the module globals (which either module
  // may define) and makes the editor object from the saved bytes; false
  // with the reason when the scripts cannot.
  bool _Init(const Array<char>& state, std::string* error);
  // Empty when the scripts' globals and the editor object hold what the
  // native side calls; otherwise what is missing. With probe set, the
  // editor's GetDrawable is called and must give a Drawable.
  std::string _CheckContract(Lua& lua, bool probe);
  bool _Load(const Array<char>& bytes, bool fresh, std::string* why = nullptr);
  // Starts the transcript afresh with what the following lines need, ending
  // with the chunk that made the editor object (given as pieces, written as
  // they are).
  void _RestartTranscript(const std::vector<std::string_view>& madeBy, bool withView,
                          const std::string& after = std::string());
  // The lines a fresh start begins with: the scripts' module, their theme
  // and the bytes of the last copy, in pieces: small ones held in *small (a
  // deque: its strings stay where they are), the quoted values pushed onto
  // the state's stack.
  static void _StartLines(lua_State* L, const std::optional<std::string>& theme,
                          const std::optional<std::string>& buf, std::deque<std::string>* small,
                          std::vector<std::string_view>* pieces);
  // The lines that give a new editor object its name and the view's size.
  static std::string _ViewLines(int width, int height);
  // The forms taking a state read that one (a replay's), the others the
  // editor's own.
  std::string _SelectionLine() { return _SelectionLine(*_lua); }
  static std::string _SelectionLine(Lua& lua);
  // A global the scripts hold as a string, read without metamethods; none
  // when it is anything else.
  std::optional<std::string> _RawGlobalString(const char* name) { return _RawGlobalString(*_lua, name); }
  static std::optional<std::string> _RawGlobalString(Lua& lua, const char* name);
  // Past the bound, starts the transcript afresh from the scripts' session
  // (or a saved copy of the document); called where a gesture or a command
  // begins.
  void _Checkpoint();
  // The lines a fresh start of the transcript begins with, for the editor
  // in `lua` as it now stands (its session, or a saved copy and its
  // selection) at the view size given, in pieces as _StartLines makes
  // them (the quoted values stay on lua's stack). False, with nothing
  // added, while a gesture is under way or when the scripts give neither.
  static bool _FreshStartLines(Lua& lua, int width, int height, std::deque<std::string>* held,
                               std::vector<std::string_view>* pieces);
  // What the scripts' editor:SaveSession() gave: its text, pushed onto the
  // stack; nil (later: ask again at the next gesture); or nothing, when the
  // scripts keep no session or it failed (nothing pushed then). With
  // `settled`, asked with true: the session a replay starts from, which the
  // scripts give during a gesture too (as it stood before the gesture's
  // edit). asPieces asks for the text as a list of its pieces
  // (editor:_SessionPieces()), where the scripts give it so.
  enum class SessionKind { kText, kLater, kNone };
  SessionKind _PushSession(bool asPieces = false) { return _PushSession(*_lua, false, asPieces); }
  static SessionKind _PushSession(Lua& lua, bool settled, bool asPieces = false);
  // The text at index (a string, or a list of the strings that make it up)
  // as one quoted Lua string literal: pieces added to *pieces, views of the
  // strings at index or of what *held keeps. False when the list holds
  // anything but strings (what it added to *pieces is then of no use).
  static bool _QuotedPieces(lua_State* L, int index, std::deque<std::string>* held,
                            std::vector<std::string_view>* pieces);
  // The text at index (a string, or a list of the strings that make it up)
  // as one string, in *text; false when the list holds anything but strings.
  static bool _JoinedPieces(lua_State* L, int index, std::string* text);
  // Calls a global function of the scripts without recording; its result
  // when it is a string.
  std::optional<std::string> _StraightString(const char* function, bool method) {
    return _StraightString(*_lua, function, method);
  }
  static std::optional<std::string> _StraightString(Lua& lua, const char* function, bool method);
  // Under the lock: what a replay starts from; false with the reason.
  bool _TakeSeed(ReplaySeed* seed, std::string* error);
  // Makes the seed's editor in a replay's state; empty, or the error.
  std::string _StartFromSeed(Lua& lua, const ReplaySeed& seed);
  // The lines that make the seed's editor, as a transcript starts with
  // them, in pieces as _StartLines makes them.
  void _SeedLines(Lua& lua, const ReplaySeed& seed, std::deque<std::string>* small,
                  std::vector<std::string_view>* pieces);
  // The lines a fresh start of the transcript would begin with for the
  // replayed editor in `lua` as it now stands (its session, or a saved copy
  // and its selection) and the size it was last given (which no session
  // holds: the editor object's `width` and `height`, read raw), in pieces
  // as _StartLines makes them. False, with nothing added, while a gesture
  // is under way there (or the scripts give no session, saved copy or
  // size).
  static bool _ReplayedStartLines(Lua& lua, std::deque<std::string>* small,
                                  std::vector<std::string_view>* pieces);
  // Under the lock: whether the editor is still the one the seed was taken
  // from (no load, new document, edit or undo since). Releases the seed's
  // hold on the editor object.
  bool _SameAsSeed(ReplaySeed& seed);
  // Reads the editor object's version, as the scripts keep it.
  std::optional<double> _RawVersion();
  void _Timer();
  // Records and evaluates; a failure is fatal ("not err").
  void _Eval(const std::string& code);
  // Records and evaluates; returns 0 on success.
  int _EvalErr(const std::string& code, std::string* error = nullptr);
  // The same for a chunk that hands the scripts outside data they may
  // refuse: their reason goes to *why when given, else it is printed as
  // one line after `what`; no trace either way.
  int _EvalRefusable(const std::string& code, const char* what, std::string* why);
  template <typename... Args>
  void _Eval(const char* format, const Args&... args) {
    _Eval(Format(format, _ChunkArg(args)...));
  }
  template <typename... Args>
  int _EvalErr(const char* format, const Args&... args) {
    return _EvalErr(Format(format, _ChunkArg(args)...));
  }
  // Evaluated straight on the state: not recorded, no tick coalescing, a
  // failure printed and ignored.
  void _EvalStraight(const std::string& code);
  void _CoalesceUpdates();
  // The bytes as one Lua string literal (%q), stored first in the global
  // `state`.
  std::string _GetStateString(const Array<char>& bytes);
  // Bytes as one Lua string literal (%q), touching no global.
  std::string _Quote(const char* bytes, size_t length);
  // Pushes the string at the index as one Lua string literal (%q); the
  // literal's bytes, which live while it stays on the stack.
  std::string_view _PushQuoted(int index) { return _PushQuoted(_lua->GetState(), index); }
  static std::string_view _PushQuoted(lua_State* L, int index);
  std::string _Quote(const std::string& text) { return _Quote(text.data(), text.size()); }
  // Reading back what a chunk left in a global; a wrong type is fatal.
  std::string _GlobalString(const char* name);
  Array<char> _GlobalBytes(const char* name);
  bool _GlobalTruth(const char* name);
  void _SetGlobalBytes(const char* name, const Array<char>& bytes);
  void _PushEngineGlobal();
  void _GetText(const std::string& caption, const std::string& initial,
                std::vector<Choice> choices = {});
  Listener* _LiveListener() { return _listener.Get(); }
  void _Command(const char* chunk);

  // How chunk arguments are written.
  static std::string _ChunkArg(const std::string& s) { return s; }
  static std::string _ChunkArg(const char* s) { return s; }
  static std::string _ChunkArg(int i);
  static std::string _ChunkArg(float f);
  static std::string _ChunkArg(bool b) { return b ? "1" : "0"; }
  static std::string _ChunkArg(const Vec2& v);

  // The native functions the scripts call; upvalue 1 is the Editor.
  static int _GetTextWrap(lua_State* L);
  static int _ShowHelpWrap(lua_State* L);
  static int _GetFileWrap(lua_State* L);
  static int _GetFilePathWrap(lua_State* L);
  static int _ChoosePluginWrap(lua_State* L);
  static Editor* _Self(lua_State* L);
  static Asking _AskingOf(lua_State* L);
  // Runs ask with the listener, when there is one and the state may ask.
  static void _Ask(lua_State* L, const char* request, const std::function<void(Listener&)>& ask);

  UpdateThread* _updateThread = nullptr;
  bool _started = false;  // the update thread runs
  std::string _transcriptPath;
  RefPtr<Transcript> _transcript;
  Mutex _mutex;
  std::unique_ptr<Lua> _lua;
  Vec2 _lastEventPosition{0.0f, 0.0f};
  WeakPtr<Listener> _listener;
  int _timerTicks = 0;
  std::atomic<bool> _replayRunning{false};
  WeakPtr<AudioEngine> _engine;
  int _viewWidth = 0;
  int _viewHeight = 0;
  std::atomic<uint64_t> _documents{0};
  std::atomic<uint64_t> _seenVersion{0};
  std::optional<double> _notedVersion;  // the scripts' version _seenVersion last followed
  // Moves _seenVersion when the editor's version reads otherwise than it
  // last did, or, with `taken`, in any case: another document was taken
  // (the lock held).
  void _NoteVersion(bool taken = false);
  LightPipe<MidiEvent> _midiEvents{kMidiSlots};
  MidiCounter _midiCounter;
  ReplayLimits _replayLimits;
  size_t _transcriptBound = size_t(64) << 20;
};

// Writes a float the way chunks carry it: the stream form of a double with
// six significant digits; NaN and the infinities as (0/0), (1/0), (-1/0).
std::string EditorFloatText(double value);
