// GLText updates (the line laid out, rasterised into the alpha buffer,
// uploaded as a texture with its mipmaps, and the quad refilled) for lines
// of 8, 32 and 128 characters, against Cairo's FreeType backend drawing the
// same strings with the same face into an alpha surface of the same size.
// Each iteration alternates between two strings of the length, so every
// update really rebuilds. Runs on a headless context.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>

#include "BenchGL.h"
#include "gl/GLText.h"
#include "platform/TextLayout.h"

namespace {

// n characters of running text; `variant` changes the last one.
std::string Line(int n, int variant) {
  static const std::string words = "Cutoff 1200 Hz, resonance 0.7; envelope amount -24 dB. ";
  std::string s;
  while (int(s.size()) < n) s += words;
  s.resize(size_t(n));
  s.back() = variant ? 'x' : 'y';
  return s;
}

void BM_GLTextUpdate(benchmark::State& state) {
  if (!BenchGLContext()) {
    state.SkipWithError("no headless GL context");
    return;
  }
  const std::string lines[2] = {Line(int(state.range(0)), 0), Line(int(state.range(0)), 1)};
  GLText text;
  int which = 0;
  for (auto _ : state) {
    text.SetString(lines[which ^= 1]);
    benchmark::DoNotOptimize(text.GetSize());
  }
  glFinish();
  text.DeleteTexture();
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GLTextUpdate)->ArgName("chars")->Arg(8)->Arg(32)->Arg(128);

// The baseline: a fresh A8 surface of the texture's size per update (the
// update allocates its buffer likewise) and the line shown into it.
void BM_GLTextUpdateCairo(benchmark::State& state) {
  const std::string lines[2] = {Line(int(state.range(0)), 0), Line(int(state.range(0)), 1)};
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, TextFontFile().c_str(), 0, &face) != 0) {
    state.SkipWithError("no font");
    return;
  }
  const Vec2 size = GLText::GetStringSize(lines[0]);
  const int width = GLText::TextureSide(size.x), height = GLText::TextureSide(size.y);
  const double descent = -double(face->descender) * 48.0 / face->units_per_EM;
  cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  int which = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_options(cr, options);
    cairo_set_font_face(cr, fontFace);
    cairo_set_font_size(cr, 48);
    cairo_move_to(cr, 2, height - (descent + 2));
    cairo_show_text(cr, lines[which ^= 1].c_str());
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_font_options_destroy(options);
  cairo_font_face_destroy(fontFace);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GLTextUpdateCairo)->ArgName("chars")->Arg(8)->Arg(32)->Arg(128);

}  // namespace
