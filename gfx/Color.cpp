/*
 * Limits, compares and prints colours, and converts hue, saturation and lightness to RGB. For the
 * conversion hsl works out two levels, p and q, and HueChannel places each channel between them by
 * its own shifted hue.
 */
#include "gfx/Color.h"

#include <algorithm>
#include <cmath>

void Color::Clamp() {
  // A NaN component stays NaN: std::min returns its first argument when the comparison is false.
  r = std::min(r, 1.0f);
  g = std::min(g, 1.0f);
  b = std::min(b, 1.0f);
}

bool Color::IsCloseTo(const Color& o) const {
  return std::fabs(double(r) - double(o.r)) < 0.0001 &&
         std::fabs(double(g) - double(o.g)) < 0.0001 &&
         std::fabs(double(b) - double(o.b)) < 0.0001;
}

namespace {

// One channel from its hue t (degrees), brought into range once each way.
float HueChannel(float p, float q, float t) {
  if (t > 360) t -= 360;
  if (t < 0) t += 360;
  if (t < 60) return float(p + double((q - p) * t) / 60.0);
  if (t < 180) return q;
  if (t < 240) return float(p + (double(q) - double(p)) * (240.0 - double(t)) / 60.0);
  return p;
}

}  // namespace

Color Color::hsl(float hue, float saturation, float lightness) {
  const float h = hue, s = saturation, l = lightness;
  const float q = l <= 0.5f ? float(double(l) * (1.0 + double(s))) : l + s - l * s;
  Color c;
  if (s == 0) {
    c = Color(l, l, l);
  } else {
    const float p = float(2.0 * double(l) - double(q));
    // Hue 30, saturation 1, lightness 0.5 give q = 1 and p = 0: red at 150 is 1, green at 30 is
    // 0.5, blue at -90 wraps to 270 and is 0.
    c = Color(HueChannel(p, q, h + 120), HueChannel(p, q, h), HueChannel(p, q, h - 120));
  }
  c.r = std::min(c.r, 1.0f);
  c.g = std::min(c.g, 1.0f);
  c.b = std::min(c.b, 1.0f);
  return c;
}

std::ostream& operator<<(std::ostream& os, const Color& c) {
  return os << "Color(" << double(c.r) << ", " << double(c.g) << ", " << double(c.b) << ")";
}
