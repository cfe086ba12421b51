/*
 * Builds the table of editor commands once and answers lookups in it by name or by key event. The
 * view sends a key press through EditorActionForKey, which asks each chord in turn whether it
 * matches, and then performs the action by its name. Handlers only forward to the view, and the
 * checkable ones also pass on the menu item whose mark they flip.
 */
#include "cocoa/EditorCommands.h"

#include "cocoa/EditorOpenGLView.h"

namespace {

using R = InputRecord;
constexpr int kCtrl = R::kControl, kShift = R::kShift;
// Modifier bits outside this mask are ignored when a key is compared with a chord.
constexpr int kHeldMask = R::kShift | R::kControl | R::kAlt | R::kSuper;

// c must be a lower-case ASCII letter: Matches and Text derive the capital from it by arithmetic.
KeyChord Letter(char c, int modifiers) { return KeyChord{R::kNotNamed, c, modifiers}; }
KeyChord Named(R::NamedKey k, int modifiers = 0) { return KeyChord{k, 0, modifiers}; }

// Names are lookup keys, so renaming one also means changing its callers; the view's constructor
// asks for "sgMultithread:". An empty chord leaves an action without a key. The lambdas capture
// nothing because handler is a plain function pointer.
std::vector<EditorAction> MakeTable() {
  using V = EditorOpenGLView;
  using M = MenuItem;
  return {
      {"Help", Named(R::kF1), false, [](V& v, M&) { v.ShowHelpPanel(); }},
      {"undo:", Letter('z', kCtrl), false, [](V& v, M&) { v.Undo(); }},
      {"redo:", Letter('z', kCtrl | kShift), false, [](V& v, M&) { v.Redo(); }},
      {"cut:", Letter('x', kCtrl), false, [](V& v, M&) { v.Cut(); }},
      {"copy:", Letter('c', kCtrl), false, [](V& v, M&) { v.Copy(); }},
      {"paste:", Letter('v', kCtrl), false, [](V& v, M&) { v.Paste(); }},
      {"deleteSelected:", Named(R::kDelete), false, [](V& v, M&) { v.DeleteSelected(); }},
      {"selectAll:", Letter('a', kCtrl), false, [](V& v, M&) { v.SelectAll(); }},
      {"exitPatch:", Named(R::kArrowUp, kCtrl), false, [](V& v, M&) { v.ExitPatch(); }},
      {"importPatch:", Letter('o', kCtrl), false, [](V& v, M&) { v.ImportPatch(); }},
      {"importSubPatch:", Letter('o', kCtrl | kShift), false, [](V& v, M&) { v.ImportSubPatch(); }},
      {"exportPatch:", Letter('s', kCtrl), false, [](V& v, M&) { v.ExportPatch(); }},
      {"exportPatchAs:", Letter('s', kCtrl | kShift), false, [](V& v, M&) { v.ExportPatchAs(); }},
      {"replayTranscript:", Letter('t', kCtrl), false, [](V& v, M&) { v.ReplayTranscript(); }},
      {"printDSPGraph:", Named(R::kF5), false, [](V& v, M&) { v.PrintDSPGraph(); }},
      {"printSceneGraph:", Named(R::kF6), false, [](V& v, M&) { v.PrintSceneGraph(); }},
      {"printStateGraph:", Named(R::kF7), false, [](V& v, M&) { v.PrintStateGraph(); }},
      {"printLuaGraph:", Named(R::kF8), false, [](V& v, M&) { v.PrintLuaGraph(); }},
      {"statistics:", Named(R::kF9), true, [](V& v, M& m) { v.Statistics(m); }},
      {"executionTimes:", Named(R::kF9, kShift), true, [](V& v, M& m) { v.ExecutionTimes(m); }},
      {"clearHistory:", {}, false, [](V& v, M&) { v.ClearHistory(); }},
      {"sendBugReport:", {}, false, [](V& v, M&) { v.SendBugReport(); }},
      {"debugRedraw:", {}, true, [](V& v, M& m) { v.DebugRedraw(m); }},
      {"conservativeRedraw:", {}, true, [](V& v, M& m) { v.ConservativeRedraw(m); }},
      {"sgMultithread:", {}, true, [](V& v, M& m) { v.SgMultithread(m); }},
  };
}

std::string NamedText(R::NamedKey k) {
  switch (k) {
    case R::kDelete: return "Delete";
    case R::kArrowUp: return "Up";
    case R::kArrowDown: return "Down";
    case R::kArrowLeft: return "Left";
    case R::kArrowRight: return "Right";
    case R::kReturn: return "Return";
    case R::kEscape: return "Escape";
    case R::kMenu: return "Menu";
    case R::kPageUp: return "Page Up";
    case R::kPageDown: return "Page Down";
    default:
      // Relies on kF1 to kF12 being consecutive: kF9 is 8 past kF1, which gives "F9".
      if (k >= R::kF1 && k <= R::kF12) return "F" + std::to_string(1 + (k - R::kF1));
      return "";
  }
}

}  // namespace

bool KeyChord::Matches(const InputRecord& input) const {
  if (!IsSet() || input.kind != InputRecord::kKey) return false;
  // Equality, not a subset test: Ctrl+Shift+Z must not also match undo's Ctrl+Z.
  if ((input.modifiers & kHeldMask) != modifiers) return false;
  if (named != R::kNotNamed) return input.namedKey == named;
  const uint32_t c = input.character;
  // With Shift held the character may arrive as a capital, so both forms are accepted: 'z' (122) -
  // 97 + 65 gives 'Z' (90).
  return c == uint32_t(letter) || c == uint32_t(letter - 'a' + 'A');
}

std::string KeyChord::Text() const {
  if (!IsSet()) return "";
  std::string text;
  if (modifiers & R::kControl) text += "Ctrl+";
  if (modifiers & R::kAlt) text += "Alt+";
  if (modifiers & R::kSuper) text += "Super+";
  if (modifiers & R::kShift) text += "Shift+";
  if (named != R::kNotNamed) return text + NamedText(named);
  return text + char(letter - 'a' + 'A');
}

const std::vector<EditorAction>& EditorActions() {
  // Built at the first call and constant afterwards, so the pointers the find functions return
  // stay valid while the program runs.
  static const std::vector<EditorAction> table = MakeTable();
  return table;
}

const EditorAction* FindEditorAction(const std::string& name) {
  for (const EditorAction& a : EditorActions())
    if (name == a.name) return &a;
  return nullptr;
}

const EditorAction* EditorActionForKey(const InputRecord& input) {
  // Repeats are dropped here, so holding Ctrl+V pastes once.
  if (input.kind != InputRecord::kKey || input.repeat) return nullptr;
  // The first match wins, so two actions sharing a chord would leave the later one unreachable by
  // key.
  for (const EditorAction& a : EditorActions())
    if (a.key.Matches(input)) return &a;
  return nullptr;
}

bool OpensCommandMenu(const InputRecord& input) {
  // The view tests this before the table, so an action bound to plain F10 would not be reached by
  // key.
  return input.kind == InputRecord::kKey && !input.repeat &&
         (input.modifiers & kHeldMask) == 0 &&
         (input.namedKey == R::kF10 || input.namedKey == R::kMenu);
}
