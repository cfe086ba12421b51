// One 2-D OpenGL texture filled from an Image: a plain record kept by value
// in its owner (a texture card's record). The name is made on first use;
// destroying the record makes no GL call, so the owner deletes the texture
// explicitly on the thread whose context is current.
#pragma once

#include "gl/GL.h"

class Image;

struct GLTexture {
  // Makes the texture name and sets its filters, once: linear magnification,
  // and linear minification (through the mipmap chain when _mipmaps). A
  // second call changes no GL state. The GL giving no name is fatal.
  void Generate();
  // Generates if needed, then uploads the whole image as level 0 (float
  // RGBA, rows as stored: the image's first row is texture row 0), leaving
  // the texture bound; rebuilds the mipmap chain when _mipmaps. The image
  // must hold at least one pixel (fatal otherwise).
  void SetTextureImage(const Image& image);
  // Binds the texture to GL_TEXTURE_2D.
  void Bind() const;
  // Deletes the GL texture; the next Generate makes a new name.
  void Delete();

  bool _mipmaps = false;
  GLint _internalFormat = GL_RGBA;
  GLuint _id = 0;
};
