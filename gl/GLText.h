// One line of text as a textured quad: the string is laid out in 48-point
// "Helvetica" exactly as the scene graph measures it (platform/TextLayout),
// its coverage rendered 8-bit antialiased into an alpha texture whose sides
// are powers of two, mipmapped, and drawn as a four-vertex triangle strip
// over the padded text box (0, 0) to GetSize(), one unit a texture pixel.
// The text renderer draws it at a quarter of that size.
//
// The texture holds coverage only; the caller's program colours it. The
// padded box is (typographic width + 4, ascent + descent + 4): the line's
// left edge lies 2 pixels in, its lowest descender 2 pixels above the bottom.
//
// Everything but GetStringSize issues GL calls (when it has to rebuild) and
// runs on the drawing thread with the context current. The destructor makes
// no GL call: the owner calls DeleteTexture on the drawing thread.
#pragma once

#include <memory>
#include <string>

#include "gfx/Color.h"
#include "gl/GL.h"
#include "gl/GLProgram.h"
#include "gl/GLVertexBuffer.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/RefPtr.h"

class GLText : public PtrBase {
 public:
  struct _Vertex {
    Vec2 point;  // position in text pixels
    Vec2 tex;    // texture coordinates
  };

  GLText() = default;
  ~GLText() override = default;

  // Stores a string that differs from the current one (in length or any
  // byte) and marks the text for rebuilding; an equal string changes nothing.
  void SetString(const std::string& string);
  const std::string& GetString() const { return _string; }

  // The padded size of the line: no GL call, any thread. (4, 4) when no
  // font can be opened.
  static Vec2 GetStringSize(const std::string& string);

  // The padded size; rebuilds a text marked for rebuilding first.
  Vec2 GetSize();

  // Draws the quad with the program current: the caller has set its
  // matrix, colour and opacity; program gives the attribute locations of
  // "point" and "tex" (which must be 0 and 1). Rebuilds a text marked for
  // rebuilding first; draws nothing without a texture (no font). Leaves the
  // texture bound to GL_TEXTURE_2D and no vertex array bound.
  void Draw(const Mat4& mvp, const Color& color, float opacity,
            const std::shared_ptr<GLProgram>& program, bool);

  // Deletes the texture, the quad's buffer and the vertex array; the next
  // draw or size query builds them anew.
  void DeleteTexture();

  // The power of two at or above the size rounded up (1 for sizes up to 1).
  static int TextureSide(float size);

  // For inspection.
  GLuint GetTexture() const { return _texture; }
  Vec2 GetTextureSize() const { return _textureSize; }
  GLuint GetBuffer() const { return _vbo ? _vbo->GetBuffer() : 0; }
  GLuint GetVertexArray() const { return _vao; }
  bool IsDirty() const { return _dirty; }

  void _UpdateTexture();
  void _UpdateVBO();

 private:
  std::string _string;
  GLuint _texture = 0;
  Vec2 _textureSize;
  bool _dirty = true;
  Vec2 _size;
  std::shared_ptr<GLVertexBuffer<_Vertex>> _vbo;
  GLuint _vao = 0;
};
