// The generic view without a window: the text it shows and reads, its
// slider's scale, and what presses, drags, the wheel and typing do to the
// unit's controls. (tests/shell/views drives it in a real window.)
#include "shell/GenericView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using P = AudioAUNodeParameter;
using M = GenericViewModel;

// The one value given becomes both the default and the current value, so each control starts at
// its default.
P Param(const char* name, float minimum, float maximum, float value, P::Kind kind = P::kContinuous,
        const char* unit = "", bool logarithmic = false) {
  P p;
  p.name = name;
  p.minimum = minimum;
  p.maximum = maximum;
  p.defaultValue = p.value = value;
  p.kind = kind;
  p.unit = unit;
  p.logarithmic = logarithmic;
  return p;
}

// Three choices at 0, 1 and 2, starting on Saw; the value is a number and the name is looked up
// from it.
P Choices() {
  P p = Param("Wave", 0, 2, 1, P::kEnumeration);
  p.choices = {{0.0f, "Sine"}, {1.0f, "Saw"}, {2.0f, "Square"}};
  return p;
}

TEST(GenericView, ValuesAsTextAndBack) {
  struct Row {
    P parameter;
    float value;
    const char* shown;
  };
  // The -0.01 row rounds to zero and must lose its minus sign, and 1.2 is no choice's own value,
  // so it must show the nearest one, Saw.
  const Row rows[] = {
      {Param("Drive", 0, 1, 0), 0.5f, "0.500"},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), -6.04f, "-6.0 dB"},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), -0.01f, "0.0 dB"},
      {Param("Mix", 0, 100, 0, P::kContinuous, "%"), 25.0f, "25.0%"},
      {Param("Freq", 20, 20000, 1000, P::kContinuous, "Hz", true), 440.0f, "440 Hz"},
      {Param("Steps", 0, 8, 0, P::kInteger), 3.0f, "3"},
      {Param("On", 0, 1, 0, P::kToggle), 1.0f, "On"},
      {Param("On", 0, 1, 0, P::kToggle), 0.0f, "Off"},
      {Choices(), 2.0f, "Square"},
      {Choices(), 1.2f, "Saw"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatParameterValue(r.parameter, r.value), r.shown) << r.parameter.name << " " << r.value;
    float back = NAN;
    ASSERT_TRUE(ParseParameterText(r.parameter, r.shown, &back)) << r.shown;
    // Shown text is rounded, so the way back is compared within a tolerance: -6.04 is shown as
    // -6.0 and returns 0.04 away, inside 0.06. Both sides are constrained first, so 1.2 on the
    // choices counts as 1, which is what "Saw" reads as.
    EXPECT_NEAR(ConstrainParameterValue(r.parameter, back), ConstrainParameterValue(r.parameter, r.value), 0.06f)
        << r.shown;
  }
  struct Typed {
    P parameter;
    const char* text;
    bool read;
    float value;
  };
  // Case and surrounding spaces don't matter, but another parameter's unit, empty text, "nan" and
  // a number too large for a float are refused. A choice can be typed by name or by number.
  const Typed typed[] = {
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), " -12.5 db ", true, -12.5f},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), "-12.5 Hz", false, 0},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), "loud", false, 0},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), "", false, 0},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), "nan", false, 0},
      {Param("Level", -60, 12, 0, P::kContinuous, "dB"), "1e999", false, 0},
      {Param("On", 0, 1, 0, P::kToggle), "YES", true, 1},
      {Param("On", 0, 1, 0, P::kToggle), "off", true, 0},
      {Choices(), "square", true, 2},
      {Choices(), "1", true, 1},
  };
  for (const Typed& t : typed) {
    // No row expects -999, so a call that reports success without storing a value fails the
    // comparison below.
    float value = -999;
    EXPECT_EQ(ParseParameterText(t.parameter, t.text, &value), t.read) << t.text;
    if (t.read) { EXPECT_EQ(value, t.value) << t.text; }
  }
}

TEST(GenericView, SliderScales) {
  const P linear = Param("Drive", -1, 3, 0);
  const P log = Param("Freq", 20, 20000, 1000, P::kContinuous, "Hz", true);
  // The range is 4 wide, so 1 lies (1 + 1) / 4 = 0.5 of the way along, and a quarter of the way is
  // -1 + 0.25 * 4 = 0.
  EXPECT_EQ(ParameterFraction(linear, 1.0f), 0.5f);
  EXPECT_EQ(ParameterFromFraction(linear, 0.25f), 0.0f);
  // On a logarithmic scale the middle is the geometric mean, sqrt(20 * 20000) = 632.455. The range
  // spans a factor of 1000, so a third of the way is 20 * 10 = 200.
  EXPECT_NEAR(ParameterFraction(log, 632.455f), 0.5f, 1e-4f);
  EXPECT_NEAR(ParameterFromFraction(log, 1.0f / 3.0f), 200.0f, 0.01f);
  // Values past the end are held at 1, and NaN falls to the start of the range in both directions
  // instead of spreading into the layout or the control.
  EXPECT_EQ(ParameterFraction(log, 1e9f), 1.0f);
  EXPECT_EQ(ParameterFraction(linear, NAN), 0.0f);
  EXPECT_EQ(ParameterFromFraction(linear, NAN), -1.0f);
  // A range of nothing is at its start.
  EXPECT_EQ(ParameterFraction(Param("Fixed", 2, 2, 2), 2.0f), 0.0f);
}

InputRecord Press(double x, double y, int clicks = 1) {
  InputRecord r;
  r.kind = InputRecord::kPress;
  r.button = InputRecord::kLeft;
  r.x = x;
  r.y = y;
  r.clickCount = clicks;
  return r;
}

// A move counts as a drag only through the held-button bit; PressAndDragFollowTheTrack also sends
// a move without it.
InputRecord Drag(double x, double y) {
  InputRecord r;
  r.kind = InputRecord::kMove;
  r.buttonsHeld = InputRecord::ButtonBit(InputRecord::kLeft);
  r.x = x;
  r.y = y;
  return r;
}

InputRecord Key(InputRecord::NamedKey key) {
  InputRecord r;
  r.kind = InputRecord::kKey;
  r.namedKey = key;
  return r;
}

// One record carries one character. Keep to ASCII, since a negative char would widen to a huge
// code.
InputRecord Typed(char c) {
  InputRecord r;
  r.kind = InputRecord::kText;
  r.character = uint32_t(c);
  return r;
}

// The rows are 0 Level, 1 Mute, 2 Wave and 3 Steps, and the tests use these numbers directly. The
// model shares the controls with the fixture, so a test sends input to the model and reads the
// result from the controls.
class GenericViewInput : public testing::Test {
protected:
  GenericViewInput()
      : controls(std::make_shared<UnitControls>(
            Array<P>{Param("Level", -60, 12, 0, P::kContinuous, "dB"), Param("Mute", 0, 1, 0, P::kToggle),
                     Choices(), Param("Steps", 0, 100, 10, P::kInteger)},
            Array<uint32_t>())),
        model("Unit", controls) {}
  double Y(size_t k) const { return (model.RowRect(k).y0 + model.RowRect(k).y1) / 2; }
  // A fraction of the control's width becomes an x position; fractions outside 0 to 1 land beside
  // the control.
  double TrackAt(size_t k, double f) const {
    const M::Rect c = model.ControlRect(k);
    return c.x0 + f * (c.x1 - c.x0);
  }

  // Must stay declared before the model, which is constructed from it.
  std::shared_ptr<UnitControls> controls;
  GenericViewModel model;
};

TEST_F(GenericViewInput, LayoutFollowsTheRows) {
  EXPECT_EQ(model.Height(), M::kTitleHeight + 4 * M::kRowHeight + M::kPad);
  EXPECT_EQ(model.RowAt(10, Y(0)), 0);
  EXPECT_EQ(model.RowAt(10, Y(3)), 3);
  EXPECT_EQ(model.RowAt(10, model.Height() - 5), -1);  // the title strip
  EXPECT_EQ(model.RowAt(10, 2), -1);
  // The height alone would match row 0, but x is left of the view.
  EXPECT_EQ(model.RowAt(-1, Y(0)), -1);
  EXPECT_TRUE(M::UsesChoices(controls->Parameter(2)));
  EXPECT_FALSE(M::UsesChoices(controls->Parameter(3)));  // 101 steps: a slider
}

TEST_F(GenericViewInput, PressAndDragFollowTheTrack) {
  EXPECT_TRUE(model.HandleInput(Press(TrackAt(0, 0.5), Y(0))));
  // Halfway along -60 to 12 is -60 + 0.5 * 72 = -24.
  EXPECT_NEAR(controls->Get(0), -24.0f, 0.01f);
  EXPECT_EQ(model.DraggingRow(), 0);
  // The drag belongs to the row that was pressed, so the pointer being over row 2 doesn't matter,
  // and the overshoot stops at the maximum.
  model.HandleInput(Drag(TrackAt(0, 1.0) + 50, Y(2)));  // beyond the end, off the row
  EXPECT_EQ(controls->Get(0), 12.0f);
  // The release carries no position: it ends the drag wherever the pointer is.
  InputRecord release;
  release.kind = InputRecord::kRelease;
  release.button = InputRecord::kLeft;
  model.HandleInput(release);
  EXPECT_EQ(model.DraggingRow(), -1);
  // Moves without the button change nothing.
  InputRecord move;
  move.kind = InputRecord::kMove;
  move.x = TrackAt(0, 0.1);
  move.y = Y(0);
  model.HandleInput(move);
  EXPECT_EQ(controls->Get(0), 12.0f);
  // Integers snap to whole steps; the wheel steps by one.
  model.HandleInput(Press(TrackAt(3, 0.333), Y(3)));
  // 0.333 of 0 to 100 is 33.3, which snaps to 33.
  EXPECT_EQ(controls->Get(3), 33.0f);
  InputRecord wheel;
  wheel.kind = InputRecord::kScroll;
  wheel.x = TrackAt(3, 0.5);
  wheel.y = Y(3);
  wheel.scrollY = 1;
  model.HandleInput(wheel);
  EXPECT_EQ(controls->Get(3), 34.0f);
}

TEST_F(GenericViewInput, SwitchesAndChoices) {
  // A switch flips on each press wherever it lands: this point near the left end turns it on, and
  // the same point then turns it off.
  model.HandleInput(Press(TrackAt(1, 0.05), Y(1)));
  EXPECT_EQ(controls->Get(1), 1.0f);
  model.HandleInput(Press(TrackAt(1, 0.05), Y(1)));
  EXPECT_EQ(controls->Get(1), 0.0f);
  // The list opens; a press on an entry takes it and closes the list.
  model.HandleInput(Press(TrackAt(2, 0.5), Y(2)));
  // Stops the test here if the list is not open, because the entry rectangles below depend on it.
  ASSERT_EQ(model.OpenChoiceRow(), 2);
  ASSERT_EQ(model.OpenChoices().size(), 3u);
  // This 2 is an index into the open list, not a row; entry 2 is Square, whose value is also 2.
  const M::Rect square = model.ChoiceRect(2);
  // y grows upwards from the bottom edge, so a list opened low in the view must not run below 0.
  EXPECT_GE(square.y0, 0.0);
  model.HandleInput(Press((square.x0 + square.x1) / 2, (square.y0 + square.y1) / 2));
  EXPECT_EQ(controls->Get(2), 2.0f);
  EXPECT_EQ(model.OpenChoiceRow(), -1);
  // A press outside it closes it and changes nothing.
  model.HandleInput(Press(TrackAt(2, 0.5), Y(2)));
  model.HandleInput(Press(5, model.Height() - 5));
  EXPECT_EQ(model.OpenChoiceRow(), -1);
  EXPECT_EQ(controls->Get(2), 2.0f);
}

TEST_F(GenericViewInput, TypedValues) {
  // The middle of row 0's value field; the press on row 3 further down reuses the same x.
  const double valueX = (model.ValueRect(0).x0 + model.ValueRect(0).x1) / 2;
  auto type = [&](const std::string& text) {
    for (char c : text) model.HandleInput(Typed(c));
  };
  // Two clicks on the value open it for typing.
  model.HandleInput(Press(valueX, Y(0), 2));
  ASSERT_EQ(model.EditingRow(), 0);
  type("-7.55");
  model.HandleInput(Key(InputRecord::kBackspace));
  // Nothing of the old value's text is left, so typing replaces it; Backspace then takes off the
  // last 5.
  EXPECT_EQ(model.ValueText(0), "-7.5");
  model.HandleInput(Key(InputRecord::kReturn));
  EXPECT_EQ(controls->Get(0), -7.5f);
  EXPECT_EQ(model.EditingRow(), -1);
  // Text that is not a value, Escape, and a press elsewhere leave it.
  for (int way = 0; way < 3; way++) {
    model.HandleInput(Press(valueX, Y(0), 2));
    // "3" is a valid value in range, so it would show up as 3 if Escape or the press elsewhere
    // committed the text instead of dropping it.
    type(way == 0 ? "much" : "3");
    if (way == 0) model.HandleInput(Key(InputRecord::kReturn));
    if (way == 1) model.HandleInput(Key(InputRecord::kEscape));
    if (way == 2) model.HandleInput(Press(valueX, Y(3)));
    EXPECT_EQ(controls->Get(0), -7.5f) << way;
    EXPECT_EQ(model.EditingRow(), -1) << way;
  }
  // Past the range: clamped.
  model.HandleInput(Press(valueX, Y(0), 2));
  // The unit may be typed along with the number, and 99 is held at the maximum of 12 rather than
  // refused.
  type("99 dB");
  model.HandleInput(Key(InputRecord::kReturn));
  EXPECT_EQ(controls->Get(0), 12.0f);
}

}  // namespace
