// The editor window's in-window panels, as models without a window: the
// text field shown over the scene (text entry, with a list of choices when
// the question offers some, and typed file paths), the list menu (the
// command menu and the plug-in chooser), the help panel, the catalogue of
// hostable units grouped by manufacturer, and what the drawing thread shows
// of them (OverlayBox, drawn by BuildOverlay).
//
// While a panel is open it takes every key (and every typed character).
//
// Text field: opens with the caption and the initial text, the text
// selected, so that typing replaces it; Backspace deletes the selection or
// the last character; Left, Right, Home and End drop the selection; Return
// is OK, Escape Cancel. Offered choices (each a text and a line of help)
// open it with the initial text not selected, so typing goes on from it;
// it then lists the matches: the choices whose text starts with what is
// typed, in any letter case (all of them while nothing is typed), then,
// once three characters are typed, those whose text or help holds it.
// Down and Up move a cursor through the matches (Up from the first leaves
// them); typing puts the cursor back on the text. OK answers the choice
// under the cursor, else the text.
//
// Help panel: a text in lines, shown a window of lines at a time; Up and
// Down scroll a line, Page Up and Page Down (and the wheel) a page, Home
// and End to the ends; Escape (or F1) closes it.
//
// List menu: entries with, for some, a list of their own (a manufacturer
// and its units). It opens on the first entry; Up and Down move (stopping at
// the ends), Right or Return open an entry's list (on its first entry),
// Return chooses an entry without one, Left goes back, Escape dismisses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/InputRecord.h"
#include "util/Array.h"

class SgDrawable;

// The order of names in menus: ASCII letters compared without case, then,
// between names equal that way, by their bytes.
bool CaselessLess(const std::string& a, const std::string& b);

// ---- Text field ----

class TextField {
public:
  enum Outcome { kGoesOn, kOK, kCancel };
  struct Choice {
    std::string text;
    std::string help;
  };

  void Open(const std::string& caption, const std::string& initial,
            std::vector<Choice> choices = {});
  // A key or a typed character; what it ended, if anything.
  Outcome Take(const InputRecord& input);

  const std::vector<Choice>& Choices() const { return _choices; }
  // Indices of the choices that match the text, in the order shown.
  const std::vector<int>& Matches() const { return _matches; }
  // The position in Matches() under the cursor, or -1 (the typed text).
  int Cursor() const { return _cursor; }
  // What OK answers: the choice under the cursor, else the text.
  std::string Answer() const;

  const std::string& Caption() const { return _caption; }
  const std::string& Text() const { return _text; }
  bool Selected() const { return _selected; }
  // A line under the text (why a typed path was not taken); cleared by the
  // next key.
  const std::string& Message() const { return _message; }
  void SetMessage(const std::string& message) { _message = message; }

private:
  void _Match();

  std::string _caption, _text, _message;
  bool _selected = false;
  std::vector<Choice> _choices;
  std::vector<int> _matches;
  int _cursor = -1;
};

// What a typed path must be. type: the one file type an open panel takes
// (names must end in "." and the type, in any letter case; an "AIFF" name
// may end in ".aif" too), empty for any; save: a save panel (".velbrin" is
// appended when missing).
struct PathRule {
  std::string type;
  bool save = false;
};
enum class PathCheck { kEmpty, kTaken, kWrongType };
// Checks the typed text by the rule; on kTaken *path is the path to use, on
// kWrongType *message says why.
PathCheck CheckTypedPath(const PathRule& rule, const std::string& text, std::string* path,
                         std::string* message);

// ---- List menu ----

class ListMenu {
public:
  struct Entry {
    std::string title;
    std::string detail;  // shown after the title (a key, a check mark)
    std::vector<Entry> entries;
  };
  enum Outcome { kGoesOn, kChosen, kDismissed };

  ListMenu() = default;
  ListMenu(std::string title, std::vector<Entry> entries);

  Outcome Take(const InputRecord& input);
  // The entry under the cursor at each open level, top first (the chosen
  // entry's path after kChosen).
  const std::vector<int>& Path() const { return _path; }
  // The titles along Path().
  std::vector<std::string> PathTitles() const;
  // The entries shown at the current level and the title over them.
  const std::vector<Entry>& Shown() const;
  std::string ShownTitle() const;
  int Cursor() const { return _path.empty() ? -1 : _path.back(); }
  const std::vector<Entry>& Entries() const { return _entries; }
  const std::string& Title() const { return _title; }

private:
  const Entry* _Under() const;

  std::string _title;
  std::vector<Entry> _entries;
  std::vector<int> _path;
};

// ---- Help panel ----

class HelpPanel {
public:
  enum Outcome { kGoesOn, kClosed };

  // The title and the text (lines split at line breaks, tabs as blanks).
  void Open(const std::string& title, const std::string& text);
  // A key or a scroll; visibleLines is how many lines the view shows.
  Outcome Take(const InputRecord& input, int visibleLines);
  const std::string& Title() const { return _title; }
  const std::vector<std::string>& Lines() const { return _lines; }
  // The first line shown.
  int First() const { return _first; }

private:
  void _ScrollTo(int first, int visibleLines);

  std::string _title;
  std::vector<std::string> _lines;
  int _first = 0;
};

// ---- Plug-in catalogue ----

// Manufacturer to unit names, each list in menu order.
using PluginCatalogue = std::map<std::string, std::vector<std::string>>;

// Groups names of the form "Manufacturer: Unit" by manufacturer. Each name is
// logged ("Plugin: <name>"); the maker's own ("Quillmore") are skipped; a
// name without a colon, or with nothing after the colon and its blank, is
// logged ("Exception while parsing plugin: <name>") and skipped.
PluginCatalogue GetPluginsByMfgr(const Array<std::string>& names);
// The chooser: manufacturers in menu order, each opening its units.
ListMenu PluginMenu(const PluginCatalogue& catalogue);

// ---- Unsaved changes about to be lost ----

// The question asked before the patch's unsaved changes would be lost (the
// window closing, an import replacing the patch): "Save", "Discard" or
// "Cancel" (Escape is Cancel too). `then` names what Save and Discard go on
// to ("close", "import"), `cancelled` what Cancel does instead.
enum class UnsavedAnswer { kSave, kDiscard, kCancel };
ListMenu UnsavedChangesMenu(const std::string& then, const std::string& cancelled);
// The answer the menu's chosen entry stands for.
UnsavedAnswer ChosenUnsavedAnswer(const ListMenu& menu);

// ---- What the drawing thread shows ----

struct OverlayLine {
  enum Style { kTitle, kText, kSelectedText, kItem, kCurrentItem, kNotice };
  std::string text;
  Style style = kText;
  // Drawn dimmer after the text, the details of a box in one column.
  std::string detail;
  // A line without detail too long for the widest box goes on over as many
  // lines as it needs (broken after a blank or a '/', where there is one)
  // instead of ending in "..."; only past the lines the view holds does
  // its last one end so.
  bool wraps = false;
};
// One panel: lines from the top, drawn in a box across the middle of the
// view, boxes stacked downward from the top; a box wider than its lines
// need when they are long (up to the view's width). A box at the pointer
// (the help of a node the pointer rests on) is drawn below and right of
// (x, y), in view points, kept inside the view, and takes no place in the
// stack.
struct OverlayBox {
  std::vector<OverlayLine> lines;
  bool atPointer = false;
  double x = 0.0, y = 0.0;
};

// The text field's box; with choices, at most visibleChoices of the matches
// are listed, the cursor's among them.
OverlayBox TextFieldBox(const TextField& field, int visibleChoices = 10);
OverlayBox ListMenuBox(const ListMenu& menu, int visibleLines);
OverlayBox HelpPanelBox(const HelpPanel& panel, int visibleLines);
// How many lines of text a box of the view's height holds.
int OverlayLinesFor(double viewHeight);

// The boxes as a scene for a view of the given size in points, scaled by
// the backing scale, in the renderer's space (origin at the view's centre,
// y up). Made, drawn and released
// by one thread only (the drawing thread), which reads its current copies.
std::shared_ptr<SgDrawable> BuildOverlay(const std::vector<OverlayBox>& boxes, double width,
                                         double height, double scale);
