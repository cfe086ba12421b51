// One input of an on-screen view as the window layer reports it, in terms
// of no particular window system: what happened, where (in the view's points,
// origin at its bottom-left corner, y growing upward), which modifier keys
// were held and, for keys, the character the key gives without modifiers.
// The editor view turns these into editor events (cocoa/EventTranslation.h).
#pragma once

#include <cstdint>

struct InputRecord {
  enum Kind {
    kPress,    // a mouse button went down
    kRelease,  // a mouse button went up
    kMove,     // the pointer moved (buttonsHeld tells which buttons are down)
    kScroll,   // wheel or scroll gesture
    kKey,      // a key went down (or repeats while held)
    kEnter,    // the pointer entered the view
    kLeave,    // the pointer left the view
    kFocus,    // the view's window took the keyboard focus
    kUnfocus,  // the view's window lost it
    kText,     // a character was typed (character: its code point), after its kKey
  };
  enum Button { kNoButton = 0, kLeft = 1, kRight = 2, kMiddle = 3, kOtherButton = 4 };
  // Bits of buttonsHeld.
  static constexpr unsigned ButtonBit(Button b) { return 1u << b; }
  // Modifier bits, as held while the input happened.
  enum Modifier { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };
  // Keys the editor knows by name rather than by character.
  enum NamedKey {
    kNotNamed = 0, kSpace, kHome, kEscape,
    kReturn, kBackspace, kDelete, kTab, kArrowUp, kArrowDown, kArrowLeft, kArrowRight, kEnd, kMenu,
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kPageUp, kPageDown,
  };

  Kind kind = kMove;
  Button button = kNoButton;  // kPress, kRelease
  unsigned buttonsHeld = 0;   // kMove: ButtonBit of each button down
  double x = 0.0, y = 0.0;    // pointer position in view points
  int modifiers = 0;
  int clickCount = 0;         // kPress: 1, or 2 and up for quick repeats
  double scrollX = 0.0, scrollY = 0.0;  // kScroll: offsets, y up is positive
  uint32_t character = 0;     // kKey: the key's character without modifiers, or 0;
                              // kText: the typed character (Unicode)
  NamedKey namedKey = kNotNamed;
  bool repeat = false;        // kKey: an automatic repeat of a held key
  int keyCode = 0;            // kKey: the window system's key and scan codes,
  int scanCode = 0;           //       for command bindings
  double time = 0.0;          // seconds, any origin
};

// Counts clicks the way the window systems that count them do: a press of the
// same button within kInterval seconds of the previous one and within
// kDistance points of it continues the count, any other press starts at 1.
class ClickCounter {
public:
  static constexpr double kInterval = 0.5;
  static constexpr double kDistance = 4.0;
  // The click count of this press; remembers it for the next.
  int Press(InputRecord::Button button, double x, double y, double time);

private:
  InputRecord::Button _button = InputRecord::kNoButton;
  double _x = 0.0, _y = 0.0, _time = 0.0;
  int _count = 0;
};
