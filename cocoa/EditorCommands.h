// The editor window's one action table: every command of the editor view
// with its name, its key (if any) and its handler. It drives both the key
// bindings and the in-window command menu (F10 or the Menu key), which
// lists every action with its key and, for the actions that toggle a
// setting, its check mark.
//
//   Help               F1              (the help panel: the scripts' help
//                                       and this table)
//   undo:              Ctrl+Z          importPatch:       Ctrl+O
//   redo:              Ctrl+Shift+Z    importSubPatch:    Ctrl+Shift+O
//   cut:               Ctrl+X          exportPatch:       Ctrl+S
//   copy:              Ctrl+C          exportPatchAs:     Ctrl+Shift+S
//   paste:             Ctrl+V          replayTranscript:  Ctrl+T
//   deleteSelected:    Delete          printDSPGraph:     F5
//   selectAll:         Ctrl+A          printSceneGraph:   F6
//   exitPatch:         Ctrl+Up         printStateGraph:   F7
//   statistics:        F9              printLuaGraph:     F8
//   executionTimes:    Shift+F9
//   clearHistory:, sendBugReport:, debugRedraw:, conservativeRedraw:,
//   sgMultithread:     the command menu only
//
// A key matches when its modifiers (Shift, Control, Alt, Super) are exactly
// the action's; letters match either case. Held keys do not repeat actions.
#pragma once

#include <string>
#include <vector>

#include "cocoa/MenuItem.h"
#include "platform/InputRecord.h"

class EditorOpenGLView;

struct KeyChord {
  InputRecord::NamedKey named = InputRecord::kNotNamed;
  char letter = 0;  // lower case
  int modifiers = 0;

  bool IsSet() const { return named != InputRecord::kNotNamed || letter != 0; }
  bool Matches(const InputRecord& input) const;
  // "Ctrl+Shift+Z", "F9", "Delete"; empty when not set.
  std::string Text() const;
};

struct EditorAction {
  const char* name;
  KeyChord key;
  bool checkable;  // the handler flips the item's check mark
  void (*handler)(EditorOpenGLView& view, MenuItem& sender);
};

// The table, in the command menu's order.
const std::vector<EditorAction>& EditorActions();
// The action of that name, or null.
const EditorAction* FindEditorAction(const std::string& name);
// The action bound to the key, or null (also for repeats and non-keys).
const EditorAction* EditorActionForKey(const InputRecord& input);
// Whether the key opens the command menu (F10 or the Menu key, no modifiers).
bool OpensCommandMenu(const InputRecord& input);
