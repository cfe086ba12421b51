// Bicubic Bezier patches: evaluation, twist removal, and drawing through the
// fixed-function evaluators or as points, lines and triangles.
#pragma once

#include "math/Vec.h"

// A surface over the parameter square 0 … 1 × 0 … 1.
class Patch {
public:
  virtual ~Patch() = default;
  virtual Vec3 operator()(float u, float v) const = 0;
  virtual Vec3 operator()(const Vec2& uv) const = 0;
};

// Sixteen control points P[r][c], set directly. u runs along each row (the
// column index c) and v across the rows (the row index r).
class BezierPatch : public Patch {
public:
  // Each row as a cubic curve at u; the four results as a cubic curve at v.
  Vec3 operator()(float u, float v) const override;
  Vec3 operator()(const Vec2& uv) const override { return (*this)(uv.x, uv.y); }

  // Moves the four inner control points so that the twist at each corner is
  // zero: each completes the parallelogram of its nearest corner.
  BezierPatch& zeroTwist();

  // The surface filled on an n × n grid by the two-dimensional evaluator,
  // with automatic normals; both are enabled only for the call.
  void draw(int n) const;
  // The sixteen control points as GL_POINTS, row by row.
  void drawControl() const;
  // The control polygon as 24 GL_LINES: the three segments of each row, then
  // the four segments between each pair of neighbouring rows.
  void drawControlMesh() const;
  // Emits, without glBegin or glEnd, the vertices of 2^depth triangles
  // covering the parameter triangle a, b, c (each triangle's three surface
  // points in turn, as GL_TRIANGLES takes them). A depth of 0 or less gives
  // the one triangle a, b, c.
  void uniformTesselate(const Vec2& a, const Vec2& b, const Vec2& c, int depth) const;

  Vec3 P[4][4];
};
