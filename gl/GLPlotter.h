// Debugging lines: a caller collects segments, sets one matrix and one
// colour, and draws them all at once with the program of "plot.vs" and
// "plot.fs" (built at the first draw). Needs a current context to draw.
#pragma once

#include <memory>

#include "gfx/Color.h"
#include "gl/GLProgram.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/RefPtr.h"

class GLPlotter : public PtrBase {
public:
  // Reads the two shader resources; no GL call.
  explicit GLPlotter(const std::shared_ptr<GLContext>& context);

  // The matrix sent as "mvpMatrix" (all zeros at first, collapsing every
  // vertex to the origin).
  void SetMatrix(const Mat4& m) { _matrix = m; }
  // The lines' colour (White at first).
  void SetColor(const Color& c) { _color = c; }
  // One segment; 2-D points lie in the plane z = 0.
  void Line(const Vec3& a, const Vec3& b);
  void Line(const Vec2& a, const Vec2& b);

  // Draws every collected segment as GL_LINES and empties the list (keeping
  // its storage); with none, makes no GL call at all. The matrix and colour
  // stay for the next draw.
  void Draw();

  size_t GetPointCount() const { return _points.size(); }

private:
  std::shared_ptr<GLContext> _context;
  std::shared_ptr<GLProgram> _program;
  Array<Vec3> _points;
  Mat4 _matrix;
  Color _color = White;
  int _mvpLocation = -1;    // -1 until looked up
  int _colorLocation = -1;  // valid once _mvpLocation was looked up
};
