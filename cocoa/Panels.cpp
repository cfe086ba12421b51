#include "cocoa/Panels.h"

#include <algorithm>

#include "gfx/Color.h"
#include "gl/Renderer.h"
#include "platform/Desktop.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"

namespace {

unsigned char Folded(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // equal without case: by bytes
}

// ---- Text field ----

void TextField::Open(const std::string& caption, const std::string& initial) {
  _caption = caption;
  _text = initial;
  _message.clear();
  _selected = true;
}

TextField::Outcome TextField::Take(const InputRecord& input) {
  if (input.kind == InputRecord::kText) {
    if (input.character < 0x20 || input.character == 0x7f) return kGoesOn;
    if (_selected) _text.clear();
    _selected = false;
    _message.clear();
    AppendUtf8(&_text, input.character);
    return kGoesOn;
  }
  if (input.kind != InputRecord::kKey) return kGoesOn;
  switch (input.namedKey) {
    case InputRecord::kReturn: return kOK;
    case InputRecord::kEscape: return kCancel;
    case InputRecord::kBackspace:
      if (_selected) _text.clear();
      else PopUtf8(&_text);
      _selected = false;
      _message.clear();
      break;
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
  if (text.empty()) return PathCheck::kEmpty;
  const std::string suffix = "." + rule.type;
  if (rule.save) {
    *path = rule.type.empty() || EndsWith(text, suffix) ? text : text + suffix;
    return PathCheck::kTaken;
  }
  if (!rule.type.empty() && !EndsWith(text, suffix)) {
    *message = "Only \"" + suffix + "\" files can be opened here.";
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
  for (size_t i = 0; i + 1 < _path.size(); ++i) level = &(*level)[size_t(_path[i])].entries;
  return *level;
}

std::string ListMenu::ShownTitle() const {
  std::vector<std::string> titles = PathTitles();
  return titles.size() > 1 ? titles[titles.size() - 2] : _title;
}

const ListMenu::Entry* ListMenu::_Under() const {
  const std::vector<Entry>& shown = Shown();
  const int c = Cursor();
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
      if (_path.size() > 1) _path.pop_back();
      break;
    case InputRecord::kArrowRight:
    case InputRecord::kReturn:
      if (!under) break;
      if (!under->entries.empty()) _path.push_back(0);
      else if (input.namedKey == InputRecord::kReturn) return kChosen;
      break;
    default: break;
  }
  return kGoesOn;
}

// ---- Plug-in catalogue ----

PluginCatalogue GetPluginsByMfgr(const Array<std::string>& names) {
  PluginCatalogue catalogue;
  for (const std::string& name : names) {
    PlatformLog("Plugin: " + name);
    const size_t colon = name.find(':');
    if (colon == std::string::npos) {
      PlatformLog("Exception while parsing plugin: " + name);
      continue;
    }
    const std::string maker = name.substr(0, colon);
    if (maker == "Quillmore") continue;  // the maker's own units
    // The unit's name starts after the colon and the blank that follows it.
    if (colon + 2 >= name.size()) {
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

// ---- Closing with unsaved changes ----

ListMenu CloseQuestionMenu() {
  return ListMenu("The patch has unsaved changes",
                  {{"Save", "export it, then close", {}},
                   {"Discard", "close without saving", {}},
                   {"Cancel", "keep the window open", {}}});
}

CloseAnswer ChosenCloseAnswer(const ListMenu& menu) {
  switch (menu.Path().empty() ? -1 : menu.Path()[0]) {
    case 0: return CloseAnswer::kSave;
    case 1: return CloseAnswer::kDiscard;
    default: return CloseAnswer::kCancel;
  }
}

// ---- What the drawing thread shows ----

OverlayBox TextFieldBox(const TextField& field) {
  OverlayBox box;
  box.lines.push_back({field.Caption(), OverlayLine::kTitle});
  box.lines.push_back(
      {field.Selected() ? field.Text() : field.Text() + "_",
       field.Selected() && !field.Text().empty() ? OverlayLine::kSelectedText : OverlayLine::kText});
  if (!field.Message().empty()) box.lines.push_back({field.Message(), OverlayLine::kNotice});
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

constexpr double kLineHeight = 18.0, kPad = 8.0, kMargin = 20.0, kTop = 30.0;

std::shared_ptr<SgPath> FilledRect(double x0, double y0, double x1, double y1, Color fill) {
  std::shared_ptr<SgPath> p = SgPath::New();
  renderer_shapes::Rect(*p, Vec2(float(x0), float(y0)), Vec2(float(x1), float(y1)));
  p->SetFilled(true);
  p->SetFillColor(fill);
  p->SetStrokeColor(fill);
  return p;
}

}  // namespace

std::shared_ptr<SgDrawable> BuildOverlay(const std::vector<OverlayBox>& boxes, double width,
                                         double height, double scale) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  root->SetDebugName("Overlay");
  // The renderer's origin is the view's centre: the boxes are placed from
  // the bottom-left corner, then moved.
  if (!(scale > 0.0)) scale = 1.0;
  root->SetScale(Vec3(float(scale), float(scale), float(scale)));
  root->SetTranslate2(Vec2(float(-width * scale / 2), float(-height * scale / 2)));
  const double boxWidth = std::max(120.0, std::min(width - 2 * kMargin, 520.0));
  const double x0 = std::max(0.0, (width - boxWidth) / 2);
  double top = height - kTop;
  for (const OverlayBox& box : boxes) {
    const double boxHeight = double(box.lines.size()) * kLineHeight + 2 * kPad;
    const double bottom = top - boxHeight;
    std::shared_ptr<SgGroup> group = SgGroup::New();
    group->SetTranslate2(Vec2(float(x0), float(bottom)));
    group->Insert(FilledRect(0, 0, boxWidth, boxHeight, Color(0.16f, 0.17f, 0.2f)));
    double y = boxHeight - kPad - kLineHeight;
    for (const OverlayLine& line : box.lines) {
      Color ink(0.92f, 0.92f, 0.92f);
      if (line.style == OverlayLine::kTitle) ink = Color(0.6f, 0.8f, 1.0f);
      if (line.style == OverlayLine::kNotice) ink = Color(1.0f, 0.7f, 0.4f);
      std::shared_ptr<SgText> text = SgText::New(Vec2(float(kPad), float(y + 5)), line.text);
      text->SetColor(ink);
      if (line.style == OverlayLine::kCurrentItem) {
        group->Insert(FilledRect(kPad / 2, y, boxWidth - kPad / 2, y + kLineHeight,
                                 Color(0.25f, 0.4f, 0.7f)));
      } else if (line.style == OverlayLine::kSelectedText) {
        const Box b = text->GetUntransformedBounds();
        const double w = b.IsEmpty() ? 0.0 : double(b.max.x - b.min.x);
        group->Insert(FilledRect(kPad, y, kPad + w + 2, y + kLineHeight, Color(0.25f, 0.4f, 0.7f)));
      }
      group->Insert(text);
      y -= kLineHeight;
    }
    root->Insert(group);
    top = bottom - kPad;
  }
  return root;
}
