#include "platform/TextLayout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "util/Error.h"

namespace {

constexpr double kPointSize = 48.0;
constexpr float kPadding = 4.0f;

// Bytes 0x80 to 0xFF of Mac OS Roman; the lower half is ASCII.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

// The one face, opened on first use and never closed (threads may measure
// until the process ends). Measuring holds the mutex: a FreeType face is not
// safe to use from two threads at once.
struct Font {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  double scale = 0;  // pixels per font unit at 48 points, 72 dpi
  double ascent = 0, descent = 0;
  std::string file;
  bool sized = false;  // the face's size set for rendering
  // Rendered glyphs by (glyph, pen fraction in 64ths of a pixel); the
  // baseline's fraction is the same for every line. Emptied when it grows
  // past kGlyphCacheBytes.
  struct Glyph {
    long left = 0, top = 0;  // offsets of the first row's first pixel
    unsigned width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // rows top down, `width` bytes each
  };
  std::unordered_map<uint64_t, Glyph> glyphs;
  size_t glyphBytes = 0;
};

constexpr size_t kGlyphCacheBytes = size_t(4) << 20;

// The file fontconfig matches for the family name, and the family it
// matched; empty when there is none.
std::string MatchFile(FcConfig* config, const char* family, std::string* matchedFamily) {
  std::string file;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return file;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch && value)
      file = reinterpret_cast<const char*>(value);
    if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch && value)
      *matchedFamily = reinterpret_cast<const char*>(value);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return file;
}

bool IsFamily(const std::string& matched, const char* family) {
  return strcasecmp(matched.c_str(), family) == 0;
}

// The font file: "Helvetica" when fontconfig has it or a face it maps it to
// by metric compatibility ("Nimbus Sans"); otherwise "Nimbus Sans" asked for
// by name; otherwise whatever fontconfig offered for "Helvetica", whose
// widths then differ from the renderer's. Looked up in a configuration of our own
// that is released again, so the process's default one is left alone.
std::string FindFile(std::string* reason) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) {
    *reason = "fontconfig could not be initialised";
    return std::string();
  }
  std::string family;
  std::string file = MatchFile(config, "Helvetica", &family);
  if (!IsFamily(family, "Helvetica") && !IsFamily(family, "Nimbus Sans")) {
    std::string nimbusFamily;
    std::string nimbus = MatchFile(config, "Nimbus Sans", &nimbusFamily);
    if (IsFamily(nimbusFamily, "Nimbus Sans")) {
      file = nimbus;
      family = nimbusFamily;
    } else if (!file.empty()) {
      Println("Text: no Helvetica-compatible font; measuring with \"%\" (%)", family, file);
    }
  }
  FcConfigDestroy(config);
  if (file.empty()) *reason = "fontconfig matched no font file for \"Helvetica\"";
  return file;
}

// Opens the face; false, with the reason, when none opens.
bool Open(Font* font, std::string* reason) {
  std::string file = FindFile(reason);
  if (file.empty()) return false;
  if (FT_Init_FreeType(&font->library) != 0) {
    *reason = "FreeType could not be initialised";
    return false;
  }
  if (FT_New_Face(font->library, file.c_str(), 0, &font->face) != 0 ||
      !FT_IS_SCALABLE(font->face) || font->face->units_per_EM == 0) {
    *reason = Format("the font file % could not be opened as a scalable face", file);
    if (font->face) FT_Done_Face(font->face);
    font->face = nullptr;
    return false;
  }
  // Unicode character map, so code points find their glyphs.
  FT_Select_Charmap(font->face, FT_ENCODING_UNICODE);
  font->scale = kPointSize / double(font->face->units_per_EM);
  font->ascent = double(font->face->ascender) * font->scale;
  font->descent = -double(font->face->descender) * font->scale;
  font->file = file;
  return true;
}

// The face, or null when none opens (reported once, on the first call).
Font* GetFont() {
  static Font* font = [] {
    Font* f = new Font;
    std::string reason;
    if (!Open(f, &reason)) {
      if (f->library) FT_Done_FreeType(f->library);
      delete f;
      LogError("Text: no font to measure text with (%); text measures as (4, 4)", reason);
      return static_cast<Font*>(nullptr);
    }
    return f;
  }();
  return font;
}

}  // namespace

uint32_t MacRomanToUnicode(unsigned char byte) {
  return byte < 0x80 ? byte : kMacRomanHigh[byte - 0x80];
}

namespace {

// Walks the line as it is measured: each glyph of the bytes up to the first
// zero byte, with the pen's distance from the line's start in font units
// (the advances and pair kerning before it). Returns the whole line's
// advance in font units. The caller holds the font's mutex.
template <typename F>
double WalkLine(FT_Face face, const std::string& bytes, const F& glyphAt) {
  const bool kerning = FT_HAS_KERNING(face);
  // Advances in font units are exact integers; their sum is scaled once.
  double units = 0;
  FT_UInt previous = 0;
  for (char c : bytes) {
    if (c == 0) break;
    FT_UInt glyph = FT_Get_Char_Index(face, MacRomanToUnicode(static_cast<unsigned char>(c)));
    if (kerning && previous && glyph) {
      FT_Vector delta{0, 0};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &delta) == 0)
        units += double(delta.x);
    }
    glyphAt(glyph, units);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) units += double(advance);
    previous = glyph;
  }
  return units;
}

// Coverage composited over what is already there (overlapping glyphs).
inline uint8_t Over(uint8_t below, uint8_t above) {
  return uint8_t(above + (unsigned(below) * unsigned(255 - above) + 127) / 255);
}

}  // namespace

TextLineSize MeasureTextLine(const std::string& bytes) {
  Font* font = GetFont();
  if (!font) return {kPadding, kPadding};
  std::lock_guard<std::mutex> lock(font->mutex);
  const double units = WalkLine(font->face, bytes, [](FT_UInt, double) {});
  float width = float(units * font->scale);
  return {width + kPadding, float(font->ascent + font->descent + kPadding)};
}

bool RenderTextLine(const std::string& bytes, uint8_t* pixels, int width, int height) {
  if (width > 0 && height > 0) std::fill(pixels, pixels + size_t(width) * size_t(height), 0);
  Font* font = GetFont();
  if (!font) return false;
  if (width <= 0 || height <= 0) return true;
  std::lock_guard<std::mutex> lock(font->mutex);
  FT_Face face = font->face;
  if (!font->sized) {
    // 48 points at 72 dpi: 48 pixels an em, in 26.6 fixed point.
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(kPointSize * 64), 72, 72) != 0) return false;
    font->sized = true;
  }
  const double baseline = font->descent + kPadding / 2;
  const double wholeY = std::floor(baseline);
  const FT_Pos fractionY = FT_Pos(std::lround((baseline - wholeY) * 64));
  WalkLine(face, bytes, [&](FT_UInt glyph, double units) {
    // The pen's whole pixels place the bitmap; its fraction moves the
    // outline before rendering, so glyphs sit exactly where measured.
    const double x = kPadding / 2 + units * font->scale;
    const double wholeX = std::floor(x);
    const FT_Pos fractionX = FT_Pos(std::lround((x - wholeX) * 64));
    const uint64_t key = uint64_t(glyph) * 65 + uint64_t(fractionX);
    auto found = font->glyphs.find(key);
    if (found == font->glyphs.end()) {
      Font::Glyph rendered;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
          face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_GlyphSlot slot = face->glyph;
        FT_Outline_Translate(&slot->outline, fractionX, fractionY);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 &&
            slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
          const FT_Bitmap& bitmap = slot->bitmap;
          rendered.left = slot->bitmap_left;
          rendered.top = slot->bitmap_top - 1;
          rendered.width = bitmap.width;
          rendered.rows = bitmap.rows;
          rendered.coverage.resize(size_t(bitmap.width) * bitmap.rows);
          for (unsigned row = 0; row < bitmap.rows; ++row)
            std::copy(bitmap.buffer + long(row) * bitmap.pitch,
                      bitmap.buffer + long(row) * bitmap.pitch + bitmap.width,
                      rendered.coverage.begin() + long(row) * bitmap.width);
        }
      }
      if (font->glyphBytes + rendered.coverage.size() > kGlyphCacheBytes) {
        font->glyphs.clear();
        font->glyphBytes = 0;
      }
      font->glyphBytes += rendered.coverage.size();
      found = font->glyphs.emplace(key, std::move(rendered)).first;
    }
    const Font::Glyph& g = found->second;
    const long left = long(wholeX) + g.left;
    const long top = long(wholeY) + g.top;  // the bitmap's first row
    for (unsigned row = 0; row < g.rows; ++row) {
      const long y = top - long(row);
      if (y < 0 || y >= height) continue;
      const uint8_t* source = g.coverage.data() + size_t(row) * g.width;
      uint8_t* line = pixels + size_t(y) * size_t(width);
      for (unsigned column = 0; column < g.width; ++column) {
        const long px = left + long(column);
        if (px < 0 || px >= width || source[column] == 0) continue;
        line[px] = Over(line[px], source[column]);
      }
    }
  });
  return true;
}

std::string TextFontFile() {
  Font* font = GetFont();
  return font ? font->file : std::string();
}
