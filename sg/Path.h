// The scene graph's vector shape: a 2-D outline in the plane z = 0 of its own
// space, built from polyline runs, straight steps, cubic and quadratic Bezier
// curves and circular arcs, drawn as a stroke (or a hairline), a filled area,
// or both. Curves and arcs are flattened into points as they are appended, so
// the path always holds a plain polyline: what the renderers draw, what the
// bounds cover and what picking tests. Beside the points the path keeps how
// it was built: a segment list and the control points the segments consume.
//
// Sides. The building operations and setters run on the owning side. The
// points, segments, control points and points version are double-buffered
// (sg/State.h): every operation that changes them marks the path and its
// ancestors for commit, so the root's next commit carries them to the
// drawing side. LineTo, AppendPolyline, the arcs and AppendColor do not
// climb as invalidations (the drawable's version stays, so caches keyed on
// it catch up at the next invalidating change); CurveTo, QuadraticCurveTo,
// Clear and the style setters do. The style fields have one copy that both
// sides read, each field atomically (a colour component by component). The
// bounds of the points are cached per side, each from its own copy.
//
// Every path is owned by a std::shared_ptr (New, the makers, or a derived
// kind's own factory): a ray-cast hit answers with the path's own pointer.
#pragma once

#include <atomic>
#include <memory>

#include "geom/Box.h"
#include "gfx/Color.h"
#include "math/Vec.h"
#include "sg/Drawable.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/WeakPtr.h"

class SgPath : public SgDrawable {
public:
  struct Segment {
    enum Type { Polyline = 0, Cubic = 1 };
    Type type;
    // A polyline run: its vertices; a cubic: 3 (two control points and the
    // end; the curve starts at the point before them).
    int nPoints;
    bool operator==(const Segment& o) const { return type == o.type && nPoints == o.nPoints; }
  };

  // Told, on the destroying thread, that a path it listens to is dying.
  class Listener : public WeakBase {
  public:
    virtual void PathDeleted(WeakPtr<SgPath> path) = 0;
  };

  // Counts above this are refused by the arcs and the makers (nothing is
  // appended, a status line says why), so every call ends.
  static constexpr unsigned long kMaxSteps = 1000000;

  static std::shared_ptr<SgPath> New();
  // Tells the live listeners, in the set's order, then lets the members go.
  ~SgPath() override;

  // ---- Building (owning side) ----
  // Empties points, segments, control points and colours; nothing happens
  // on a path without points.
  void Clear();
  // Appends a run of points (an empty run still raises the points version).
  void AppendPolyline(const Array<Vec2>& pts);
  virtual void LineTo(const Vec2& p);
  void AppendPoint(const Vec2& p) { LineTo(p); }
  // A cubic Bezier curve from the last point, flattened into 100 points (the
  // start is not repeated, the last is end). Fatal on a path without points.
  virtual void CurveTo(const Vec2& c1, const Vec2& c2, const Vec2& end);
  // A quadratic Bezier curve from the last point, flattened into 100 points.
  // It records no segment and no control points: the segment kinds have no
  // quadratic one. Fatal on a path without points.
  virtual void QuadraticCurveTo(const Vec2& c, const Vec2& end);
  // steps + 1 points through LineTo (steps on a full circle, which does not
  // repeat its first point), counter-clockwise from +x, angles in radians.
  // 0 steps append nothing; more than kMaxSteps append nothing.
  virtual void AppendSemicircle(const Vec2& center, float radius, float startAngle, float endAngle,
                                unsigned long steps);
  // AppendSemicircle with 100 steps.
  virtual void AppendArc(Vec2 center, float radius, float startAngle, float endAngle);
  // Per-point colours; kept, never read back.
  void AppendColor(const Color& color);

  // ---- Style (owning side; a changed value invalidates) ----
  void SetClosed(bool closed);
  bool GetClosed() const { return _closed.load(std::memory_order_relaxed); }
  void SetFilled(bool filled);
  bool GetFilled() const { return _filled.load(std::memory_order_relaxed); }
  // A change raises the version, as the other style setters do, so that a
  // cached picture of a group holding the path is drawn again; on a thread
  // marked as rendering it only stores the flag (it never fails there).
  void SetHairline(bool hairline);
  bool GetHairline() const { return _hairline.load(std::memory_order_relaxed); }
  void SetStrokeColor(Color color);
  Color GetStrokeColor() const { return _strokeColor.Load(); }
  void SetFillColor(Color color);
  Color GetFillColor() const { return _fillColor.Load(); }
  // A new width also raises the points version: the stroke is built from it.
  void SetStrokeWidth(double width);
  double GetStrokeWidth() const { return _strokeWidth.load(std::memory_order_relaxed); }
  void SetStrokeOpacity(double opacity);
  double GetStrokeOpacity() const { return _strokeOpacity.load(std::memory_order_relaxed); }
  void SetFillOpacity(double opacity);
  double GetFillOpacity() const { return _fillOpacity.load(std::memory_order_relaxed); }

  // ---- Reads: the committed copies on a thread marked as rendering ----
  const Array<Vec2>& GetPoints() const { return _points.Get(); }
  const Array<Segment>& GetSegments() const { return _segments.Get(); }
  const Array<Vec2>& GetControlPoints() const { return _controlPoints.Get(); }
  int GetPointsVersion() const { return _pointsVersion.Get(); }
  const Array<Color>& GetColors() const { return _colors; }

  // Whether p lies inside the outline of the points, always taken as closed,
  // by the even-odd rule over a rightward ray with half-open edges: the
  // outline's left and lower sides belong to it, its right and upper sides do
  // not, a vertex level with p counts once where the outline passes it, and
  // a path of one or two points holds nothing.
  bool Inside(const Vec2& p) const;

  // Subscribes a listener (once); dead listeners are skipped.
  void AddListener(const WeakPtr<Listener>& listener) { _listeners.insert(listener); }

  // ---- Makers ----
  static std::shared_ptr<SgPath> Semicircle(const Vec2& center, float radius, float startAngle,
                                            float endAngle, unsigned long steps);
  // n + 1 points from p0 to p3; n = 0 gives the one point p0.
  static std::shared_ptr<SgPath> Bezier(const Vec2& p0, const Vec2& c1, const Vec2& c2,
                                        const Vec2& p3, unsigned long n);
  static std::shared_ptr<SgPath> QuadraticBezier(const Vec2& p0, const Vec2& c, const Vec2& p2,
                                                 unsigned long n);
  // Closed, from (0, 0) to (width, height), four corners of 21 points each,
  // counter-clockwise (y up) from (0, radius).
  static std::shared_ptr<SgPath> RoundRect(double width, double height, double radius);
  // Closed, through a, (b.x, a.y), b, (a.x, b.y).
  static std::shared_ptr<SgPath> Rect(const Vec2& a, const Vec2& b);

  void _Commit() override;
  // Whether the calling side's bounds cache waits for a recomputation.
  bool _IsBoundsDirty() const { return _boundsDirty[_Side()]; }

  SgState<Array<Segment>> _segments{Array<Segment>()};
  SgState<Array<Vec2>> _controlPoints{Array<Vec2>()};
  SgState<Array<Vec2>> _points{Array<Vec2>()};
  SgState<int> _pointsVersion{0};

protected:
  SgPath();
  Box _GetBounds() const override;
  std::shared_ptr<SgDrawable> _RayCast(const Ray& ray, double* t) override;

  // The end of every operation that changes the points: the owning side's
  // bounds go stale and the points version rises.
  void _PointsChanged();
  // Closes the path, invalidating only when it was open.
  void _Close();
  // Room for that many more points before appending them one by one.
  void _Reserve(size_t extra);

private:
  // A colour whose components are read and written one by one, atomically.
  struct _AtomicColor {
    explicit _AtomicColor(const Color& c) : r(c.r), g(c.g), b(c.b) {}
    Color Load() const {
      return Color(r.load(std::memory_order_relaxed), g.load(std::memory_order_relaxed),
                   b.load(std::memory_order_relaxed));
    }
    void Store(const Color& c) {
      r.store(c.r, std::memory_order_relaxed);
      g.store(c.g, std::memory_order_relaxed);
      b.store(c.b, std::memory_order_relaxed);
    }
    std::atomic<float> r, g, b;
  };
  static int _Side() { return SgStateBase::GetRendering() ? 1 : 0; }
  // Adds k points to the last polyline run, or starts one.
  void _AddPolylineRun(int k);
  // Stores the value and invalidates when it differs (a NaN always differs).
  void _SetDouble(std::atomic<double>& field, double value);
  void _SetColor(_AtomicColor& field, const Color& color);

  Array<Color> _colors;
  std::atomic<bool> _filled{false};
  std::atomic<bool> _closed{false};
  _AtomicColor _strokeColor{Black};
  std::atomic<double> _strokeOpacity{1.0};
  _AtomicColor _fillColor{Black};
  std::atomic<double> _fillOpacity{1.0};
  std::atomic<double> _strokeWidth{1.0};
  std::atomic<bool> _hairline{false};
  // [0] the owning side's, from the current points; [1] the drawing side's,
  // from the committed points (made stale by a commit that carries points).
  mutable Box _bounds[2];
  mutable bool _boundsDirty[2] = {false, false};
  Set<WeakPtr<Listener>> _listeners;
};

// A declared companion with an empty factory; nothing uses it.
class SgPathGeometry {
public:
  using Segment = SgPath::Segment;
  // Always an empty pointer.
  static std::shared_ptr<SgPathGeometry> New(const Array<Segment>& segments,
                                             const Array<Vec2>& points);
};
