// The script class "Renderer": what a script draws with (the editor hands it
// over as globalRenderer). A value holds a std::shared_ptr to its renderer.
// There is no constructor, and a renderer persists as nil. Each method
// calls the renderer's operation of the same name, so on the GL renderer
// Clear and Draw are the GL ones; the shape makers return "Path" values.
#include "gl/Renderer.h"
#include "sg/Drawable.h"
#include "util/Lua.h"

#if __has_include("sg/Path.h")
#include "sg/Path.h"
#define VELBRIN_RENDERER_PATHS 1
#endif

namespace {

#if VELBRIN_RENDERER_PATHS
void Bind(Lua::Class<std::shared_ptr<Renderer>>& c) {
  c.Method("RoundRect", &Renderer::RoundRect)
      .Method("Semicircle", &Renderer::Semicircle)
      .Method("Rect", &Renderer::Rect);
}
#else
// Built before the path drawable: the shape makers are there but refuse.
int NoPaths(Lua lua) {
  lua.CheckLive<std::shared_ptr<Renderer>>(1);
  lua.ErrorHere("paths are not available in this build");
}
void Bind(Lua::Class<std::shared_ptr<Renderer>>& c) {
  c.Member("RoundRect", &NoPaths).Member("Semicircle", &NoPaths).Member("Rect", &NoPaths);
}
#endif

void wrapRenderer(Lua& lua) {
  Lua::Class<std::shared_ptr<Renderer>> c(lua, "Renderer");
  c.Method("Clear", &Renderer::Clear).Method("Draw", &Renderer::Draw);
  Bind(c);
}

LuaWrapperRegistration rendererRegistration("Renderer", wrapRenderer);

}  // namespace
