// A headless OpenGL context: Mesa through EGL on the surfaceless platform,
// with no window and no display server.
//
// The context is a compatibility-profile one (immediate mode, evaluators and
// the matrix stacks work alongside shaders). It draws into a framebuffer
// object of its own, RGBA8 colour with a 24-bit depth and 8-bit stencil
// buffer, which the picture is read back from. Tests and off-screen pictures
// use it; on-screen drawing has its own window layer.
//
// A context is current on one thread at a time. Create makes it current on
// the calling thread with its framebuffer bound and the viewport covering it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class HeadlessGL {
public:
  // One pixel as read back, each channel 0 … 255.
  struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
  };

  // Makes a context with a width × height framebuffer and makes it current
  // on the calling thread. Returns null, with the reason in *error when
  // error is given, when EGL or the framebuffer cannot be set up or the size
  // is not positive.
  static std::unique_ptr<HeadlessGL> Create(int width, int height, std::string* error = nullptr);

  // Deletes the framebuffer (making the context current on the calling thread
  // for that when it is current nowhere) and destroys the context. The EGL
  // display stays initialised for the next context.
  ~HeadlessGL();
  HeadlessGL(const HeadlessGL&) = delete;
  HeadlessGL& operator=(const HeadlessGL&) = delete;

  // Makes the context current on the calling thread and binds its
  // framebuffer; false when EGL refuses (for instance while it is current on
  // another thread).
  bool MakeCurrent();
  // Detaches the context from the calling thread if it is current there.
  void ReleaseCurrent();
  // Whether the context is current on the calling thread.
  bool IsCurrent() const;

  // Binds the framebuffer for drawing and reading and sets the viewport to
  // cover it (Create and MakeCurrent do this already).
  void BindFramebuffer();

  // The whole picture after finishing every queued command: width × height
  // RGBA pixels, 4 bytes each, rows from the bottom up as OpenGL orders them.
  // Empty when the context is not current on the calling thread.
  std::vector<uint8_t> ReadPixels();
  // One pixel of the picture, x from the left and y from the bottom; a
  // pixel outside the picture, or a context not current here, reads as zero.
  Pixel ReadPixel(int x, int y);

  int Width() const { return _width; }
  int Height() const { return _height; }
  // The GL_RENDERER and GL_VERSION strings, read when the context was made.
  const std::string& Renderer() const { return _renderer; }
  const std::string& Version() const { return _version; }

private:
  HeadlessGL() = default;
  bool _Setup(int width, int height, std::string& error);
  void _Teardown();

  void* _display = nullptr;  // EGLDisplay
  void* _context = nullptr;  // EGLContext
  void* _surface = nullptr;  // EGLSurface: a 1 × 1 pbuffer, or none
  unsigned _framebuffer = 0;
  unsigned _colorBuffer = 0;
  unsigned _depthBuffer = 0;
  int _width = 0;
  int _height = 0;
  std::string _renderer;
  std::string _version;
};
