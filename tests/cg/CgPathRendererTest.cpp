#include "cg/CgPathRenderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "math/quat.h"

namespace {

constexpr int kSize = 48;

// A transparent image whose user space has its origin at the bottom left,
// y up, one unit a pixel.
class Canvas {
public:
  Canvas()
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize)),
        cr(cairo_create(surface)) {
    cairo_translate(cr, 0, kSize);
    cairo_scale(cr, 1, -1);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Premultiplied RGBA from 0 to 1 of the pixel whose lower-left corner is
  // (x, y) in user space.
  std::array<double, 4> At(int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint32_t v =
        reinterpret_cast<const uint32_t*>(data + size_t(kSize - 1 - y) * stride)[x];
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0,
            (v >> 24) / 255.0};
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

using Rgba = std::array<double, 4>;

// src over dst, premultiplied.
Rgba Over(const Rgba& src, const Rgba& dst) {
  Rgba r;
  for (int c = 0; c < 4; ++c) r[c] = src[c] + dst[c] * (1 - src[3]);
  return r;
}

Rgba Premultiplied(const Color& c, double alpha) {
  return {c.r * alpha, c.g * alpha, c.b * alpha, alpha};
}

// Expects every pixel to be what `expected` gives for its lower-left corner,
// within one step of eight bits.
void ExpectPixels(Canvas& canvas, const std::function<Rgba(int, int)>& expected) {
  int wrong = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgba actual = canvas.At(x, y), want = expected(x, y);
      for (int c = 0; c < 4; ++c)
        if (std::fabs(actual[c] - want[c]) > 1.01 / 255 && ++wrong < 6)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << actual[c]
                        << " instead of " << want[c];
    }
  EXPECT_EQ(wrong, 0);
}

bool In(int x, int y, int x0, int y0, int x1, int y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// Three sides of a square, from (10, 10) round to (10, 30), added as one run.
std::shared_ptr<SgPath> OpenSquare() {
  auto path = SgPath::New();
  path->AppendPolyline(Array<Vec2>{Vec2(10, 10), Vec2(30, 10), Vec2(30, 30), Vec2(10, 30)});
  return path;
}

TEST(CgPathRendererTest, FillsAndStrokesWithTheirOwnColours) {
  const Color fill(1, 0.5f, 0), stroke(0, 0.25f, 1);
  struct Case {
    const char* name;
    bool filled;
    double width;
  } cases[] = {{"fill only", true, 0}, {"stroke only", false, 2}, {"both", true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto path = OpenSquare();
    path->SetFilled(k.filled);
    path->SetStrokeWidth(k.width);
    path->SetFillColor(fill);
    path->SetFillOpacity(0.75);
    path->SetStrokeColor(stroke);
    path->SetStrokeOpacity(0.5);
    Canvas canvas;
    CgPathRenderer renderer;
    renderer.DrawPath(canvas.cr, path);
    ExpectPixels(canvas, [&](int x, int y) {
      Rgba out = {0, 0, 0, 0};
      if (k.filled && In(x, y, 10, 10, 30, 30)) out = Premultiplied(fill, 0.75);
      // Butt ends at (10, 10) and (10, 30), mitred corners, no closing side.
      const bool stroked = In(x, y, 10, 9, 31, 11) || In(x, y, 29, 9, 31, 31) ||
                           In(x, y, 10, 29, 31, 31);
      if (k.width > 0 && stroked) out = Over(Premultiplied(stroke, 0.5), out);
      return out;
    });
  }
}

TEST(CgPathRendererTest, WalksSegmentsOverTheControlPoints) {
  // A run, a cubic and a further point: the same figure as Cairo's own
  // calls starting with a move to the first point.
  auto path = SgPath::New();
  path->LineTo(Vec2(4, 4));
  path->LineTo(Vec2(12, 6));
  path->CurveTo(Vec2(40, 4), Vec2(44, 40), Vec2(20, 40));
  path->LineTo(Vec2(6, 30));
  path->SetStrokeWidth(3);
  path->SetFilled(true);
  path->SetFillColor(Color(0, 1, 0));
  Canvas canvas, reference;
  CgPathRenderer renderer;
  renderer.DrawPath(canvas.cr, path);
  cairo_t* cr = reference.cr;
  auto figure = [&] {
    cairo_new_path(cr);
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 4, 4);
    cairo_line_to(cr, 12, 6);
    cairo_curve_to(cr, 40, 4, 44, 40, 20, 40);
    cairo_line_to(cr, 6, 30);
  };
  figure();
  cairo_set_source_rgba(cr, 0, 1, 0, 1);
  cairo_fill(cr);
  figure();
  cairo_set_line_width(cr, 3);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_stroke(cr);
  ExpectPixels(canvas, [&](int x, int y) { return reference.At(x, y); });
  EXPECT_GT(canvas.At(24, 20)[1], 0.9);  // inside the curve's bulge, filled
}

TEST(CgPathRendererTest, RebuildsOnlyForANewPointsVersion) {
  auto path = OpenSquare();
  path->SetFilled(true);
  Canvas canvas;
  CgPathRenderer renderer;
  renderer.DrawPath(canvas.cr, path);
  renderer.DrawPath(canvas.cr, path);
  EXPECT_EQ(renderer.GetBuildCount(), 1u);
  path->SetFillColor(Color(1, 0, 0));  // style only
  path->SetTranslate2(Vec2(1, 1));
  renderer.DrawPath(canvas.cr, path);
  EXPECT_EQ(renderer.GetBuildCount(), 1u);
  path->LineTo(Vec2(5, 40));  // no drawable version, a new points version
  renderer.DrawPath(canvas.cr, path);
  EXPECT_EQ(renderer.GetBuildCount(), 2u);
  path->SetStrokeWidth(3);
  renderer.DrawPath(canvas.cr, path);
  EXPECT_EQ(renderer.GetBuildCount(), 3u);

  // A path never given a point keeps no Cairo path and draws nothing.
  auto empty = SgPath::New();
  empty->SetFilled(true);
  Canvas blank;
  renderer.DrawPath(blank.cr, empty);
  EXPECT_EQ(renderer.GetBuildCount(), 3u);
  ExpectPixels(blank, [](int, int) { return Rgba{0, 0, 0, 0}; });
}

TEST(CgPathRendererTest, TranslatesAndScalesButIgnoresRotation) {
  auto path = SgPath::New();
  path->AppendPolyline(Array<Vec2>{Vec2(0, 0), Vec2(5, 0), Vec2(5, 5), Vec2(0, 5)});
  path->SetFilled(true);
  path->SetFillColor(Color(1, 1, 1));
  path->SetStrokeWidth(0);
  path->SetTranslate(Vec3(10, 20, 7));
  path->SetScale(Vec3(2, 2, 1));
  path->SetRotateZ(M_PI / 3);
  path->SetOpacity(0.25);  // not applied either
  Canvas canvas;
  CgPathRenderer renderer;
  cairo_set_line_width(canvas.cr, 9);
  renderer.DrawPath(canvas.cr, path);
  ExpectPixels(canvas, [](int x, int y) {
    return In(x, y, 10, 20, 20, 30) ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0};
  });
  // The context's state is put back.
  EXPECT_EQ(cairo_get_line_width(canvas.cr), 9);
  cairo_matrix_t m;
  cairo_get_matrix(canvas.cr, &m);
  EXPECT_EQ(m.x0, 0);
  EXPECT_EQ(m.yy, -1);
}

TEST(CgPathRendererTest, DropsTheRecordsOfDeadPaths) {
  auto a = OpenSquare(), b = OpenSquare();
  Canvas canvas;
  CgPathRenderer renderer;
  renderer.DrawPath(canvas.cr, a);
  renderer.DrawPath(canvas.cr, b);
  EXPECT_EQ(renderer.GetCacheSize(), 2u);
  a.reset();
  EXPECT_EQ(renderer.GetCacheSize(), 2u);  // only queued until the next draw
  renderer.DrawPath(canvas.cr, b);
  EXPECT_EQ(renderer.GetCacheSize(), 1u);
  EXPECT_EQ(renderer.GetBuildCount(), 2u);
}

}  // namespace
