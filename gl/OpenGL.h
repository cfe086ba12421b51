// Helpers for the fixed-function side of OpenGL: the matrix stacks as Mat4,
// projecting and unprojecting through the current GL state, picking rays,
// object indices as colours for colour-index picking, narrowing drawing to
// a dirty rectangle and clip planes from a Plane.
//
// Matrices read from the GL are column-major; a Mat4 is row-major, so its
// entry (row r, column c) is GL element c * 4 + r. Every function runs on
// the thread whose context is current and keeps no state of its own; GL and
// GLU errors stay in the GL's error state.
#pragma once

#include "geom/Plane.h"
#include "geom/Ray.h"
#include "gl/GL.h"
#include "math/Mat.h"
#include "math/Vec.h"

// Called after GL work by the renderers; reports nothing.
void CheckGLErrors();

// The current modelview or projection matrix, row-major.
Mat4 glGetModelviewMatrix();
Mat4 glGetProjectionMatrix();
// Replaces the current matrix (of the current matrix mode) with m.
void glLoadMatrix(const Mat4& m);

// Object point to window point (x, y, depth), through the current modelview,
// projection and viewport; and back.
Vec3 project(Vec3 p);
Vec3 unProject(Vec3 p);

// The picking ray through window point (x, y): from the point unprojected
// at window depth -1 towards the one at depth +1 (not normalised).
Ray rayCast(float x, float y);

// Index to colour: bits 16-23 red, 8-15 green, 0-7 blue; and back.
void indexToColor(int index, unsigned char* rgb);
int colorToIndex(unsigned char* rgb);
// The index drawn at window pixel (x, y), read back as an RGB colour.
int readPixelIndex(int x, int y);
// Makes the index's colour the current colour. Only 24 bits fit: another
// index fails the assertion "colorToIndex(color) == idx".
void setIndex(int idx);

// Restricts drawing to the window rectangle (x0, y0) to (x1, y1): a pick
// matrix around it multiplies the current matrix (whichever mode is
// selected), and the viewport becomes the rectangle.
void dirtyRect(int x0, int y0, int x1, int y1);

// Sets clip plane `plane` (GL_CLIP_PLANE0 + i) to p, keeping the half-space
// where normal . x + d >= 0. An overload beside the GL's own.
void glClipPlane(unsigned int plane, const Plane& p);
