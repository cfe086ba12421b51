/*
 * Turns a string into an alpha texture and a quad, and draws that quad. Changing the string only
 * sets a dirty flag; the next size query or draw rebuilds the texture first and then the buffer,
 * because the quad's corners and texture coordinates come from the sizes the texture step stores.
 * The vertex array is made at the first draw that has a texture and serves until the GL objects
 * are deleted.
 */
#include "gl/GLText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/TextLayout.h"
#include "util/Array.h"

void GLText::SetString(const std::string& string) {
  if (string == _string) return;
  _string = string;
  _dirty = true;
}

Vec2 GLText::GetStringSize(const std::string& string) {
  const TextLineSize size = MeasureTextLine(string);
  return Vec2(size.width, size.height);
}

Vec2 GLText::GetSize() {
  if (_dirty) {
    _UpdateTexture();
    _UpdateVBO();
  }
  return _size;
}

int GLText::TextureSide(float size) {
  // Sizes beyond any texture the GL offers stop at 2^30.
  const double wanted = std::min(std::ceil(double(size)), double(1 << 30));
  // Doubling from 1, a size of 100.2 is first rounded up to 101 and gives 128, while exactly 64
  // stays 64.
  int side = 1;
  while (side < wanted) side <<= 1;
  return side;
}

void GLText::_UpdateTexture() {
  _dirty = false;
  _size = GetStringSize(_string);
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  maxSide = std::max(maxSide, 64);  // the GL's guaranteed minimum
  const int width = std::min(TextureSide(_size.x), int(maxSide));
  const int height = std::min(TextureSide(_size.y), int(maxSide));
  _textureSize = Vec2(float(width), float(height));

  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  if (!RenderTextLine(_string, pixels.data(), width, height)) return;  // no font: no texture

  if (_texture == 0) glGenTextures(1, &_texture);
  glBindTexture(GL_TEXTURE_2D, _texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // This filter reads the smaller levels, so the chain built below must reach 1 x 1; with a level
  // missing the texture is incomplete and the text would not show properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Levels narrower than 4 bytes a row need byte alignment; the caller's
  // setting is put back.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
               pixels.data());
  // The mipmap chain, each level the 2 x 2 mean of the one above, made here:
  // the GL's own generation costs a software rasteriser many times more.
  int w = width, h = height;
  // Each side halves until it is 1 and then stays: 8 x 2 becomes 4 x 1, 2 x 1, 1 x 1. For a side
  // already at 1 the step is 1 and both samples fall on the same texel, so nothing is read past
  // the edge.
  for (int level = 1; w > 1 || h > 1; ++level) {
    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    const int sx = w > 1 ? 2 : 1, sy = h > 1 ? 2 : 1;
    for (int y = 0; y < nh; ++y) {
      const uint8_t* row0 = &pixels[size_t(y * sy) * size_t(w)];
      const uint8_t* row1 = &pixels[size_t(y * sy + sy - 1) * size_t(w)];
      uint8_t* out = &pixels[size_t(y) * size_t(nw)];  // behind what is still read
      for (int x = 0; x < nw; ++x) {
        const int a = x * sx, b = x * sx + sx - 1;
        // Adding 2 before dividing rounds to nearest: 10, 11, 11 and 11 sum to 43 and give 11, not
        // 10.
        out[x] = uint8_t((unsigned(row0[a]) + row0[b] + row1[a] + row1[b] + 2) / 4);
      }
    }
    w = nw, h = nh;
    glTexImage2D(GL_TEXTURE_2D, level, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 pixels.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void GLText::_UpdateVBO() {
  if (!_vbo) _vbo = std::make_shared<GLVertexBuffer<_Vertex>>();
  // A line wider (or taller) than the largest texture is cut to it.
  const float w = std::min(_size.x, _textureSize.x);
  const float h = std::min(_size.y, _textureSize.y);
  // The texture is often larger than the text, so only the filled part is mapped: a width of 100
  // in a texture 128 wide gives s = 0.78125.
  const float s = w / _textureSize.x, t = h / _textureSize.y;
  Array<_Vertex> quad{{Vec2(0, 0), Vec2(0, 0)},
                      {Vec2(0, h), Vec2(0, t)},
                      {Vec2(w, 0), Vec2(s, 0)},
                      {Vec2(w, h), Vec2(s, t)}};
  _vbo->SetPoints(quad, GL_DYNAMIC_DRAW);
}

void GLText::Draw(const Mat4&, const Color&, float, const std::shared_ptr<GLProgram>& program,
                  bool) {
  if (_dirty) {
    _UpdateTexture();
    _UpdateVBO();
  }
  if (_texture == 0) return;
  glBindTexture(GL_TEXTURE_2D, _texture);
  if (_vao) {
    glBindVertexArray(_vao);
  } else {
    glGenVertexArrays(1, &_vao);
    glBindVertexArray(_vao);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, _vbo->GetBuffer());
    glVertexAttribPointer(GLuint(program->GetAttributeLocation("point")), 2, GL_FLOAT, GL_FALSE,
                          sizeof(_Vertex), reinterpret_cast<const void*>(offsetof(_Vertex, point)));
    glVertexAttribPointer(GLuint(program->GetAttributeLocation("tex")), 2, GL_FLOAT, GL_FALSE,
                          sizeof(_Vertex), reinterpret_cast<const void*>(offsetof(_Vertex, tex)));
    // The vertex array took the buffer with each pointer call, so unbinding it here loses nothing.
    // It refers to that buffer from then on, so the two have to be deleted together.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
}

void GLText::DeleteTexture() {
  if (_texture) glDeleteTextures(1, &_texture);
  _texture = 0;
  _dirty = true;
  if (_vbo) {
    const GLuint buffer = _vbo->GetBuffer();
    glDeleteBuffers(1, &buffer);
    _vbo.reset();
  }
  if (_vao) glDeleteVertexArrays(1, &_vao);
  _vao = 0;
}
