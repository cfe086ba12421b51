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

// The Unicode code point of a Mac OS Roman byte.
uint32_t MacRomanToUnicode(unsigned char byte);
