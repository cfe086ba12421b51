// The generic view of a hosted unit: one row per parameter with its name, a
// control and its value with its unit, drawn with our own renderer in a
// window of its own (shell/UnitViews.h). This file holds what the view is
// and does without a window: its layout, how it reads input, the text it
// shows, and the scene that draws it.
//
// Layout, in view points (origin at the bottom-left corner, y up): a title
// strip with the unit's name, then the rows from the top down. A row has
// the name on the left, the control in the middle and the value on the
// right. Controls by kind:
//   - a slider for continuous values and wide integer ranges: a press on it
//     sets the value under the pointer along the track, and a drag follows
//     the pointer (logarithmic parameters move on a logarithmic track);
//   - a switch for toggles: a press flips it;
//   - a choice for enumerations and integer ranges of at most kMaxSteps
//     steps: a press opens the list of choices over the view, a press on a
//     choice takes it, any other press closes the list.
// A double-click on a row that is not a switch opens the value for typing:
// typed characters replace it, Backspace takes one back, Return sets the
// parameter to the typed value (a number, optionally followed by its unit;
// a choice's label; on/off for a switch) and Escape or a press elsewhere
// leaves it as it was. The wheel steps the value by a hundredth of the
// range (whole steps for integers and choices).
//
// The view reads every value from the unit's controls (shell/UnitControls.h)
// at each frame, so it shows what the unit reports, and sets values through
// them. Threads: the window thread.
#pragma once

#include <memory>
#include <string>

#include "gfx/Color.h"
#include "platform/InputRecord.h"
#include "shell/UnitControls.h"

class SgDrawable;

// The value as the view shows it: "0.500", "-6.0 dB", "50%", "On", a
// choice's label.
std::string FormatParameterValue(const AudioAUNodeParameter& parameter, float value);
// Reads typed text for the parameter (see above); false when it is not a
// value of it. The result is not yet constrained.
bool ParseParameterText(const AudioAUNodeParameter& parameter, const std::string& text, float* value);
// Where a value lies along the slider (0 to 1), and back.
float ParameterFraction(const AudioAUNodeParameter& parameter, float value);
float ParameterFromFraction(const AudioAUNodeParameter& parameter, float fraction);

// The colours of one theme ("Midnight", the default, or "Daylight").
struct GenericViewTheme {
  std::string name;
  Color background, strip, title, label, value, track, fill, knob, edge, highlight, popup;
  static GenericViewTheme Named(const std::string& name);
};

class GenericViewModel {
public:
  static constexpr double kWidth = 480.0, kTitleHeight = 34.0, kRowHeight = 32.0, kPad = 14.0;
  static constexpr double kNameWidth = 150.0, kValueWidth = 110.0, kGap = 10.0, kChoiceHeight = 22.0;
  static constexpr int kMaxSteps = 24;

  struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  };

  GenericViewModel(std::string title, std::shared_ptr<UnitControls> controls);

  const std::string& Title() const { return _title; }
  const UnitControls& Controls() const { return *_controls; }
  size_t Rows() const { return _controls->Count(); }
  // The size the view asks for, and the size it has.
  double PreferredWidth() const { return kWidth; }
  double PreferredHeight() const;
  void SetSize(double width, double height);
  double Width() const { return _width; }
  double Height() const { return _height; }

  Rect RowRect(size_t k) const;
  Rect NameRect(size_t k) const;
  Rect ControlRect(size_t k) const;
  Rect ValueRect(size_t k) const;
  // The row under the point, or -1.
  int RowAt(double x, double y) const;

  // Whether the parameter is set with a list of choices, and that list.
  static bool UsesChoices(const AudioAUNodeParameter& parameter);
  static Array<std::pair<float, std::string> > Choices(const AudioAUNodeParameter& parameter);

  // What a row shows.
  float Value(size_t k) const { return _controls->Get(k); }
  float Fraction(size_t k) const;
  std::string ValueText(size_t k) const;

  // The open choice list: its row (-1 when closed), its entries and their
  // places, the one under the pointer (-1 for none).
  int OpenChoiceRow() const { return _choiceRow; }
  const Array<std::pair<float, std::string> >& OpenChoices() const { return _choices; }
  Rect ChoiceRect(size_t i) const;
  int HoveredChoice() const { return _hoveredChoice; }
  // The row whose value is being typed (-1 for none), and the text so far.
  int EditingRow() const { return _editRow; }
  const std::string& EditText() const { return _editText; }
  int DraggingRow() const { return _dragRow; }

  // Takes one input; true when what the view shows may have changed.
  bool HandleInput(const InputRecord& input);

private:
  void _SetFromX(size_t k, double x);
  void _Step(size_t k, int steps);
  void _CloseChoices();
  void _CommitEdit();

  std::string _title;
  std::shared_ptr<UnitControls> _controls;
  double _width = kWidth, _height = 0.0;
  int _dragRow = -1;
  int _editRow = -1;
  std::string _editText;
  int _choiceRow = -1;
  int _hoveredChoice = -1;
  Array<std::pair<float, std::string> > _choices;
};

// The view's picture for a view of its model's size in points, scaled by
// the backing scale, in the renderer's space (origin at the centre, y up).
// Made, drawn and dropped by one thread, which draws its current copies.
std::shared_ptr<SgDrawable> BuildGenericViewScene(const GenericViewModel& model, const GenericViewTheme& theme,
                                                  double scale);
