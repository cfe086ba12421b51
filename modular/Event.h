// One user input as the editor view hands it to Editor::ProcessEvent.
#pragma once

#include "math/Vec.h"

struct Event {
  // The 15 type names. Each points to its own text, which is also the Lua
  // expression the editor's chunks use; types are compared by address.
  static const char* const MouseDown;
  static const char* const MouseUp;
  static const char* const MouseDrag;
  static const char* const MouseMove;
  static const char* const MouseEnter;
  static const char* const MouseLeave;
  static const char* const MouseWheel;
  static const char* const Key;
  static const char* const Deactivate;
  static const char* const BeginZoom;
  static const char* const Zoom;
  static const char* const EndZoom;
  static const char* const Tap;
  static const char* const DoubleTap;
  static const char* const LongPress;

  static constexpr int kTypeCount = 15;
  // The type names in the order above.
  static const char* const* GetTypes();
  // The type name whose text this is, or null.
  static const char* FindType(const char* text);

  enum Button { kNoButton = 0, kLeftButton = 1, kMiddleButton = 2, kRightButton = 3 };
  enum Modifier { kShift = 1, kAlt = 2, kControl = 4, kCommand = 8 };

  const char* type = nullptr;
  int button = kNoButton;
  Vec2 position{0.0f, 0.0f};  // in view points
  int key = 0;                // character code, for Key
  int modifiers = 0;          // Modifier bits
  float wheelRotation = 0.0f; // for MouseWheel
  float zoom = 0.0f;          // for Zoom
  bool doubleClick = false;
  bool doubleTap = false;
};
