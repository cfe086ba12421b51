// The script class "Image" (each value holds its own picture, and the class
// table is also the global Image) and the global NewImage(path). Pixels are
// addressed by the flat index x + y * width, as the native accessors do; an
// index outside the picture is a Lua error.
#include "gfx/Image.h"
#include "util/Lua.h"

namespace {

// The image in argument 1 and the pixel named by arguments 2 and 3
// (numbers, truncated toward zero).
Image* CheckPixel(Lua& lua, int32_t* x, int32_t* y) {
  Image* image = lua.CheckPtr<Image>(1);
  const int64_t px = velbrin_lua::CheckInteger(lua.GetState(), 2);
  const int64_t py = velbrin_lua::CheckInteger(lua.GetState(), 3);
  if (!image->Contains(px, py))
    lua.ErrorHere(Format("pixel (%, %) is outside the % x % image", px, py, image->GetWidth(),
                         image->GetHeight()));
  // Inside the array: the flat index fits, so moving whole rows into y
  // gives in-range 32-bit coordinates naming the same pixel.
  const int64_t index = px + py * int64_t(image->GetWidth());
  const int64_t width = image->GetWidth();
  *x = int32_t(index % width);
  *y = int32_t(index / width);
  return image;
}

int Image_GetPixel(Lua lua) {
  int32_t x, y;
  const Image* image = CheckPixel(lua, &x, &y);
  lua.Push(image->GetColor(x, y));
  return 1;
}

int Image_SetPixel(Lua lua) {
  int32_t x, y;
  Image* image = CheckPixel(lua, &x, &y);
  const Color color = *lua.CheckPtr<Color>(4);
  image->SetColor(x, y, color);
  return 0;
}

Image NewImage(const std::string& path) { return Image(path); }

void wrapImage(Lua& lua) {
  Lua::Class<Image>(lua, "Image")
      .Member("GetPixel", &Image_GetPixel)
      .Member("SetPixel", &Image_SetPixel)
      .Member("GetWidth", &Image::GetWidth)
      .Member("GetHeight", &Image::GetHeight);
  lua.Wrap("NewImage", &NewImage);
}

LuaWrapperRegistration imageRegistration("Image", wrapImage);

}  // namespace
