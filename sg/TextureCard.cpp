#include "sg/TextureCard.h"

std::shared_ptr<SgTextureCard> SgTextureCard::New(const std::string& imagePath) {
  return std::shared_ptr<SgTextureCard>(new SgTextureCard(imagePath));
}

SgTextureCard::SgTextureCard(const std::string& imagePath) : _imagePath(imagePath) {
  _debugName = "Untitled TextureCard";
  // Only the size is kept; the pixels go with the image.
  const Image image(_imagePath);
  _width = image.GetWidth();
  _height = image.GetHeight();
}

Box SgTextureCard::_GetBounds() const {
  return Box(Vec3(0, 0, 0), Vec3(float(_width), float(_height), 0));
}
