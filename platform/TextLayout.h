// Text measuring: the size of one line of text as the text renderer lays it
// out, without any drawing context, so the scene graph can give text its
// bounds on any thread.
//
// The line is set in 48-point "Helvetica" at 72 dots per inch, which
// fontconfig resolves to a metric-compatible face (Nimbus Sans here). The
// string's bytes up to its first zero byte are characters of the Mac OS
// Roman encoding, one per byte.
#pragma once

#include <cstdint>
#include <string>

struct TextLineSize {
  float width;   // the line's typographic width + 4
  float height;  // ascent + descent + 4
};

// The padded size of the line: (width + 4, ascent + descent + 4), the width
// the sum of the glyphs' unhinted advances (with the face's pair kerning when
// it has a kerning table), ascent and descent the face's own at 48 points,
// unrounded. The width is rounded to float before the 4 is added. Any thread
// may call it. When no font can be opened, the first call logs one line and
// every call returns the padded minimum (4, 4).
TextLineSize MeasureTextLine(const std::string& bytes);

// Draws the line as MeasureTextLine lays it out (the same face, characters
// and advances, under the same guard) into an 8-bit coverage bitmap of
// width x height bytes, rows of width bytes, row 0 at the bottom: glyph
// outlines unhinted and antialiased, the line's left edge 2 pixels from the
// left, its baseline descent + 2 pixels above row 0 (so the lowest
// descender sits 2 pixels above it). Ink outside the bitmap is cut off.
// The bitmap is cleared first; false, leaving it clear, when no font can be
// opened. Any thread may call it.
bool RenderTextLine(const std::string& bytes, uint8_t* pixels, int width, int height);

// The file of the face text is measured and drawn with; empty when none
// opens.
std::string TextFontFile();

// The Unicode code point of a Mac OS Roman byte.
uint32_t MacRomanToUnicode(unsigned char byte);
