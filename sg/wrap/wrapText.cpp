// The script class "Text" (base "Drawable") and the global NewText.
#include "sg/Text.h"
#include "util/Lua.h"

namespace {

// "Left" and "Center" (exactly); any other string is ignored.
void Text_SetAlign(const std::shared_ptr<SgText>& text, const std::string& align) {
  if (align == "Left")
    text->SetAlign(SgText::Left);
  else if (align == "Center")
    text->SetAlign(SgText::Center);
}

std::shared_ptr<SgText> NewText(const Vec2& position, const std::string& text) {
  return SgText::New(position, text);
}

void wrapSgText(Lua& lua) {
  Lua::Class<std::shared_ptr<SgText>>(lua, "Text", "Drawable")
      .Method("SetColor", &SgText::SetColor)
      .Method("SetString", &SgText::SetString)
      .Method("GetString", &SgText::GetString)
      .Member("SetAlign", &Text_SetAlign);
  lua.Wrap("NewText", &NewText);
}

LuaWrapperRegistration textRegistration("SgText", wrapSgText);

}  // namespace
