// The colour value of the whole system: three floats, red, green and blue,
// nominally from 0 to 1, lying contiguous in that order (renderers hand the
// address of a Color to a three-float uniform, and the script form's bytes
// are these twelve). A colour carries no alpha: opacity is a separate value
// everywhere. Nothing keeps the components in range: sums and differences
// may leave it, and Clamp only lowers components above 1.
#pragma once

#include <ostream>

struct Color {
  constexpr Color() : r(0), g(0), b(0) {}
  constexpr Color(float r, float g, float b) : r(r), g(g), b(b) {}

  // Component-wise, unclamped.
  constexpr Color operator+(Color o) const { return Color(r + o.r, g + o.g, b + o.b); }
  constexpr Color operator-(Color o) const { return Color(r - o.r, g - o.g, b - o.b); }
  // Exact, component by component: NaN never equals, -0 equals 0.
  constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }

  // Lowers each component above 1 to 1; components below 0 stay.
  void Clamp();
  // Whether each component differs from o's by strictly less than 0.0001,
  // the difference taken in double precision.
  bool IsCloseTo(const Color& o) const;

  // The colour of a hue in degrees, a saturation and a lightness (0 to 1).
  // Components above 1 are limited to 1; none is raised to 0.
  static Color hsl(float hue, float saturation, float lightness);

  float r;
  float g;
  float b;
};

static_assert(sizeof(Color) == 12, "three contiguous floats");

// The named colours (each component the float nearest the decimal).
inline constexpr Color White(1, 1, 1);  // the waveform scope's envelopes
inline constexpr Color Black(0, 0, 0);  // default stroke, fill and text colour
inline constexpr Color Red(1, 0, 0);
inline constexpr Color Green(0, 1, 0);
inline constexpr Color Blue(0, 0, 1);
inline constexpr Color Cyan(0, 1, 1);
inline constexpr Color Yellow(1, 1, 0);
inline constexpr Color Magenta(1, 0, 1);
inline constexpr Color Orange(1, 0.65f, 0);
inline constexpr Color Gray10(0.1f, 0.1f, 0.1f);
inline constexpr Color Gray20(0.2f, 0.2f, 0.2f);
inline constexpr Color Gray30(0.3f, 0.3f, 0.3f);
inline constexpr Color Gray40(0.4f, 0.4f, 0.4f);
inline constexpr Color Gray50(0.5f, 0.5f, 0.5f);
inline constexpr Color Gray60(0.6f, 0.6f, 0.6f);
inline constexpr Color Gray70(0.7f, 0.7f, 0.7f);
inline constexpr Color Gray80(0.8f, 0.8f, 0.8f);
inline constexpr Color Gray90(0.9f, 0.9f, 0.9f);

// "Color(1, 0.65, 0)": each component widened to double and written with
// the stream's default formatting.
std::ostream& operator<<(std::ostream& os, const Color& c);
