/*
 * Defines the event type names and turns text from outside into one of them. Because types are
 * compared by address, a string that merely reads the same matches no type, so such text has to go
 * through FindType to be swapped for the shared pointer.
 */
#include "modular/Event.h"

#include <cstring>

const char* const Event::MouseDown = "Event.MouseDown";
const char* const Event::MouseUp = "Event.MouseUp";
const char* const Event::MouseDrag = "Event.MouseDrag";
const char* const Event::MouseMove = "Event.MouseMove";
const char* const Event::MouseEnter = "Event.MouseEnter";
const char* const Event::MouseLeave = "Event.MouseLeave";
const char* const Event::MouseWheel = "Event.MouseWheel";
const char* const Event::Key = "Event.Key";
const char* const Event::Deactivate = "Event.Deactivate";
const char* const Event::BeginZoom = "Event.BeginZoom";
const char* const Event::Zoom = "Event.Zoom";
const char* const Event::EndZoom = "Event.EndZoom";
const char* const Event::Tap = "Event.Tap";
const char* const Event::DoubleTap = "Event.DoubleTap";
const char* const Event::LongPress = "Event.LongPress";

const char* const* Event::GetTypes() {
  // Built on first use: the names above are constant-initialised pointers,
  // but a table of them made at static initialisation could be read first.
  static const char* const types[kTypeCount] = {
      MouseDown, MouseUp,   MouseDrag, MouseMove, MouseEnter, MouseLeave, MouseWheel, Key,
      Deactivate, BeginZoom, Zoom,      EndZoom,   Tap,        DoubleTap,  LongPress};
  return types;
}

// Compares contents but returns the table's pointer, not the argument: a Lua string reading
// "Event.Key" comes back as Event::Key, which stays valid after that string is gone.
const char* Event::FindType(const char* text) {
  if (!text) return nullptr;
  for (int i = 0; i < kTypeCount; ++i)
    if (std::strcmp(GetTypes()[i], text) == 0) return GetTypes()[i];
  return nullptr;
}
