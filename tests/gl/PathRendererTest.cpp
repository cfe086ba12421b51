// The path renderer: the vertex records it builds (read back from its
// buffers), when it rebuilds them, the GL calls a draw makes, and its
// pictures against Cairo drawing the same shapes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLPathRenderer.h"
#include "gl/GLProgram.h"
#include "sg/Path.h"
#include "util/Resources.h"

namespace {

using gl_test::PixelMatrix;
using Vertex = GLPathRenderer::Vertex;

template <typename T>
Array<T> ReadBuffer(GLuint buffer, int count) {
  Array<T> out(size_t(std::max(count, 0)));
  if (count > 0) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(T)), out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  return out;
}

std::shared_ptr<SgPath> PathThrough(std::initializer_list<Vec2> points, bool closed = false) {
  auto path = SgPath::New();
  for (const Vec2& p : points) path->LineTo(p);
  path->SetClosed(closed);
  return path;
}

// A renderer over the context's whole picture, one unit a pixel, with the
// blending the GL renderer sets up.
class PathRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    gl_ = &gl_test::Context();
    gl_test::UseResources();
    context_ = std::make_shared<GLContext>();
    program_ = GLProgram::New(ReadResource("path.vs"), ReadResource("path.fs"), "");
    renderer_ = GLPathRenderer::New(context_, program_, false);
    SetTarget(gl_->Width(), gl_->Height());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  void TearDown() override {
    glDisable(GL_BLEND);
    glViewport(0, 0, gl_->Width(), gl_->Height());
    program_->Delete();
    if (context_->program && context_->program != program_) context_->program->Delete();
  }

  void SetTarget(int w, int h) {
    glViewport(0, 0, w, h);
    renderer_->_width = w;
    renderer_->_height = h;
    matrix_ = PixelMatrix(w, h);
  }
  void Draw(const std::shared_ptr<SgPath>& path, double opacity = 1) {
    renderer_->DrawPath(path, opacity, matrix_);
  }

  HeadlessGL* gl_ = nullptr;
  std::shared_ptr<GLContext> context_;
  std::shared_ptr<GLProgram> program_;
  RefPtr<GLPathRenderer> renderer_;
  Mat4 matrix_;
};

// ---- Geometry ----

TEST_F(PathRendererTest, RecordsFollowTheTable) {
  struct Case {
    const char* name;
    std::shared_ptr<SgPath> path;
    bool hairline;
    double width;
    int fill, stroke, hairlineCount;  // records expected in each buffer
    bool endMarks;
  };
  const Case cases[] = {
      {"open, 2 points", PathThrough({Vec2(10, 20), Vec2(50, 20)}), false, 2, 4, 4, 0, false},
      {"open, 3 points", PathThrough({Vec2(10, 20), Vec2(50, 20), Vec2(50, 60)}), false, 2, 5, 6, 0,
       true},
      {"closed square", PathThrough({Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)}, true),
       false, 2, 6, 10, 0, false},
      {"hairline", PathThrough({Vec2(0, 0), Vec2(10, 0), Vec2(10, 10)}), true, 1, 5, 0, 3, false},
      {"width 0", PathThrough({Vec2(0, 0), Vec2(10, 0), Vec2(10, 10)}), false, 0, 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.path->SetHairline(c.hairline);
    c.path->SetStrokeWidth(c.width);
    Draw(c.path);
    RefPtr<GLPathRenderer::PathInfo> info = renderer_->GetPathInfo(c.path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, c.path->GetPointsVersion());
    ASSERT_EQ(info->fillPointsSize, c.fill);
    ASSERT_EQ(info->strokePointsSize, c.stroke);
    ASSERT_EQ(info->hairlinePointsSize, c.hairlineCount);
    const Array<Vec2>& points = c.path->GetPoints();
    const size_t n = points.size();

    // The fan: the centroid, then every point and the first again on the rim.
    Array<Vertex> fill = ReadBuffer<Vertex>(info->fillVBO.GetBuffer(), info->fillPointsSize);
    Vec2 mean(0, 0);
    for (const Vec2& p : points) mean = mean + p;
    mean = mean * (1.0f / float(n));
    EXPECT_NEAR(fill[0].vertex.x, mean.x, 1e-4);
    EXPECT_NEAR(fill[0].vertex.y, mean.y, 1e-4);
    EXPECT_EQ(fill[0].tex, Vec2(0, 0));
    EXPECT_EQ(fill[0].offset, Vec2(0, 0));
    EXPECT_EQ(fill[0].offsetScale, 0);
    for (size_t i = 1; i <= n + 1; ++i) {
      EXPECT_EQ(fill[i].vertex, points[(i - 1) % n]) << i;
      EXPECT_EQ(fill[i].tex, Vec2(1, 0)) << i;
      EXPECT_NEAR(fill[i].offset.GetLength(), 1, 1e-5) << i;
      EXPECT_GE(fill[i].offsetScale, 1);
      EXPECT_LE(fill[i].offsetScale, 2);
    }

    // The strip: pairs on either side, at half the width times the factor.
    Array<Vertex> stroke = ReadBuffer<Vertex>(info->strokeVBO.GetBuffer(), info->strokePointsSize);
    for (size_t j = 0; 2 * j < stroke.size(); ++j) {
      const Vertex& a = stroke[2 * j];
      const Vertex& b = stroke[2 * j + 1];
      const Vec2 station = points[j % n];
      EXPECT_EQ(a.tex.x, 1);
      EXPECT_EQ(b.tex.x, -1);
      EXPECT_EQ(b.offset, -a.offset);
      EXPECT_EQ(a.offsetScale, b.offsetScale);
      const float reach = float(c.width * 0.5) * a.offsetScale;
      EXPECT_NEAR((a.vertex - station - a.offset * reach).GetLength(), 0, 1e-4) << j;
      EXPECT_NEAR((b.vertex - station + a.offset * reach).GetLength(), 0, 1e-4) << j;
      const bool first = j == 0, last = 2 * j + 2 == stroke.size();
      const float mark = c.endMarks && first ? -1.0f : c.endMarks && last ? 1.0f : 0.0f;
      EXPECT_EQ(a.tex.y, mark) << j;
      EXPECT_EQ(b.tex.y, mark) << j;
    }

    Array<Vec2> hairline =
        ReadBuffer<Vec2>(info->hairlineVBO.GetBuffer(), info->hairlinePointsSize);
    for (size_t i = 0; i < hairline.size(); ++i) EXPECT_EQ(hairline[i], points[i]);
  }
}

TEST_F(PathRendererTest, SquareGetsOutwardMitersOfRootTwo) {
  auto path = PathThrough({Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)}, true);
  Draw(path);
  RefPtr<GLPathRenderer::PathInfo> info = renderer_->GetPathInfo(path);
  Array<Vertex> fill = ReadBuffer<Vertex>(info->fillVBO.GetBuffer(), info->fillPointsSize);
  const float s = float(std::sqrt(0.5));
  const Vec2 outward[] = {Vec2(-s, -s), Vec2(s, -s), Vec2(s, s), Vec2(-s, s), Vec2(-s, -s)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(fill[i + 1].offset.x, outward[i].x, 1e-5) << i;
    EXPECT_NEAR(fill[i + 1].offset.y, outward[i].y, 1e-5) << i;
    EXPECT_NEAR(fill[i + 1].offsetScale, std::sqrt(2.0), 1e-5) << i;
  }
}

TEST_F(PathRendererTest, FewerThanTwoPointsMakeNoEntryAndNoGLCall) {
  for (int count : {0, 1}) {
    auto path = SgPath::New();
    if (count) path->LineTo(Vec2(3, 4));
    path->SetFilled(true);
    gl_calls::Reset();
    Draw(path);
    EXPECT_EQ(gl_calls::Get().Total(), 0) << count;
    EXPECT_FALSE(renderer_->GetPathInfo(path)) << count;
  }
  EXPECT_EQ(renderer_->GetPathInfo().GetSize(), 0u);
}

TEST_F(PathRendererTest, RebuildsOnPointsAndFlagsButNotOnStyle) {
  auto path = PathThrough({Vec2(10, 10), Vec2(60, 10), Vec2(60, 60)});
  path->SetFilled(true);
  Draw(path);
  // An upload of fill, stroke or hairline records.
  auto uploads = [] { return gl_calls::Get().bufferUploads.size(); };
  struct Step {
    const char* change;
    std::function<void()> apply;
    size_t expected;  // uploads at the next draw
  };
  const Step steps[] = {
      {"nothing", [] {}, 0},
      {"stroke colour", [&] { path->SetStrokeColor(Red); }, 0},
      {"fill colour", [&] { path->SetFillColor(Blue); }, 0},
      {"opacities", [&] { path->SetFillOpacity(0.5), path->SetStrokeOpacity(0.25); }, 0},
      {"filled flag", [&] { path->SetFilled(false); }, 0},
      {"a point", [&] { path->LineTo(Vec2(10, 60)); }, 2},
      {"hairline on", [&] { path->SetHairline(true); }, 2},  // hairline and fill; no stroke
      {"closed", [&] { path->SetClosed(true); }, 2},
      {"hairline off", [&] { path->SetHairline(false); }, 2},
      {"stroke width", [&] { path->SetStrokeWidth(3); }, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply();
    gl_calls::Reset();
    Draw(path);
    EXPECT_EQ(uploads(), step.expected);
  }
  // The hairline switched on while the points stay draws the hairline.
  RefPtr<GLPathRenderer::PathInfo> info = renderer_->GetPathInfo(path);
  path->SetHairline(true);
  Draw(path);
  EXPECT_EQ(info->hairlinePointsSize, 4);
  EXPECT_EQ(info->strokePointsSize, 0);
}

TEST_F(PathRendererTest, DeadPathsGLObjectsGoAtTheNextDraw) {
  auto survivor = PathThrough({Vec2(0, 0), Vec2(5, 5)});
  auto path = PathThrough({Vec2(10, 10), Vec2(60, 10), Vec2(60, 60)});
  path->SetFilled(true);
  path->SetHairline(false);
  Draw(survivor);
  Draw(path);
  RefPtr<GLPathRenderer::PathInfo> info = renderer_->GetPathInfo(path);
  ASSERT_TRUE(info);
  ASSERT_NE(info->fillVAO, 0u);
  ASSERT_NE(info->strokeVAO, 0u);
  const GLuint buffers[] = {info->strokeVBO.GetBuffer(), info->fillVBO.GetBuffer(),
                            info->hairlineVBO.GetBuffer()};
  const GLuint arrays[] = {info->strokeVAO, info->fillVAO};
  info = nullptr;
  EXPECT_EQ(renderer_->GetPathInfo().GetSize(), 2u);

  path.reset();
  gl_calls::Reset();
  EXPECT_EQ(renderer_->GetPathInfo().GetSize(), 2u);  // nothing happens until a draw
  Draw(survivor);
  EXPECT_EQ(renderer_->GetPathInfo().GetSize(), 1u);
  const gl_calls::Log& log = gl_calls::Get();
  EXPECT_EQ(log.deletedBuffers, std::vector<GLuint>(std::begin(buffers), std::end(buffers)));
  EXPECT_EQ(log.deletedVertexArrays, std::vector<GLuint>(std::begin(arrays), std::end(arrays)));
  for (GLuint a : arrays) EXPECT_FALSE(glIsVertexArray(a));
  for (GLuint b : buffers) EXPECT_FALSE(glIsBuffer(b));
}

// ---- Calls of a draw ----

TEST_F(PathRendererTest, DrawCallsAndUploads) {
  auto square = [] {
    return PathThrough({Vec2(10, 10), Vec2(60, 10), Vec2(60, 60), Vec2(10, 60)}, true);
  };
  struct Case {
    const char* name;
    bool filled, hairline, closed;
    double width;
    std::vector<GLenum> draws;
    GLsizei lastCount;
  };
  const Case cases[] = {
      {"filled hairline", true, true, true, 1, {GL_LINE_LOOP, GL_TRIANGLE_FAN}, 6},
      {"hairline, not filled", false, true, true, 1, {GL_LINE_LOOP}, 4},
      {"open hairline", false, true, false, 1, {GL_LINE_STRIP}, 4},
      {"neither filled nor stroked", false, false, true, 0, {}, 0},
      {"filled and stroked", true, false, true, 2, {GL_TRIANGLE_FAN, GL_TRIANGLE_STRIP}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = square();
    path->SetFilled(c.filled);
    path->SetHairline(c.hairline);
    path->SetClosed(c.closed);
    path->SetStrokeWidth(c.width);
    // A fresh renderer, so every program and uniform starts unset.
    renderer_ = GLPathRenderer::New(context_, program_, false);
    renderer_->_width = gl_->Width();
    renderer_->_height = gl_->Height();
    context_->program.reset();
    gl_calls::Reset();
    Draw(path);
    const gl_calls::Log& log = gl_calls::Get();
    EXPECT_EQ(log.drawModes, c.draws);
    if (!c.draws.empty()) {
      EXPECT_EQ(log.drawCount, c.lastCount);
    }
    // The path program is made current and gets its matrix and size, also
    // when it draws nothing.
    EXPECT_EQ(context_->program, program_);
    EXPECT_EQ(log.Count("glUseProgram"), c.hairline ? 2 : 1);
    EXPECT_EQ(log.Count("glUniformMatrix4fv"), c.hairline ? 2 : 1);
    EXPECT_EQ(log.Count("glUniform1f"), 2);
    GLint bound = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    if (context_->program != program_) context_->program->Delete();
  }
}

TEST_F(PathRendererTest, UniformsGoUpOnlyWhenTheyChange) {
  auto a = PathThrough({Vec2(10, 10), Vec2(60, 10), Vec2(60, 60)}, true);
  auto b = PathThrough({Vec2(70, 10), Vec2(120, 10), Vec2(120, 60)}, true);
  for (auto& p : {a, b}) {
    p->SetFilled(true);
    p->SetFillColor(Color(0.2f, 0.4f, 0.6f));
    p->SetStrokeWidth(0);
  }
  Draw(a);
  Draw(b);
  // Two identically coloured filled paths in a row: nothing to upload for
  // the second, not even the program.
  gl_calls::Reset();
  Draw(a);
  Draw(b);
  EXPECT_EQ(gl_calls::Get().Count("glUniform4fv"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUniformMatrix4fv"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUniform1f"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glUseProgram"), 0);
  EXPECT_EQ(gl_calls::Get().Count("glDrawArrays"), 2);

  // A stroke in between: fill, stroke, and the next path's fill colour again.
  a->SetStrokeWidth(2);
  a->SetStrokeColor(Red);
  Draw(a);
  gl_calls::Reset();
  Draw(a);
  Draw(b);
  EXPECT_EQ(gl_calls::Get().Count("glUniform4fv"), 3);

  // A resized target: width and height go up once, at the next draw.
  renderer_->_width = 200;
  renderer_->_height = 100;
  gl_calls::Reset();
  Draw(b);
  Draw(b);
  EXPECT_EQ(gl_calls::Get().Count("glUniform1f"), 2);

  // The opacities multiply into the colour's fourth component.
  b->SetFillOpacity(0.5);
  Draw(b, 0.5);
  GLfloat color[4] = {0, 0, 0, 0};
  glGetUniformfv(program_->GetProgramName(), program_->GetUniformLocation("color"), color);
  EXPECT_FLOAT_EQ(color[3], 0.25f);
}

// ---- Pictures against Cairo ----

// Colours that 8 bits hold exactly, so the background reads back as no ink.
constexpr double kBackground[3] = {38 / 255.0, 77 / 255.0, 115 / 255.0};
constexpr double kInk[3] = {242 / 255.0, 217 / 255.0, 26 / 255.0};

// How much of the ink colour covers each pixel over the background (the
// least-squares fraction over the three channels).
std::vector<double> Coverage(const gl_test::Picture& p) {
  std::vector<double> out(size_t(p.width) * p.height);
  double norm = 0;
  for (int c = 0; c < 3; ++c) norm += (kInk[c] - kBackground[c]) * (kInk[c] - kBackground[c]);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      double dot = 0;
      for (int c = 0; c < 3; ++c)
        dot += (p.At(x, y)[c] - kBackground[c]) * (kInk[c] - kBackground[c]);
      out[size_t(y) * p.width + x] = dot / norm;
    }
  return out;
}

void ClearBackground() {
  glClearColor(float(kBackground[0]), float(kBackground[1]), float(kBackground[2]), 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

std::shared_ptr<SgPath> Inked(std::shared_ptr<SgPath> path, bool fill, double width) {
  const Color ink{float(kInk[0]), float(kInk[1]), float(kInk[2])};
  path->SetFilled(fill);
  path->SetFillColor(ink);
  path->SetStrokeColor(ink);
  path->SetStrokeWidth(width);
  return path;
}

// Cairo's path through the same points.
void TracePoints(cairo_t* cr, const Array<Vec2>& points, bool closed) {
  cairo_new_path(cr);
  for (const Vec2& p : points) cairo_line_to(cr, p.x, p.y);
  if (closed) cairo_close_path(cr);
}

std::shared_ptr<SgPath> Circle(Vec2 centre, float radius) {
  auto path = SgPath::New();
  path->AppendSemicircle(centre, radius, 0, float(2 * M_PI), 100);
  path->SetClosed(true);
  return path;
}

// A pentagram of the given radius about the origin, drawn in one stroke.
std::shared_ptr<SgPath> PentagramPath(float radius) {
  auto path = SgPath::New();
  for (int k = 0; k < 5; ++k) {
    const double a = M_PI / 2 + 2 * M_PI * ((2 * k) % 5) / 5;
    path->LineTo(Vec2(radius * float(std::cos(a)), radius * float(std::sin(a))));
  }
  path->SetClosed(true);
  return path;
}

std::shared_ptr<SgPath> Translated(std::shared_ptr<SgPath> source, Vec2 by) {
  auto path = SgPath::New();
  for (const Vec2& p : source->GetPoints()) path->LineTo(p + by);
  path->SetClosed(source->GetClosed());
  return path;
}

std::shared_ptr<SgPath> Through(std::initializer_list<Vec2> points) { return PathThrough(points, true); }

// Fills against Cairo's even-odd fill of the same points: the same pixels
// inside and outside, and about the same ink along the edge. A convex
// outline fades over a pixel centred on its edge, as Cairo's does; any other
// is full up to its edge and fades over the half pixel outside it, an
// eighth of a pixel bolder; an outline that crosses itself takes the outer
// side of its fringe from the way it runs, so a little more.
TEST_F(PathRendererTest, FillsMatchCairo) {
  struct Case {
    const char* name;
    std::shared_ptr<SgPath> path;
    double edgeInk;  // the ink along the edge against Cairo's
  };
  const Case cases[] = {
      {"rectangle", SgPath::Rect(Vec2(30.3f, 40.6f), Vec2(210.5f, 190.2f)), 1.0},
      {"round-rectangle", Translated(SgPath::RoundRect(170, 130, 25), Vec2(40.4f, 50.7f)), 1.0},
      {"circle", Circle(Vec2(128.2f, 127.6f), 90), 1.0},
      {"clockwise rectangle",
       Through({Vec2(30.3f, 40.6f), Vec2(30.3f, 190.2f), Vec2(210.5f, 190.2f), Vec2(210.5f, 40.6f)}), 1.0},
      {"U", Through({Vec2(20.3f, 20.6f), Vec2(230.2f, 20.6f), Vec2(230.2f, 230.4f), Vec2(160.7f, 230.4f),
                     Vec2(160.7f, 90.1f), Vec2(90.5f, 90.1f), Vec2(90.5f, 230.4f), Vec2(20.3f, 230.4f)}),
       1.12},
      {"zig-zag touching its base",
       Through({Vec2(20.4f, 30.2f), Vec2(55.1f, 220.6f), Vec2(90.4f, 30.2f), Vec2(125.9f, 220.6f),
                Vec2(160.4f, 30.2f), Vec2(195.3f, 220.6f), Vec2(230.4f, 30.2f)}),
       1.12},
      {"pentagram", Translated(PentagramPath(100), Vec2(128.3f, 124.7f)), 1.17},
  };
  const int w = gl_->Width(), h = gl_->Height();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBackground();
    Draw(Inked(c.path, true, 0));
    const gl_test::Picture actual = gl_test::ReadBack(*gl_);

    gl_test::CairoReference reference(w, h);
    reference.Clear(kBackground[0], kBackground[1], kBackground[2]);
    cairo_set_antialias(*reference, CAIRO_ANTIALIAS_GRAY);
    cairo_set_fill_rule(*reference, CAIRO_FILL_RULE_EVEN_ODD);
    TracePoints(*reference, c.path->GetPoints(), true);
    cairo_set_source_rgb(*reference, kInk[0], kInk[1], kInk[2]);
    cairo_fill(*reference);
    const gl_test::Picture expected = reference.ToPicture();

    const gl_test::Comparison comparison =
        gl_test::ExpectPicture(std::string("path-fill-") + c.name, actual, expected, 2, 255);
    EXPECT_GT(comparison.interiorPixels, 10000u);
    // The coverage summed over the edge band (where either is partial).
    const std::vector<double> a = Coverage(actual), e = Coverage(expected);
    auto partial = [](double v) { return v > 0.002 && v < 0.998; };
    double sumActual = 0, sumExpected = 0;
    for (size_t i = 0; i < e.size(); ++i) {
      if (partial(e[i]) || partial(a[i])) sumActual += a[i], sumExpected += e[i];
    }
    EXPECT_GT(sumExpected, 100);
    EXPECT_NEAR(sumActual / sumExpected, c.edgeInk, 0.03) << sumActual << " against " << sumExpected;
  }
}

// Ink summed along pixel column `at` (or row, when !column) from `from` up
// to `to`, over a picture `stride` pixels wide.
double CrossSection(const std::vector<double>& coverage, int stride, int at, int from, int to,
                    bool column) {
  double sum = 0;
  for (int i = from; i < to; ++i)
    sum += coverage[column ? size_t(i) * stride + at : size_t(at) * stride + i];
  return sum;
}

TEST_F(PathRendererTest, StrokesCoverTheirWidth) {
  const int w = gl_->Width(), h = gl_->Height();
  for (double width : {1.0, 2.0, 4.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    // A horizontal line, a vertical one and one at 30 degrees, off the
    // pixel grid; a column (or row) across each is the width over the
    // cosine of the line's slope.
    const float t = float(std::tan(M_PI / 6));
    ClearBackground();
    Draw(Inked(PathThrough({Vec2(20, 30.3f), Vec2(230, 30.3f)}), false, width));
    Draw(Inked(PathThrough({Vec2(40.7f, 60), Vec2(40.7f, 240)}), false, width));
    Draw(Inked(PathThrough({Vec2(70, 80), Vec2(230, 80 + 160 * t)}), false, width));
    const std::vector<double> c = Coverage(gl_test::ReadBack(*gl_));
    for (int x = 60; x <= 200; x += 20) {
      EXPECT_NEAR(CrossSection(c, w, x, 0, 60, true), width, 0.5) << "horizontal, x " << x;
    }
    for (int y = 80; y <= 220; y += 20) {
      EXPECT_NEAR(CrossSection(c, w, y, 0, 60, false), width, 0.5) << "vertical, y " << y;
    }
    std::vector<double> diagonal(c);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < w; ++x) diagonal[size_t(y) * w + x] = 0;  // the horizontal line
    for (int x = 100; x <= 200; x += 25) {
      double sum = 0;
      for (int y = 60; y < h; ++y) sum += diagonal[size_t(y) * w + x];
      EXPECT_NEAR(sum * std::cos(M_PI / 6), width, 0.5) << "slanted, x " << x;
    }
  }
}

// Coverage at a point, bilinear between pixel centres.
double CoverageAt(const std::vector<double>& c, int w, Vec2 p) {
  const float fx = p.x - 0.5f, fy = p.y - 0.5f;
  const int x = int(std::floor(fx)), y = int(std::floor(fy));
  const double u = fx - x, v = fy - y;
  auto at = [&](int i, int j) { return c[size_t(j) * w + i]; };
  return (1 - u) * (1 - v) * at(x, y) + u * (1 - v) * at(x + 1, y) + (1 - u) * v * at(x, y + 1) +
         u * v * at(x + 1, y + 1);
}

TEST_F(PathRendererTest, JointsAndClosedOutlinesHaveNoGaps) {
  const int w = gl_->Width();
  struct Case {
    const char* name;
    std::shared_ptr<SgPath> path;
  };
  for (double width : {1.0, 2.0, 4.0, 10.0}) {
    const Case cases[] = {
        {"right-angled joint",
         PathThrough({Vec2(30, 40.5f), Vec2(200.3f, 40.5f), Vec2(200.3f, 220)})},
        // 64 degrees between the legs: within the tessellator's miter limit
        // (twice the half width), so the legs keep their width up to the tip.
        {
            "sharp joint",
            PathThrough({Vec2(67.4f, 15.1f), Vec2(220, 110.5f), Vec2(67.4f, 205.9f)}),
        },
        {"shallow joint", PathThrough({Vec2(20, 100), Vec2(128, 120.3f), Vec2(236, 100)})},
        {"closed round rectangle", Translated(SgPath::RoundRect(180, 140, 30), Vec2(38.5f, 58))},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
      ClearBackground();
      Draw(Inked(c.path, false, width));
      const gl_test::Picture actual = gl_test::ReadBack(*gl_);
      const std::vector<double> coverage = Coverage(actual);
      gl_test::CairoReference reference(w, gl_->Height());
      reference.Clear(kBackground[0], kBackground[1], kBackground[2]);
      TracePoints(*reference, c.path->GetPoints(), c.path->GetClosed());
      cairo_set_source_rgb(*reference, kInk[0], kInk[1], kInk[2]);
      cairo_set_line_width(*reference, width);
      cairo_set_miter_limit(*reference, 2);
      cairo_stroke(*reference);
      gl_test::WritePictures(
          (testing::Message() << "path-joint-" << &c - cases << "-" << width).GetString(), actual,
          reference.ToPicture());
      // Along the centre line, every half pixel: covered.
      const Array<Vec2>& points = c.path->GetPoints();
      const size_t n = points.size();
      const size_t edges = c.path->GetClosed() ? n : n - 1;
      double least = 1;
      for (size_t i = 0; i < edges; ++i) {
        const Vec2 a = points[i], b = points[(i + 1) % n];
        const int steps = std::max(1, int((b - a).GetLength() * 2));
        // Open ends are butt ends: their last pixel is half covered.
        const bool firstEnd = !c.path->GetClosed() && i == 0;
        const bool lastEnd = !c.path->GetClosed() && i + 1 == edges;
        for (int s = firstEnd ? 2 : 0; s <= steps - (lastEnd ? 2 : 0); ++s) {
          least = std::min(least, CoverageAt(coverage, w, a + (b - a) * (float(s) / steps)));
        }
      }
      EXPECT_GT(least, width >= 2 ? 0.9 : 0.45);
      // Across the middle of each long edge: the width.
      for (size_t i = 0; i < edges; ++i) {
        const Vec2 a = points[i], b = points[(i + 1) % n];
        const Vec2 d = b - a;
        if (d.GetLength() < 40) continue;
        const Vec2 mid = a + d * 0.5f;
        const Vec2 normal = Vec2(-d.y, d.x).GetNormalized();
        double sum = 0;
        for (float s = -12; s <= 12; s += 0.25f) sum += CoverageAt(coverage, w, mid + normal * s);
        EXPECT_NEAR(sum * 0.25, width, 0.5) << "edge " << i;
      }
    }
  }
}

TEST_F(PathRendererTest, StrokeIsTheSameInTargetsOfTwoSizes) {
  for (auto [tw, th] : {std::pair{256, 256}, std::pair{128, 96}}) {
    SCOPED_TRACE(testing::Message() << tw << " x " << th);
    SetTarget(tw, th);
    ClearBackground();
    Draw(Inked(PathThrough({Vec2(10, 40.4f), Vec2(118, 40.4f)}), false, 3));
    const std::vector<double> c = Coverage(gl_test::ReadBack(*gl_));
    for (int x = 30; x <= 100; x += 35) {
      EXPECT_NEAR(CrossSection(c, gl_->Width(), x, 0, th, true), 3, 0.5) << x;
    }
  }
}

TEST_F(PathRendererTest, HairlinesAreOnePixelLoopsOrStrips) {
  const int w = gl_->Width();
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "loop" : "strip");
    auto path = Inked(PathThrough({Vec2(40.5f, 40.5f), Vec2(200.5f, 40.5f), Vec2(200.5f, 180.5f),
                                   Vec2(40.5f, 180.5f)},
                                  closed),
                      false, 1);
    path->SetHairline(true);
    ClearBackground();
    Draw(path);
    const std::vector<double> c = Coverage(gl_test::ReadBack(*gl_));
    // One pixel across every edge; the closing edge only on a loop.
    EXPECT_NEAR(CrossSection(c, w, 120, 0, 100, true), 1, 0.05);                // bottom
    EXPECT_NEAR(CrossSection(c, w, 120, 0, 100, false), closed ? 1 : 0, 0.05);  // left
    double right = 0;
    for (int x = 150; x < w; ++x) right += c[size_t(110) * w + x];
    EXPECT_NEAR(right, 1, 0.05);
  }
}

TEST_F(PathRendererTest, OpacitiesMultiply) {
  struct Case {
    double fillOpacity, strokeOpacity, drawable;
  };
  for (const Case& k : {Case{0.5, 1, 0.5}, Case{1, 0.6, 0.5}, Case{0.8, 0.3, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << k.fillOpacity << " " << k.strokeOpacity << " " << k.drawable);
    auto path = Inked(SgPath::Rect(Vec2(40, 40), Vec2(200, 200)), true, 10);
    path->SetFillOpacity(k.fillOpacity);
    path->SetStrokeOpacity(k.strokeOpacity);
    ClearBackground();
    Draw(path, k.drawable);
    const std::vector<double> c = Coverage(gl_test::ReadBack(*gl_));
    const double fill = k.fillOpacity * k.drawable;
    EXPECT_NEAR(c[size_t(120) * gl_->Width() + 120], fill, 0.01);
    // The stroke over the fill's edge, inside: fill, then stroke over it.
    const double stroke = k.strokeOpacity * k.drawable;
    EXPECT_NEAR(c[size_t(120) * gl_->Width() + 42], fill + (1 - fill) * stroke, 0.01);
    // Outside the fill, only the stroke.
    EXPECT_NEAR(c[size_t(120) * gl_->Width() + 37], stroke, 0.01);
  }
}

TEST(PathRendererDeathTest, PlotReportsRedundantPoints) {
  EXPECT_EXIT(
      {
        gl_test::Context();
        gl_test::UseResources();
        auto context = std::make_shared<GLContext>();
        auto program = GLProgram::New(ReadResource("path.vs"), ReadResource("path.fs"), "");
        RefPtr<GLPathRenderer> renderer = GLPathRenderer::New(context, program, true);
        auto path = PathThrough({Vec2(10, 10), Vec2(10, 10.01f), Vec2(50, 50)});
        fflush(stdout);
        dup2(2, 1);
        renderer->DrawPath(path, 1, PixelMatrix(256, 256));
        const bool plotted = renderer->GetPathInfo(path)->pts.size() == 6;
        fflush(stdout);
        _exit(plotted ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Redundant point in path");
}

}  // namespace
