/*
 * Evaluates, differentiates and halves a cubic by weighting its four control points directly, and
 * draws it by sampling through the base class's virtual operator.
 */
#include "geom/BezierCurve.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

Vec3 BezierCurve::operator()(float t) const {
  float s = 1 - t;
  float b0 = s * s * s;
  float b1 = 3 * t * s * s;
  float b2 = 3 * t * t * s;
  float b3 = t * t * t;
  return P0 * b0 + P1 * b1 + P2 * b2 + P3 * b3;
}

Vec3 BezierCurve::D(float t) const {
  float s = 1 - t;
  // The weights sum to zero, so shifting all control points leaves the derivative unchanged; t = 0
  // gives 3 (P1 - P0).
  float d0 = -3 * s * s;
  float d1 = 3 * s * s - 6 * s * t;
  float d2 = 6 * s * t - 3 * t * t;
  float d3 = 3 * t * t;
  return P0 * d0 + P1 * d1 + P2 * d2 + P3 * d3;
}

Vec3 BezierCurve::DD(float t) const {
  float s = 1 - t;
  float e0 = 6 * s;
  float e1 = 6 * t - 12 * s;
  float e2 = 6 * s - 12 * t;
  float e3 = 6 * t;
  return P0 * e0 + P1 * e1 + P2 * e2 + P3 * e3;
}

// De Casteljau's construction at 1/2: both halves share its point.
BezierCurve BezierCurve::left() const {
  return BezierCurve(P0, (P0 + P1) * 0.5f, (P0 + P1 * 2 + P2) * 0.25f, (P0 + P1 * 3 + P2 * 3 + P3) * 0.125f);
}

BezierCurve BezierCurve::right() const {
  return BezierCurve((P0 + P1 * 3 + P2 * 3 + P3) * 0.125f, (P1 + P2 * 2 + P3) * 0.25f, (P2 + P3) * 0.5f, P3);
}

void BezierCurve::draw(int n) const {
  glBegin(GL_LINE_STRIP);
  if (n >= 0) {
    const Curve& curve = *this;
    // A float counter keeps i / n from being integer division: n = 4 gives t = 0, 0.25, 0.5, 0.75,
    // 1.
    for (float i = 0; i <= n; i += 1.0f) {
      Vec3 p = curve(i / n);
      glVertex3f(p.x, p.y, p.z);
    }
  }
  glEnd();
}
