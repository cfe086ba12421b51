/*
 * Checks how window input becomes editor events by comparing each result, written out as one line
 * of text, with a literal. Small builders make the input records; TranslateInput turns each one
 * into an InputTranslation, and Describe flattens the event inside it, so a mismatch shows the
 * whole event at once. The flags that travel beside the event are compared separately, since they
 * can be set when there is no event. A second test sends the transport actions through the same
 * Describe, tying them to the key codes the keyboard rows expect.
 */
#include <gtest/gtest.h>

#include <string>

#include "cocoa/EventTranslation.h"

namespace {

using R = InputRecord;

// The defaults describe a plain release: no modifiers, nothing held, no clicks. Nothing here makes
// the fields agree with each other, so a row can press a button while held stays 0, as the
// Shift-Command press does.
R Pointer(R::Kind kind, R::Button button, double x, double y, int modifiers = 0,
          unsigned held = 0, int clicks = 0) {
  R r;
  r.kind = kind;
  r.button = button;
  r.x = x;
  r.y = y;
  r.modifiers = modifiers;
  r.buttonsHeld = held;
  r.clickCount = clicks;
  return r;
}

// The character and the named key are set independently: Space passes both, while Home and Escape
// pass character 0 and only the name.
R Key(uint32_t character, int modifiers = 0, R::NamedKey named = R::kNotNamed,
      bool repeat = false) {
  R r;
  r.kind = R::kKey;
  r.character = character;
  r.modifiers = modifiers;
  r.namedKey = named;
  r.repeat = repeat;
  // Nonzero on purpose: the key rows expect (0, 0), so a position copied into the event would show
  // up as (50, 60).
  r.x = 50;  // where the pointer is plays no part in a key
  r.y = 60;
  return r;
}

// The position is passed so that the scroll row can show it is dropped: 120, 80 goes in and (0, 0)
// is expected.
R Scroll(double dy, double x, double y) {
  R r = Pointer(R::kScroll, R::kNoButton, x, y);
  r.scrollY = dy;
  return r;
}

// Moves in the table carry kNoButton, so this mask is what tells a drag from a move: with the left
// bit set the row expects MouseDrag, with 0 MouseMove, and with only the right bit no event.
constexpr unsigned kLeftHeld = R::ButtonBit(R::kLeft);
constexpr unsigned kRightHeld = R::ButtonBit(R::kRight);

// An event written out field by field, or "none".
std::string Describe(const InputTranslation& t) {
  // The flag decides alone; whatever the event field holds is not looked at.
  if (!t.hasEvent) return "none";
  const Event& e = t.event;
  // A std::string can't be built from a null pointer, so a missing type gets a text of its own and
  // fails the comparison instead of crashing.
  std::string s = e.type ? e.type : "(null)";
  s += " button " + std::to_string(e.button);
  // The casts drop any fraction, so 10.9 would read as 10; the rows use whole coordinates.
  s += " at (" + std::to_string(int(e.position.x)) + ", " + std::to_string(int(e.position.y)) + ")";
  s += " key " + std::to_string(e.key) + " mods " + std::to_string(e.modifiers);
  // std::to_string writes floating-point values with six decimals, hence -3.000000 in the scroll
  // row.
  s += " wheel " + std::to_string(e.wheelRotation);
  if (e.doubleClick) s += " double";
  // No expected text contains this suffix, so an event with either field set fails its row.
  if (e.zoom != 0.0f || e.doubleTap) s += " (zoom or tap set)";
  return s;
}

}  // namespace

// Each row gives an input, whether moves are tracked, the event text, and the two flags. Modifiers
// are the subtle part: Shift with Command gives 9 on a left press or drag but 0 on a release, Alt
// gives 2 on the 7 key but 0 on the mouse, and Control turns a left press into button 3 while its
// release stays button 1.
TEST(EventTranslation, TheViewsTable) {
  struct Case {
    const char* what;
    R input;
    bool tracked;
    std::string event;
    bool hidesHelp;
    bool toBindings;
  } cases[] = {
      {"left press", Pointer(R::kPress, R::kLeft, 10, 20, 0, kLeftHeld, 1), true,
       "Event.MouseDown button 1 at (10, 20) key 0 mods 0 wheel 0.000000", true, false},
      {"Control-click", Pointer(R::kPress, R::kLeft, 10, 20, R::kControl, kLeftHeld, 1), true,
       "Event.MouseDown button 3 at (10, 20) key 0 mods 0 wheel 0.000000", true, false},
      {"its release", Pointer(R::kRelease, R::kLeft, 10, 20, R::kControl), true,
       "Event.MouseUp button 1 at (10, 20) key 0 mods 0 wheel 0.000000", false, false},
      {"Shift-Command press", Pointer(R::kPress, R::kLeft, 1, 2, R::kShift | R::kSuper, 0, 1),
       true, "Event.MouseDown button 1 at (1, 2) key 0 mods 9 wheel 0.000000", true, false},
      {"Alt press", Pointer(R::kPress, R::kLeft, 1, 2, R::kAlt, 0, 1), true,
       "Event.MouseDown button 1 at (1, 2) key 0 mods 0 wheel 0.000000", true, false},
      {"second click", Pointer(R::kPress, R::kLeft, 5, 5, 0, kLeftHeld, 2), true,
       "Event.MouseDown button 1 at (5, 5) key 0 mods 0 wheel 0.000000 double", true, false},
      {"third click", Pointer(R::kPress, R::kLeft, 5, 5, 0, kLeftHeld, 3), true,
       "Event.MouseDown button 1 at (5, 5) key 0 mods 0 wheel 0.000000 double", true, false},
      {"release of a double click", Pointer(R::kRelease, R::kLeft, 5, 5), true,
       "Event.MouseUp button 1 at (5, 5) key 0 mods 0 wheel 0.000000", false, false},
      {"release keeps no modifiers", Pointer(R::kRelease, R::kLeft, 5, 5, R::kShift | R::kSuper),
       true, "Event.MouseUp button 1 at (5, 5) key 0 mods 0 wheel 0.000000", false, false},
      {"right press", Pointer(R::kPress, R::kRight, 7, 8, R::kShift, kRightHeld, 1), true,
       "Event.MouseDown button 3 at (7, 8) key 0 mods 0 wheel 0.000000", true, false},
      {"right release", Pointer(R::kRelease, R::kRight, 7, 8), true, "none", false, false},
      {"middle press", Pointer(R::kPress, R::kMiddle, 7, 8, 0, 0, 1), true, "none", false, false},
      {"Shift-Command drag", Pointer(R::kMove, R::kNoButton, 30, 40, R::kShift | R::kSuper,
                                     kLeftHeld), true,
       "Event.MouseDrag button 1 at (30, 40) key 0 mods 9 wheel 0.000000", true, false},
      {"Shift drag", Pointer(R::kMove, R::kNoButton, 30, 40, R::kShift, kLeftHeld), true,
       "Event.MouseDrag button 1 at (30, 40) key 0 mods 1 wheel 0.000000", true, false},
      {"Alt drag", Pointer(R::kMove, R::kNoButton, 30, 40, R::kAlt, kLeftHeld), true,
       "Event.MouseDrag button 1 at (30, 40) key 0 mods 0 wheel 0.000000", true, false},
      {"drag, moves untracked", Pointer(R::kMove, R::kNoButton, 30, 40, 0, kLeftHeld), false,
       "Event.MouseDrag button 1 at (30, 40) key 0 mods 0 wheel 0.000000", true, false},
      {"right drag", Pointer(R::kMove, R::kNoButton, 30, 40, 0, kRightHeld), true, "none",
       false, false},
      {"move", Pointer(R::kMove, R::kNoButton, 3, 4, R::kShift), true,
       "Event.MouseMove button 1 at (3, 4) key 0 mods 0 wheel 0.000000", true, false},
      {"move, untracked", Pointer(R::kMove, R::kNoButton, 3, 4), false, "none", false, false},
      {"scroll -3", Scroll(-3.0, 120, 80), true,
       "Event.MouseWheel button 0 at (0, 0) key 0 mods 0 wheel -3.000000", true, false},
      {"key 7", Key('7'), true, "Event.Key button 0 at (0, 0) key 55 mods 0 wheel 0.000000", false,
       false},
      {"Option-7", Key('7', R::kAlt), true,
       "Event.Key button 0 at (0, 0) key 55 mods 2 wheel 0.000000", false, false},
      {"Shift-Control-0", Key('0', R::kShift | R::kControl), true,
       "Event.Key button 0 at (0, 0) key 48 mods 0 wheel 0.000000", false, false},
      {"a held 9 repeats", Key('9', 0, R::kNotNamed, true), true,
       "Event.Key button 0 at (0, 0) key 57 mods 0 wheel 0.000000", false, false},
      {"a", Key('a'), true, "none", false, true},
      {"Space: play", Key(' ', 0, R::kSpace), true,
       "Event.Key button 0 at (0, 0) key 32 mods 0 wheel 0.000000", false, false},
      {"R: record", Key('r'), true, "Event.Key button 0 at (0, 0) key 114 mods 0 wheel 0.000000",
       false, false},
      {"Shift-R: record", Key('r', R::kShift), true,
       "Event.Key button 0 at (0, 0) key 114 mods 0 wheel 0.000000", false, false},
      {"Home: rewind", Key(0, 0, R::kHome), true,
       "Event.Key button 0 at (0, 0) key 13 mods 0 wheel 0.000000", false, false},
      {"Escape: exit", Key(0, 0, R::kEscape), true,
       "Event.Key button 0 at (0, 0) key 27 mods 0 wheel 0.000000", false, false},
      {"a held Space", Key(' ', 0, R::kSpace, true), true, "none", false, false},
      {"Control-R is a command", Key('r', R::kControl), true, "none", false, true},
      {"Control-Space is a command", Key(' ', R::kControl, R::kSpace), true, "none", false, true},
      {"enter", Pointer(R::kEnter, R::kNoButton, 1, 1), true, "none", false, false},
      {"leave", Pointer(R::kLeave, R::kNoButton, 1, 1), true, "none", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tracking matters only to moves with no button held: the untracked move expects no event, yet
    // the untracked left drag still expects MouseDrag.
    InputTranslation t = TranslateInput(c.input, c.tracked);
    EXPECT_EQ(Describe(t), c.event);
    // Not implied by the event: leaving the view hides the help with no event, while keys send
    // events and leave it showing.
    EXPECT_EQ(t.hideHelp, c.hidesHelp);
    // A key may have neither an event nor this flag: a held Space is swallowed, whereas
    // Control-Space goes to the bindings.
    EXPECT_EQ(t.toCommandBindings, c.toBindings);
    // Worked out from the input, not the event: a Control-click counts although its event says
    // button 3, and a right press doesn't although its event is a MouseDown.
    EXPECT_EQ(t.isMouseDown, c.input.kind == R::kPress && c.input.button == R::kLeft);
  }
}

// The codes are those of the Space, R, Home and Escape rows above, so a transport action and its
// key must give the same event.
TEST(EventTranslation, TransportActionsSendTheirKeyAlone) {
  const std::pair<TransportAction, int> actions[] = {{TransportAction::kPlay, 32},
                                                     {TransportAction::kRecord, 114},
                                                     {TransportAction::kRewind, 13},
                                                     {TransportAction::kExit, 27}};
  for (auto [action, key] : actions) {
    InputTranslation t;
    // Set by hand because TransportEvent yields just the event, and Describe would otherwise
    // answer "none".
    t.hasEvent = true;
    t.event = TransportEvent(action);
    EXPECT_EQ(Describe(t), "Event.Key button 0 at (0, 0) key " + std::to_string(key) +
                               " mods 0 wheel 0.000000");
  }
}
