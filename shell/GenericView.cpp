/*
 * Turns a hosted unit's parameters into a small editable view without needing a window. Free
 * functions convert between a value, its text and its place along a slider, and both the model and
 * the scene use them, so what is drawn and what is pressed agree. The model owns the layout and
 * the state of a drag, a typed edit or an open choice list; input records change that state or set
 * parameters through the shared controls. The scene builder then reads the model and the current
 * values and makes a fresh tree of shapes. A change therefore shows only once the scene is built
 * again, which a true result from the input handler calls for.
 */
#include "shell/GenericView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl/Renderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"

namespace {

// The casts to unsigned char matter: isspace is undefined for negative values, which the bytes of
// non-ASCII UTF-8 text can be where char is signed. Text of nothing but spaces gives an empty
// string, as both ends meet.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decimals shown for a continuous value: fewer for wider ranges.
int Decimals(const AudioAUNodeParameter& p) {
  const double span = std::fabs(double(p.maximum) - double(p.minimum));
  // A range of -60 to 0 spans 60 and shows one decimal; 0 to 1 shows three.
  return span >= 1000.0 ? 0 : span >= 20.0 ? 1 : span >= 2.0 ? 2 : 3;
}

std::string WithUnit(const std::string& number, const std::string& unit) {
  if (unit.empty()) return number;
  // A percent sign follows the number directly, as in "50%", while other units get a space, as in
  // "-6.0 dB". ParseParameterText trims what follows the number, so it reads both forms back.
  return unit == "%" ? number + unit : number + " " + unit;
}

}  // namespace

std::string FormatParameterValue(const AudioAUNodeParameter& p, float value) {
  // NaN is caught first because the nearest-choice search and the rounding below have no
  // meaningful answer for it.
  if (std::isnan(value)) return "-";
  char text[64];
  switch (p.kind) {
    case AudioAUNodeParameter::kToggle: return value > p.minimum ? "On" : "Off";
    case AudioAUNodeParameter::kEnumeration:
      if (!p.choices.empty()) {
        // The value need not equal a choice: the nearest one is shown, and on a tie the earlier
        // entry stays because the comparison is strict.
        const auto* best = &p.choices[0];
        for (const auto& c : p.choices)
          if (std::fabs(c.first - value) < std::fabs(best->first - value)) best = &c;
        return best->second;
      }
      [[fallthrough]];
    case AudioAUNodeParameter::kInteger:
      // Labels are matched against the rounded value, so 2.4 shows the label given for 2 if there
      // is one. An enumeration arrives here only when it has no choices, and then the loop does
      // nothing and the plain number is shown.
      for (const auto& c : p.choices)
        if (c.first == std::round(value)) return c.second;
      std::snprintf(text, sizeof text, "%.0f", double(std::round(value)));
      return WithUnit(text, p.unit);
    default:
      // With one decimal, -0.04 prints as "-0.0"; the check below reads the text back as zero and
      // skips the minus sign, giving "0.0". The buffer is ample: the largest float has 39 digits
      // before the point.
      std::snprintf(text, sizeof text, "%.*f", Decimals(p), double(value));
      // No "-0.0".
      if (text[0] == '-' && std::strtod(text, nullptr) == 0.0) return WithUnit(text + 1, p.unit);
      return WithUnit(text, p.unit);
  }
}

// Tries switch words, then choice labels, then a number with an optional unit, ignoring case and
// outer spaces. *value is written only when the result is true, so a caller's value survives bad
// text.
bool ParseParameterText(const AudioAUNodeParameter& p, const std::string& typed, float* value) {
  const std::string text = Trim(typed);
  if (text.empty()) return false;
  const std::string lower = Lower(text);
  if (p.kind == AudioAUNodeParameter::kToggle) {
    if (lower == "on" || lower == "yes" || lower == "true") return *value = p.maximum, true;
    if (lower == "off" || lower == "no" || lower == "false") return *value = p.minimum, true;
  }
  // Labels come before numbers, so a choice labelled "2" gives that choice's own value, whatever
  // it is, rather than the number 2.
  for (const auto& [choice, label] : p.choices)
    if (Lower(label) == lower) return *value = choice, true;
  const char* start = text.c_str();
  char* end = nullptr;
  const double number = std::strtod(start, &end);
  // No digits at all leaves end at start. The finite check turns away "inf" and "nan", which
  // strtod accepts, and numbers too large for a double.
  if (end == start || !std::isfinite(number)) return false;
  // For "-6 dB" strtod stops after the 6, and the rest becomes "db", which must equal the
  // parameter's unit in lower case. Any other trailing text refuses the whole input.
  const std::string rest = Lower(Trim(end));
  if (!rest.empty() && rest != Lower(p.unit)) return false;
  // The limit lies just under the largest float, so the narrowing below cannot overflow.
  if (std::fabs(number) > 3.4e38) return false;
  *value = float(number);
  return true;
}

float ParameterFraction(const AudioAUNodeParameter& p, float value) {
  // Written as a negated comparison so that an empty, reversed or NaN range also gives 0 and never
  // reaches the division.
  if (std::isnan(value) || !(p.maximum > p.minimum)) return 0.0f;
  double f;
  // On a logarithmic range of 20 to 20000, the value 200 lies at log(10) / log(1000), a third of
  // the way. A value of zero or less has no logarithm; it takes the linear branch, falls below the
  // positive minimum and is clamped to 0.
  if (p.logarithmic && p.minimum > 0.0f && value > 0.0f)
    f = std::log(double(value) / p.minimum) / std::log(double(p.maximum) / p.minimum);
  else
    f = (double(value) - p.minimum) / (double(p.maximum) - p.minimum);
  return float(std::clamp(f, 0.0, 1.0));
}

// The inverse of ParameterFraction within the range: a third of the way along a logarithmic 20 to
// 20000 gives 200 again. A logarithmic parameter whose minimum is not positive is treated as
// linear in both directions, which keeps the two in step.
float ParameterFromFraction(const AudioAUNodeParameter& p, float fraction) {
  const double f = std::clamp(double(fraction), 0.0, 1.0);
  // The clamp does not remove a NaN, so it is answered here with the minimum.
  if (std::isnan(fraction)) return p.minimum;
  if (p.logarithmic && p.minimum > 0.0f && p.maximum > p.minimum)
    return float(p.minimum * std::exp(f * std::log(double(p.maximum) / p.minimum)));
  return float(p.minimum + f * (double(p.maximum) - p.minimum));
}

// Any name other than "Daylight" gives Midnight, and the returned theme carries the name actually
// used, not the one asked for.
GenericViewTheme GenericViewTheme::Named(const std::string& name) {
  GenericViewTheme t;
  if (name == "Daylight") {
    t.name = "Daylight";
    t.background = Color(0.93f, 0.93f, 0.90f);
    t.strip = Color(1.00f, 1.00f, 0.98f);
    t.title = Color(0.10f, 0.11f, 0.14f);
    t.label = Color(0.30f, 0.32f, 0.38f);
    t.value = Color(0.10f, 0.11f, 0.14f);
    t.track = Color(0.80f, 0.81f, 0.84f);
    t.fill = Color(0.05f, 0.45f, 0.80f);
    t.knob = Color(0.85f, 0.38f, 0.02f);
    t.edge = Color(0.45f, 0.46f, 0.50f);
    t.highlight = Color(0.72f, 0.84f, 0.97f);
    t.popup = Color(1.00f, 1.00f, 0.98f);
  } else {
    t.name = "Midnight";
    t.background = Color(0.08f, 0.09f, 0.13f);
    t.strip = Color(0.20f, 0.22f, 0.28f);
    t.title = Color(0.94f, 0.95f, 0.97f);
    t.label = Color(0.70f, 0.73f, 0.80f);
    t.value = Color(0.94f, 0.95f, 0.97f);
    t.track = Color(0.24f, 0.26f, 0.33f);
    t.fill = Color(0.30f, 0.72f, 0.96f);
    t.knob = Color(0.98f, 0.62f, 0.22f);
    t.edge = Color(0.42f, 0.46f, 0.55f);
    t.highlight = Color(0.25f, 0.40f, 0.70f);
    t.popup = Color(0.16f, 0.17f, 0.22f);
  }
  return t;
}

// ---- The model ----

GenericViewModel::GenericViewModel(std::string title, std::shared_ptr<UnitControls> controls)
    : _title(std::move(title)), _controls(std::move(controls)) {
  // Needs _controls already set, since the height depends on the row count; a null controls
  // pointer is therefore not allowed. The width starts at its default of kWidth.
  _height = PreferredHeight();
}

double GenericViewModel::PreferredHeight() const {
  // Three rows need 34 + 3 * 32 + 14 = 144 points. A unit without parameters still gets the room
  // of one row, where the scene puts its message.
  return kTitleHeight + double(std::max<size_t>(Rows(), 1)) * kRowHeight + kPad;
}

void GenericViewModel::SetSize(double width, double height) {
  // Both sides change or neither does, so a zero, negative or NaN size leaves the last usable
  // layout in place.
  if (width > 0.0 && height > 0.0) {
    _width = width;
    _height = height;
  }
}

GenericViewModel::Rect GenericViewModel::RowRect(size_t k) const {
  // Rows hang from the title strip while y grows upwards, so a higher index means a lower y. In a
  // view 144 high, row 0 covers 78 to 110 and row 2 covers 14 to 46. The index is not checked
  // against Rows().
  const double top = _height - kTitleHeight - double(k) * kRowHeight;
  return Rect{0.0, top - kRowHeight, _width, top};
}

GenericViewModel::Rect GenericViewModel::NameRect(size_t k) const {
  Rect r = RowRect(k);
  return Rect{kPad, r.y0, kPad + kNameWidth, r.y1};
}

GenericViewModel::Rect GenericViewModel::ValueRect(size_t k) const {
  Rect r = RowRect(k);
  // At the default width of 480 the value column runs from 356 to 466. In a narrow view its left
  // edge stops at the padding.
  return Rect{std::max(kPad, _width - kPad - kValueWidth), r.y0, _width - kPad, r.y1};
}

GenericViewModel::Rect GenericViewModel::ControlRect(size_t k) const {
  Rect r = RowRect(k);
  const double x0 = kPad + kNameWidth + kGap;
  // At the default width the control runs from 174 to 346. The lower bound keeps it at least 20
  // points wide however narrow the view gets, so the slider arithmetic always has a track to work
  // on.
  const double x1 = std::max(x0 + 20.0, ValueRect(k).x0 - kGap);
  return Rect{x0, r.y0, x1, r.y1};
}

int GenericViewModel::RowAt(double x, double y) const {
  if (x < 0.0 || x > _width) return -1;
  // Rectangles include their edges, so a point on the line between two rows belongs to both;
  // scanning from the top gives it to the upper one.
  for (size_t k = 0; k < Rows(); k++)
    if (RowRect(k).Contains(x, y)) return int(k);
  return -1;
}

bool GenericViewModel::UsesChoices(const AudioAUNodeParameter& p) {
  if (p.kind == AudioAUNodeParameter::kEnumeration) return !p.choices.empty();
  if (p.kind != AudioAUNodeParameter::kInteger) return false;
  // Counts the steps between the whole numbers inside the range, not the entries: 0 to 23 has 23
  // steps and gets a list of 24 entries, while 0 to 24 has 24 steps and gets a slider.
  const double steps = std::floor(double(p.maximum)) - std::ceil(double(p.minimum));
  return steps >= 0.0 && steps < kMaxSteps;
}

Array<std::pair<float, std::string> > GenericViewModel::Choices(const AudioAUNodeParameter& p) {
  if (p.kind == AudioAUNodeParameter::kEnumeration) return p.choices;
  Array<std::pair<float, std::string> > choices;
  // Besides giving toggles and continuous parameters an empty list, this bounds the loop below to
  // at most kMaxSteps entries.
  if (!UsesChoices(p)) return choices;
  for (double v = std::ceil(double(p.minimum)); v <= std::floor(double(p.maximum)); v += 1.0)
    choices.push_back({float(v), FormatParameterValue(p, float(v))});
  return choices;
}

float GenericViewModel::Fraction(size_t k) const { return ParameterFraction(_controls->Parameter(k), Value(k)); }

std::string GenericViewModel::ValueText(size_t k) const {
  // While a row is being edited, the text typed so far stands in for the unit's value, even when
  // it is still empty.
  if (int(k) == _editRow) return _editText;
  return FormatParameterValue(_controls->Parameter(k), Value(k));
}

GenericViewModel::Rect GenericViewModel::ChoiceRect(size_t i) const {
  if (_choiceRow < 0) return Rect{};
  const Rect control = ControlRect(size_t(_choiceRow));
  const Rect row = RowRect(size_t(_choiceRow));
  const double n = double(_choices.size());
  // Below the row when the list fits there, else above it, else from the top.
  double top = row.y0;
  // With three rows in a view 144 high, three choices for row 0 need 66 points and fit under its
  // lower edge at 78. Five choices for row 2 need 110 but have only 14 below; placed above they
  // would reach 46 + 110 = 156, so the list starts at 144 instead.
  if (top - n * kChoiceHeight < 0.0) top = row.y1 + n * kChoiceHeight;
  if (top > _height) top = _height;
  const double y1 = top - double(i) * kChoiceHeight;
  return Rect{control.x0, y1 - kChoiceHeight, ValueRect(size_t(_choiceRow)).x1, y1};
}

void GenericViewModel::_SetFromX(size_t k, double x) {
  const Rect c = ControlRect(k);
  // Only x counts, and it is clamped, so a drag past either end holds the limit. With a track from
  // 174 to 346, a pointer at 260 gives 0.5.
  const double f = c.x1 > c.x0 ? (x - c.x0) / (c.x1 - c.x0) : 0.0;
  const AudioAUNodeParameter& p = _controls->Parameter(k);
  _controls->Set(k, ParameterFromFraction(p, float(std::clamp(f, 0.0, 1.0))));
}

void GenericViewModel::_Step(size_t k, int steps) {
  const AudioAUNodeParameter& p = _controls->Parameter(k);
  const float v = Value(k);
  switch (p.kind) {
    // The direction alone decides: up turns the switch on and down turns it off, whatever its
    // state, so repeated wheel steps do not make it flicker.
    case AudioAUNodeParameter::kToggle: _controls->Set(k, steps > 0 ? p.maximum : p.minimum); return;
    case AudioAUNodeParameter::kEnumeration: {
      Array<std::pair<float, std::string> > choices = Choices(p);
      if (choices.empty()) return;
      // Steps go by list position, not by value, since choices may be unevenly spaced. It starts
      // from the choice nearest to the current value and stops at either end of the list without
      // wrapping.
      int at = 0;
      for (size_t i = 0; i < choices.size(); i++)
        if (std::fabs(choices[i].first - v) < std::fabs(choices[size_t(at)].first - v)) at = int(i);
      at = std::clamp(at + steps, 0, int(choices.size()) - 1);
      _controls->Set(k, choices[size_t(at)].first);
      return;
    }
    case AudioAUNodeParameter::kInteger: _controls->Set(k, std::round(v) + float(steps)); return;
    default:
      // Stepping the slider position rather than the value makes logarithmic parameters move by a
      // constant ratio: on 20 to 20000 each step multiplies by about 1.07.
      _controls->Set(k, ParameterFromFraction(p, ParameterFraction(p, v) + 0.01f * float(steps)));
      return;
  }
}

// The three fields change together: ChoiceRect depends on both the row and the number of entries,
// so callers must finish with the rectangles before calling this.
void GenericViewModel::_CloseChoices() {
  _choiceRow = -1;
  _hoveredChoice = -1;
  _choices.clear();
}

void GenericViewModel::_CommitEdit() {
  if (_editRow < 0) return;
  float value = 0.0f;
  const size_t k = size_t(_editRow);
  // Text that cannot be read, including empty text, leaves the parameter alone; the edit ends
  // either way.
  if (ParseParameterText(_controls->Parameter(k), _editText, &value)) _controls->Set(k, value);
  _editRow = -1;
  _editText.clear();
}

bool GenericViewModel::HandleInput(const InputRecord& r) {
  switch (r.kind) {
    case InputRecord::kPress: {
      if (r.button != InputRecord::kLeft) return false;
      // An open list takes every left press before the rows see it, so pressing outside only
      // closes it and does not also move a control underneath. This also means an edit cannot
      // start while a list is open, so the two states never coincide.
      if (_choiceRow >= 0) {
        // A press on a choice takes it; any press closes the list.
        for (size_t i = 0; i < _choices.size(); i++)
          if (ChoiceRect(i).Contains(r.x, r.y)) _controls->Set(size_t(_choiceRow), _choices[i].first);
        _CloseChoices();
        return true;
      }
      const int row = RowAt(r.x, r.y);
      const bool wasEditing = _editRow >= 0;
      // A press elsewhere drops the typed text without setting it, then carries on, so the same
      // press can still work the control it landed on.
      if (wasEditing && row != _editRow) {
        _editRow = -1;
        _editText.clear();
      }
      // Outside the rows there is something new to draw only if an edit was just dropped.
      if (row < 0) return wasEditing;
      const size_t k = size_t(row);
      const AudioAUNodeParameter& p = _controls->Parameter(k);
      // Handled before the double-click test, so two quick presses flip a switch twice instead of
      // opening it for typing.
      if (p.kind == AudioAUNodeParameter::kToggle) {
        if (ControlRect(k).Contains(r.x, r.y) || ValueRect(k).Contains(r.x, r.y))
          _controls->Set(k, Value(k) > p.minimum ? p.minimum : p.maximum);
        return true;
      }
      if (r.clickCount >= 2) {
        // Ending the drag keeps pointer movement from changing the value while it is being typed.
        // The text starts empty, so typing replaces the old value instead of extending it.
        _dragRow = -1;
        _editRow = row;
        _editText.clear();
        return true;
      }
      // A single press on the row being edited keeps the edit and its text, and must not reach the
      // slider code below.
      if (_editRow == row) return false;
      if (UsesChoices(p)) {
        if (ControlRect(k).Contains(r.x, r.y) || ValueRect(k).Contains(r.x, r.y)) {
          _choiceRow = row;
          _choices = Choices(p);
          _hoveredChoice = -1;
        }
        return true;
      }
      if (ControlRect(k).Contains(r.x, r.y)) {
        _dragRow = row;
        // The value jumps to the pointer at once; the moves that follow go on from there.
        _SetFromX(k, r.x);
      }
      return true;
    }
    case InputRecord::kMove: {
      // The drag stays with the row it began on, even when the pointer wanders over other rows or
      // off the view.
      if (_dragRow >= 0 && (r.buttonsHeld & InputRecord::ButtonBit(InputRecord::kLeft))) {
        _SetFromX(size_t(_dragRow), r.x);
        return true;
      }
      // A move without the left button held means the release was not seen here, so the drag ends
      // instead of sticking to the pointer.
      if (_dragRow >= 0) _dragRow = -1;
      if (_choiceRow >= 0) {
        int hovered = -1;
        // No early exit: on the edge shared by two entries the later one wins, as it does for a
        // press, where the later Set is the last. The highlighted entry is thus the one a press
        // takes.
        for (size_t i = 0; i < _choices.size(); i++)
          if (ChoiceRect(i).Contains(r.x, r.y)) hovered = int(i);
        // Reports a change only when the pointer crosses to another entry, so movement within one
        // entry asks for no redraw.
        if (hovered != _hoveredChoice) {
          _hoveredChoice = hovered;
          return true;
        }
      }
      return false;
    }
    case InputRecord::kRelease:
      if (r.button == InputRecord::kLeft && _dragRow >= 0) {
        _dragRow = -1;
        return true;
      }
      return false;
    case InputRecord::kScroll: {
      const int row = RowAt(r.x, r.y);
      // Wheel input is ignored while a list is open, since the list can lie over other rows and
      // the step would go to a row hidden beneath it.
      if (row < 0 || r.scrollY == 0.0 || _choiceRow >= 0) return false;
      // Only the sign of the scroll is used: one record is one step, however large its amount.
      _Step(size_t(row), r.scrollY > 0.0 ? 1 : -1);
      return true;
    }
    case InputRecord::kText:
      // Control characters and delete are refused as text; Return, Escape and Backspace are
      // handled as named keys below.
      if (_editRow < 0 || r.character < 0x20 || r.character == 0x7f) return false;
      // The limit counts bytes and is tested before adding, so a three-byte character typed at 63
      // bytes brings the text to 66.
      if (_editText.size() >= 64) return false;
      // Kept as UTF-8.
      if (r.character < 0x80) {
        _editText += char(r.character);
      } else if (r.character < 0x800) {
        // The degree sign, 0xB0, becomes the bytes C2 B0: the upper bits go into the lead byte and
        // the low six into the continuation byte.
        _editText += char(0xC0 | (r.character >> 6));
        _editText += char(0x80 | (r.character & 0x3F));
      } else if (r.character < 0x10000) {
        _editText += char(0xE0 | (r.character >> 12));
        _editText += char(0x80 | ((r.character >> 6) & 0x3F));
        _editText += char(0x80 | (r.character & 0x3F));
      }
      return true;
    case InputRecord::kKey:
      if (_choiceRow >= 0 && r.namedKey == InputRecord::kEscape) {
        _CloseChoices();
        return true;
      }
      if (_editRow < 0) return false;
      switch (r.namedKey) {
        case InputRecord::kReturn: _CommitEdit(); return true;
        case InputRecord::kEscape:
          _editRow = -1;
          _editText.clear();
          return true;
        case InputRecord::kBackspace:
          // One UTF-8 character back.
          while (!_editText.empty() && (static_cast<unsigned char>(_editText.back()) & 0xC0) == 0x80)
            _editText.pop_back();
          // The loop has removed the continuation bytes, so this takes the lead byte or a plain
          // ASCII character. For C2 B0 the loop drops B0 and this drops C2.
          if (!_editText.empty()) _editText.pop_back();
          return true;
        default: return false;
      }
    default: return false;
  }
}

// ---- The scene ----

namespace {

std::shared_ptr<SgPath> Filled(double x0, double y0, double x1, double y1, const Color& fill) {
  std::shared_ptr<SgPath> p = SgPath::New();
  renderer_shapes::Rect(*p, Vec2(float(x0), float(y0)), Vec2(float(x1), float(y1)));
  p->SetFilled(true);
  p->SetFillColor(fill);
  p->SetStrokeColor(fill);
  return p;
}

std::shared_ptr<SgPath> Rounded(double x0, double y0, double x1, double y1, double radius, const Color& fill,
                                const Color& stroke) {
  std::shared_ptr<SgPath> p = SgPath::New();
  // Half the shorter side is the most a corner can take: a slider fill only 4 points wide gets a
  // radius of 2 instead of 3.
  radius = std::min(radius, std::min(x1 - x0, y1 - y0) / 2);
  renderer_shapes::RoundRect(*p, x1 - x0, y1 - y0, radius);
  p->SetTranslate2(Vec2(float(x0), float(y0)));
  p->SetFilled(true);
  p->SetFillColor(fill);
  p->SetStrokeColor(stroke);
  return p;
}

std::shared_ptr<SgText> Label(double x, double y, const std::string& text, const Color& color) {
  std::shared_ptr<SgText> t = SgText::New(Vec2(float(x), float(y)), text);
  t->SetColor(color);
  return t;
}

// Text right-aligned at x.
std::shared_ptr<SgText> RightLabel(double x, double y, const std::string& text, const Color& color) {
  std::shared_ptr<SgText> t = Label(x, y, text, color);
  const Box b = t->GetUntransformedBounds();
  // Empty text has empty bounds, whose corners give no usable width, so it counts as zero.
  const double w = b.IsEmpty() ? 0.0 : double(b.max.x - b.min.x);
  t->SetTranslate2(Vec2(float(x - w), float(y)));
  return t;
}

}  // namespace

std::shared_ptr<SgDrawable> BuildGenericViewScene(const GenericViewModel& m, const GenericViewTheme& theme,
                                                  double scale) {
  using M = GenericViewModel;
  std::shared_ptr<SgGroup> root = SgGroup::New();
  root->SetDebugName("Generic view");
  // The negated test also catches a NaN scale.
  if (!(scale > 0.0)) scale = 1.0;
  root->SetScale(Vec3(float(scale), float(scale), float(scale)));
  // Moves the model's bottom-left origin so that the view's centre lands on the renderer's. The
  // offset is in scaled units: 480 by 144 points at scale 2 moves by -480 and -144.
  root->SetTranslate2(Vec2(float(-m.Width() * scale / 2), float(-m.Height() * scale / 2)));
  root->Insert(Filled(0, 0, m.Width(), m.Height(), theme.background));
  root->Insert(Filled(0, m.Height() - M::kTitleHeight, m.Width(), m.Height(), theme.strip));
  root->Insert(Label(M::kPad, m.Height() - M::kTitleHeight + 12, m.Title(), theme.title));
  if (m.Rows() == 0)
    root->Insert(Label(M::kPad, m.Height() - M::kTitleHeight - M::kRowHeight + 11, "This unit has no parameters.",
                       theme.label));
  for (size_t k = 0; k < m.Rows(); k++) {
    const AudioAUNodeParameter& p = m.Controls().Parameter(k);
    const M::Rect row = m.RowRect(k), control = m.ControlRect(k), value = m.ValueRect(k);
    const double mid = (row.y0 + row.y1) / 2, textY = row.y0 + 11;
    root->Insert(Label(M::kPad, textY, p.name, theme.label));
    const float v = m.Value(k);
    if (p.kind == AudioAUNodeParameter::kToggle) {
      // The same test as in FormatParameterValue and in the press handler, so the knob, the text
      // and the next flip agree.
      const bool on = v > p.minimum;
      const double x0 = control.x0, x1 = control.x0 + 40;
      root->Insert(Rounded(x0, mid - 9, x1, mid + 9, 9, on ? theme.fill : theme.track, theme.edge));
      // The knob's centre sits 9 points in from either end of the 40-point switch: with the
      // control at 174 it is at 183 when off and 205 when on.
      const double cx = on ? x1 - 9 : x0 + 9;
      root->Insert(Rounded(cx - 7, mid - 7, cx + 7, mid + 7, 7, theme.knob, theme.knob));
    } else if (M::UsesChoices(p)) {
      const bool open = m.OpenChoiceRow() == int(k);
      root->Insert(Rounded(control.x0, mid - 11, control.x1, mid + 11, 4, open ? theme.highlight : theme.track,
                           theme.edge));
      root->Insert(Label(control.x0 + 8, textY, FormatParameterValue(p, v), theme.value));
      // A small triangle: the list opens from here.
      std::shared_ptr<SgPath> arrow = SgPath::New();
      arrow->LineTo(Vec2(float(control.x1 - 16), float(mid + 3)));
      arrow->LineTo(Vec2(float(control.x1 - 6), float(mid + 3)));
      arrow->LineTo(Vec2(float(control.x1 - 11), float(mid - 3)));
      arrow->SetClosed(true);
      arrow->SetFilled(true);
      arrow->SetFillColor(theme.label);
      arrow->SetStrokeColor(theme.label);
      root->Insert(arrow);
    } else {
      const double f = m.Fraction(k);
      const double x = control.x0 + f * (control.x1 - control.x0);
      root->Insert(Rounded(control.x0, mid - 3, control.x1, mid + 3, 3, theme.track, theme.track));
      // A fill of a point or less is left out, which also avoids a rounded shape of no width at
      // the minimum.
      if (x > control.x0 + 1) root->Insert(Rounded(control.x0, mid - 3, x, mid + 3, 3, theme.fill, theme.fill));
      root->Insert(Rounded(x - 6, mid - 8, x + 6, mid + 8, 3, theme.knob,
                           m.DraggingRow() == int(k) ? theme.title : theme.knob));
    }
    if (m.EditingRow() == int(k)) {
      root->Insert(Rounded(value.x0, mid - 11, value.x1, mid + 11, 3, theme.highlight, theme.edge));
      std::shared_ptr<SgText> typed = Label(value.x0 + 6, textY, m.EditText(), theme.value);
      const Box b = typed->GetUntransformedBounds();
      const double w = b.IsEmpty() ? 0.0 : double(b.max.x - b.min.x);
      root->Insert(typed);
      // The caret is one point wide and starts one point after the typed text, or at the text's
      // start when nothing has been typed.
      root->Insert(Filled(value.x0 + 7 + w, mid - 7, value.x0 + 8 + w, mid + 7, theme.value));
    } else if (!M::UsesChoices(p) || p.kind == AudioAUNodeParameter::kToggle) {
      // Rows with a choice list show their value inside the control, so their value column stays
      // blank unless it is being edited.
      root->Insert(RightLabel(value.x1, textY, m.ValueText(k), theme.value));
    }
  }
  if (m.OpenChoiceRow() >= 0 && !m.OpenChoices().empty()) {
    // Entries run downwards, so the last has the lowest y; the frame spans from its bottom to the
    // top of the first, with a 2-point margin. The list is added after all the rows because it
    // lies over them.
    const M::Rect first = m.ChoiceRect(0), last = m.ChoiceRect(m.OpenChoices().size() - 1);
    root->Insert(Rounded(first.x0 - 2, last.y0 - 2, first.x1 + 2, first.y1 + 2, 3, theme.popup, theme.edge));
    const float current = m.Value(size_t(m.OpenChoiceRow()));
    for (size_t i = 0; i < m.OpenChoices().size(); i++) {
      const M::Rect r = m.ChoiceRect(i);
      const auto& [choice, label] = m.OpenChoices()[i];
      // The entry under the pointer takes the highlight even when it is also the current one. The
      // current entry is matched exactly, so a value between two choices marks neither.
      if (int(i) == m.HoveredChoice() || choice == current)
        root->Insert(Filled(r.x0, r.y0, r.x1, r.y1, int(i) == m.HoveredChoice() ? theme.highlight : theme.track));
      root->Insert(Label(r.x0 + 8, r.y0 + 6, label, theme.value));
    }
  }
  return root;
}
