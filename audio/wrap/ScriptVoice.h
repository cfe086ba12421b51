// The voice numbers scripts may name. Voice keys are never freed, so what
// scripts add to the key tree is bounded: voices 0 to 65535, and at most
// 65536 keys first made by a script, process-wide.
#pragma once

#include <cstdint>

#include "audio/State.h"

// The voice a script names for `what` (the entry point, for the message), to
// be entered below the calling thread's current key. Throws
// std::invalid_argument (a Lua error at the binding) when it is out of range
// or would pass the budget of keys.
AudioVoice ScriptVoice(int64_t voice, const char* what);
