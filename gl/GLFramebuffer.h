// An off-screen render target: a framebuffer object whose colour attachment
// is a texture (with an optional depth renderbuffer), bound for drawing,
// unbound again, and drawn into the current target as a blended textured
// quad. The texture is allocated at the smallest powers of two holding the
// requested size; drawing covers the requested size in its lower-left part.
//
// The GL objects are made lazily at the first Bind, so a framebuffer can be
// made before any context is current; a Resize across a power of two makes
// them anew at the next Bind (cleared to transparent black only then).
// Bind and Unbind nest: each Bind saves the binding and viewport it
// replaces, Unbind restores them (and rebuilds the mipmaps when the texture
// has them). The texture holds colour already multiplied by alpha;
// DrawQuadBlended composites it so (source factor one).
//
// An incomplete framebuffer prints "Error setting up FBO: %" once per
// creation; IsComplete tells the owner, which may then draw another way.
// Everything but the constructor, Resize and the destructor runs on the
// thread whose context owns the objects; the destructor makes no GL call
// (objects not deleted by DeleteFBO are left to the context).
#pragma once

#include <memory>

#include "gl/GL.h"
#include "gl/GLProgram.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/RefPtr.h"

// Saves the blend function in force (the four factors) and puts it back with
// glBlendFuncSeparate when it goes, also when the drawing between is left
// early.
class GLSavedBlendFunction {
public:
  GLSavedBlendFunction();
  ~GLSavedBlendFunction();
  GLSavedBlendFunction(const GLSavedBlendFunction&) = delete;
  GLSavedBlendFunction& operator=(const GLSavedBlendFunction&) = delete;

private:
  GLint _factors[4];
};

class GLFramebuffer : public PtrBase {
public:
  GLFramebuffer(const std::shared_ptr<GLContext>& context, bool mipmaps, unsigned width,
                unsigned height, int internalFormat, bool depth);
  ~GLFramebuffer() override = default;

  // The requested size; the next Bind applies it.
  void Resize(unsigned width, unsigned height);
  // Makes the framebuffer the drawing target (making or remaking its
  // objects when needed) and sets the viewport to the requested size.
  void Bind();
  // Restores the binding and viewport Bind replaced; with mipmaps,
  // regenerates them and leaves the texture bound.
  void Unbind();
  // Clears whatever target is bound to transparent black.
  void Clear();
  // Deletes the GL objects (a later Bind makes new ones) and the blend
  // program's GL program.
  void DeleteFBO();
  // Draws the drawn part of the texture over the rectangle min-max (in the
  // space mvp maps to clip space) at the opacity, premultiplied over the
  // current target; the blend function is restored afterwards.
  void DrawQuadBlended(Vec2 min, Vec2 max, Mat4 mvp, double opacity) const;
  void _MakeFBO();

  // Whether the objects made at the last creation formed a complete
  // framebuffer (false before the first Bind).
  bool IsComplete() const { return _complete; }
  unsigned GetWidth() const { return _width; }
  unsigned GetHeight() const { return _height; }
  unsigned GetTextureWidth() const { return _textureWidth; }
  unsigned GetTextureHeight() const { return _textureHeight; }
  GLuint GetTexture() const { return _texture; }
  GLuint GetFBO() const { return _fbo; }

  // The smallest power of two not below n (0 for 0).
  static unsigned PowerOfTwo(unsigned n);

private:
  void _DeleteObjects();
  // Deletes the blend program's GL object (built again at the next quad).
  void _DeleteBlendProgram();

  std::shared_ptr<GLContext> _context;
  bool _mipmaps;
  int _internalFormat;
  unsigned _width, _height;
  unsigned _textureWidth = 0, _textureHeight = 0;
  GLuint _fbo = 0;
  GLuint _texture = 0;
  GLint _savedFramebuffer = 0;
  GLint _savedViewport[4] = {0, 0, 0, 0};
  mutable std::shared_ptr<GLProgram> _blendProgram;
  mutable GLint _opacityLocation = -1, _mvpMatrixLocation = -1;
  bool _depth;
  GLuint _depthBuffer = 0;
  bool _complete = false;
};
