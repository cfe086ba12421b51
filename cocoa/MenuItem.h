// A menu item as an action sees it: its check mark. Actions that toggle a
// setting flip it (an item that is on becomes off, any other state becomes
// on) and read the new state.
#pragma once

struct MenuItem {
  enum State { kOff, kOn, kMixed };
  State state = kOff;

  // Flips the check mark; true when the item is now on.
  bool FlipCheckMark() {
    state = state == kOn ? kOff : kOn;
    return state == kOn;
  }
};
