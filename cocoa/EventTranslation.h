// The editor view's input table: which window inputs become editor events
// and how each event is filled. Pure functions, so the table is tested
// without a window.
//
//   input                         event                 button  position  other
//   left press                    MouseDown             3 with Control, else 1
//                                                               pointer   modifiers Shift 1,
//                                                                         Command (Super) 8;
//                                                                         doubleClick from the
//                                                                         second click on
//   right press                   MouseDown             3       pointer
//   left release                  MouseUp               1       pointer   (nothing else)
//   move, no button, tracked      MouseMove             1       pointer
//   move with the left button     MouseDrag             1       pointer   modifiers as a press
//   scroll                        MouseWheel            none    (0, 0)    wheelRotation = y offset
//   key "0"-"9" (main row,        Key                   none    (0, 0)    key 48-57, Alt (Option) 2
//     keypad), also repeats
//   Space, R, Home, Escape        Key (the transport    none    (0, 0)    key 32, 114, 13, 27
//     pressed without Control,      actions)
//     Alt or Super
//
// Every pointer input but releases, enter and untracked moves also hides the
// help pop-up, as do leaving the view and the scroll. Other buttons, right
// releases, drags with other buttons and key releases are not translated.
// Any other key press goes on to the command bindings. A move without a
// button is tracked only while the window has the focus and the pointer is
// inside the view.
#pragma once

#include "modular/Event.h"
#include "platform/InputRecord.h"

struct InputTranslation {
  bool hideHelp = false;        // hide the help pop-up first
  bool hasEvent = false;        // send `event` to the editor
  Event event;
  bool isMouseDown = false;     // a left press: the view keeps it as its last mouse event
  bool toCommandBindings = false;  // a key the view does not take
};

// The four transport actions and their key codes.
enum class TransportAction { kPlay = 32, kRecord = 114, kRewind = 13, kExit = 27 };

// The Key event of a transport action: key code, nothing else.
Event TransportEvent(TransportAction action);

InputTranslation TranslateInput(const InputRecord& input, bool movesTracked);
