/*
 * Draws paths from vertex buffers cached per path. DrawPath rebuilds the hairline, fill and stroke
 * buffers when the points or a flag that shapes them change, then draws a hairline first, the fill
 * next and a wide stroke on top. Soft edges come from the vertex records, which carry an edge
 * coordinate and an offset for the shader. Fill and stroke share one program and its uniforms, so
 * each sets its colour just before drawing; hairlines have their own program. In plot mode a debug
 * drawing of the geometry follows.
 */
#include "gl/GLPathRenderer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gl/OpenGL.h"
#include "sg/Path.h"
#include "sg/PathFill.h"
#include "sg/PathTessellator.h"
#include "util/Error.h"
#include "util/Resources.h"

// Copied once per draw, so that building and drawing within one DrawPath call work from the same
// values.
GLPathRenderer::Style GLPathRenderer::Style::Of(const SgPath& path) {
  Style s;
  s.filled = path.GetFilled();
  s.closed = path.GetClosed();
  s.hairline = path.GetHairline();
  s.strokeWidth = path.GetStrokeWidth();
  s.strokeOpacity = path.GetStrokeOpacity();
  s.fillOpacity = path.GetFillOpacity();
  s.strokeColor = path.GetStrokeColor();
  s.fillColor = path.GetFillColor();
  return s;
}

RefPtr<GLPathRenderer> GLPathRenderer::New(const std::shared_ptr<GLContext>& context,
                                           const std::shared_ptr<GLProgram>& program, bool plot) {
  return RefPtr<GLPathRenderer>(new GLPathRenderer(context, program, plot));
}

GLPathRenderer::GLPathRenderer(const std::shared_ptr<GLContext>& context,
                               const std::shared_ptr<GLProgram>& program, bool plot)
    : _context(context),
      _program(program),
      _hairlineProgram(
          GLProgram::New(ReadResource("pathHairline.vs"), ReadResource("pathHairline.fs"), "")),
      _plot(plot) {
  if (plot) _plotter = new GLPlotter(context);
}

GLPathRenderer::~GLPathRenderer() {
  // The plotter, the hairline program, the path program, the context, then
  // the cache.
  _plotter = nullptr;
  _hairlineProgram.reset();
  _program.reset();
  _context.reset();
}

RefPtr<GLPathRenderer::PathInfo> GLPathRenderer::GetPathInfo(const std::shared_ptr<SgPath>& path) {
  return _pathInfo.Find(WeakPtr<SgPath>(path.get()));
}

void GLPathRenderer::DrawPath(const std::shared_ptr<SgPath>& path, double opacity, Mat4 matrix) {
  VB_TRACE();
  // _CleanInfo deletes GL objects, so the cache is cleaned here, inside a draw call, where GL
  // calls are already required.
  _pathInfo.Clean([this](const RefPtr<PathInfo>& info) { _CleanInfo(info); });

  // The points and their version: the committed copies on a thread marked
  // as rendering.
  const Array<Vec2>& points = path->GetPoints();
  if (points.size() < 2) return;
  const Style style = Style::Of(*path);

  RefPtr<PathInfo> info = _pathInfo.Get(WeakPtr<SgPath>(path.get()));
  const int version = path->GetPointsVersion();
  // Only what shapes these buffers is compared here. Colours and opacities go to the shader as
  // uniforms at each draw, so changing them needs no rebuild.
  if (info->version != version || info->hairline != style.hairline ||
      info->closed != style.closed) {
    // The hairline and stroke updates may skip setting their count. Zeroing them first keeps an
    // old count from surviving, for example the stroke's after a switch to hairline.
    info->strokePointsSize = info->fillPointsSize = info->hairlinePointsSize = 0;
    _UpdateHairlineVBO(points, style, *info);
    _UpdateFillVBO(points, style, *info);
    _UpdateStrokeVBO(points, style, *info);
    info->version = version;
    info->hairline = style.hairline;
    info->closed = style.closed;
  }
  _DrawPathVBO(points, style, opacity, *info, matrix);
}

void GLPathRenderer::_CleanInfo(const RefPtr<PathInfo>& info) {
  if (!info) return;
  const GLuint buffers[] = {info->strokeVBO.GetBuffer(), info->fillVBO.GetBuffer(),
                            info->hairlineVBO.GetBuffer()};
  glDeleteBuffers(3, buffers);
  // Vertex arrays are made at the first draw that needs them, so a path that was never filled or
  // never stroked still has 0 here.
  if (info->strokeVAO) glDeleteVertexArrays(1, &info->strokeVAO);
  if (info->fillVAO) glDeleteVertexArrays(1, &info->fillVAO);
  info->strokeVAO = info->fillVAO = 0;
}

void GLPathRenderer::_UpdateHairlineVBO(const Array<Vec2>& points, const Style& style,
                                        PathInfo& info) {
  if (!style.hairline) return;
  glBindBuffer(GL_ARRAY_BUFFER, info.hairlineVBO.GetBuffer());
  info.hairlineVBO.SetPoints(points, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  info.hairlinePointsSize = int(points.size());
  CheckGLErrors();
}

// Builds the fill even when style.filled is false: that flag is not among those DrawPath compares,
// so the buffer must be ready when filling is turned on later.
void GLPathRenderer::_UpdateFillVBO(const Array<Vec2>& points, const Style& style, PathInfo& info) {
  SgPathTessellator tessellator;
  // A filled area is bounded by its closing edge even when the path itself is open.
  tessellator.SetClosed(true);
  tessellator.SetPoints(points);
  tessellator.SetWidth(style.strokeWidth);
  tessellator.UpdateArrays();
  const Array<Vec2>& offsets = tessellator.GetOffsets();
  const Array<float>& offsetScaleFactors = tessellator.GetOffsetScaleFactors();
  const size_t n = points.size();
  // One entry more than there are points: entry n belongs to the first point again, which lets the
  // last edge read offsets[i + 1] without wrapping.
  VB_ASSERT(offsets.size() == n + 1 && offsetScaleFactors.size() == n + 1);

  // The offsets point left of the way the outline runs: inwards when it
  // runs counter-clockwise.
  const float outward = SgPathFill::TwiceSignedArea(points) >= 0 ? -1.0f : 1.0f;
  Array<Vertex> records;
  if (SgPathFill::FanCovers(points)) {
    // The fan from the centroid: edge coordinate 0 there and 1 on the rim,
    // every rim vertex half a pixel out along its miter.
    info.fillMode = GL_TRIANGLE_FAN;
    // The centroid, the n rim points and the first rim point again to close the fan: 3 points make
    // 5 records and 3 triangles.
    records.assign(n + 2, Vertex{});
    records[0].vertex = tessellator.GetCentroid();
    for (size_t i = 0; i < n; ++i) records[i + 1].vertex = points[i];
    records[n + 1].vertex = points[0];
    for (size_t i = 1; i <= n + 1; ++i) records[i].tex = Vec2(1, 0);
    for (size_t i = 0; i <= n; ++i) {
      // On a counter-clockwise outline the offsets point inwards and outward is -1, so the product
      // points out. At i = n this fills the repeated first point.
      records[i + 1].offset = offsets[i] * outward;
      records[i + 1].offsetScale = offsetScaleFactors[i];
    }
  } else {
    // Any other outline: the even-odd triangles at full coverage, then a
    // fringe along every edge on the outline's outer side, from edge
    // coordinate 0.5 on the outline to 1 half a pixel out (the outer half of
    // the fan's fade). The fringe of an edge is cut where the triangles' own
    // corners lie on it, so that the two meet vertex to vertex and no pixel
    // along the outline is drawn twice or missed.
    info.fillMode = GL_TRIANGLES;
    Array<SgPathFill::Corner> triangles;
    SgPathFill::AppendTriangles(points, &triangles);
    // One list per edge, starting with its two ends. The triangle corners lying on that edge are
    // added below, so c.edge must be an index from 0 to n - 1.
    std::vector<std::vector<Vec2>> cuts(n);
    for (size_t i = 0; i < n; ++i) cuts[i] = {points[i], points[(i + 1) % n]};
    // Only an estimate of the final size; push_back grows the array if more cuts turn up.
    records.reserve(triangles.size() + 6 * (n + triangles.size() / 3));
    for (const SgPathFill::Corner& c : triangles) {
      records.push_back(Vertex{c.point, Vec2(0, 0), Vec2(0, 0), 0});
      cuts[size_t(c.edge)].push_back(c.point);
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      const Vec2 a = points[i], d = points[j] - a;
      std::vector<Vec2>& cut = cuts[i];
      // The dot product with the edge vector orders points along the edge without a square root.
      // On an edge from (0,0) to (4,0), the start gives 0, a corner at (1,0) gives 4 and the end
      // gives 16.
      auto along = [&](const Vec2& p) { return double(p.x - a.x) * d.x + double(p.y - a.y) * d.y; };
      std::sort(cut.begin(), cut.end(), [&](const Vec2& p, const Vec2& q) { return along(p) < along(q); });
      // Corners that coincide with an end or with each other are neighbours after sorting.
      // Dropping the repeats avoids fringe pieces of zero length.
      cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
      // Out from the edge: its left normal, turned as the outline runs.
      const float length = d.GetLength();
      // On a counter-clockwise outline with d = (2,0), outward / length is -0.5 and the normal
      // becomes (0,-1), below the edge and so outside. A zero-length edge has no direction and
      // gets no normal.
      const Vec2 normal = length > 0 ? Vec2(-d.y, d.x) * (outward / length) : Vec2(0, 0);
      // At an outline point the miter offset is used, which the neighbouring edge uses too, so
      // their fringes meet at the corner. A cut inside the edge goes straight out along the
      // normal.
      auto outer = [&](const Vec2& p) {
        if (p == points[i]) return Vertex{p, Vec2(1, 0), offsets[i] * outward, offsetScaleFactors[i]};
        if (p == points[j]) return Vertex{p, Vec2(1, 0), offsets[i + 1] * outward, offsetScaleFactors[i + 1]};
        return Vertex{p, Vec2(1, 0), normal, 1};
      };
      // Each pair of neighbouring cuts gives a quad of two triangles, so m cut points add 6 * (m -
      // 1) vertices.
      for (size_t k = 0; k + 1 < cut.size(); ++k) {
        const Vertex innerA{cut[k], Vec2(0.5f, 0), Vec2(0, 0), 0};
        const Vertex innerB{cut[k + 1], Vec2(0.5f, 0), Vec2(0, 0), 0};
        const Vertex outerA = outer(cut[k]), outerB = outer(cut[k + 1]);
        for (const Vertex& v : {innerA, innerB, outerB, innerA, outerB, outerA}) records.push_back(v);
      }
    }
  }
  info.fillPointsSize = int(records.size());
  info.fillVBO.SetPoints(records, GL_DYNAMIC_DRAW);
}

void GLPathRenderer::_UpdateStrokeVBO(const Array<Vec2>& points, const Style& style,
                                      PathInfo& info) {
  Array<Vertex> records;
  // Otherwise the record array stays empty and strokePointsSize keeps the 0 that DrawPath gave it.
  if (style.strokeWidth > 0 && !style.hairline) {
    SgPathTessellator tessellator;
    tessellator.SetClosed(style.closed);
    tessellator.SetPoints(points);
    tessellator.SetWidth(style.strokeWidth);
    tessellator.UpdateArrays();

    const Array<Vec2>& strip = tessellator.GetTriStrip();
    const Array<Vec2>& offsets = tessellator.GetOffsets();
    const Array<float>& factors = tessellator.GetOffsetScaleFactors();
    // The strip holds two vertices per offset, one on each side of the line; the loops below rely
    // on this pairing.
    VB_ASSERT(offsets.size() * 2 == strip.size() && factors.size() == offsets.size());
    const size_t count = strip.size();
    info.strokePointsSize = int(count);
    records.assign(count, Vertex{});
    for (size_t i = 0; i < count; ++i) {
      records[i].vertex = strip[i];
      // Even vertices get 1 and odd ones -1, so the interpolated coordinate passes through 0 along
      // the middle of the stroke.
      records[i].tex = Vec2(i % 2 == 0 ? 1.0f : -1.0f, 0);
    }
    if (_plot) info.pts = strip;
    // The ends of an open path of 3 points or more.
    if (!style.closed && count > 4) {
      // The pairs between keep 0, so the coordinate changes only along the first and last
      // segments. Three points give -1, -1, 0, 0, 1, 1.
      records[0].tex.y = records[1].tex.y = -1;
      records[count - 2].tex.y = records[count - 1].tex.y = 1;
    }
    // The loop below appends, so the offsets of the previous build must go first; pts is simply
    // replaced.
    if (_plot) info.offsets.clear();
    for (size_t j = 0; j < offsets.size(); ++j) {
      records[2 * j].offset = offsets[j];
      records[2 * j + 1].offset = -offsets[j];
      records[2 * j].offsetScale = records[2 * j + 1].offsetScale = factors[j];
      if (_plot) {
        info.offsets.push_back(offsets[j]);
        info.offsets.push_back(-offsets[j]);
      }
    }
  }
  info.strokeVBO.SetPoints(records, GL_DYNAMIC_DRAW);
}

void GLPathRenderer::_DrawPathVBO(const Array<Vec2>& points, const Style& style, double opacity,
                                  PathInfo& info, const Mat4& matrix) {
  if (style.hairline) _DrawPathHairline(style, info, opacity, matrix);

  // Set after the hairline, which switches to its own program; the uniforms below belong to this
  // one.
  _context->SetProgram(_program);
  if (_firstDraw) {
    _firstDraw = false;
    _colorUniform = GLUniform<Vec4>(_program->GetUniformLocation("color"), Vec4(0, 0, 0, 0));
    _widthUniform = GLUniform<float>(_program->GetUniformLocation("width"), 0);
    _heightUniform = GLUniform<float>(_program->GetUniformLocation("height"), 0);
    _mvpUniform = GLUniform<Mat4>(_program->GetUniformLocation("mvpMatrix"), Mat4());
  }
  _mvpUniform.Set(matrix);
  _widthUniform.Set(float(_width));
  _heightUniform.Set(float(_height));

  if (style.filled) {
    const Color& c = style.fillColor;
    // The path's own opacity and the one passed in multiply: 0.5 and 0.5 draw at 0.25.
    _colorUniform.Set(Vec4(c.r, c.g, c.b, float(style.fillOpacity * opacity)));
    _DrawFill(info);
  }
  if (style.strokeWidth > 0 && !style.hairline) _DrawPathStrokeVBO(style, opacity, info);
  if (!_plot) return;

  // The debug plot: the strip in red, the offsets in blue, the points in
  // green, and a line for every point that repeats its predecessor.
  GLPlotter& plotter = *_plotter;
  plotter.SetColor(Red);
  plotter.SetMatrix(matrix);
  for (size_t i = 0; i + 1 < info.pts.size(); ++i) plotter.Line(info.pts[i], info.pts[i + 1]);
  plotter.Draw();

  plotter.SetColor(Blue);
  VB_ASSERT(info.pts.size() == info.offsets.size());
  for (size_t i = 0; i < info.pts.size(); ++i) {
    const Vec2& o = info.offsets[i];
    const float length = o.GetLength();
    // Every offset is drawn 20 units long whatever its real length, so that short ones stay
    // visible. A zero offset would divide by zero and collapses to a point instead.
    const Vec2 tip = length > 0 ? info.pts[i] + o * (20.0f / length) : info.pts[i];
    plotter.Line(info.pts[i], tip);
  }
  plotter.Draw();

  plotter.SetColor(Green);
  for (size_t i = 0; i + 1 < points.size(); ++i) plotter.Line(points[i], points[i + 1]);
  plotter.Draw();

  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const float squared = (points[i + 1] - points[i]).GetSquaredLength();
    // The limit applies to the squared distance, so points closer than about 0.032 are reported:
    // 0.03 gives 0.0009, while 0.04 gives 0.0016 and passes.
    if (double(squared) < 0.001) Println("Redundant point in path");
  }
}

// Binds the vertex array, setting it up at first use, and leaves it bound for the caller to draw
// with and unbind. The attribute pointers remember the buffer bound when they were set, so later
// uploads into the same buffer object need no new setup.
void GLPathRenderer::_BindVertexArray(GLuint& vao, const GLVertexBuffer<Vertex>& buffer) {
  if (vao) {
    glBindVertexArray(vao);
    return;
  }
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  // Enables locations 0 to 3, while the pointers below go to looked-up locations; the program's
  // four attributes must therefore occupy exactly these.
  for (GLuint i = 0; i < 4; ++i) glEnableVertexAttribArray(i);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.GetBuffer());
  const struct {
    const char* name;
    int components;
    uintptr_t offset;
  } attributes[] = {{"vertex", 2, offsetof(Vertex, vertex)},
                    {"tex", 2, offsetof(Vertex, tex)},
                    {"offset", 2, offsetof(Vertex, offset)},
                    {"offsetScale", 1, offsetof(Vertex, offsetScale)}};
  for (const auto& a : attributes) {
    glVertexAttribPointer(GLuint(_program->GetAttributeLocation(a.name)), a.components, GL_FLOAT,
                          GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(a.offset));
  }
  // Unbinding the buffer does not disturb the vertex array, which has already recorded it for each
  // attribute.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLPathRenderer::_DrawFill(PathInfo& info) {
  _BindVertexArray(info.fillVAO, info.fillVBO);
  // The mode must match the records: _UpdateFillVBO chose a fan or separate triangles when it
  // built them.
  glDrawArrays(info.fillMode, 0, info.fillPointsSize);
  // Unbound so that later attribute calls, such as those for hairlines, do not alter this path's
  // vertex array.
  glBindVertexArray(0);
}

void GLPathRenderer::_DrawPathStrokeVBO(const Style& style, double opacity, PathInfo& info) {
  const Color& c = style.strokeColor;
  // Overwrites the fill's colour in the shared uniform, so the fill must have been drawn by now.
  _colorUniform.Set(Vec4(c.r, c.g, c.b, float(style.strokeOpacity * opacity)));
  _BindVertexArray(info.strokeVAO, info.strokeVBO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, info.strokePointsSize);
  glBindVertexArray(0);
}

void GLPathRenderer::_DrawPathHairline(const Style& style, PathInfo& info, double opacity,
                                       const Mat4& matrix) {
  _context->SetProgram(_hairlineProgram);
  if (_hairlineFirstDraw) {
    _hairlineFirstDraw = false;
    _hairlineColorUniform =
        GLUniform<Vec4>(_hairlineProgram->GetUniformLocation("color"), Vec4(0, 0, 0, 0));
    _hairlineMvpUniform =
        GLUniform<Mat4>(_hairlineProgram->GetUniformLocation("mvpMatrix"), Mat4());
  }
  CheckGLErrors();
  const Color& c = style.strokeColor;
  _hairlineColorUniform.Set(Vec4(c.r, c.g, c.b, float(opacity * style.strokeOpacity)));
  CheckGLErrors();
  _hairlineMvpUniform.Set(matrix);
  CheckGLErrors();

  glEnableVertexAttribArray(0);
  // The attribute call below takes its data from the buffer bound at that moment, so the binding
  // must come first.
  glBindBuffer(GL_ARRAY_BUFFER, info.hairlineVBO.GetBuffer());
  _hairlineProgram->SetVBOAttribute("vertex", 2);
  CheckGLErrors();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The loop adds the closing segment itself: 4 points give 4 lines when closed and 3 when open,
  // from the same buffer.
  glDrawArrays(style.closed ? GL_LINE_LOOP : GL_LINE_STRIP, 0, info.hairlinePointsSize);
  glDisableVertexAttribArray(0);
}
