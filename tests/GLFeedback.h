// Captures what a drawing function sends down the fixed-function pipeline,
// through OpenGL's feedback mode: each primitive that survives clipping with
// its vertices in window coordinates. Needs a current compatibility context.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <functional>
#include <vector>

struct FeedbackVertex {
  float x, y, z;
};

struct FeedbackPrimitive {
  GLenum kind;  // GL_POINT_TOKEN, GL_LINE_TOKEN (a reset counts as one), GL_POLYGON_TOKEN
  std::vector<FeedbackVertex> vertices;
};

// Sets up window coordinates equal to object x and y over width × height
// (an orthographic projection with z from −1000 to 1000 and identity
// model-view)
// and the matching viewport.
inline void WindowProjection(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, 0, height, -1000, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

inline std::vector<FeedbackPrimitive> CaptureFeedback(const std::function<void()>& draw,
                                                      size_t capacity = 1 << 16) {
  std::vector<GLfloat> buffer(capacity);
  glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  GLint count = glRenderMode(GL_RENDER);
  std::vector<FeedbackPrimitive> out;
  auto vertex = [&](GLint& i) {
    FeedbackVertex v{buffer[i], buffer[i + 1], buffer[i + 2]};
    i += 3;
    return v;
  };
  for (GLint i = 0; i < count;) {
    GLenum token = GLenum(buffer[i++]);
    FeedbackPrimitive p{token, {}};
    switch (token) {
      case GL_POINT_TOKEN:
      case GL_BITMAP_TOKEN:
      case GL_DRAW_PIXEL_TOKEN:
      case GL_COPY_PIXEL_TOKEN:
        p.vertices.push_back(vertex(i));
        break;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        p.kind = GL_LINE_TOKEN;
        p.vertices.push_back(vertex(i));
        p.vertices.push_back(vertex(i));
        break;
      case GL_POLYGON_TOKEN: {
        int n = int(buffer[i++]);
        for (int k = 0; k < n; ++k) p.vertices.push_back(vertex(i));
        break;
      }
      case GL_PASS_THROUGH_TOKEN:
        ++i;
        continue;
      default:
        return out;  // an overflowed buffer reports a negative count; stop at anything unknown
    }
    out.push_back(std::move(p));
  }
  return out;
}
