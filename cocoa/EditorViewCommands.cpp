// The editor view's commands, panels, help scheduling and the answers to
// the Editor's requests (cocoa/EditorOpenGLView.h).
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "cocoa/EditorCommands.h"
#include "cocoa/EditorOpenGLView.h"
#include "shell/AUNode.h"
#include "shell/GravelwispAU.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "util/Error.h"
#include "util/FileIO.h"
#include "util/Outputs.h"
#include "util/Resources.h"


namespace {

constexpr double kNoticeSeconds = 6.0;
constexpr int kMenuLines = 16;

// A typed path made absolute against the current folder, as a chooser hands
// it on.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Whether the path leads, through any links, to something there that is not
// a regular file: a pipe, a device, a folder.
bool IsThereButNotRegular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

// ---- Editing ----

void EditorOpenGLView::Undo() {
  if (_editor) _editor->Undo();
}
void EditorOpenGLView::Redo() {
  if (_editor) _editor->Redo();
}
void EditorOpenGLView::ClearHistory() {
  if (_editor) _editor->ClearHistory();
}
void EditorOpenGLView::Cut() {
  if (!_editor) return;
  _editor->Copy();
  _editor->DeleteSelection();
}
void EditorOpenGLView::Copy() {
  if (_editor) _editor->Copy();
}
void EditorOpenGLView::Paste() {
  if (_editor) _editor->Paste();
}
void EditorOpenGLView::DeleteSelected() {
  if (_editor) _editor->DeleteSelection();
}
void EditorOpenGLView::SelectAll() {
  if (_editor) _editor->SelectAll();
}
void EditorOpenGLView::ExitPatch() {
  if (_editor) _editor->ExitPatch();
}

void EditorOpenGLView::Statistics(MenuItem& sender) {
  if (!_editor) return;
  _editor->SetStatistics(sender.FlipCheckMark());
}

void EditorOpenGLView::ExecutionTimes(MenuItem& sender) {
  if (!_editor) return;
  _editor->SetProfilingMode(sender.FlipCheckMark());
}

// ---- Import and export ----

void EditorOpenGLView::ImportPatch() {
  if (!_editor) return;
  const std::string path = _AskPath("Import Patch", PathRule{"velbrin", false});
  Array<char> bytes;
  // A file that cannot be read is refused before anything is asked.
  if (path.empty() || !_ReadChosen(path, &bytes) || !_editor) return;
  // The patch shown goes, in a plug-in's window as well: its unsaved
  // changes are saved or given up first.
  bool asked = false;
  if (!_ChangesMayGo("import", "import nothing", &asked) || !_editor) return;
  // What the file holds after the answer: Save may have written this very
  // file, and anything may have changed it while the question was open.
  if (asked && (!_ReadChosen(path, &bytes) || !_editor)) return;
  std::string why;
  if (!_editor->Load(bytes, &why)) {
    _Report("The patch in " + path + " was not taken" + (why.empty() ? "." : ": " + why));
    return;
  }
  _NameDocument(path, false);
}

void EditorOpenGLView::ImportSubPatch() {
  // One file at a time, until an empty entry.
  while (_editor) {
    const std::string path = _AskPath("Import Sub Patch", PathRule{"velbrin", false});
    if (path.empty()) return;
    Array<char> bytes;
    std::string why;
    if (_ReadChosen(path, &bytes) && _editor && !_editor->LoadSubPatch(bytes, &why))
      _Report("The patch in " + path + " was not added" + (why.empty() ? "." : ": " + why));
  }
}

bool EditorOpenGLView::ExportPatch() {
  if (!_editor) return false;
  std::string path = _DocumentPath();
  if (path.empty()) path = _AskPath("Export Patch", PathRule{"velbrin", true});
  return _WritePatch(path);
}

void EditorOpenGLView::ExportPatchAs() {
  if (!_editor) return;
  _WritePatch(_AskPath("Export Patch As", PathRule{"velbrin", true}, _DocumentPath()));
}

void EditorOpenGLView::SetDocumentPath(const std::string& path) {
  _documentPath = path.empty() ? path : Absolute(path);
}

std::string EditorOpenGLView::_DocumentPath() {
  std::vector<std::string> name;
  if (_documentPath.empty() || !_PeekTexts("return editor:GetFileName()", &name) || name.empty())
    return "";
  return name[0] == std::filesystem::path(_documentPath).filename().string() ? _documentPath : "";
}

bool EditorOpenGLView::_WritePatch(const std::string& path) {
  if (path.empty() || !_editor) return false;
  // Only a regular file (through links), or a new one: a write into a pipe
  // waits for its reader, and a device's for the device, while the window's
  // thread is a host's. Refused before anything is written, as an import
  // refuses them.
  const std::string refused = "Cannot export to " + path + ": not a regular file";
  if (IsThereButNotRegular(path)) {
    _Report(refused);
    return false;
  }
  const Array<char> bytes = _editor->Save();
  // Written whole beside the target first: a failed write leaves any
  // earlier file of that name as it was.
  TemporaryOutput temporary("velbrin-export");
  const int fd = temporary.Create(path);
  if (fd < 0) {
    _Report("Cannot export to " + path + ": " + temporary.Reason());
    return false;
  }
  // A pipe or a device put there since the look above is found open now,
  // with nothing written to it yet: refused the same way. What is written
  // through is a regular file behind a descriptor (/dev/stdout).
  if (temporary.WritesThrough() && IsThereButNotRegular(path)) {
    close(fd);
    _Report(refused);
    return false;
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // Bytes written through wait in a temporary that is never kept: nothing
  // to flush there.
  ok = (temporary.WritesThrough() || fsync(fd) == 0) && ok;
  ok = (close(fd) == 0) && ok;
  if (!ok || !temporary.MoveTo(path)) {
    _Report("Cannot export to " + path + ": " + std::strerror(errno));
    return false;
  }
  // In a standalone window the file is the document's home: what it holds
  // is saved.
  _NameDocument(path, _standalone);
  return true;
}

void EditorOpenGLView::_NameDocument(const std::string& path, bool saved) {
  if (!_editor) return;
  _documentPath = path;
  _editor->SetFileName(std::filesystem::path(path).filename().string());
  if (saved) _editor->UpdateSavedState();
  ShowDocumentName();
}

bool EditorOpenGLView::ShouldCloseWindow() {
  if (!_editor || !_standalone) return true;
  return _ChangesMayGo("close", "keep the window open");
}

bool EditorOpenGLView::_ChangesMayGo(const std::string& then, const std::string& cancelled,
                                     bool* asked) {
  if (!_editor || !_editor->HasChanged()) return true;
  if (asked) *asked = true;
  Modal modal;
  modal.isMenu = true;
  modal.menu = UnsavedChangesMenu(then, cancelled);
  if (!_RunModal(modal)) return false;
  switch (ChosenUnsavedAnswer(modal.menu)) {
    case UnsavedAnswer::kDiscard: return true;
    case UnsavedAnswer::kCancel: return false;
    case UnsavedAnswer::kSave: break;
  }
  // Written, or the Editor gone meanwhile with nothing left to lose.
  return ExportPatch() || !_editor;
}

void EditorOpenGLView::ReplayTranscript() {
  // One replay at a time.
  if (!_editor || _replay) return;
  const std::string path = _AskPath("Open", PathRule{});
  if (path.empty() || !_editor) return;
  // A replay that succeeds replaces the document shown, in a plug-in's
  // window as well: its unsaved changes are saved or given up first.
  if (!_ChangesMayGo("replay", "replay nothing") || !_editor || _replay) return;
  auto run = std::make_unique<ReplayRun>();
  run->editor = _editor;
  run->path = path;
  run->modal.replay = &run->control;
  run->modal.replayEnded = &run->ended;
  run->modal.caption = "Replaying " + std::filesystem::path(path).filename().string();
  try {
    run->thread = std::thread([r = run.get()] {
      try {
        r->ok = r->editor->PlayTranscript(r->path, &r->error, nullptr, &r->control);
      } catch (const std::exception& e) {
        r->ok = false;
        r->error = e.what();
      } catch (...) {
        r->ok = false;
        r->error = "the replay failed";
      }
      r->ended.store(true);
    });
  } catch (const std::system_error& e) {
    _Report("Cannot replay " + path + ": " + e.what());
    return;
  }
  _replay = std::move(run);
  if (!_hostLoop) {
    // The window's own loop: waited for here, in a nested loop.
    _replay->nested = true;
    _RunModal(_replay->modal);
    _replay->nested = false;
    _EndReplay(false);
    return;
  }
  // A host's loop: its call returns now; the loop's later turns show the
  // replay and take it when it ends.
  HideHelp();
  _modals.push_back(&_replay->modal);
  _modal = true;
  _PublishOverlay();
  _FollowReplay();
}

void EditorOpenGLView::_FollowReplay() {
  RunLoop::Main().After(&_replay, 0.05, [this] {
    if (!_replay) return;
    Modal& modal = _replay->modal;
    if (_replay->ended.load()) return _EndReplay(false);
    if (int percent = int(_replay->control.progress.load() * 100); percent != modal.percentShown) {
      modal.percentShown = percent;
      _PublishOverlay();
    }
    _FollowReplay();
  });
}

void EditorOpenGLView::_EndReplay(bool cancel, bool quiet) {
  if (!_replay) return;
  // Waited for in a nested loop further up: that loop ends it.
  if (_replay->nested) {
    if (cancel) _replay->control.cancel.store(true);
    return;
  }
  std::unique_ptr<ReplayRun> run = std::move(_replay);
  RunLoop::Main().Cancel(&_replay);
  if (cancel) run->control.cancel.store(true);
  if (run->thread.joinable()) run->thread.join();
  const auto at = std::find(_modals.begin(), _modals.end(), &run->modal);
  if (at != _modals.end()) _modals.erase(at);
  _modal = !_modals.empty();
  // What is in no file is not saved anywhere: closing, importing and
  // replaying ask about it.
  if (run->ok && run->editor == _editor && _modals.empty() && _DocumentPath().empty()) {
    std::string why;
    if (!_editor->EvalLuaChecked("editor:MarkChanged()", &why))
      Println("The replayed document could not be marked changed: %", why);
  }
  if (quiet) return;
  if (!run->ok) _Report("Cannot replay " + run->path + ": " + run->error);
  _PublishOverlay();
  ShowDocumentName();
  Redisplay();
}

OverlayBox EditorOpenGLView::_ReplayBox(const Modal& modal) {
  const bool cancelled = modal.replay->cancel.load();
  const int percent = int(modal.replay->progress.load() * 100);
  OverlayBox box;
  box.lines.push_back({modal.caption, OverlayLine::kTitle});
  box.lines.push_back({cancelled ? "Cancelling..." : std::to_string(percent) + "% of its lines",
                       OverlayLine::kText});
  if (!cancelled) box.lines.push_back({"Escape cancels the replay", OverlayLine::kNotice});
  return box;
}

bool EditorOpenGLView::_ReadChosen(const std::string& path, Array<char>* bytes) {
  // Only a regular file: a FIFO or a device would hold the window thread.
  // What is read becomes a document or a part of one, so no more than a
  // document holds.
  std::string why;
  if (!ReadFileAtMost(path, GravelwispAU::kMaxStateBytes, bytes, &why, FileKinds::kRegular)) {
    _Report("Cannot read " + path + ": " + why);
    return false;
  }
  return true;
}

// ---- Dumps ----

std::string EditorOpenGLView::WriteAndOpen(const std::string& base, const std::string& text) {
  std::string path = GetLogDir() + "/" + base + "-XXXXXX.dot";
  const int fd = mkstemps(path.data(), 4);  // a new file, mode 0600
  if (fd < 0) {
    _Report("Cannot write the " + base + " graph in " + GetLogDir() + ": " + std::strerror(errno));
    return "";
  }
  Println("writing to %", path);
  bool ok = WriteAll(fd, text.data(), text.size());
  ok = (close(fd) == 0) && ok;
  if (!ok) {
    _Report("Cannot write " + path);
    unlink(path.c_str());
    return "";
  }
  std::string error;
  if (!OpenWithDesktop(path, &error)) _Report(error);
  return path;
}

void EditorOpenGLView::PrintDSPGraph() {
  if (_editor) WriteAndOpen("patch", _editor->PrintDot());
}
void EditorOpenGLView::PrintSceneGraph() {
  if (_editor) WriteAndOpen("scene", _editor->PrintSceneGraph());
}
void EditorOpenGLView::PrintStateGraph() {
  if (_editor) WriteAndOpen("states", _editor->PrintStateGraph());
}
void EditorOpenGLView::PrintLuaGraph() {
  if (_editor) WriteAndOpen("lua", _editor->PrintLuaGraph());
}

void EditorOpenGLView::SendBugReport() {
  if (!_editor) return;
  Println("To report a bug, send this transcript of the session: %", _editor->GetTranscriptPath());
}

// ---- The action table ----

MenuItem& EditorOpenGLView::ActionItem(const std::string& name) {
  const EditorAction* action = FindEditorAction(name);
  VB_ASSERT(action);
  return _actionItems[size_t(action - EditorActions().data())];
}

bool EditorOpenGLView::PerformAction(const std::string& name) {
  const EditorAction* action = FindEditorAction(name);
  if (!action) return false;
  action->handler(*this, _actionItems[size_t(action - EditorActions().data())]);
  return true;
}

void EditorOpenGLView::OpenCommandMenu() {
  std::vector<ListMenu::Entry> entries;
  for (const EditorAction& a : EditorActions()) {
    std::string detail = a.key.Text();
    if (a.checkable) {
      const bool on = ActionItem(a.name).state == MenuItem::kOn;
      detail = (on ? "[x] " : "[ ] ") + detail;
    }
    entries.push_back(ListMenu::Entry{a.name, detail, {}});
  }
  _commandMenu = std::make_unique<ListMenu>("Commands", std::move(entries));
  _helpPanel.reset();
  HideHelp();
  _PublishOverlay();
}

void EditorOpenGLView::_CommandMenuTake(const InputRecord& input) {
  const ListMenu::Outcome outcome = _commandMenu->Take(input);
  if (outcome == ListMenu::kGoesOn) {
    _PublishOverlay();
    return;
  }
  std::string chosen;
  if (outcome == ListMenu::kChosen) chosen = _commandMenu->PathTitles().back();
  _commandMenu.reset();
  _PublishOverlay();
  if (!chosen.empty()) PerformAction(chosen);
}

// ---- Text entry ----

void EditorOpenGLView::GetTextWithCaption(const std::string& caption, const std::string& initial,
                                          const std::vector<Editor::Choice>& choices) {
  std::vector<TextField::Choice> offered;
  offered.reserve(choices.size());
  for (const Editor::Choice& c : choices) offered.push_back({c.text, c.help});
  _textEntry.Open(caption, initial, std::move(offered));
  _textEntryOpen = true;
  _PublishOverlay();
}

void EditorOpenGLView::_TextEntryTake(const InputRecord& input) {
  switch (_textEntry.Take(input)) {
    case TextField::kOK: GetTextOK(); break;
    case TextField::kCancel: GetTextCancel(); break;
    case TextField::kGoesOn: _PublishOverlay(); break;
  }
}

void EditorOpenGLView::GetTextOK() {
  if (!_textEntryOpen) return;
  _textEntryOpen = false;
  _PublishOverlay();
  if (_editor) _editor->EnterText(_textEntry.Answer());
}

void EditorOpenGLView::GetTextCancel() {
  _textEntryOpen = false;
  _PublishOverlay();
}

// ---- Modal panels ----

bool EditorOpenGLView::_RunModal(Modal& modal) {
  HideHelp();
  _modals.push_back(&modal);
  _modal = true;
  _PublishOverlay();
  while (!modal.done) {
    const bool goesOn = !_windowLost && _modalPump && _modalPump();
    if (!modal.replay) {
      // Given up (or the window is gone): as a cancel.
      if (!goesOn) modal.done = true;
      continue;
    }
    // A replay's progress ends when its thread does; given up, it is
    // cancelled and waited for.
    if (!goesOn && !modal.replay->cancel.exchange(true))
      _PublishOverlay();
    if (modal.replayEnded->load()) {
      modal.done = true;
    } else if (!goesOn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (int percent = int(modal.replay->progress.load() * 100); percent != modal.percentShown) {
      modal.percentShown = percent;
      _PublishOverlay();
    }
  }
  _modals.pop_back();
  _modal = !_modals.empty();
  _PublishOverlay();
  return modal.accepted;
}

void EditorOpenGLView::_ModalTake(Modal& modal, const InputRecord& input) {
  if (modal.replay) {
    // Only Escape: the editor takes nothing while it may be replaced.
    if (input.kind == InputRecord::kKey && input.namedKey == InputRecord::kEscape)
      modal.replay->cancel.store(true);
  } else if (modal.isMenu) {
    const ListMenu::Outcome outcome = modal.menu.Take(input);
    if (outcome != ListMenu::kGoesOn) {
      modal.done = true;
      modal.accepted = outcome == ListMenu::kChosen;
    }
  } else {
    switch (modal.field.Take(input)) {
      case TextField::kGoesOn: break;
      case TextField::kCancel: modal.done = true; break;
      case TextField::kOK: {
        std::string path, message;
        switch (CheckTypedPath(modal.rule, modal.field.Text(), &path, &message)) {
          case PathCheck::kEmpty: modal.done = true; break;
          case PathCheck::kTaken:
            modal.done = modal.accepted = true;
            modal.path = Absolute(path);
            break;
          case PathCheck::kWrongType: modal.field.SetMessage(message); break;
        }
        break;
      }
    }
  }
  _PublishOverlay();
}

std::string EditorOpenGLView::_AskPath(const std::string& caption, const PathRule& rule,
                                       const std::string& initial) {
  Modal modal;
  modal.rule = rule;
  modal.field.Open(caption, initial);
  return _RunModal(modal) ? modal.path : std::string();
}

void EditorOpenGLView::GetFileOfType(const std::string& type) {
  if (!_editor) return;
  const std::string path = _AskPath(type.empty() ? "Open" : "Open (." + type + ")", PathRule{type, false});
  Array<char> bytes;
  if (path.empty() || !_ReadChosen(path, &bytes)) return;
  if (_editor) _editor->EnterFile(bytes);
}

void EditorOpenGLView::GetFilePathOfType(const std::string& type) {
  if (!_editor) return;
  const std::string path = _AskPath(type.empty() ? "Open" : "Open (." + type + ")", PathRule{type, false});
  if (!path.empty() && _editor) _editor->EnterText(path);
}

void EditorOpenGLView::ChoosePlugin() {
  if (!_editor) return;
  Modal modal;
  modal.isMenu = true;
  modal.menu = PluginMenu(GetPluginsByMfgr(_pluginNames ? _pluginNames() : AudioAUNode::GetAUNames()));
  if (!_RunModal(modal)) return;
  const std::vector<std::string> titles = modal.menu.PathTitles();
  if (titles.size() == 2) SelectPluginFromMenu(titles[0], titles[1]);
}

void EditorOpenGLView::SelectPluginFromMenu(const std::string& manufacturer, const std::string& unit) {
  if (_editor) _editor->InsertPlugin(manufacturer + ": " + unit);
}

void EditorOpenGLView::WhereAreMyPlugins() {
  PlatformLog("Selected where are my plugins");
  std::string error;
  if (!OpenWithDesktop(VELBRIN_PLUGINS_HELP_URL, &error)) _Report(error);
}

// ---- Help ----

bool EditorOpenGLView::HelpPending() const { return RunLoop::Main().HasPending(&_helpLevel); }

bool EditorOpenGLView::ShouldShowHelp() {
  Settings& settings = _settings ? *_settings : Settings::Shared();
  return settings.GetBool("popupHelp").value_or(true);
}

void EditorOpenGLView::ShowHelpAfterDelay(const std::string& name, int level) {
  if (!ShouldShowHelp() || level <= _helpLevel) return;
  _helpLevel = level;
  _helpFile = name;
  RunLoop::Main().After(&_helpLevel, 1.0, [this] { ShowHelp(); });
}

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

void EditorOpenGLView::ShowHelp() {
  std::vector<std::string> page;
  if (!_PeekTexts("return editor:GetHelpPage()", &page) || page.size() < 2 || page[0] != _helpFile)
    return;
  _helpPage = SplitLines(page[1]);
  if (_helpPage.size() > 12) _helpPage.resize(12);
  _showingHelp = !_helpPage.empty();
  _PublishOverlay();
}

void EditorOpenGLView::ShowHelpPanel() {
  std::vector<std::string> texts;
  std::string text;
  if (_PeekTexts("return editor:GetHelp()", &texts) && !texts.empty() && !texts[0].empty())
    text = texts[0];
  else
    text = "The editor scripts give no help of their own.\n";
  text += "\nCommands of the window (F10 or the Menu key lists them too)\n";
  for (const EditorAction& a : EditorActions()) {
    const std::string key = a.key.Text();
    text += "  " + std::string(a.name) + (key.empty() ? "" : "    " + key) + "\n";
  }
  HideHelp();
  _commandMenu.reset();
  _helpPanel = std::make_unique<HelpPanel>();
  _helpPanel->Open("Help", text);
  _PublishOverlay();
}

void EditorOpenGLView::_HelpPanelTake(const InputRecord& input) {
  ViewGeometry g;
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    g = _geometry;
  }
  if (_helpPanel->Take(input, OverlayLinesFor(g.height)) == HelpPanel::kClosed) _helpPanel.reset();
  _PublishOverlay();
}

bool EditorOpenGLView::_PeekTexts(const std::string& code, std::vector<std::string>* texts) {
  texts->clear();
  // Inside a modal panel the scripts are in the middle of a call.
  if (!_editor || !_modals.empty()) return false;
  return _editor->Peek(code, [texts](Lua& lua, int first, int count) {
    lua_State* L = lua.GetState();
    for (int i = first; i < first + count; ++i) {
      if (lua_type(L, i) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        texts->emplace_back(s, n);
      } else if (lua_type(L, i) == LUA_TBOOLEAN) {
        texts->push_back(lua_toboolean(L, i) ? "true" : "false");
      } else {
        texts->emplace_back();
      }
    }
  });
}

void EditorOpenGLView::ShowDocumentName() {
  std::vector<std::string> texts;
  if (!_PeekTexts("return editor:GetDocumentName()", &texts) || texts.size() < 2) return;
  _surface.ShowDocumentName(texts[0], texts[1] == "true");
}

void EditorOpenGLView::_ScheduleDocumentName() {
  RunLoop::Main().Cancel(&_namingScheduled);
  if (!_editor) return;
  RunLoop::Main().After(&_namingScheduled, 0.5, [this] {
    ShowDocumentName();
    _ScheduleDocumentName();
  });
}

// ---- Threads and the overlay ----

bool EditorOpenGLView::OnWindowThread() const { return std::this_thread::get_id() == _windowThread; }

void EditorOpenGLView::PostToWindowThread(std::function<void()> work) {
  RunLoop::Main().Post(this, [this, work = std::move(work)]() mutable {
    // Not inside a modal panel's loop: the Editor is in the middle of a call
    // there.
    if (!_modals.empty()) {
      RunLoop::Main().After(this, 0.05, [this, work = std::move(work)]() mutable {
        PostToWindowThread(std::move(work));
      });
      return;
    }
    work();
  });
}

void EditorOpenGLView::_Report(const std::string& message) {
  Println(message);
  ShowNotice(message);
}

void EditorOpenGLView::ShowNotice(const std::string& message) {
  _notice = message;
  RunLoop::Main().Cancel(&_notice);
  RunLoop::Main().After(&_notice, kNoticeSeconds, [this] {
    _notice.clear();
    _PublishOverlay();
  });
  _PublishOverlay();
}

std::vector<OverlayBox> EditorOpenGLView::Overlay() const {
  std::lock_guard<std::mutex> lock(_overlayLock);
  return _overlayBoxes;
}

void EditorOpenGLView::_PublishOverlay() {
  std::vector<OverlayBox> boxes;
  double height = 0;
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    height = _geometry.height;
  }
  if (_helpPanel) boxes.push_back(HelpPanelBox(*_helpPanel, OverlayLinesFor(height)));
  if (_textEntryOpen) boxes.push_back(TextFieldBox(_textEntry));
  if (_commandMenu) boxes.push_back(ListMenuBox(*_commandMenu, kMenuLines));
  for (const Modal* m : _modals)
    boxes.push_back(m->replay   ? _ReplayBox(*m)
                    : m->isMenu ? ListMenuBox(m->menu, kMenuLines)
                                : TextFieldBox(m->field));
  if (!_notice.empty()) boxes.push_back(OverlayBox{{{_notice, OverlayLine::kNotice, "", true}}});
  if (!_helpPage.empty()) {
    OverlayBox page;
    for (size_t i = 0; i < _helpPage.size(); ++i)
      page.lines.push_back({_helpPage[i], i == 0 ? OverlayLine::kTitle : OverlayLine::kText});
    page.atPointer = true;
    page.x = _pointerX;
    page.y = _pointerY;
    boxes.push_back(std::move(page));
  }
  {
    std::lock_guard<std::mutex> lock(_overlayLock);
    _overlayBoxes = std::move(boxes);
    ++_overlayVersion;
  }
  Redisplay();
}
