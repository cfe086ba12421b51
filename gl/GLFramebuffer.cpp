/*
 * Keeps a texture-backed render target whose GL objects are made on demand. Bind saves the current
 * binding and viewport, reuses or remakes the objects and redirects drawing; Unbind puts the saved
 * state back. DrawQuadBlended then samples the texture through a blend program built at its first
 * use. A framebuffer name of 0 is the mark for "no objects", which Bind and DeleteFBO both test.
 */
#include "gl/GLFramebuffer.h"

#include "util/Array.h"
#include "util/Error.h"
#include "util/Resources.h"

GLSavedBlendFunction::GLSavedBlendFunction() {
  glGetIntegerv(GL_BLEND_SRC_RGB, &_factors[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &_factors[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &_factors[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &_factors[3]);
}

GLSavedBlendFunction::~GLSavedBlendFunction() {
  glBlendFuncSeparate(GLenum(_factors[0]), GLenum(_factors[1]), GLenum(_factors[2]),
                      GLenum(_factors[3]));
}

GLFramebuffer::GLFramebuffer(const std::shared_ptr<GLContext>& context, bool mipmaps,
                             unsigned width, unsigned height, int internalFormat, bool depth)
    : _context(context),
      _mipmaps(mipmaps),
      _internalFormat(internalFormat),
      _width(width),
      _height(height),
      _depth(depth) {}

// Copies the highest set bit of n - 1 into every lower bit, then adds one. For 5: 4 (100) becomes
// 7 (111), giving 8. Subtracting first keeps exact powers: 8 gives 7, then 8. For 0 the
// subtraction wraps to all ones and the addition wraps back to 0.
unsigned GLFramebuffer::PowerOfTwo(unsigned n) {
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

void GLFramebuffer::Resize(unsigned width, unsigned height) {
  _width = width;
  _height = height;
}

// GL ignores the name 0, so a target without a depth buffer can pass through here too. The names
// are zeroed so that the next Bind makes new objects.
void GLFramebuffer::_DeleteObjects() {
  glDeleteTextures(1, &_texture);
  glDeleteRenderbuffers(1, &_depthBuffer);
  glDeleteFramebuffers(1, &_fbo);
  _texture = _depthBuffer = _fbo = 0;
}

void GLFramebuffer::Bind() {
  VB_TRACE();
  // There is one save slot per object, so a framebuffer must be unbound before it is bound again;
  // another one may be bound in between.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &_savedFramebuffer);
  // The rounded sizes are compared, not the requested ones: going from 300 x 200 to 400 x 250
  // keeps the same 512 x 256 texture.
  if (_fbo != 0 && _textureWidth == PowerOfTwo(_width) &&
      _textureHeight == PowerOfTwo(_height)) {
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
    if (_depth) glBindRenderbuffer(GL_RENDERBUFFER, _depthBuffer);
  } else {
    if (_fbo != 0) _DeleteObjects();
    _DeleteBlendProgram();
    _MakeFBO();
    // The new texture was allocated without data, so its contents are undefined until cleared.
    Clear();
  }
  glGetIntegerv(GL_VIEWPORT, _savedViewport);
  glViewport(0, 0, GLsizei(_width), GLsizei(_height));
}

void GLFramebuffer::_MakeFBO() {
  VB_TRACE();
  glGenTextures(1, &_texture);
  glBindTexture(GL_TEXTURE_2D, _texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Without mipmaps the filter must not be a mipmap one, which is GL's default: the texture would
  // be incomplete with level 0 alone.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  _mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  _textureWidth = PowerOfTwo(_width);
  _textureHeight = PowerOfTwo(_height);
  glTexImage2D(GL_TEXTURE_2D, 0, _internalFormat, GLsizei(_textureWidth),
               GLsizei(_textureHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture, 0);
  if (_depth) {
    glGenRenderbuffers(1, &_depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, GLsizei(_textureWidth),
                          GLsizei(_textureHeight));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              _depthBuffer);
  }
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  _complete = status == GL_FRAMEBUFFER_COMPLETE;
  if (!_complete)
    Println("Error setting up FBO: %",
            status == GL_FRAMEBUFFER_UNSUPPORTED ? "GL_FRAMEBUFFER_UNSUPPORTED" : "");
}

void GLFramebuffer::Unbind() {
  glViewport(_savedViewport[0], _savedViewport[1], _savedViewport[2], _savedViewport[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(_savedFramebuffer));
  // The smaller levels are derived from level 0, so they are rebuilt after each round of drawing.
  if (_mipmaps) {
    glBindTexture(GL_TEXTURE_2D, _texture);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
}

void GLFramebuffer::Clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

void GLFramebuffer::DeleteFBO() {
  if (_fbo != 0) _DeleteObjects();
  _DeleteBlendProgram();
}

void GLFramebuffer::_DeleteBlendProgram() {
  if (!_blendProgram) return;
  _blendProgram->Delete();
  // The context would take the program for current and skip building it
  // again at the next quad, which would then draw without a program.
  if (_context->program == _blendProgram) _context->program.reset();
}

void GLFramebuffer::DrawQuadBlended(Vec2 min, Vec2 max, Mat4 mvp, double opacity) const {
  VB_TRACE();
  GLSavedBlendFunction saved;
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  if (!_blendProgram) {
    _blendProgram = GLProgram::New(ReadResource("basicTexture.vs"), ReadResource("blend.fs"), "");
    // SetProgram comes before the lookups, since uniform locations exist only once the program is
    // built.
    _context->SetProgram(_blendProgram);
    _opacityLocation = _blendProgram->GetUniformLocation("opacity");
    _mvpMatrixLocation = _blendProgram->GetUniformLocation("mvpMatrix");
  } else {
    _context->SetProgram(_blendProgram);
  }
  glUniform1f(_opacityLocation, float(opacity));
  float m[16];
  ColumnMajor(mvp, m);
  glUniformMatrix4fv(_mvpMatrixLocation, 1, GL_FALSE, m);
  glBindTexture(GL_TEXTURE_2D, _texture);

  // The share of the texture that was drawn on: width 300 in a 512 texture gives u = 0.586. The
  // zero checks avoid a division by zero before the first Bind.
  const float u = _textureWidth ? float(_width) / float(_textureWidth) : 0.0f;
  const float v = _textureHeight ? float(_height) / float(_textureHeight) : 0.0f;
  // Strip order: both corners at min.x, then both at max.x. The texture coordinates below must
  // follow the same order.
  Array<Vec2> positions{Vec2(min.x, min.y), Vec2(min.x, max.y), Vec2(max.x, min.y),
                        Vec2(max.x, max.y)};
  Array<Vec2> coordinates{Vec2(0, 0), Vec2(0, v), Vec2(u, 0), Vec2(u, v)};
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  _blendProgram->SetAttribute("point", positions);
  _blendProgram->SetAttribute("tex", coordinates);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
}
