/*
 * Stands in front of a set of GL entry points so tests can see what the code under test asked of
 * the GL. Each wrapper updates one shared log, finds the real function of the same name further
 * along the link order and passes the arguments on, so drawing still happens. Two answers can be
 * bent on the way back: the framebuffer status and the largest texture size. Tests clear the log,
 * run some frames and then read it.
 */
#include "GLCalls.h"

#include <dlfcn.h>

namespace gl_calls {
namespace {

// Built at first use, so a GL call made during static initialization already finds a log. Reset
// assigns into this same object, so a reference from Get stays good and shows the emptied log.
Log& TheLog() {
  static Log log;
  return log;
}

// Kept outside Log, which is why Reset does not touch it; a test that sets it has to put it back
// to 0 itself.
int gMaxTextureSize = 0;

// The GL's own entry point of that name.
template <typename F>
F Next(const char* name) {
  // RTLD_NEXT starts the search after the object holding this code. A plain lookup could find the
  // wrapper itself, which would then call itself without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void Reset() { TheLog() = Log(); }
void ForceFramebufferStatus(GLenum status) { TheLog().forcedFramebufferStatus = status; }
const Log& Get() { return TheLog(); }
void SetMaxTextureSize(int size) { gMaxTextureSize = size; }

}  // namespace gl_calls

using gl_calls::Next;
using gl_calls::TheLog;
using gl_calls::gMaxTextureSize;

// Must be expanded directly in a wrapper's body, since __func__ supplies the key. A missing key
// starts at 0, so the first call leaves 1.
#define NOTE() ++TheLog().counts[__func__]

extern "C" {

void glUseProgram(GLuint program) {
  NOTE();
  // The static makes the lookup happen once, at the first call; later calls reuse the pointer.
  static auto next = Next<PFNGLUSEPROGRAMPROC>("glUseProgram");
  next(program);
}

GLuint glCreateProgram() {
  NOTE();
  static auto next = Next<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
  return next();
}

GLuint glCreateShader(GLenum type) {
  NOTE();
  TheLog().shaderTypes.push_back(type);
  static auto next = Next<PFNGLCREATESHADERPROC>("glCreateShader");
  return next(type);
}

void glLinkProgram(GLuint program) {
  NOTE();
  static auto next = Next<PFNGLLINKPROGRAMPROC>("glLinkProgram");
  next(program);
}

void glUniform1f(GLint location, GLfloat v) {
  NOTE();
  static auto next = Next<PFNGLUNIFORM1FPROC>("glUniform1f");
  next(location, v);
}

void glUniform3fv(GLint location, GLsizei count, const GLfloat* v) {
  NOTE();
  static auto next = Next<PFNGLUNIFORM3FVPROC>("glUniform3fv");
  next(location, count, v);
}

void glUniform4fv(GLint location, GLsizei count, const GLfloat* v) {
  NOTE();
  static auto next = Next<PFNGLUNIFORM4FVPROC>("glUniform4fv");
  next(location, count, v);
}

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v) {
  NOTE();
  // Reads 16 floats whatever count says, so v must hold at least one matrix. Of several, only the
  // first is kept, and as passed: transpose is not applied.
  TheLog().lastMatrix.assign(v, v + 16);
  static auto next = Next<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv");
  next(location, count, transpose, v);
}

void glBindBuffer(GLenum target, GLuint buffer) {
  NOTE();
  static auto next = Next<PFNGLBINDBUFFERPROC>("glBindBuffer");
  next(target, buffer);
}

void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
  NOTE();
  // Only this call records a size, while both upload calls add to bufferUploads. Data, SubData,
  // Data leaves three uploads but two sizes, so the two lists do not match up by index.
  TheLog().bufferDataSizes.push_back(long(size));
  TheLog().bufferUploads.push_back("Data");
  static auto next = Next<PFNGLBUFFERDATAPROC>("glBufferData");
  next(target, size, data, usage);
}

void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
  NOTE();
  TheLog().bufferUploads.push_back("SubData");
  static auto next = Next<PFNGLBUFFERSUBDATAPROC>("glBufferSubData");
  next(target, offset, size, data);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  NOTE();
  TheLog().drawMode = mode;
  TheLog().drawCount = count;
  TheLog().drawModes.push_back(mode);
  static auto next = Next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  next(mode, first, count);
}

void glGenTextures(GLsizei n, GLuint* names) {
  NOTE();
  static auto next = Next<void (*)(GLsizei, GLuint*)>("glGenTextures");
  next(n, names);
}

void glDeleteTextures(GLsizei n, const GLuint* names) {
  NOTE();
  // Names are appended exactly as given, zeros and repeats included. An n of 0 adds no names but
  // still counts as a call.
  TheLog().deletedTextures.insert(TheLog().deletedTextures.end(), names, names + n);
  static auto next = Next<void (*)(GLsizei, const GLuint*)>("glDeleteTextures");
  next(n, names);
}

void glDeleteBuffers(GLsizei n, const GLuint* names) {
  NOTE();
  TheLog().deletedBuffers.insert(TheLog().deletedBuffers.end(), names, names + n);
  static auto next = Next<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
  next(n, names);
}

void glDeleteVertexArrays(GLsizei n, const GLuint* names) {
  NOTE();
  TheLog().deletedVertexArrays.insert(TheLog().deletedVertexArrays.end(), names, names + n);
  static auto next = Next<PFNGLDELETEVERTEXARRAYSPROC>("glDeleteVertexArrays");
  next(n, names);
}

void glGenVertexArrays(GLsizei n, GLuint* names) {
  NOTE();
  static auto next = Next<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays");
  next(n, names);
}

void glGenBuffers(GLsizei n, GLuint* names) {
  NOTE();
  static auto next = Next<PFNGLGENBUFFERSPROC>("glGenBuffers");
  next(n, names);
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* data) {
  NOTE();
  // Further mipmap levels are counted but leave no size, so a texture uploaded level by level
  // gives one entry.
  if (level == 0) TheLog().textureUploads.emplace_back(width, height);
  static auto next = Next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                   const void*)>("glTexImage2D");
  next(target, level, internalFormat, width, height, border, format, type, data);
}

void glGenerateMipmap(GLenum target) {
  NOTE();
  static auto next = Next<PFNGLGENERATEMIPMAPPROC>("glGenerateMipmap");
  next(target);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  NOTE();
  int* v = TheLog().viewport;
  v[0] = x, v[1] = y, v[2] = width, v[3] = height;
  static auto next = Next<void (*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
  next(x, y, width, height);
}

void glClear(GLbitfield mask) {
  NOTE();
  static auto next = Next<void (*)(GLbitfield)>("glClear");
  next(mask);
}

// Not counted, so these queries never show in Count or Total.
void glGetIntegerv(GLenum name, GLint* values) {
  static auto next = Next<void (*)(GLenum, GLint*)>("glGetIntegerv");
  next(name, values);
  // Has to follow the real call, which would otherwise overwrite the substitute. With 100 set, the
  // caller sees 100; with 0 or less, the GL's own value stands.
  if (name == GL_MAX_TEXTURE_SIZE && gMaxTextureSize > 0) *values = gMaxTextureSize;
}

void glGenFramebuffers(GLsizei n, GLuint* names) {
  NOTE();
  static auto next = Next<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
  next(n, names);
}

GLenum glCheckFramebufferStatus(GLenum target) {
  NOTE();
  static auto next = Next<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
  const GLenum status = next(target);
  // The GL is asked even when a status is forced, and its answer is then dropped. As 0 means
  // nothing is forced, a status of 0 cannot be forced.
  return TheLog().forcedFramebufferStatus ? TheLog().forcedFramebufferStatus : status;
}

}  // extern "C"
