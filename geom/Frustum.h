// A view frustum as six planes read from the current OpenGL matrices, with a
// conservative box test.
#pragma once

#include "geom/Box.h"
#include "geom/Plane.h"

class Frustum {
public:
  enum Side { kLeft, kRight, kBottom, kTop, kNear, kFar };

  // Six planes with zero normals and offsets until fromGL fills them.
  Frustum() = default;

  // Sets the planes from the model-view and projection matrices of the
  // context current on the calling thread. Each plane has a unit normal
  // pointing inwards: a point p of the model-view's input space is inside
  // when normal · p + d > 0 for all six. A plane whose normal part has
  // length zero gets non-finite numbers.
  void fromGL();

  // Whether the box may be inside: false only when all its corners lie on or
  // outside one plane. A box near a corner of the frustum, outside it but
  // not wholly beyond any one plane, still counts as inside.
  bool intersect(const Box& box) const;

  Plane planes[6];  // left, right, bottom, top, near, far
};
