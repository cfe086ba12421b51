#include "gfx/Color.h"

std::ostream& operator<<(std::ostream& os, const Color& c) {
  return os << "Color(" << double(c.r) << ", " << double(c.g) << ", " << double(c.b) << ")";
}
