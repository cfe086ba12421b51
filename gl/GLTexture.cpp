/*
 * The texture name is made lazily: an upload first passes through Generate, which returns at once
 * when _id is nonzero, and then sends the pixels. An _id of 0 marks a record without a texture,
 * and Delete restores that state.
 */
#include "gl/GLTexture.h"

#include "gfx/Image.h"
#include "gl/OpenGL.h"
#include "util/Error.h"

void GLTexture::Generate() {
  if (_id != 0) return;
  glGenTextures(1, &_id);
  VB_ASSERT(_id != 0);
  glBindTexture(GL_TEXTURE_2D, _id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  _mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  CheckGLErrors();
}

void GLTexture::SetTextureImage(const Image& image) {
  VB_ASSERT(image.GetWidth() > 0 && image.GetHeight() > 0);
  Generate();
  // Needed although Generate binds too: with an existing name it returns before its bind.
  glBindTexture(GL_TEXTURE_2D, _id);
  // Rows of float pixels are always 4-byte aligned; the unpack state is the
  // GL's default otherwise.
  glTexImage2D(GL_TEXTURE_2D, 0, _internalFormat, image.GetWidth(), image.GetHeight(), 0,
               GL_RGBA, GL_FLOAT, &image.GetPixels()[0]);
  if (_mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
}

void GLTexture::Bind() const { glBindTexture(GL_TEXTURE_2D, _id); }

void GLTexture::Delete() {
  if (_id != 0) glDeleteTextures(1, &_id);
  _id = 0;
}
