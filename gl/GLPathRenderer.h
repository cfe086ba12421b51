// Draws the scene graph's paths: a hairline with its own program, the fill
// (a triangle fan from the centroid for a convex outline, else the even-odd
// triangles of SgPathFill with a fading fringe outside) and the stroke as a mitred triangle
// strip with the path program ("path.vs", "path.fs"), whose vertices carry
// the edge coordinate, the unit miter direction and the miter factor the
// shaders use to antialias the edges.
//
// Per path the renderer keeps a PathInfo: three vertex buffers and the two
// vertex arrays of the fill and the stroke. They are rebuilt when the path's
// points version changes (the stroke width is part of it) or when its
// hairline or closed flag differs from the one they were built with; colours,
// opacities and the filled flag are read at every draw and rebuild nothing.
//
// What the caller provides (the GL renderer, or a test):
// - the context current on the calling thread, blending on with source alpha
//   and one minus source alpha;
// - DrawPath's matrix: the projection times the path's model-view, mapping
//   the path's own coordinates to clip space; its opacity: the drawable's
//   accumulated opacity, multiplied into the fill and stroke opacities;
// - _width and _height: the pixel size of the current render target (the
//   viewport, or a cache texture while a group is drawn into one), written
//   straight into the fields; the strokes' and fills' antialiasing depends
//   on them.
// A path draw leaves the path program current (recorded in the shared
// context), no vertex array bound and GL_ARRAY_BUFFER bound to 0; blending,
// depth, line and texture state are not touched.
//
// Paths may die on any thread; their GL objects are deleted at the start of
// the next DrawPath of any path. Everything else runs on the drawing thread.
// Neither New nor the destructor makes a GL call: the GL objects of paths
// still cached when the renderer goes are not deleted.
#pragma once

#include <memory>

#include "gfx/Color.h"
#include "gl/GL.h"
#include "gl/GLPlotter.h"
#include "gl/GLProgram.h"
#include "gl/GLUniform.h"
#include "gl/GLVertexBuffer.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/DerivedDataMap.h"
#include "util/RefPtr.h"

class SgPath;

class GLPathRenderer : public PtrBase {
 public:
  // One record of the fill and stroke buffers: the path program's vertex
  // layout, seven floats.
  struct Vertex {
    Vec2 vertex;        // position in the path's own coordinates
    Vec2 tex;           // edge coordinate (x) and end mark (y)
    Vec2 offset;        // unit miter direction
    float offsetScale;  // miter length factor
  };

  // The buffers and vertex arrays of one path.
  struct PathInfo : public PtrBase {
    // Generates the three buffer names: drawing thread only.
    PathInfo() = default;
    // No GL call; _CleanInfo deletes the GL objects.
    ~PathInfo() override = default;

    int version = -1;  // the points version the buffers were built from
    // The flags the buffers were built with.
    bool hairline = false;
    bool closed = false;
    GLVertexBuffer<Vertex> fillVBO;
    GLVertexBuffer<Vertex> strokeVBO;
    GLVertexBuffer<Vec2> hairlineVBO;
    int strokePointsSize = 0;
    int fillPointsSize = 0;
    GLenum fillMode = GL_TRIANGLE_FAN;  // a fan for convex outlines, else triangles
    int hairlinePointsSize = 0;
    // Debug plot only: the stroke strip positions and their offsets.
    Array<Vec2> pts;
    Array<Vec2> offsets;
    GLuint strokeVAO = 0;  // made at the first stroke draw
    GLuint fillVAO = 0;    // made at the first fill draw
  };

  // The path's style fields as one draw (and the rebuild it may make) reads
  // them: each field once.
  struct Style {
    bool filled = false, closed = false, hairline = false;
    double strokeWidth = 1.0, strokeOpacity = 1.0, fillOpacity = 1.0;
    Color strokeColor = Black, fillColor = Black;
    static Style Of(const SgPath& path);
  };

  // program: the path program. With plot set, every path draw ends with the
  // debug plot (its strip, offsets and points as lines). No GL call.
  static RefPtr<GLPathRenderer> New(const std::shared_ptr<GLContext>& context,
                                    const std::shared_ptr<GLProgram>& program, bool plot);
  ~GLPathRenderer() override;

  // Draws the path: a path of fewer than 2 points draws nothing and gets no
  // cache entry.
  void DrawPath(const std::shared_ptr<SgPath>& path, double opacity, Mat4 matrix);

  // Deletes the GL objects of a dead path's entry (a missing entry has none).
  void _CleanInfo(const RefPtr<PathInfo>& info);

  void _UpdateHairlineVBO(const Array<Vec2>& points, const Style& style, PathInfo& info);
  void _UpdateFillVBO(const Array<Vec2>& points, const Style& style, PathInfo& info);
  void _UpdateStrokeVBO(const Array<Vec2>& points, const Style& style, PathInfo& info);

  void _DrawPathVBO(const Array<Vec2>& points, const Style& style, double opacity, PathInfo& info,
                    const Mat4& matrix);
  void _DrawFill(PathInfo& info);
  void _DrawPathStrokeVBO(const Style& style, double opacity, PathInfo& info);
  void _DrawPathHairline(const Style& style, PathInfo& info, double opacity, const Mat4& matrix);

  // The cache, for inspection.
  const DerivedDataMap<SgPath, PathInfo>& GetPathInfo() const { return _pathInfo; }
  RefPtr<PathInfo> GetPathInfo(const std::shared_ptr<SgPath>& path);

  // The pixel size of the current render target, written by the caller.
  int _width = 512;
  int _height = 512;

 private:
  GLPathRenderer(const std::shared_ptr<GLContext>& context,
                 const std::shared_ptr<GLProgram>& program, bool plot);
  // Makes the vertex array of a fill or stroke buffer on first use and binds it.
  void _BindVertexArray(GLuint& vao, const GLVertexBuffer<Vertex>& buffer);

  DerivedDataMap<SgPath, PathInfo> _pathInfo;
  std::shared_ptr<GLContext> _context;
  std::shared_ptr<GLProgram> _program;
  bool _firstDraw = true;
  GLUniform<Vec4> _colorUniform;
  GLUniform<float> _widthUniform;
  GLUniform<float> _heightUniform;
  GLUniform<Mat4> _mvpUniform;
  std::shared_ptr<GLProgram> _hairlineProgram;
  bool _hairlineFirstDraw = true;
  GLUniform<Vec4> _hairlineColorUniform;
  GLUniform<Mat4> _hairlineMvpUniform;
  RefPtr<GLPlotter> _plotter;
  bool _plot = false;
};

static_assert(sizeof(GLPathRenderer::Vertex) == 28, "the path program's vertex layout");
