// Draws the scene graph's texture cards: a quad over the card's bounds (one
// local unit per image pixel) showing its image, upright when y grows
// upwards. Each card gets a record holding its own texture, uploaded from
// the card's image file on the card's first draw and never again; records
// of cards that died are dropped, and their textures deleted, at the start
// of the next draw of any card.
//
// A card whose image gives no pixels (a missing or unreadable file) or is
// larger than the GL's largest texture on a side is skipped: nothing is
// uploaded or drawn for it, and its file is not read again.
//
// Drawing thread only, with the context current; cards may die on any
// thread. A program that does not link (missing or broken shader files)
// has printed its logs; cards then draw nothing.
#pragma once

#include <memory>

#include "gl/GLProgram.h"
#include "gl/GLTexture.h"
#include "gl/GLUniform.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class SgTextureCard;

class GLTextureCardRenderer : public PtrBase {
public:
  struct TextureCardInfo : public PtrBase {
    GLTexture _texture;  // no mipmaps, GL_RGBA, no name at first
    // -1 until the card's image was read; 0 once it was uploaded.
    int32_t _version = -1;
    // The image gave no pixels or did not fit a texture: never drawn.
    bool _skipped = false;
  };

  static RefPtr<GLTextureCardRenderer> New(const std::shared_ptr<GLContext>& context,
                                           const std::shared_ptr<GLProgram>& program);

  // Draws one card with the model-view-projection matrix and opacity.
  void DrawTextureCard(const std::shared_ptr<SgTextureCard>& card, double opacity,
                       const Mat4& mvp);

  // The cache's cleaning function: deletes the record's texture.
  static void _CleanTextureCardInfo(const RefPtr<TextureCardInfo>& info);

  // Records held (one per card drawn and not yet cleaned away).
  size_t GetCardCount() const { return _cardInfo.GetSize(); }

private:
  GLTextureCardRenderer(const std::shared_ptr<GLContext>& context,
                        const std::shared_ptr<GLProgram>& program);
  // Reads the card's image and uploads it, or marks the card skipped.
  void _Upload(SgTextureCard& card, TextureCardInfo& info);

  std::shared_ptr<GLContext> _context;
  std::shared_ptr<GLProgram> _program;
  bool _firstDraw = true;
  // Whether the program linked, read at the first draw: an unlinked program
  // cannot be made current, and the program the GL keeps must not draw
  // with the card's arrays.
  bool _linked = false;
  GLUniform<Mat4> _mvpUniform;
  GLUniform<float> _opacityUniform;
  DerivedDataMap<SgTextureCard, TextureCardInfo> _cardInfo;
  int _maxTextureSize = 0;  // GL_MAX_TEXTURE_SIZE, read at the first upload
  Array<Vec2> _positions;   // the quad, kept so drawing allocates nothing
  Array<Vec2> _texCoords;
};
