// The script class "Renderer": what a script draws with (the editor hands it
// over as globalRenderer). A value holds a std::shared_ptr to its renderer.
// There is no constructor, and a renderer persists as nil. Each method
// calls the renderer's operation of the same name, so on the GL renderer
// Clear and Draw are the GL ones; the shape makers return "Path" values.
#include "gl/Renderer.h"
#include "sg/Drawable.h"
#include "sg/Path.h"
#include "util/Lua.h"

namespace {

void wrapRenderer(Lua& lua) {
  Lua::Class<std::shared_ptr<Renderer>>(lua, "Renderer")
      .Method("Clear", &Renderer::Clear)
      .Method("RoundRect", &Renderer::RoundRect)
      .Method("Semicircle", &Renderer::Semicircle)
      .Method("Rect", &Renderer::Rect)
      .Method("Draw", &Renderer::Draw);
}

LuaWrapperRegistration rendererRegistration("Renderer", wrapRenderer);

}  // namespace
