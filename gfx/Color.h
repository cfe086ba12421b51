// The colour value of the whole system: three floats, red, green and blue,
// nominally from 0 to 1, lying contiguous in that order (renderers hand the
// address of a Color to a three-float uniform). A colour carries no alpha:
// opacity is a separate value everywhere.
#pragma once

#include <ostream>

struct Color {
  constexpr Color() : r(0), g(0), b(0) {}
  constexpr Color(float r, float g, float b) : r(r), g(g), b(b) {}

  // Exact, component by component: NaN never equals, -0 equals 0.
  constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }

  float r;
  float g;
  float b;
};

static_assert(sizeof(Color) == 12, "three contiguous floats");

// The default stroke and fill colour of paths and the default text colour.
inline constexpr Color Black(0, 0, 0);
// The stroke colour of the waveform scope's envelopes.
inline constexpr Color White(1, 1, 1);

// "Color(1, 0.65, 0)"
std::ostream& operator<<(std::ostream& os, const Color& c);
