/*
 * Turns key, character and scroll input into panel state, and that state into drawable scenes.
 * Each panel's Take changes its own text, cursor or scroll position and reports how the input
 * ended, if it did. The ...Box functions then copy the state into lines of styled text, and
 * BuildOverlay measures, wraps and places those lines as shapes. The panels must be opened or
 * constructed before Take means anything, and a list window is worked out afresh from the cursor
 * each time a box is made. Plug-in names and the unsaved-changes question are both turned into
 * list menus, so they share the same key handling.
 */
#include "cocoa/Panels.h"

#include <algorithm>

#include "gfx/Color.h"
#include "gl/Renderer.h"
#include "platform/Desktop.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"

namespace {

// Leaves bytes from 0x80 up alone, so the pieces of a multi-byte UTF-8 character survive folding.
// It takes an unsigned char so that such bytes also compare as large values, not negative ones, in
// CaselessLess.
unsigned char Folded(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// ASCII letters in lower case, other bytes as they are.
std::string FoldedText(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = char(Folded(static_cast<unsigned char>(c)));
  return out;
}

// Whether the text ends in `end`, ASCII letters in either case.
bool EndsWithCaseless(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && FoldedText(text.substr(text.size() - end.size())) == FoldedText(end);
}

// The endings of a file type's names: "." and the type, and for AIFF files
// ".aif" as well (in the type's own letter case).
std::vector<std::string> TypeEndings(const std::string& type) {
  // The full ending must stay first: CheckTypedPath appends endings[0] to a saved name. An empty
  // type would give just ".", so callers test for that before using the list.
  std::vector<std::string> endings{"." + type};
  if (FoldedText(type) == "aiff") endings.push_back("." + type.substr(0, 3));
  return endings;
}

bool HasTypeEnding(const std::string& text, const std::vector<std::string>& endings) {
  for (const std::string& end : endings)
    if (EndsWithCaseless(text, end)) return true;
  return false;
}

// Encodes one code point in one to four bytes. For example 0xe9 is below 0x800, so it becomes 0xc0
// | 3 and 0x80 | 0x29, that is 0xc3 0xa9. Values from 0x110000 up append nothing.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xc0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out->push_back(char(0xe0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(char(0x80 | (c & 0x3f)));
  } else if (c < 0x110000) {
    out->push_back(char(0xf0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3f)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out->push_back(char(0x80 | (c & 0x3f)));
  }
}

// Drops the last UTF-8 character (its continuation bytes with it).
void PopUtf8(std::string* text) {
  while (!text->empty()) {
    const unsigned char c = static_cast<unsigned char>(text->back());
    text->pop_back();
    // Continuation bytes have the form 10xxxxxx, so the loop goes on through them and stops once
    // it has removed an ASCII or lead byte. An empty text is left as it is.
    if ((c & 0xc0) != 0x80) return;
  }
}

}  // namespace

bool CaselessLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Folded(static_cast<unsigned char>(a[i]));
    const unsigned char y = Folded(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // One name is the start of the other here, so the shorter goes first.
  if (a.size() != b.size()) return a.size() < b.size();
  // Without this tie-break "Alpha" and "alpha" would count as equal and std::sort could leave them
  // in either order; by bytes "Alpha" comes first. Only identical strings are equivalent.
  return a < b;  // equal without case: by bytes
}

// ---- Text field ----

void TextField::Open(const std::string& caption, const std::string& initial,
                     std::vector<Choice> choices) {
  _caption = caption;
  _text = initial;
  _message.clear();
  _choices = std::move(choices);
  _selected = _choices.empty();
  // Must come last, since it reads the new text and choices. It also drops the matches and cursor
  // of the previous question, whose indices would refer to the old choices.
  _Match();
}

// Rebuilds the matches in two passes over the choices: those that start with the text, then those
// that merely hold it. Each pass keeps the order the choices were offered in. The cursor returns
// to -1 whenever the list changes, so it never points at an entry of an older list.
void TextField::_Match() {
  _matches.clear();
  _cursor = -1;
  if (_choices.empty()) return;
  const std::string typed = FoldedText(_text);
  std::vector<bool> taken(_choices.size(), false);
  // A formula lists the choices that start one.
  const std::string start = !typed.empty() && typed[0] == '=' ? "=" : typed;
  for (size_t i = 0; i < _choices.size(); ++i) {
    // An empty start equals the empty prefix of any choice, so everything is listed while nothing
    // is typed. A choice shorter than the start compares unequal and is left out.
    if (FoldedText(_choices[i].text).compare(0, start.size(), start) == 0) {
      _matches.push_back(int(i));
      taken[i] = true;
    }
  }
  // Short texts would be found inside too many choices, and a formula has already listed all that
  // start with "=", so both stop after the first pass.
  if (typed.size() < 3 || typed[0] == '=') return;
  for (size_t i = 0; i < _choices.size(); ++i) {
    // Keeps a choice found by its start from being listed a second time.
    if (taken[i]) continue;
    if (FoldedText(_choices[i].text).find(typed) != std::string::npos ||
        FoldedText(_choices[i].help).find(typed) != std::string::npos)
      _matches.push_back(int(i));
  }
}

std::string TextField::Answer() const {
  // The cursor is a position in _matches, which in turn holds an index into _choices, hence the
  // double lookup. With the cursor at -1 the typed text is the answer.
  if (_cursor >= 0 && size_t(_cursor) < _matches.size()) return _choices[size_t(_matches[size_t(_cursor)])].text;
  return _text;
}

TextField::Outcome TextField::Take(const InputRecord& input) {
  if (input.kind == InputRecord::kText) {
    if (input.character < 0x20 || input.character == 0x7f) return kGoesOn;
    // The first character typed over a selection replaces the whole text. _selected is cleared
    // right after, so the next character is appended.
    if (_selected) _text.clear();
    _selected = false;
    _message.clear();
    AppendUtf8(&_text, input.character);
    _Match();
    return kGoesOn;
  }
  if (input.kind != InputRecord::kKey) return kGoesOn;
  // Is -1 when nothing matches, so Down and Page Down then leave the cursor on the text. From -1
  // with 25 matches, Page Down goes to 9; from 5, Page Up goes to -1, back to the text.
  const int last = int(_matches.size()) - 1;
  switch (input.namedKey) {
    case InputRecord::kReturn: return kOK;
    case InputRecord::kEscape: return kCancel;
    case InputRecord::kBackspace:
      // A selection is deleted as a whole, otherwise one character goes. _Match then has to run,
      // since the shorter text may match more choices.
      if (_selected) _text.clear();
      else PopUtf8(&_text);
      _selected = false;
      _message.clear();
      _Match();
      break;
    case InputRecord::kArrowDown: _cursor = std::min(_cursor + 1, last); break;
    case InputRecord::kArrowUp: _cursor = std::max(_cursor - 1, -1); break;
    case InputRecord::kPageDown: _cursor = std::min(_cursor + 10, last); break;
    case InputRecord::kPageUp: _cursor = std::max(_cursor - 10, -1); break;
    case InputRecord::kArrowLeft:
    case InputRecord::kArrowRight:
    case InputRecord::kHome:
    case InputRecord::kEnd: _selected = false; break;
    default: break;
  }
  return kGoesOn;
}

PathCheck CheckTypedPath(const PathRule& rule, const std::string& text, std::string* path,
                         std::string* message) {
  // Neither *path nor *message is written for an empty text. The other results write just one of
  // them: *path when taken, *message when the type is wrong.
  if (text.empty()) return PathCheck::kEmpty;
  const std::vector<std::string> endings = TypeEndings(rule.type);
  // Saving never refuses a name, it completes it: with type "velbrin", "lead" becomes
  // "lead.velbrin", while "lead.VELBRIN" stays as typed.
  if (rule.save) {
    *path = rule.type.empty() || HasTypeEnding(text, endings) ? text : text + endings[0];
    return PathCheck::kTaken;
  }
  if (!rule.type.empty() && !HasTypeEnding(text, endings)) {
    std::string names;
    // Joins the endings for the message: type "AIFF" gives ".AIFF" or ".AIF", each in its own
    // quotes.
    for (size_t i = 0; i < endings.size(); ++i) names += (i ? " or \"" : "\"") + endings[i] + "\"";
    *message = "Only " + names + " files can be opened here.";
    return PathCheck::kWrongType;
  }
  *path = text;
  return PathCheck::kTaken;
}

// ---- List menu ----

ListMenu::ListMenu(std::string title, std::vector<Entry> entries)
    : _title(std::move(title)), _entries(std::move(entries)), _path{0} {}

const std::vector<ListMenu::Entry>& ListMenu::Shown() const {
  const std::vector<Entry>* level = &_entries;
  // Descends by each index but the last, which is the cursor within the list reached. With the
  // path {2, 0} this returns the entries of entry 2. The indices need no check because Take only
  // goes down from an entry that exists. The reference points into this menu's own entries.
  for (size_t i = 0; i + 1 < _path.size(); ++i) level = &(*level)[size_t(_path[i])].entries;
  return *level;
}

std::string ListMenu::ShownTitle() const {
  std::vector<std::string> titles = PathTitles();
  // The title over a nested list is that of the entry that was opened, one before the cursor's. At
  // the top level, or in an empty menu, the menu's own title stands there.
  return titles.size() > 1 ? titles[titles.size() - 2] : _title;
}

const ListMenu::Entry* ListMenu::_Under() const {
  const std::vector<Entry>& shown = Shown();
  const int c = Cursor();
  // A menu made with no entries still has the path {0}, so the cursor may point past the list;
  // null covers that case.
  return c >= 0 && size_t(c) < shown.size() ? &shown[size_t(c)] : nullptr;
}

std::vector<std::string> ListMenu::PathTitles() const {
  std::vector<std::string> titles;
  const std::vector<Entry>* level = &_entries;
  for (int i : _path) {
    if (i < 0 || size_t(i) >= level->size()) break;
    titles.push_back((*level)[size_t(i)].title);
    level = &(*level)[size_t(i)].entries;
  }
  return titles;
}

ListMenu::Outcome ListMenu::Take(const InputRecord& input) {
  // A default-constructed menu has an empty path and so takes no keys. The test also guards the
  // calls to _path.back() below.
  if (input.kind != InputRecord::kKey || _path.empty()) return kGoesOn;
  const int count = int(Shown().size());
  const Entry* under = _Under();
  switch (input.namedKey) {
    case InputRecord::kEscape: return kDismissed;
    case InputRecord::kArrowUp:
      if (_path.back() > 0) --_path.back();
      break;
    case InputRecord::kArrowDown:
      if (_path.back() + 1 < count) ++_path.back();
      break;
    case InputRecord::kArrowLeft:
      // The top level's index must remain, as the path of a constructed menu is never empty.
      // Dropping the last index puts the cursor back on the entry that was opened.
      if (_path.size() > 1) _path.pop_back();
      break;
    case InputRecord::kArrowRight:
    case InputRecord::kReturn:
      if (!under) break;
      // Goes down only into a list that has entries, so the new index 0 is valid. On an entry
      // without a list Right does nothing and Return chooses it, leaving the path on it for the
      // caller.
      if (!under->entries.empty()) _path.push_back(0);
      else if (input.namedKey == InputRecord::kReturn) return kChosen;
      break;
    default: break;
  }
  return kGoesOn;
}

// ---- Help panel ----

void HelpPanel::Open(const std::string& title, const std::string& text) {
  _title = title;
  _lines.clear();
  _first = 0;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      _lines.push_back(line);
      line.clear();
    } else if (c == '\t') {
      line += "    ";
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      // Bytes from 0x80 up pass, which keeps UTF-8 text whole. Other control characters are
      // dropped, so the carriage return of a CRLF line break leaves no trace.
      line += c;
    }
  }
  // Keeps a last line that has no line break. A text that ends in a line break gets no extra blank
  // line, while blank lines inside the text were already kept by the loop.
  if (!line.empty()) _lines.push_back(line);
}

void HelpPanel::_ScrollTo(int first, int visibleLines) {
  // The furthest first line that still fills the view: 30 lines with 10 visible give 20. When all
  // lines fit it is 0 and nothing scrolls.
  const int last = std::max(0, int(_lines.size()) - std::max(visibleLines, 1));
  _first = std::clamp(first, 0, last);
}

HelpPanel::Outcome HelpPanel::Take(const InputRecord& input, int visibleLines) {
  // A page is one line less than the view, so the last line read stays visible as the first: 10
  // visible lines move by 9.
  const int page = std::max(visibleLines - 1, 1);
  if (input.kind == InputRecord::kScroll) {
    // Only the sign of scrollY counts; each scroll event moves three lines whatever its size.
    if (input.scrollY > 0) _ScrollTo(_first - 3, visibleLines);
    else if (input.scrollY < 0) _ScrollTo(_first + 3, visibleLines);
    return kGoesOn;
  }
  if (input.kind != InputRecord::kKey) return kGoesOn;
  switch (input.namedKey) {
    case InputRecord::kEscape:
    case InputRecord::kF1: return kClosed;
    case InputRecord::kArrowUp: _ScrollTo(_first - 1, visibleLines); break;
    case InputRecord::kArrowDown: _ScrollTo(_first + 1, visibleLines); break;
    case InputRecord::kPageUp: _ScrollTo(_first - page, visibleLines); break;
    case InputRecord::kPageDown:
    case InputRecord::kSpace: _ScrollTo(_first + page, visibleLines); break;
    case InputRecord::kHome: _ScrollTo(0, visibleLines); break;
    // Deliberately past the end: _ScrollTo clamps it to the last full view.
    case InputRecord::kEnd: _ScrollTo(int(_lines.size()), visibleLines); break;
    default: break;
  }
  return kGoesOn;
}

// ---- Plug-in catalogue ----

PluginCatalogue GetPluginsByMfgr(const Array<std::string>& names) {
  PluginCatalogue catalogue;
  for (const std::string& name : names) {
    PlatformLog("Plugin: " + name);
    // The first colon divides the name, so "Acme: Verb: Large" gives the manufacturer "Acme" and
    // the unit "Verb: Large".
    const size_t colon = name.find(':');
    if (colon == std::string::npos) {
      PlatformLog("Exception while parsing plugin: " + name);
      continue;
    }
    const std::string maker = name.substr(0, colon);
    if (maker == "Quillmore") continue;  // the maker's own units
    // The unit's name starts after the colon and the blank that follows it.
    if (colon + 2 >= name.size()) {
      // "Acme: " ends up here: the colon is at 4 and the size is 6, so no unit name is left. The
      // check comes before catalogue[maker], which would otherwise create a manufacturer with no
      // units.
      PlatformLog("Exception while parsing plugin: " + name);
      continue;
    }
    catalogue[maker].push_back(name.substr(colon + 2));
  }
  for (auto& [maker, units] : catalogue) std::sort(units.begin(), units.end(), CaselessLess);
  return catalogue;
}

ListMenu PluginMenu(const PluginCatalogue& catalogue) {
  std::vector<std::string> makers;
  for (const auto& [maker, units] : catalogue) makers.push_back(maker);
  // The map iterates in byte order, which puts "Zed" before "acme", so the manufacturers are
  // sorted again for the menu.
  std::sort(makers.begin(), makers.end(), CaselessLess);
  std::vector<ListMenu::Entry> entries;
  for (const std::string& maker : makers) {
    ListMenu::Entry e;
    e.title = maker;
    for (const std::string& unit : catalogue.at(maker)) e.entries.push_back(ListMenu::Entry{unit, "", {}});
    entries.push_back(std::move(e));
  }
  return ListMenu("Contextual Menu", std::move(entries));
}

// ---- Unsaved changes about to be lost ----

ListMenu UnsavedChangesMenu(const std::string& then, const std::string& cancelled) {
  // ChosenUnsavedAnswer goes by the positions of these entries, so their order must change
  // together with its cases. With "close" as `then`, the details read "export it, then close" and
  // "close without saving".
  return ListMenu("The patch has unsaved changes",
                  {{"Save", "export it, then " + then, {}},
                   {"Discard", then + " without saving", {}},
                   {"Cancel", cancelled, {}}});
}

UnsavedAnswer ChosenUnsavedAnswer(const ListMenu& menu) {
  // Ask only after Take returned kChosen. The path starts on entry 0 and Escape leaves it where it
  // was, so before a choice, or after a dismissal, it still names the entry under the cursor.
  switch (menu.Path().empty() ? -1 : menu.Path()[0]) {
    case 0: return UnsavedAnswer::kSave;
    case 1: return UnsavedAnswer::kDiscard;
    default: return UnsavedAnswer::kCancel;
  }
}

// ---- What the drawing thread shows ----

OverlayBox TextFieldBox(const TextField& field, int visibleChoices) {
  OverlayBox box;
  box.lines.push_back({field.Caption(), OverlayLine::kTitle});
  // The "_" stands for the insertion point and is left off while the text is selected. An empty
  // selected text gets the plain style, as there is nothing to highlight.
  box.lines.push_back(
      {field.Selected() ? field.Text() : field.Text() + "_",
       field.Selected() && !field.Text().empty() ? OverlayLine::kSelectedText : OverlayLine::kText});
  if (!field.Message().empty()) box.lines.push_back({field.Message(), OverlayLine::kNotice});
  if (field.Choices().empty()) return box;
  const std::vector<int>& matches = field.Matches();
  const int count = int(matches.size());
  if (count == 0) {
    box.lines.push_back({"Nothing starts with \"" + field.Text() + "\"", OverlayLine::kNotice});
    return box;
  }
  visibleChoices = std::max(visibleChoices, 1);
  const int cursor = field.Cursor();
  // Centres the window of matches on the cursor, then keeps it within the list. With 25 matches,
  // 10 visible and the cursor at 12, it shows positions 7 to 16 and the hint reads "8-17 of 25. ";
  // at 24 it starts at 15. A cursor of -1 shows the top.
  const int first = std::clamp(cursor - visibleChoices / 2, 0, std::max(0, count - visibleChoices));
  const int last = std::min(count, first + visibleChoices);
  for (int i = first; i < last; ++i) {
    const TextField::Choice& c = field.Choices()[size_t(matches[size_t(i)])];
    box.lines.push_back({c.text, i == cursor ? OverlayLine::kCurrentItem : OverlayLine::kItem, c.help});
  }
  std::string hint = count > visibleChoices
                         ? std::to_string(first + 1) + "-" + std::to_string(last) + " of " + std::to_string(count) + ". "
                         : std::string();
  box.lines.push_back({hint + "Up and Down choose, Return takes, Escape cancels", OverlayLine::kNotice});
  return box;
}

OverlayBox HelpPanelBox(const HelpPanel& panel, int visibleLines) {
  OverlayBox box;
  box.lines.push_back({panel.Title(), OverlayLine::kTitle});
  visibleLines = std::max(visibleLines, 1);
  const int count = int(panel.Lines().size());
  const int first = panel.First();
  const int last = std::min(count, first + visibleLines);
  for (int i = first; i < last; ++i) box.lines.push_back({panel.Lines()[size_t(i)], OverlayLine::kText});
  const std::string where = count > visibleLines ? "Lines " + std::to_string(first + 1) + "-" +
                                                       std::to_string(last) + " of " +
                                                       std::to_string(count) + ": arrows and Page keys scroll, "
                                                 : std::string();
  box.lines.push_back({where + "Escape closes", OverlayLine::kNotice});
  return box;
}

OverlayBox ListMenuBox(const ListMenu& menu, int visibleLines) {
  OverlayBox box;
  box.lines.push_back({menu.ShownTitle(), OverlayLine::kTitle});
  const std::vector<ListMenu::Entry>& shown = menu.Shown();
  const int count = int(shown.size());
  const int cursor = menu.Cursor();
  visibleLines = std::max(visibleLines, 1);
  int first = std::clamp(cursor - visibleLines / 2, 0, std::max(0, count - visibleLines));
  const int last = std::min(count, first + visibleLines);
  if (count == 0) box.lines.push_back({"(nothing to choose)", OverlayLine::kNotice});
  for (int i = first; i < last; ++i) {
    const ListMenu::Entry& e = shown[size_t(i)];
    std::string text = e.title;
    if (!e.detail.empty()) text += "    " + e.detail;
    if (!e.entries.empty()) text += "  >";
    box.lines.push_back({text, i == cursor ? OverlayLine::kCurrentItem : OverlayLine::kItem});
  }
  return box;
}

namespace {

constexpr double kLineHeight = 18.0, kPad = 8.0, kMargin = 20.0, kTop = 30.0, kColumnGap = 18.0;

std::shared_ptr<SgPath> FilledRect(double x0, double y0, double x1, double y1, Color fill) {
  std::shared_ptr<SgPath> p = SgPath::New();
  renderer_shapes::Rect(*p, Vec2(float(x0), float(y0)), Vec2(float(x1), float(y1)));
  p->SetFilled(true);
  p->SetFillColor(fill);
  p->SetStrokeColor(fill);
  return p;
}

double TextWidth(const SgText& text) {
  const Box b = text.GetUntransformedBounds();
  // An empty text has no extent to subtract, so it counts as zero wide.
  return b.IsEmpty() ? 0.0 : double(b.max.x - b.min.x);
}

// Cuts the text (at a character's start) and ends it with "..." until it
// is no wider than width.
void Elide(SgText& text, const std::string& full, double width) {
  // Expects text to be showing full already; a text that fits is left untouched.
  if (TextWidth(text) <= width) return;
  std::vector<size_t> starts;  // where each character starts
  for (size_t i = 0; i < full.size(); ++i)
    if ((static_cast<unsigned char>(full[i]) & 0xc0) != 0x80) starts.push_back(i);
  // A binary search over the number of characters kept, which relies on a longer cut never being
  // narrower. Keeping none is assumed to fit, so at worst "..." alone remains, even if that is
  // wider than width.
  size_t low = 0, high = starts.size();  // characters kept: low fits, high does not
  while (low + 1 < high) {
    const size_t mid = (low + high) / 2;
    text.SetString(full.substr(0, starts[mid]) + "...");
    if (TextWidth(text) <= width) low = mid;
    else high = mid;
  }
  // Set again because the last cut tried may have been one that was too wide.
  text.SetString(full.substr(0, low < starts.size() ? starts[low] : full.size()) + "...");
}

// The text cut into pieces each no wider than width, in order, together
// the whole text: each piece as long as fits, ending after its last blank
// or '/' when it has one, else where it fits (at a character's start; at
// least one character). At most maxLines pieces: the last then ends in
// "..." when more would follow. probe measures (its string is left
// changed).
std::vector<std::string> Wrap(SgText& probe, const std::string& text, double width, size_t maxLines) {
  std::vector<std::string> pieces;
  std::string rest = text;
  while (!rest.empty()) {
    probe.SetString(rest);
    if (TextWidth(probe) <= width) {
      pieces.push_back(rest);
      break;
    }
    // This is the last piece allowed, so it takes all that is left and is cut to fit. A maxLines
    // of 0 counts as 1.
    if (pieces.size() + 1 >= std::max<size_t>(maxLines, 1)) {
      Elide(probe, rest, width);
      pieces.push_back(probe.GetString());
      break;
    }
    std::vector<size_t> starts;  // where each character starts, then the end
    for (size_t i = 0; i < rest.size(); ++i)
      if ((static_cast<unsigned char>(rest[i]) & 0xc0) != 0x80) starts.push_back(i);
    starts.push_back(rest.size());
    size_t low = 1, high = starts.size() - 1;  // characters kept: low fits (or is one), high does not
    while (low + 1 < high) {
      const size_t mid = (low + high) / 2;
      probe.SetString(rest.substr(0, starts[mid]));
      if (TextWidth(probe) <= width) low = mid;
      else high = mid;
    }
    size_t cut = starts[low];
    // Looks back from the last character that fits. If "ab cd" fits up to "ab c", the blank at 2
    // makes the piece "ab " and leaves "cd". A break at 0 is ignored, as it would make a piece of
    // just that one blank or slash.
    const size_t brk = rest.find_last_of(" /", cut - 1);
    if (brk != std::string::npos && brk > 0) cut = brk + 1;
    pieces.push_back(rest.substr(0, cut));
    rest.erase(0, cut);
  }
  return pieces;
}

// One box's drawables, placed from its bottom-left corner; its size in
// *width and *height (the width at least minWidth, at most maxWidth). A
// line that wraps takes at most maxLines lines.
std::shared_ptr<SgGroup> BuildBox(const OverlayBox& box, double minWidth, double maxWidth,
                                  double* width, double* height, size_t maxLines = 1) {
  struct Row {
    std::shared_ptr<SgText> text, detail;
    OverlayLine::Style style;
    std::string full;  // the text it shows when it is not cut
  };
  const double room = std::max(minWidth, maxWidth) - 2 * kPad;
  std::vector<Row> rows;
  double textColumn = 0.0, detailColumn = 0.0;
  for (const OverlayLine& line : box.lines) {
    Color ink(0.92f, 0.92f, 0.92f);
    if (line.style == OverlayLine::kTitle) ink = Color(0.6f, 0.8f, 1.0f);
    if (line.style == OverlayLine::kNotice) ink = Color(1.0f, 0.7f, 0.4f);
    std::shared_ptr<SgText> text = SgText::New(Vec2(0, 0), line.text);
    if (line.wraps && line.detail.empty()) {
      // The line's own text serves as the probe and ends up holding some trial string, so each
      // piece gets a new SgText.
      for (const std::string& piece : Wrap(*text, line.text, room, maxLines)) {
        Row row{SgText::New(Vec2(0, 0), piece), nullptr, line.style, piece};
        row.text->SetColor(ink);
        rows.push_back(row);
      }
      continue;
    }
    Row row{text, nullptr, line.style, line.text};
    row.text->SetColor(ink);
    if (!line.detail.empty()) {
      row.detail = SgText::New(Vec2(0, 0), line.detail);
      row.detail->SetColor(Color(0.68f, 0.7f, 0.74f));
      // Only rows with a detail set the column, so a long title or notice does not push the
      // details to the right.
      textColumn = std::max(textColumn, TextWidth(*row.text));
      detailColumn = std::max(detailColumn, TextWidth(*row.detail));
    }
    rows.push_back(row);
  }
  // Other lines too long for the widest box end in "...".
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].detail) {
      // The detail gives way, not the text beside it, but it is never offered less than 40 points.
      Elide(*rows[i].detail, rows[i].detail->GetString(), std::max(room - textColumn - kColumnGap, 40.0));
    } else {
      Elide(*rows[i].text, rows[i].full, room);
    }
  }
  // Measured again, since the details may just have been shortened and the box should fit what is
  // left of them.
  detailColumn = 0.0;
  for (const Row& row : rows)
    if (row.detail) detailColumn = std::max(detailColumn, TextWidth(*row.detail));
  double widest = detailColumn > 0 ? textColumn + kColumnGap + detailColumn : 0.0;
  for (const Row& row : rows)
    if (!row.detail) widest = std::max(widest, TextWidth(*row.text));
  *width = std::clamp(widest + 2 * kPad, minWidth, std::max(minWidth, maxWidth));
  *height = double(rows.size()) * kLineHeight + 2 * kPad;
  std::shared_ptr<SgGroup> group = SgGroup::New();
  group->Insert(FilledRect(0, 0, *width, *height, Color(0.16f, 0.17f, 0.2f)));
  // The bottom of the top row; y goes up, so rows follow by subtraction. Two rows give a height of
  // 2 * 18 + 16 = 52, with rows at 26 and 8, the last resting on the bottom padding.
  double y = *height - kPad - kLineHeight;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.style == OverlayLine::kCurrentItem) {
      group->Insert(FilledRect(kPad / 2, y, *width - kPad / 2, y + kLineHeight, Color(0.25f, 0.4f, 0.7f)));
    } else if (row.style == OverlayLine::kSelectedText) {
      group->Insert(FilledRect(kPad, y, kPad + TextWidth(*row.text) + 2, y + kLineHeight,
                               Color(0.25f, 0.4f, 0.7f)));
    }
    row.text->SetTranslate2(Vec2(float(kPad), float(y + 5)));
    group->Insert(row.text);
    if (row.detail) {
      row.detail->SetTranslate2(Vec2(float(kPad + textColumn + kColumnGap), float(y + 5)));
      group->Insert(row.detail);
    }
    y -= kLineHeight;
  }
  return group;
}

}  // namespace

int OverlayLinesFor(double viewHeight) {
  // A view 600 high leaves 534 after the margins and padding, which is 29 whole rows; three are
  // held back, giving 26. The boxes add a title and notices beyond the lines they are asked for. A
  // tiny view still gets 3.
  return std::max(3, int((viewHeight - kTop - kMargin - 2 * kPad) / kLineHeight) - 3);
}

std::shared_ptr<SgDrawable> BuildOverlay(const std::vector<OverlayBox>& boxes, double width,
                                         double height, double scale) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  root->SetDebugName("Overlay");
  // The renderer's origin is the view's centre: the boxes are placed from
  // the bottom-left corner, then moved.
  if (!(scale > 0.0)) scale = 1.0;
  // A scale that was zero, negative or not a number has become 1 by now. The shift below is
  // multiplied by the same scale, so the middle of the view lands on the origin.
  root->SetScale(Vec3(float(scale), float(scale), float(scale)));
  root->SetTranslate2(Vec2(float(-width * scale / 2), float(-height * scale / 2)));
  // A view 800 wide gives a standard of 520 and a widest of 760. One 100 wide gives 120 for both,
  // so the minimum never exceeds the maximum.
  const double standard = std::max(120.0, std::min(width - 2 * kMargin, 520.0));
  const double widest = std::max(standard, width - 2 * kMargin);
  double top = height - kTop;
  for (const OverlayBox& box : boxes) {
    double w = 0, h = 0;
    if (box.atPointer) {
      // No line limit is passed, so the default of 1 holds and even a wrapping line is cut to a
      // single row here.
      std::shared_ptr<SgGroup> group = BuildBox(box, 120.0, std::min(widest, 420.0), &w, &h);
      // Below and right of the pointer, kept inside the view.
      const double x0 = std::clamp(box.x + 16, 0.0, std::max(0.0, width - w));
      // y is the pointer's height and the box's bottom is wanted, hence the - h. For a box 52
      // high, a pointer at 100 puts it at 32; a pointer at 40 would give -28, so it is raised to
      // 0.
      const double y0 = std::clamp(box.y - 16 - h, 0.0, std::max(0.0, height - h));
      group->SetTranslate2(Vec2(float(x0), float(y0)));
      root->Insert(group);
      continue;
    }
    std::shared_ptr<SgGroup> group = BuildBox(box, standard, widest, &w, &h, size_t(OverlayLinesFor(height)));
    const double bottom = top - h;
    group->SetTranslate2(Vec2(float(std::max(0.0, (width - w) / 2)), float(bottom)));
    root->Insert(group);
    // The next stacked box starts a small gap below this one. Boxes at the pointer skip this and
    // leave the stack unmoved.
    top = bottom - kPad;
  }
  return root;
}
