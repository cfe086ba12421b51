// A scene graph drawn with Cairo the way the GL renderer draws it: the same
// traversal and depth order, the renderer's coordinates (origin at the
// centre, y up, one unit a pixel), paths filled and stroked with their
// opacities times the accumulated one, mitred joins held to twice the half
// width and butt ends, hairlines one pixel wide, cards painted from their
// pictures with linear filtering, wrapping at the edges (read once per
// card, as the GL side uploads once), shader rectangles filled with one
// given colour (Cairo runs no shaders; both kinds without antialiasing, as
// the GL fills triangles) and text set in the drawable's bounds with Cairo's own font
// rasteriser. The drawing tests' references and the frame benchmark's
// baseline.
//
// Call it from the owning side (nothing is marked): it reads the current
// copies, which equal the committed ones after a commit.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/Image.h"
#include "gl/GLRenderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/SceneTraverser.h"
#include "sg/ShaderRect.h"
#include "sg/Text.h"
#include "sg/TextureCard.h"

namespace cairo_scene {

class SceneDrawer {
public:
  SceneDrawer() = default;
  ~SceneDrawer() {
    for (auto& [card, surface] : _cards) cairo_surface_destroy(surface);
  }
  SceneDrawer(const SceneDrawer&) = delete;
  SceneDrawer& operator=(const SceneDrawer&) = delete;

  // What shader rectangles are filled with.
  Color shaderRectColor = Color(1, 0, 1);
  // Whether text is drawn. Cairo's toy text interface leaves fontconfig
  // memory behind at exit, which the leak checker reports: a test that
  // compares text apart leaves it out.
  bool drawText = true;

  // Draws the scene over what cr's width x height target holds.
  void Draw(cairo_t* cr, int width, int height, const std::shared_ptr<SgDrawable>& root) {
    SgSceneTraverser(root).Traverse(&_visits);
    GLRenderer::SortVisits(&_visits);
    cairo_matrix_t screen;
    cairo_matrix_init(&screen, 1, 0, 0, -1, width * 0.5, height * 0.5);
    _DrawVisits(cr, screen, 1.0, _visits);
    _visits.clear();
  }

private:
  void _DrawVisits(cairo_t* cr, const cairo_matrix_t& parent, double parentOpacity,
                   const SgSceneTraverser::Traversal& visits) {
    for (const SgSceneTraverser::Visit& v : visits) {
      const Mat4& m = v.modelview;
      cairo_matrix_t local, matrix;
      cairo_matrix_init(&local, m(0, 0), m(1, 0), m(0, 1), m(1, 1), m(0, 3), m(1, 3));
      cairo_matrix_multiply(&matrix, &local, &parent);
      const double opacity = v.opacity * parentOpacity;
      SgDrawable* d = v.drawable.get();
      cairo_save(cr);
      cairo_set_matrix(cr, &matrix);
      if (auto* path = dynamic_cast<SgPath*>(d)) {
        _Path(cr, *path, opacity);
      } else if (auto* text = dynamic_cast<SgText*>(d)) {
        if (drawText) _Text(cr, *text, opacity);
      } else if (auto* card = dynamic_cast<SgTextureCard*>(d)) {
        _Card(cr, *card, opacity);
      } else if (auto* group = dynamic_cast<SgGroup*>(d)) {
        if (std::as_const(group->_textureCacheHint).Get()) {
          SgSceneTraverser::Traversal children;
          for (const auto& child : std::as_const(group->_children).Get()) {
            SgSceneTraverser::Traversal one = SgSceneTraverser(child).Traverse();
            for (auto& visit : one) children.push_back(std::move(visit));
          }
          GLRenderer::SortVisits(&children);
          cairo_restore(cr);
          _DrawVisits(cr, matrix, opacity, children);
          continue;
        }
      } else if (dynamic_cast<SgShaderRect*>(d)) {
        // The GL fills its triangles without antialiasing.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_rectangle(cr, 0, 0, 1, 1);
        cairo_set_source_rgb(cr, shaderRectColor.r, shaderRectColor.g, shaderRectColor.b);
        cairo_fill(cr);
      }
      cairo_restore(cr);
    }
  }

  static void _Outline(cairo_t* cr, const Array<Vec2>& points, bool closed) {
    cairo_new_path(cr);
    for (const Vec2& p : points) cairo_line_to(cr, p.x, p.y);
    if (closed) cairo_close_path(cr);
  }

  void _Path(cairo_t* cr, const SgPath& path, double opacity) {
    const Array<Vec2>& points = path.GetPoints();
    if (points.size() < 2) return;
    if (path.GetFilled() && points.size() >= 3) {
      const Color c = path.GetFillColor();
      _Outline(cr, points, true);
      cairo_set_source_rgba(cr, c.r, c.g, c.b, path.GetFillOpacity() * opacity);
      cairo_fill(cr);
    }
    const Color c = path.GetStrokeColor();
    _Outline(cr, points, path.GetClosed());
    cairo_set_source_rgba(cr, c.r, c.g, c.b, path.GetStrokeOpacity() * opacity);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (path.GetHairline()) {
      cairo_identity_matrix(cr);  // one device pixel wide
      cairo_set_line_width(cr, 1);
    } else {
      cairo_set_line_width(cr, path.GetStrokeWidth());
    }
    cairo_stroke(cr);
  }

  static void _Text(cairo_t* cr, const SgText& text, double opacity) {
    const Box box = text.GetUntransformedBounds();
    const double h = box.max.y - box.min.y;
    if (!(h > 0)) return;
    const Color c = text.GetColor();
    cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // The user space runs y up: the glyphs are set upright in a flipped one.
    cairo_translate(cr, box.min.x, box.min.y + 0.25 * h);
    cairo_scale(cr, 1, -1);
    cairo_set_font_size(cr, 0.75 * h);
    cairo_move_to(cr, 0, 0);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, opacity);
    cairo_show_text(cr, text.GetString().c_str());
  }

  void _Card(cairo_t* cr, const SgTextureCard& card, double opacity) {
    cairo_surface_t*& surface = _cards[&card];
    if (!surface) surface = _Surface(card.GetTexture());
    if (cairo_image_surface_get_width(surface) == 0) return;
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // The quad's edges are not antialiased, and the picture wraps at them as
    // the GL's default wrap mode does.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    // The picture's rows run bottom up in the card's space.
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1, -1);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint_with_alpha(cr, opacity);
  }

  // The image as a premultiplied ARGB32 surface, top row first.
  static cairo_surface_t* _Surface(const Image& image) {
    const int w = image.GetWidth(), h = image.GetHeight();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 0), std::max(h, 0));
    if (w <= 0 || h <= 0) return s;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (int y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(h - 1 - y) * stride);
      for (int x = 0; x < w; ++x) {
        const Image::Pixel& p = image.GetPixels()[size_t(y) * w + x];
        row[x] = byte(p.alpha) << 24 | byte(p.color.r) << 16 | byte(p.color.g) << 8 | byte(p.color.b);
      }
    }
    cairo_surface_mark_dirty(s);
    return s;
  }

  std::map<const SgTextureCard*, cairo_surface_t*> _cards;
  SgSceneTraverser::Traversal _visits;
};

}  // namespace cairo_scene
