// The script class "ShaderRect" (base "Drawable") and the global
// NewShaderRect.
#include "sg/ShaderRect.h"
#include "util/Lua.h"

namespace {

std::shared_ptr<SgShaderRect> NewShaderRect() { return SgShaderRect::New(); }

void wrapSgShaderRect(Lua& lua) {
  Lua::Class<std::shared_ptr<SgShaderRect>>(lua, "ShaderRect", "Drawable")
      .Method("SetShaderText", &SgShaderRect::SetShaderText)
      .Method("GetShaderText", &SgShaderRect::GetShaderText);
  lua.Wrap("NewShaderRect", &NewShaderRect);
}

LuaWrapperRegistration shaderRectRegistration("SgShaderRect", wrapSgShaderRect);

}  // namespace
