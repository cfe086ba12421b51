/*
 * Turns one window input into an InputTranslation: flags for the view plus at most one editor
 * event. TranslateInput switches on the kind of record and builds the event through Pointer,
 * PressModifiers and TransportEvent. Nothing is kept between calls, so held buttons, click count
 * and move tracking must arrive in the arguments.
 */
#include "cocoa/EventTranslation.h"

namespace {

// Modifiers and doubleClick keep the Event defaults here; left presses and drags fill in theirs
// afterwards.
Event Pointer(const char* type, int button, const InputRecord& input) {
  Event e;
  e.type = type;
  e.button = button;
  e.position = Vec2(float(input.x), float(input.y));
  return e;
}

// Presses and drags: Command gives 8, Shift 1, both 9; Alt and Control are
// not reported.
int PressModifiers(int held) {
  int m = 0;
  if (held & InputRecord::kSuper) m = Event::kCommand;
  // Reads the Command bit set just above, so it must come second: in the other order Super would
  // overwrite Shift's 1 with 8.
  if (held & InputRecord::kShift) m = (m & Event::kCommand) ? (Event::kCommand | Event::kShift)
                                                           : Event::kShift;
  return m;
}

// Writes *action only when it returns true.
bool IsTransportKey(const InputRecord& input, TransportAction* action) {
  // Shift is not in the mask, so Shift+Space still plays and a capital R still records.
  if (input.modifiers & (InputRecord::kControl | InputRecord::kAlt | InputRecord::kSuper))
    return false;
  switch (input.namedKey) {
    case InputRecord::kSpace: *action = TransportAction::kPlay; return true;
    case InputRecord::kHome: *action = TransportAction::kRewind; return true;
    case InputRecord::kEscape: *action = TransportAction::kExit; return true;
    default: break;
  }
  if (input.character == 'r' || input.character == 'R') {
    *action = TransportAction::kRecord;
    return true;
  }
  return false;
}

}  // namespace

Event TransportEvent(TransportAction action) {
  Event e;
  e.type = Event::Key;
  // The enumerators are the key codes themselves: kRewind goes out as 13, although the key pressed
  // was Home.
  e.key = int(action);
  return e;
}

InputTranslation TranslateInput(const InputRecord& input, bool movesTracked) {
  InputTranslation t;
  auto send = [&t](const Event& e) {
    t.hasEvent = true;
    t.event = e;
  };
  switch (input.kind) {
    case InputRecord::kPress:
      if (input.button == InputRecord::kLeft) {
        t.hideHelp = true;
        t.isMouseDown = true;
        Event e = Pointer(Event::MouseDown,
                          (input.modifiers & InputRecord::kControl) ? Event::kRightButton
                                                                    : Event::kLeftButton,
                          input);
        e.modifiers = PressModifiers(input.modifiers);
        e.doubleClick = input.clickCount >= 2;
        send(e);
      } else if (input.button == InputRecord::kRight) {
        t.hideHelp = true;
        send(Pointer(Event::MouseDown, Event::kRightButton, input));
      }
      break;
    case InputRecord::kRelease:
      if (input.button == InputRecord::kLeft) send(Pointer(Event::MouseUp, Event::kLeftButton, input));
      break;
    case InputRecord::kMove:
      // Tests the left bit alone, so a drag goes on while other buttons are held too; a plain move
      // needs none held.
      if (input.buttonsHeld & InputRecord::ButtonBit(InputRecord::kLeft)) {
        t.hideHelp = true;
        Event e = Pointer(Event::MouseDrag, Event::kLeftButton, input);
        e.modifiers = PressModifiers(input.modifiers);
        send(e);
      } else if (input.buttonsHeld == 0 && movesTracked) {
        t.hideHelp = true;
        send(Pointer(Event::MouseMove, Event::kLeftButton, input));
      }
      break;
    case InputRecord::kScroll: {
      t.hideHelp = true;
      Event e;
      e.type = Event::MouseWheel;
      e.wheelRotation = float(input.scrollY);
      send(e);
      break;
    }
    case InputRecord::kKey: {
      TransportAction action;
      // Digits come before the other key tests, so Control+5 also reaches the editor, as key 53
      // without modifiers, and not the command bindings.
      if (input.character >= '0' && input.character <= '9') {
        Event e;
        e.type = Event::Key;
        e.key = int(input.character);
        if (input.modifiers & InputRecord::kAlt) e.modifiers = Event::kAlt;
        send(e);
      } else if (IsTransportKey(input, &action)) {
        // A held transport key does not repeat its action.
        if (!input.repeat) send(TransportEvent(action));
      } else {
        // Control+Space lands here because IsTransportKey turns it down; a repeated transport key
        // does not, it is dropped.
        t.toCommandBindings = true;
      }
      break;
    }
    case InputRecord::kLeave:
      t.hideHelp = true;
      break;
    case InputRecord::kEnter:
    case InputRecord::kText:
    case InputRecord::kFocus:
    case InputRecord::kUnfocus:
      break;
  }
  return t;
}
