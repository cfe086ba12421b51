// Guides for looking at a 3-D view while debugging, drawn in immediate mode
// (one glBegin ... glEnd block each) with the current matrices.
#pragma once

// Unit axes from the origin: x in Red, y in Green, z in Blue.
void gfxGuideDrawAxes();
// A line strip along the unit circle in the plane z = 0 from angle a0 to a1
// (radians), in steps of 2 pi / 100, always ending at a1 itself: a1 < a0
// gives only the end point.
void gfxGuideDrawRing(double a0, double a1);
// A triangle fan: the apex (0, 0, 1) over the unit circle in z = 0.
void gfxGuideDrawCone();
