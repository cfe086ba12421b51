// A curve y = f(x) given by knots, evaluated in one of three modes:
// "Constant" (one value everywhere, knots ignored), "Held" (the value of the
// knot at or before x) and "Linear" (straight lines between knots).
//
// A plain value: copying a spline copies its knots. Evaluation remembers the
// segment its last search found, so successive inputs in one segment skip
// the search; that cache is written by const evaluation, so one spline object
// is evaluated by one thread at a time (the audio thread evaluates its own
// copy).
#pragma once

#include <string>

#include "geom/Interval.h"
#include "math/Vec.h"
#include "util/Array.h"

class AudioSpline {
public:
  enum Mode { Constant = 0, Held = 1, Linear = 2 };

  // Linear, constant 0, no knots.
  AudioSpline();

  // Adds the knot before any knots with the same x. A NaN x has no place in
  // the order: it is reported and not added.
  void Insert(float x, float y);
  // Removes every knot with range.a <= x <= range.b; an interval whose a is
  // above its b (or that holds a NaN) contains no knot and removes nothing.
  void Erase(Interval range);

  float Eval(float x) const;
  // out[i] = the value at xs[i] for i in [0, count). Allocates nothing.
  void EvalArray(const float* xs, float* out, int count) const;

  // Constant mode with output c; the knots stay for a later mode change.
  void SetConstant(float c);
  // "Constant", "Held" or "Linear" (exact); another name is reported and the
  // mode stays.
  void SetModeByName(std::string name);
  std::string GetModeName() const;
  int GetMode() const { return _mode; }
  float GetConstant() const { return _constant; }

  int GetKnotCount() const { return int(_xVals.size()); }
  // Knot i, 0 <= i < GetKnotCount() (a bad index is fatal).
  Vec2 GetKnot(int i) const;

  void Swap(AudioSpline& other);

  // Prints "AudioSpline{ [x] = y, ... }" to standard output.
  void Print() const;
  // Debugging aid: writes the knots to "data.txt" in the working directory
  // and has the plotting program draw them under the title.
  void Plot(std::string title) const;
  // The plotting program Plot runs (a path; no shell is involved).
  static void SetPlotProgram(const std::string& path);
  static std::string GetPlotProgram();

private:
  void _EmptyCache();

  int _mode;
  float _constant;
  Array<float> _xVals;  // ascending (equal values allowed)
  Array<float> _yVals;  // _yVals[i] belongs to _xVals[i]
  // The segment of the last search: x0 < x1 with values y0, y1. Empty when
  // x0 is FLT_MAX and x1 its negative.
  mutable float _x0, _x1, _y0, _y1;
};

void testSpline();
