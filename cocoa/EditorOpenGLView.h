// The editor window's content: shows one Editor's scene, drawn on a drawing
// thread once per display refresh, and turns the window's input into editor
// events (cocoa/EventTranslation.h).
//
// Set-up: construct it over a ViewSurface (platform/GLWindow.h on screen),
// AwakeFromNib (once; starts the drawing thread), then SetEditor. The window
// reports input and sizes through the WindowSink functions.
//
// Drawing (DrawView, on the drawing thread "Editor drawing", under the
// view's context lock): nothing at all while the window cannot be seen;
// otherwise the context is made current, and with an Editor attached the
// renderer is sized in backing pixels, the Editor in points (both truncated
// toward zero), and then either
//   - multithreaded (the default): Editor::GetDrawable commits the scenes's
//     root under the Editor's mutex (with the backing scale as the root's
//     scale), and the renderer clears to black and draws it outside that
//     mutex, marking the thread as rendering; or
//   - single-threaded: Editor::Draw lets the scripts clear and draw through
//     the renderer under the Editor's mutex;
// then waits for the commands to finish. Every frame is presented, drawn or
// not. The renderer is made at the first frame and torn down at the end of
// the drawing thread, both there: every OpenGL call of the view runs on the
// drawing thread with the context current there.
//
// Lock order: the context lock, then the Editor's mutex. Threads: every
// function but DrawView runs on the window thread, except DefaultsChanged
// (and so UpdateTheme and UpdateGPUEffects), which runs on the thread that
// changed a setting. Destroying the view stops and joins the drawing thread
// before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cocoa/EventTranslation.h"
#include "cocoa/MenuItem.h"
#include "cocoa/Panels.h"
#include "gl/Renderer.h"
#include "modular/Editor.h"
#include "platform/DisplayLink.h"
#include "platform/GLWindow.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/ViewSurface.h"
#include "util/RefPtr.h"

class CocoaEditorListener;

class EditorOpenGLView : public WindowSink {
public:
  // The name by which the window toolkit knows the view.
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectEditorOpenGLView";

  // The renderer's flags the view controls.
  struct RendererFlags {
    bool debugRedraw = false;
    bool conservativeRedraw = false;
    bool sgMultithread = true;
    bool gpuEffects = true;
  };
  // How the view gets its renderer: `make` runs on the drawing thread at the
  // first frame with the context current (width and height in points);
  // `apply` hands the flags to it before each frame (null: no flags).
  struct Drawing {
    std::function<std::shared_ptr<Renderer>(float width, float height)> make;
    std::function<void(Renderer&, const RendererFlags&)> apply;
  };
  // The OpenGL renderer (gl/GLRenderer.h).
  static Drawing GLDrawing();

  // What the drawing thread tells a frame hook, after drawing and before
  // presenting, with the context current.
  struct FrameInfo {
    uint64_t number = 0;        // 1 for the first frame drawn
    int pixelWidth = 0, pixelHeight = 0;
    bool drewEditor = false;    // an Editor was attached and drawn
  };
  // Time spent per frame, summed over the frames drawn: the whole frame
  // (from taking the context lock to presenting) and the part spent inside
  // the Editor's operations, so under its mutex.
  struct FrameStats {
    uint64_t frames = 0;
    std::chrono::nanoseconds frameTime{0};
    std::chrono::nanoseconds editorTime{0};
  };

  // settings: the process's store when null.
  explicit EditorOpenGLView(ViewSurface& surface, Drawing drawing = GLDrawing(),
                            Settings* settings = nullptr);
  // Teardown: a replay under way is cancelled and its thread joined, the
  // drawing thread is stopped and joined (the renderer torn down on it),
  // the registrations dropped, the listener taken back from the
  // Editor and deleted, help hidden, the Editor released.
  ~EditorOpenGLView() override;
  EditorOpenGLView(const EditorOpenGLView&) = delete;
  EditorOpenGLView& operator=(const EditorOpenGLView&) = delete;

  // ---- The document's home ----
  // Whether the window is the document's only home (velbrin-editor): an
  // export then marks the document saved (Editor::UpdateSavedState), and
  // closing asks first when it has changes. Off (the default: a plug-in's
  // window, whose document the host's project keeps), an export is a copy
  // and closing never asks.
  void SetStandalone(bool standalone) { _standalone = standalone; }
  bool IsStandalone() const { return _standalone; }
  // Whether the window thread's loop is a host's (a plug-in's window): the
  // host's calls into the window then return while a replay runs, which is
  // followed from the loop's later turns instead of a nested loop, and
  // ends (cancelled) at the latest when the view goes. Off by default.
  void SetHostLoop(bool hostLoop) { _hostLoop = hostLoop; }
  // Whether the window may close now (window thread). True with no Editor,
  // when not standalone, or when the document has no changes since it was
  // last saved; otherwise asks "save, discard or cancel" in a modal panel
  // (cocoa/Panels.h): Save runs ExportPatch and is true once the file is
  // written, Discard is true, Cancel (Escape, or the panel given up) false.
  // An import over unsaved changes asks the same, in any window.
  bool ShouldCloseWindow();
  // The file the document was opened from (velbrin-editor's --state), made
  // absolute; imports and exports set it too. ExportPatch writes to it
  // while the scripts name the document after it (GetFileName()).
  void SetDocumentPath(const std::string& path);

  // ---- Set-up ----
  // The one-time set-up: drawing mode multithreaded, the drawing thread
  // started and ticking, first responder, the notifications observed,
  // mouse tracking. A second call does nothing.
  void AwakeFromNib();
  // Attaches an Editor (null detaches): a replay under way is cancelled
  // first; hands it a listener of this view, tells it the view's size and
  // applies the settings.
  void SetEditor(const RefPtr<Editor>& editor);
  const RefPtr<Editor>& GetEditor() const { return _editor; }
  // Starts the drawing thread at the surface's refresh rate (60 Hz when it
  // reports none) and starts its ticking.
  void SetupDisplayLink();
  void StartAnimation();
  void StopAnimation();
  bool IsAnimating() const { return _link.IsRunning(); }
  // The resize handle's notifications: no ticking while it is dragged.
  void StartResizing() { StopAnimation(); }
  void StopResizing() { StartAnimation(); }
  void WindowBecameMain();
  void WindowResignMain();
  void DefaultsChanged();
  void UpdateTheme();
  void UpdateGPUEffects();
  bool AcceptsFirstResponder() const { return true; }
  void BecomeFirstResponder();
  void ResignFirstResponder();

  // ---- Drawing ----
  // Records the size; the drawing thread applies it with the next frame,
  // which is asked for.
  void SetFrameSize(const ViewGeometry& geometry) override;
  void NeedsDisplay() override { Redisplay(); }
  // The window is gone: the drawing thread ends (the renderer torn down on
  // it), a modal panel is given up, as a cancel, and a replay cancelled.
  void WindowLost() override;
  // Asks the drawing thread for a frame (also while it does not tick).
  void Redisplay();
  // One frame (drawing thread).
  void DrawView();

  // ---- Flag actions (the argument is the menu item sent them) ----
  void DebugRedraw(MenuItem& sender);
  void ConservativeRedraw(MenuItem& sender);
  void SgMultithread(MenuItem& sender);

  // ---- Input ----
  void HandleInput(const InputRecord& input) override;
  // The transport actions: one Key event each (32, 114, 13, 27).
  void Play() { _SendTransport(TransportAction::kPlay); }
  void Record() { _SendTransport(TransportAction::kRecord); }
  void Rewind() { _SendTransport(TransportAction::kRewind); }
  void Exit() { _SendTransport(TransportAction::kExit); }
  // The last left press, as the window reported it.
  const InputRecord& LastMouseEvent() const { return _lastMouseEvent; }

  // ---- Commands (cocoa/EditorCommands.h binds them to keys and the command
  // menu; cocoa/EditorViewCommands.cpp). With no Editor attached each does
  // nothing. ----
  void Undo();
  void Redo();
  void ClearHistory();
  void Cut();  // Copy, then DeleteSelection
  void Copy();
  void Paste();
  void DeleteSelected();
  void SelectAll();
  void ExitPatch();
  // Flip the item's check mark, then hand the new state to the Editor.
  void Statistics(MenuItem& sender);
  void ExecutionTimes(MenuItem& sender);
  // Typed-path panels, run modally: "Import Patch" (one ".velbrin" file to
  // Editor::Load, once the unsaved changes it would replace are saved or
  // given up, as closing asks: the file is read again after that answer,
  // which may have saved to it; a patch the scripts refuse is reported with
  // their reason), "Import Sub Patch" (each to Editor::LoadSubPatch, asking
  // again until an empty entry; one refused is reported with the reason),
  // "Export Patch" and "Export Patch As" (Editor::Save written through a
  // temporary file renamed into place; ".velbrin" appended when missing; in
  // a standalone window the document is then marked saved), and a
  // transcript to replay (any name). A file
  // that cannot be read or written is reported in the window and nothing is
  // handed on. ExportPatch (Ctrl+S) writes at once to the document's file
  // when it has one (SetDocumentPath) and asks only when it has none;
  // ExportPatchAs (Ctrl+Shift+S) always asks, the document's path filled in.
  // ExportPatch is true once the file is written. ReplayTranscript asks for
  // the transcript, then (a replay that succeeds replaces the document)
  // over unsaved changes asks as an import does, and runs the replay in a
  // thread of its own (Editor::PlayTranscript outside the Editor's lock)
  // while the window shows how far it has come; Escape, or the window
  // closing, cancels it; input meanwhile goes nowhere else, and a second
  // replay is not started. A replay that fails or is cancelled is reported
  // and changes nothing; a replayed document that is in no file (the
  // window's file is not the one the scripts name it after) counts as
  // unsaved (the scripts' editor:MarkChanged(), recorded). With a loop of
  // its own the window waits for the replay in a nested loop; in a host's
  // loop (SetHostLoop) ReplayTranscript returns once the replay runs, and
  // the later turns of the loop (RunLoop timers) show it and take it when
  // it ends.
  void ImportPatch();
  void ImportSubPatch();
  bool ExportPatch();
  void ExportPatchAs();
  void ReplayTranscript();
  // The dot dumps: "patch", "scene", "states" and "lua" (WriteAndOpen).
  void PrintDSPGraph();
  void PrintSceneGraph();
  void PrintStateGraph();
  void PrintLuaGraph();
  // Prints the transcript's path for a bug report.
  void SendBugReport();
  // The text field's OK (Editor::EnterText with its answer: the choice
  // under the cursor, else the text) and Cancel.
  void GetTextOK();
  void GetTextCancel();
  // Editor::InsertPlugin with "<manufacturer>: <unit>".
  void SelectPluginFromMenu(const std::string& manufacturer, const std::string& unit);
  // Logs "Selected where are my plugins" and opens the documentation page.
  void WhereAreMyPlugins();
  // Runs the action of that name from the table with the table's own menu
  // item (its check mark); false for an unknown name.
  bool PerformAction(const std::string& name);
  // The check-mark item the table keeps for the action (for any name of the
  // table).
  MenuItem& ActionItem(const std::string& name);
  // The command menu over the scene: every action with its key.
  void OpenCommandMenu();
  bool CommandMenuOpen() const { return _commandMenu != nullptr; }

  // Writes text to a new file "<base>-XXXXXX.dot" (mode 0600) in the log
  // folder, prints "writing to <path>" and opens it with the desktop's
  // application; the path, or empty when it could not be written (reported
  // in the window).
  std::string WriteAndOpen(const std::string& base, const std::string& text);

  // ---- The Editor's requests (through its listener) ----
  // The text field over the scene; a second request refills it. With
  // choices it lists those matching what is typed (cocoa/Panels.h).
  void GetTextWithCaption(const std::string& caption, const std::string& initial,
                          const std::vector<Editor::Choice>& choices = {});
  // Typed-path panels and the plug-in chooser, run modally: a nested event
  // loop on the window thread, answered inside the asking call.
  void GetFileOfType(const std::string& type);
  void GetFilePathOfType(const std::string& type);
  void ChoosePlugin();

  // ---- Help ----
  // Accepted when "popupHelp" allows (true when absent) and the level is
  // above the pending one: showHelp is then due a second later on the
  // window thread's run loop.
  void ShowHelpAfterDelay(const std::string& name, int level);
  bool ShouldShowHelp();
  // Shows the help page asked for (the scripts' GetHelpPage(), when it is
  // the page of that name) in a box at the pointer, until HideHelp.
  void ShowHelp();
  // Hides the page shown and cancels a pending showHelp, level back to 0
  // (and the hook, if set).
  void HideHelp();
  // The help panel (F1 and the command menu's "Help"): the scripts'
  // GetHelp() and the window's commands with their keys, scrolling, closed
  // with Escape or F1.
  void ShowHelpPanel();
  bool HelpPanelOpen() const { return _helpPanel != nullptr; }
  const HelpPanel* GetHelpPanel() const { return _helpPanel.get(); }
  int HelpLevel() const { return _helpLevel; }
  const std::string& HelpFile() const { return _helpFile; }
  bool ShowingHelp() const { return _showingHelp; }
  // Whether a showHelp is due.
  bool HelpPending() const;

  // ---- Panels, for tools and tests ----
  bool TextEntryOpen() const { return _textEntryOpen; }
  const TextField& TextEntry() const { return _textEntry; }
  int ModalDepth() const { return int(_modals.size()); }
  // Whether a replay runs (its thread not yet taken back).
  bool Replaying() const { return _replay != nullptr; }
  // What the drawing thread shows over the scene.
  std::vector<OverlayBox> Overlay() const;
  // The last failure reported in the window (shown for a few seconds).
  const std::string& Notice() const { return _notice; }
  // Shows a message in the window as a failure is reported there, without
  // printing it (a tool that has said it already).
  void ShowNotice(const std::string& message);
  // Names the Editor's document in the window's title (its GetFileName(),
  // marked while Changed()); done after every input, and twice a second
  // for changes made elsewhere (a host restoring its project).
  void ShowDocumentName();
  // Whether the calling thread is the window thread (the one that made the
  // view).
  bool OnWindowThread() const;
  // Runs work on the window thread (at once when called there); dropped
  // with the view. Work that arrives while a modal panel runs waits for it.
  void PostToWindowThread(std::function<void()> work);
  // One turn of a modal panel's event loop; false gives the panel up (its
  // window is closing). Default: GLWindow::WaitEvents for up to 50 ms.
  void SetModalPump(std::function<bool()> pump) { _modalPump = std::move(pump); }
  // Where the plug-in chooser's names come from (default
  // AudioAUNode::GetAUNames).
  void SetPluginNames(std::function<Array<std::string>()> names) { _pluginNames = std::move(names); }

  // ---- Hooks ----
  void SetHideHelpHook(std::function<void()> hook) { _hideHelpHook = std::move(hook); }
  // Keys the view does not take (window thread).
  void SetCommandHook(std::function<void(const InputRecord&)> hook) {
    _commandHook = std::move(hook);
  }
  // Called on the drawing thread for every frame drawn; set before
  // AwakeFromNib.
  void SetFrameHook(std::function<void(const FrameInfo&)> hook) { _frameHook = std::move(hook); }

  // ---- State, for tools and tests ----
  bool IsInitialized() const { return _initialized; }
  bool DrawsMultithreaded() const { return _sgMultithread.load(); }
  RendererFlags Flags() const;
  FrameStats Stats() const;
  bool TracksMoves() const { return _firstResponder && _windowKey && _inside; }
  const DisplayLink& Link() const { return _link; }

private:
  // One modal panel: a typed path, the plug-in chooser, or a replay's
  // progress (ended by the replay's thread).
  struct Modal {
    bool isMenu = false;
    TextField field;
    PathRule rule;
    ListMenu menu;
    bool done = false;
    bool accepted = false;
    std::string path;  // the typed path taken
    Editor::ReplayControl* replay = nullptr;
    const std::atomic<bool>* replayEnded = nullptr;
    std::string caption;  // the replay's
    int percentShown = -1;
  };
  // The progress box of a replay.
  static OverlayBox _ReplayBox(const Modal& modal);
  // A replay under way: what its thread is handed and leaves, and the panel
  // that shows it. The thread touches nothing of the view; `ok` and `error`
  // are written before `ended` is set.
  struct ReplayRun {
    RefPtr<Editor> editor;
    std::string path;
    Editor::ReplayControl control;
    std::atomic<bool> ended{false};
    bool ok = false;
    std::string error;
    Modal modal;
    std::thread thread;
    bool nested = false;  // waited for in a nested loop (ReplayTranscript's)
  };
  // In a host's loop: a look at the replay every so often, from the run
  // loop: its progress shown, and once it ended, _EndReplay.
  void _FollowReplay();
  // Takes the replay back (cancelled first when asked): its thread joined,
  // its panel gone; then, unless quiet, a failure reported and the title
  // and the overlay redone. A replayed document in no file is marked
  // changed either way. One waited for in a nested loop is only cancelled
  // (when asked): that loop takes it back.
  void _EndReplay(bool cancel, bool quiet = false);
  // Runs the panel until it ends (nested event loop); whether it was
  // accepted.
  bool _RunModal(Modal& modal);
  void _ModalTake(Modal& modal, const InputRecord& input);
  // A typed path by the rule, asked modally with the initial text in the
  // field; empty when none was given.
  std::string _AskPath(const std::string& caption, const PathRule& rule,
                       const std::string& initial = std::string());
  // The document's file: the path kept while the scripts name the document
  // after it, else empty.
  std::string _DocumentPath();
  // Editor::Save's bytes into the file (nothing for an empty path), the
  // document named after it; whether it was written.
  bool _WritePatch(const std::string& path);
  // Whether the patch's unsaved changes may be lost now: true when it has
  // none; otherwise asks "save, discard or cancel" (UnsavedChangesMenu with
  // `then` and `cancelled`): Save is true once ExportPatch has written the
  // patch, Discard true, Cancel (Escape, the panel given up) false. *asked
  // (when given) is set when the question was asked.
  bool _ChangesMayGo(const std::string& then, const std::string& cancelled, bool* asked = nullptr);
  // The file's bytes; false (reported in the window) when it cannot be read.
  bool _ReadChosen(const std::string& path, Array<char>* bytes);
  // Reports a failure: printed and shown in the window.
  void _Report(const std::string& message);
  void _CommandMenuTake(const InputRecord& input);
  void _TextEntryTake(const InputRecord& input);
  void _HelpPanelTake(const InputRecord& input);
  // Reads the Editor's scripts without recording (Editor::Peek): the text
  // results of code, a truth value as "true" or "false". False when there
  // is no Editor, a modal panel holds it or the code fails.
  bool _PeekTexts(const std::string& code, std::vector<std::string>* texts);
  // The document's name after a file was imported or exported: the path
  // kept, the Editor's SetFileName with the file's name (and, for an
  // export, the document marked saved).
  void _NameDocument(const std::string& path, bool saved);
  void _ScheduleDocumentName();
  void _PublishOverlay();
  void _DrawOverlay(const ViewGeometry& g, const RendererFlags& flags);
  void _ReleaseLastRoot();
  void _FinishDrawing();
  void _SendTransport(TransportAction action);
  void _SendEvent(const Event& event);
  RefPtr<Editor> _EditorCopy() const;

  ViewSurface& _surface;
  Drawing _drawing;
  Settings* _settings;  // null: the shared store at each read

  // Window thread writes it under both locks; the drawing thread reads it
  // under _contextLock, other threads through _EditorCopy.
  RefPtr<Editor> _editor;
  mutable std::mutex _editorLock;
  std::unique_ptr<CocoaEditorListener> _listener;

  std::mutex _contextLock;  // the context's lock: one frame at a time
  DisplayLink _link;
  std::shared_ptr<Renderer> _renderer;  // drawing thread, under _contextLock
  bool _contextReady = false;           // drawing thread: swap interval set
  uint64_t _framesDrawn = 0;            // drawing thread

  bool _initialized = false;
  bool _standalone = false;  // window thread
  std::string _documentPath;  // window thread: the document's file, absolute
  std::atomic<bool> _sgMultithread{true};
  std::atomic<bool> _debugRedraw{false};
  std::atomic<bool> _conservativeRedraw{false};
  std::atomic<bool> _gpuEffects{true};

  mutable std::mutex _geometryLock;
  ViewGeometry _geometry;  // under _geometryLock

  NotificationCenter::Registration _settingsChanged, _resizeStart, _resizeStop;

  // Window thread: mouse tracking (moves only while first responder, with
  // the window holding the focus, and inside) and the last left press.
  bool _firstResponder = false;
  bool _windowKey = false;
  bool _inside = false;
  InputRecord _lastMouseEvent;

  // Window thread: help, panels and the action table's check marks.
  int _helpLevel = 0;
  std::string _helpFile;
  bool _showingHelp = false;
  bool _textEntryOpen = false;
  bool _keyToPanel = false;  // the last key went to an open panel
  TextField _textEntry;
  std::unique_ptr<ListMenu> _commandMenu;
  std::unique_ptr<HelpPanel> _helpPanel;
  std::vector<std::string> _helpPage;  // the page shown at the pointer, empty when none
  double _pointerX = 0.0, _pointerY = 0.0;  // the pointer's last place, view points
  bool _namingScheduled = false;
  std::vector<Modal*> _modals;  // innermost last
  std::unique_ptr<ReplayRun> _replay;  // window thread: the replay under way
  bool _hostLoop = false;               // window thread
  std::string _notice;
  std::vector<MenuItem> _actionItems;  // one per action of the table
  std::function<bool()> _modalPump;
  std::function<Array<std::string>()> _pluginNames;
  std::thread::id _windowThread;
  // Set while a modal panel runs: the drawing thread leaves the Editor alone
  // and draws the last fetched scene.
  std::atomic<bool> _modal{false};
  bool _windowLost = false;  // window thread

  // The overlay: published by the window thread, built and drawn by the
  // drawing thread (which alone owns its drawables).
  mutable std::mutex _overlayLock;
  std::vector<OverlayBox> _overlayBoxes;  // under _overlayLock
  uint64_t _overlayVersion = 0;           // under _overlayLock
  uint64_t _overlayBuilt = 0;             // drawing thread
  std::shared_ptr<SgDrawable> _overlay;   // drawing thread
  ViewGeometry _overlayGeometry;          // drawing thread: what it was built for
  std::shared_ptr<SgDrawable> _lastRoot;  // drawing thread (under _contextLock)

  std::function<void()> _hideHelpHook;
  std::function<void(const InputRecord&)> _commandHook;
  std::function<void(const FrameInfo&)> _frameHook;

  mutable std::mutex _statsLock;
  FrameStats _stats;  // under _statsLock
};
