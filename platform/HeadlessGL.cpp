/*
 * Sets up an off-screen OpenGL context through EGL and reads back what is drawn into its
 * framebuffer object. Create hands the work to _Setup, which stores each handle in a member as
 * soon as it exists; when a step fails, the destructor runs _Teardown, which releases just what
 * was made. BindFramebuffer points drawing and reading at the framebuffer object and needs the
 * context current. The read functions first check that the context is current on the calling
 * thread, then finish the queued drawing before they copy pixels.
 */
#include "platform/HeadlessGL.h"

// Must stand before the GL headers: they declare the framebuffer functions used below only when it
// is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdio.h>

#include <mutex>

#include "util/Error.h"

namespace {

// Pads to at least four digits, so 0x502 becomes "0x0502". A full 32-bit value takes 11 bytes with
// its terminator, within the 16 here.
std::string Hex(unsigned value) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04x", value);
  return buf;
}

// EGL keeps the error of the calling thread's most recent call only, so build this text before
// making another EGL call.
std::string EglErrorText(const char* what) {
  return Format("% failed (EGL error %)", what, Hex(unsigned(eglGetError())));
}

// Every context of the process shares the one surfaceless display. It is
// initialised with the first context and kept for the life of the process:
// terminating it would pull the ground from under every other context, and
// bringing the driver up again for each context is slow.
EGLDisplay AcquireDisplay(std::string& error) {
  static std::mutex* mutex = new std::mutex;  // never destroyed: contexts may die at exit
  static EGLDisplay display = EGL_NO_DISPLAY;
  std::lock_guard<std::mutex> lock(*mutex);
  if (display != EGL_NO_DISPLAY) return display;
  EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) {
    error = EglErrorText("eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA)");
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) {
    error = EglErrorText("eglInitialize");
    return EGL_NO_DISPLAY;
  }
  // Stored only once initialisation has succeeded, so after a failure the next call tries again
  // from the start.
  display = d;
  return display;
}

}  // namespace

std::unique_ptr<HeadlessGL> HeadlessGL::Create(int width, int height, std::string* error) {
  VB_TRACE();
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<HeadlessGL> gl(new HeadlessGL);
  std::string reason;
  if (!gl->_Setup(width, height, reason)) {
    if (error) *error = reason;
    return nullptr;  // the destructor undoes whatever was made
  }
  return gl;
}

bool HeadlessGL::_Setup(int width, int height, std::string& error) {
  VB_TRACE();
  if (width <= 0 || height <= 0) {
    error = Format("invalid framebuffer size %x%", width, height);
    return false;
  }
  // BindFramebuffer takes its viewport from these, and the read functions their bounds and buffer
  // size.
  _width = width;
  _height = height;

  EGLDisplay display = AcquireDisplay(error);
  if (display == EGL_NO_DISPLAY) return false;
  _display = display;

  // The bound API is a per-thread setting that starts as OpenGL ES; eglCreateContext makes a
  // context for whichever API is bound.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = EglErrorText("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }

  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                  EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The call can succeed and still match nothing, hence the test of count. The colour, depth and
  // stencil sizes asked for are minimums, and the first match is taken.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
    error = count < 1 && eglGetError() == EGL_SUCCESS ? std::string("no pbuffer-capable OpenGL config")
                                                       : EglErrorText("eglChooseConfig");
    return false;
  }

  // Ask for 4.5 compatibility first, then for any compatibility context.
  const EGLint versioned[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  const EGLint plain[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                          EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, versioned);
  if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
  if (context == EGL_NO_CONTEXT) {
    error = EglErrorText("eglCreateContext");
    return false;
  }
  _context = context;

  // A tiny pbuffer gives the context a default surface; all drawing goes to
  // the framebuffer object below. Without one, a surfaceless context will do.
  const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
  // Null in the member stands for no surface; MakeCurrent and _Teardown turn it back into
  // EGL_NO_SURFACE.
  _surface = surface == EGL_NO_SURFACE ? nullptr : surface;

  if (!eglMakeCurrent(display, surface, surface, context)) {
    error = EglErrorText("eglMakeCurrent");
    return false;
  }

  // Can only be asked with the context current. A core profile lacks immediate mode and the matrix
  // stacks, so such a context is refused even though it was made and works.
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  if (profile & GL_CONTEXT_CORE_PROFILE_BIT) {
    error = "EGL gave a core-profile context";
    return false;
  }
  auto text = [](GLenum name) {
    // glGetString may return null, from which a std::string must not be built.
    const GLubyte* s = glGetString(name);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  _renderer = text(GL_RENDERER);
  _version = text(GL_VERSION);

  // The names go straight into the members, so _Teardown finds them if the completeness check
  // below fails.
  glGenFramebuffers(1, &_framebuffer);
  glGenRenderbuffers(1, &_colorBuffer);
  glGenRenderbuffers(1, &_depthBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, _colorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, _depthBuffer);
  // Depth and stencil share one packed buffer of the colour buffer's size, attached at the
  // combined attachment point.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _depthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    error = Format("framebuffer incomplete (status %)", Hex(status));
    return false;
  }
  // Also sets the viewport, which otherwise starts at the size of the surface first made current,
  // 1 × 1 for the pbuffer.
  BindFramebuffer();
  // Leave no error behind from the set-up for the caller's checks.
  while (glGetError() != GL_NO_ERROR) {}
  return true;
}

HeadlessGL::~HeadlessGL() { _Teardown(); }

void HeadlessGL::_Teardown() {
  VB_TRACE();
  if (_context) {
    EGLDisplay display = _display;
    EGLSurface surface = _surface ? _surface : EGL_NO_SURFACE;
    // Whatever the calling thread had current is put back afterwards.
    EGLContext previous = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    bool current = previous == _context || eglMakeCurrent(display, surface, surface, _context);
    if (current) {
      // GL objects can only be deleted with the context current; when it is
      // current on another thread they go with the context itself.
      if (_framebuffer) glDeleteFramebuffers(1, &_framebuffer);
      if (_colorBuffer) glDeleteRenderbuffers(1, &_colorBuffer);
      if (_depthBuffer) glDeleteRenderbuffers(1, &_depthBuffer);
      // Another context that was current returns with its own display and surfaces. If there was
      // none, or it was this one, the thread ends up with nothing current, so the context can
      // really go.
      if (previous != EGL_NO_CONTEXT && previous != _context)
        eglMakeCurrent(previousDisplay, previousDraw, previousRead, previous);
      else
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // A context still current on another thread is only marked here; EGL destroys it once it is
    // released there.
    eglDestroyContext(display, _context);
    _context = nullptr;
  }
  if (_surface) {
    eglDestroySurface(_display, _surface);
    _surface = nullptr;
  }
  _display = nullptr;
  _framebuffer = _colorBuffer = _depthBuffer = 0;
}

bool HeadlessGL::MakeCurrent() {
  VB_TRACE();
  EGLSurface surface = _surface ? _surface : EGL_NO_SURFACE;
  if (!eglMakeCurrent(_display, surface, surface, _context)) return false;
  // The binding and viewport belong to the context's state and may have been changed since it was
  // last current.
  BindFramebuffer();
  return true;
}

void HeadlessGL::ReleaseCurrent() {
  VB_TRACE();
  // Guarded so that another context current on this thread is left alone.
  if (IsCurrent()) eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  // With nothing current any more, the thread's EGL bookkeeping goes too, so
  // a thread that ends after releasing leaves nothing behind.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
}

bool HeadlessGL::IsCurrent() const {
  return _context && eglGetCurrentContext() == _context;
}

// The bind comes first: the draw and read buffer choices are stored in whichever framebuffer
// object is bound.
void HeadlessGL::BindFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glViewport(0, 0, _width, _height);
}

std::vector<uint8_t> HeadlessGL::ReadPixels() {
  VB_TRACE();
  std::vector<uint8_t> pixels;
  if (!IsCurrent()) return pixels;
  // Widened before multiplying: 30000 × 30000 × 4 is 3.6 billion, too large for an int. Pixel (x,
  // y) starts at byte (y × width + x) × 4.
  pixels.resize(size_t(_width) * size_t(_height) * 4);
  glFinish();
  // Only the read binding is switched and put back, so the caller's drawing target stays as it
  // was.
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Rows must be packed tightly to fit the vector. With an alignment of 8, a row of 3 pixels would
  // grow from 12 to 16 bytes; a leftover row length would also space the rows differently.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
  return pixels;
}

HeadlessGL::Pixel HeadlessGL::ReadPixel(int x, int y) {
  Pixel p;
  // Valid coordinates run from 0 to size - 1: in a picture 4 wide, x = 3 is read and x = 4 gives
  // the zero pixel.
  if (!IsCurrent() || x < 0 || y < 0 || x >= _width || y >= _height) return p;
  uint8_t bytes[4] = {0, 0, 0, 0};
  glFinish();
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
  p.r = bytes[0];
  p.g = bytes[1];
  p.b = bytes[2];
  p.a = bytes[3];
  return p;
}
