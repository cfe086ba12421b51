// The script class "TextureCard" (base "Drawable") and the global
// NewTextureCard.
#include "sg/TextureCard.h"
#include "util/Lua.h"

namespace {

std::shared_ptr<SgTextureCard> NewTextureCard(const std::string& path) {
  return SgTextureCard::New(path);
}

void wrapSgTextureCard(Lua& lua) {
  Lua::Class<std::shared_ptr<SgTextureCard>>(lua, "TextureCard", "Drawable")
      .Method("GetWidth", &SgTextureCard::GetWidth)
      .Method("GetHeight", &SgTextureCard::GetHeight)
      .Method("SetBackground", &SgTextureCard::SetBackground)  // the argument's Lua truth
      .Method("GetBackground", &SgTextureCard::GetBackground);
  lua.Wrap("NewTextureCard", &NewTextureCard);
}

LuaWrapperRegistration textureCardRegistration("SgTextureCard", wrapSgTextureCard);

}  // namespace
