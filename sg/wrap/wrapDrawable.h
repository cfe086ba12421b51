// Reading drawables from script arguments.
#pragma once

#include <memory>

#include "sg/Drawable.h"
#include "util/Lua.h"

// The drawable held by the Drawable value (of any scene-graph class) at the
// index; a Lua error for a value of another type or an empty Drawable.
std::shared_ptr<SgDrawable> CheckDrawable(Lua& lua, int index);
