// One GL array buffer holding the elements of an Array<T>. Its data store
// only grows: an upload no larger than the largest so far overwrites the
// store's beginning, a larger one replaces the store. There is no bind
// operation (users bind GetBuffer() themselves), and the destructor makes
// no GL call: the owner deletes the buffer name where it wants it gone.
// Construction and uploads issue GL calls and need a current context.
#pragma once

#include "gl/GL.h"
#include "util/Array.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

template <typename T>
class GLVertexBuffer : public PtrBase, public WeakBase {
public:
  GLVertexBuffer() { glGenBuffers(1, &_buffer); }
  ~GLVertexBuffer() override = default;

  // Uploads the elements with the usage hint (GL_DYNAMIC_DRAW, ...), leaving
  // the GL_ARRAY_BUFFER binding as it found it. An empty array sets the
  // count to 0 and changes neither the store nor the binding.
  void SetPoints(const Array<T>& points, unsigned usage) {
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    const bool rebind = GLuint(previous) != _buffer;
    if (rebind) glBindBuffer(GL_ARRAY_BUFFER, _buffer);
    _count = int(points.size());
    const long bytes = long(_count) * long(sizeof(T));
    if (bytes > 0) {
      if (bytes > _capacity) {
        _capacity = bytes;
        glBufferData(GL_ARRAY_BUFFER, bytes, &points[0], usage);
      } else {
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, &points[0]);
      }
    }
    if (rebind) glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
  }

  // The buffer name, made by the constructor.
  GLuint GetBuffer() const { return _buffer; }
  // Elements in the last upload; 0 at first.
  int GetCount() const { return _count; }
  // Bytes in the data store; -1 while it has none.
  long GetCapacity() const { return _capacity; }

private:
  GLuint _buffer = 0;
  int _count = 0;
  long _capacity = -1;
};
