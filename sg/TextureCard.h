// A flat rectangle showing a PNG image at one unit per pixel: it spans
// (0, 0) to (width, height) in its own space. The size is read once, when
// the card is made; the texture renderer reads the pixels afresh through
// GetTexture. A file that gives no picture makes a card of 0 x 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gfx/Image.h"
#include "sg/Drawable.h"

class SgTextureCard : public SgDrawable {
public:
  static std::shared_ptr<SgTextureCard> New(const std::string& imagePath);

  // The image read and decoded again from the card's path at every call.
  Image GetTexture() const { return Image(_imagePath); }
  const std::string& GetImagePath() const { return _imagePath; }
  int32_t GetWidth() const { return _width; }
  int32_t GetHeight() const { return _height; }
  // A flag kept for the scripts; a plain store, no version change.
  void SetBackground(bool background) { _background = background; }
  bool GetBackground() const { return _background; }

protected:
  explicit SgTextureCard(const std::string& imagePath);
  Box _GetBounds() const override;
  // A card takes no part in picking.
  std::shared_ptr<SgDrawable> _RayCast(const Ray&, double*) override { return nullptr; }

private:
  const std::string _imagePath;
  int32_t _width = 0;
  int32_t _height = 0;
  bool _background = false;
};
