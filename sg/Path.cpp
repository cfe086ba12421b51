#include "sg/Path.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geom/Plane.h"
#include "sg/PathTessellator.h"
#include "util/TestRegistry.h"

namespace {

// Bezier weights at t: the complement s = 1 - t and the products with it in
// double precision, each weight rounded to single; t^2 and t^3 in single.
struct CubicWeights {
  float w0, w1, w2, w3;
};

CubicWeights Cubic(float t) {
  double s = 1.0 - double(t);
  float tt = t * t;
  return {float(s * s * s), float(double(t) * (s * s)), float(double(tt) * s), tt * t};
}

// p0 w0 + 3 c1 w1 + 3 c2 w2 + p3 w3, per component in single precision,
// summed from the left.
Vec2 CubicPoint(const Vec2& p0, const Vec2& c1, const Vec2& c2, const Vec2& p3, const CubicWeights& w) {
  return Vec2(p3.x * w.w3 + (3 * c2.x * w.w2 + (p0.x * w.w0 + 3 * c1.x * w.w1)),
              p3.y * w.w3 + (3 * c2.y * w.w2 + (p0.y * w.w0 + 3 * c1.y * w.w1)));
}

// p0 s^2 + 2 c t s + p2 t^2, the weights as for the cubic.
Vec2 QuadraticPoint(const Vec2& p0, const Vec2& c, const Vec2& p2, float t) {
  double s = 1.0 - double(t);
  float w0 = float(s * s), w1 = float(double(t) * s), tt = t * t;
  return Vec2(p2.x * tt + (p0.x * w0 + 2 * c.x * w1), p2.y * tt + (p0.y * w0 + 2 * c.y * w1));
}

// Points of one appended curve: t = i / 100 for i = 1 to 100, in single
// precision (exactly 1 at the last).
constexpr int kCurvePoints = 100;
float CurveT(int i) { return float(i) * 0.01f; }

// Whether a count from outside the native contract is refused: 0 and more
// than kMaxSteps. The large ones get a status line.
bool RefusedCount(unsigned long count, const char* function) {
  if (count <= SgPath::kMaxSteps) return false;
  StatusHelper{"Status", function}.Status("% steps refused (at most %): nothing appended", count,
                                          SgPath::kMaxSteps);
  return true;
}

}  // namespace

std::shared_ptr<SgPath> SgPath::New() { return std::shared_ptr<SgPath>(new SgPath); }

SgPath::SgPath() { _debugName = "Untitled Path"; }

SgPath::~SgPath() {
  // A copy: a listener may subscribe another while it is told.
  Set<WeakPtr<Listener>> listeners = _listeners;
  if (listeners.empty()) return;
  WeakPtr<SgPath> self(this);
  for (const WeakPtr<Listener>& entry : listeners) {
    WeakPtr<Listener> listener = entry;
    if (Listener* l = listener.Get()) l->PathDeleted(self);
  }
}

// ---- Building ----

void SgPath::_PointsChanged() {
  _boundsDirty[0] = true;
  ++_pointsVersion.Get();
}

void SgPath::_AddPolylineRun(int k) {
  Array<Segment>& segments = _segments.Get();
  if (segments.empty() || segments.back().type != Segment::Polyline)
    segments.push_back(Segment{Segment::Polyline, k});
  else
    segments.back().nPoints += k;
}

// The climb of the operations that do not invalidate: the path and its
// ancestors need a commit. A path already marked has marked ancestors (a
// group commits every child it holds), so an arc's points climb once.
#define VB_PATH_MARK_FOR_COMMIT() \
  do {                            \
    if (!_dirty) _MarkForCommit(); \
  } while (0)

void SgPath::Clear() {
  VB_TRACE();
  Array<Vec2>& points = _points.Get();
  if (points.empty()) return;
  _segments.Get().clear();
  _controlPoints.Get().clear();
  points.clear();
  _colors.clear();
  _PointsChanged();
  _Invalidate();
}

void SgPath::AppendPolyline(const Array<Vec2>& pts) {
  VB_TRACE();
  // The run may be one of this path's own arrays.
  Array<Vec2> copy;
  const Array<Vec2>* run = &pts;
  if (&pts == &std::as_const(_points).Get() || &pts == &std::as_const(_controlPoints).Get()) {
    copy = pts;
    run = &copy;
  }
  Array<Vec2>& points = _points.Get();
  points.insert(points.end(), run->begin(), run->end());
  _AddPolylineRun(int(run->size()));
  Array<Vec2>& control = _controlPoints.Get();
  control.insert(control.end(), run->begin(), run->end());
  _PointsChanged();
  VB_PATH_MARK_FOR_COMMIT();
}

// The arrays grow once for a run of appends, and geometrically, so many
// runs stay linear.
void SgPath::_Reserve(size_t extra) {
  for (SgState<Array<Vec2>>* state : {&_points, &_controlPoints}) {
    Array<Vec2>& a = state->Get();
    const size_t need = a.size() + extra;
    if (need > a.capacity()) a.reserve(std::max(need, 2 * a.capacity()));
  }
}

void SgPath::LineTo(const Vec2& p) {
  const Vec2 point = p;  // p may be one of the path's own points
  _points.Get().push_back(point);
  _AddPolylineRun(1);
  _controlPoints.Get().push_back(point);
  _PointsChanged();
  VB_PATH_MARK_FOR_COMMIT();
}

void SgPath::CurveTo(const Vec2& c1, const Vec2& c2, const Vec2& end) {
  VB_TRACE();
  const Array<Vec2>& points = std::as_const(_points).Get();
  VB_ASSERT(points.size());
  const Vec2 p0 = points.back(), a = c1, b = c2, e = end;
  // Appended in place: the same points as flattening into a copy.
  Array<Vec2>& out = _points.Get();
  for (int i = 1; i <= kCurvePoints; ++i) out.push_back(CubicPoint(p0, a, b, e, Cubic(CurveT(i))));
  _segments.Get().push_back(Segment{Segment::Cubic, 3});
  Array<Vec2>& control = _controlPoints.Get();
  control.push_back(a);
  control.push_back(b);
  control.push_back(e);
  _PointsChanged();
  _Invalidate();
}

void SgPath::QuadraticCurveTo(const Vec2& c, const Vec2& end) {
  VB_TRACE();
  const Array<Vec2>& points = std::as_const(_points).Get();
  VB_ASSERT(points.size());
  const Vec2 p0 = points.back(), a = c, e = end;
  Array<Vec2>& out = _points.Get();
  for (int i = 1; i <= kCurvePoints; ++i) out.push_back(QuadraticPoint(p0, a, e, CurveT(i)));
  _PointsChanged();
  _Invalidate();
}

void SgPath::AppendSemicircle(const Vec2& center, float radius, float startAngle, float endAngle,
                              unsigned long steps) {
  VB_TRACE();
  if (steps == 0 || RefusedCount(steps, __PRETTY_FUNCTION__)) return;
  const Vec2 c = center;
  float span = endAngle - startAngle;
  float step = float(double(span) / double(steps));
  unsigned long n = steps;
  if (std::fabs(std::fabs(double(span)) - 2 * M_PI) < 0.0001) n = steps - 1;  // no repeated first point
  _Reserve(n + 1);
  for (unsigned long i = 0; i <= n; ++i) {
    float angle = float(i) * step + startAngle;
    LineTo(Vec2(float(std::cos(double(angle))) * radius + c.x,
                float(std::sin(double(angle))) * radius + c.y));
  }
}

void SgPath::AppendArc(Vec2 center, float radius, float startAngle, float endAngle) {
  AppendSemicircle(center, radius, startAngle, endAngle, 100);
}

void SgPath::AppendColor(const Color& color) {
  _colors.push_back(color);
  _PointsChanged();
  VB_PATH_MARK_FOR_COMMIT();
}

#undef VB_PATH_MARK_FOR_COMMIT

// ---- Style ----

void SgPath::SetClosed(bool closed) {
  if (_closed.load(std::memory_order_relaxed) == closed) return;
  _closed.store(closed, std::memory_order_relaxed);
  _Invalidate();
}

void SgPath::_Close() { SetClosed(true); }

void SgPath::SetHairline(bool hairline) {
  if (_hairline.load(std::memory_order_relaxed) == hairline) return;
  _hairline.store(hairline, std::memory_order_relaxed);
  if (!SgStateBase::GetRendering()) _Invalidate();
}

void SgPath::SetFilled(bool filled) {
  if (_filled.load(std::memory_order_relaxed) == filled) return;
  _filled.store(filled, std::memory_order_relaxed);
  _Invalidate();
}

void SgPath::_SetDouble(std::atomic<double>& field, double value) {
  if (field.load(std::memory_order_relaxed) == value) return;
  field.store(value, std::memory_order_relaxed);
  _Invalidate();
}

void SgPath::_SetColor(_AtomicColor& field, const Color& color) {
  if (field.Load() == color) return;
  field.Store(color);
  _Invalidate();
}

void SgPath::SetStrokeColor(Color color) { _SetColor(_strokeColor, color); }
void SgPath::SetFillColor(Color color) { _SetColor(_fillColor, color); }
void SgPath::SetStrokeOpacity(double opacity) { _SetDouble(_strokeOpacity, opacity); }
void SgPath::SetFillOpacity(double opacity) { _SetDouble(_fillOpacity, opacity); }

void SgPath::SetStrokeWidth(double width) {
  if (_strokeWidth.load(std::memory_order_relaxed) == width) return;
  _strokeWidth.store(width, std::memory_order_relaxed);
  ++_pointsVersion.Get();  // the stroke is built from the width; the bounds are not
  _Invalidate();
}

// ---- Geometry ----

Box SgPath::_GetBounds() const {
  const int side = _Side();
  if (_boundsDirty[side]) {
    Box bounds;
    for (const Vec2& p : _points.Get()) bounds.Extend(Vec3(p.x, p.y, 0));
    _bounds[side] = bounds;
    _boundsDirty[side] = false;
  }
  return _bounds[side];
}

bool SgPath::Inside(const Vec2& p) const {
  VB_TRACE();
  Box b = _GetBounds();
  if (!(b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y && b.min.z <= 0 &&
        0 <= b.max.z))
    return false;
  // Each edge is half-open in y: it crosses the rightward ray when one end
  // lies above p and the other at or below it, so a vertex level with p
  // counts once where the outline passes through that level and not at all
  // (or twice) where it turns there; edges along the ray never count.
  const Array<Vec2>& points = _points.Get();
  const size_t n = points.size();
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const Vec2& q = points[i];
    const Vec2& r = points[(i + 1) % n];
    if ((q.y > p.y) == (r.y > p.y)) continue;
    const double x = double(q.x) + (double(p.y) - q.y) * (double(r.x) - q.x) / (double(r.y) - q.y);
    if (x > p.x) inside = !inside;
  }
  return inside;
}

std::shared_ptr<SgDrawable> SgPath::_RayCast(const Ray& ray, double* t) {
  VB_TRACE();
  float s = Plane(Vec3(0, 0, 1), -0.0f).GetIntersection(ray);
  *t = s;
  if (s == INFINITY) return nullptr;
  // Behind the ray's origin counts too.
  Vec2 hit(ray.origin.x + s * ray.direction.x, ray.origin.y + s * ray.direction.y);
  if (!Inside(hit)) return nullptr;
  return shared_from_this();
}

void SgPath::_Commit() {
  if (_dirty) {
    // Under the frame lock: no frame reads the drawing side's bounds now.
    if (_points.IsDirty()) _boundsDirty[1] = true;
    _segments.Commit();
    _controlPoints.Commit();
    _points.Commit();
    _pointsVersion.Commit();
  }
  SgDrawable::_Commit();
}

// ---- Makers ----

std::shared_ptr<SgPath> SgPath::Semicircle(const Vec2& center, float radius, float startAngle,
                                           float endAngle, unsigned long steps) {
  std::shared_ptr<SgPath> path = New();
  path->AppendSemicircle(center, radius, startAngle, endAngle, steps);
  return path;
}

namespace {

// A new path of the curve's points at t = i * float(1 / n), i = 0 to n,
// through LineTo: p0 alone for n = 0, nothing above the limit.
template <typename PointAt>
std::shared_ptr<SgPath> SampledCurve(const Vec2& p0, unsigned long n, const char* function,
                                     PointAt pointAt) {
  std::shared_ptr<SgPath> path = SgPath::New();
  if (RefusedCount(n, function)) return path;
  if (n == 0) {
    path->LineTo(p0);
    return path;
  }
  float step = float(1.0 / double(n));
  for (unsigned long i = 0; i <= n; ++i) path->LineTo(pointAt(float(i) * step));
  return path;
}

}  // namespace

std::shared_ptr<SgPath> SgPath::Bezier(const Vec2& p0, const Vec2& c1, const Vec2& c2,
                                       const Vec2& p3, unsigned long n) {
  return SampledCurve(p0, n, __PRETTY_FUNCTION__,
                      [&](float t) { return CubicPoint(p0, c1, c2, p3, Cubic(t)); });
}

std::shared_ptr<SgPath> SgPath::QuadraticBezier(const Vec2& p0, const Vec2& c, const Vec2& p2,
                                                unsigned long n) {
  return SampledCurve(p0, n, __PRETTY_FUNCTION__,
                      [&](float t) { return QuadraticPoint(p0, c, p2, t); });
}

std::shared_ptr<SgPath> SgPath::RoundRect(double width, double height, double radius) {
  std::shared_ptr<SgPath> path = New();
  const float r = float(radius);
  const float right = float(width - radius), top = float(height - radius);
  path->_Reserve(4 * 21);
  path->AppendSemicircle(Vec2(r, r), r, 3.1415927f, 4.712389f, 20);
  path->AppendSemicircle(Vec2(right, r), r, 4.712389f, 6.2831855f, 20);
  path->AppendSemicircle(Vec2(right, top), r, 0.0f, 1.5707964f, 20);
  path->AppendSemicircle(Vec2(r, top), r, 1.5707964f, 3.1415927f, 20);
  path->_Close();
  return path;
}

std::shared_ptr<SgPath> SgPath::Rect(const Vec2& a, const Vec2& b) {
  std::shared_ptr<SgPath> path = New();
  path->LineTo(a);
  path->LineTo(Vec2(b.x, a.y));
  path->LineTo(b);
  path->LineTo(Vec2(a.x, b.y));
  path->_Close();
  return path;
}

std::shared_ptr<SgPathGeometry> SgPathGeometry::New(const Array<Segment>&, const Array<Vec2>&) {
  return nullptr;
}

// ---- Self-check ----

namespace {

bool Close(const Vec2& a, const Vec2& b) {
  Vec2 d = a - b;
  return d.x * d.x + d.y * d.y < 0.001f;
}

}  // namespace

// The stroke strip of an open right-angle corner of width 2.
static void testTriStrip() {
  std::shared_ptr<SgPath> path = SgPath::New();
  path->LineTo(Vec2(0, 0));
  path->LineTo(Vec2(4, 0));
  path->LineTo(Vec2(4, 4));
  const Array<SgPath::Segment>& segments = path->GetSegments();
  VB_ASSERT(segments.size() == 1);
  VB_ASSERT(segments[0].type == SgPath::Segment::Polyline);
  VB_ASSERT(segments[0].nPoints == 3);
  path->SetStrokeWidth(2);
  SgPathTessellator tessellator;
  tessellator.SetPoints(path->GetPoints());
  tessellator.SetWidth(2);
  tessellator.SetClosed(false);
  tessellator.UpdateArrays();
  const Array<Vec2>& triStrip = tessellator.GetTriStrip();
  const Vec2 expected[] = {Vec2(0, 1), Vec2(0, -1), Vec2(3, 1), Vec2(5, -1), Vec2(3, 4), Vec2(5, 4)};
  VB_ASSERT(triStrip.size() == 6);
  for (size_t i = 0; i < 6; ++i) VB_ASSERT(Close(triStrip[i], expected[i]));
}

namespace {

void testPath() {
  std::shared_ptr<SgPath> path = SgPath::Rect(Vec2(0, 0), Vec2(1, 1));
  VB_ASSERT(path->Inside(Vec2(0.5f, 0.5f)));
  VB_ASSERT(not path->Inside(Vec2(2, 0)));
  VB_ASSERT(path->GetBounds() == Box(Vec3(0, 0, 0), Vec3(1, 1, 0)));
  VB_ASSERT(path->GetSegments().size() == 1);
  VB_ASSERT(path->GetSegments()[0].type == SgPath::Segment::Polyline);
  VB_ASSERT(path->GetSegments()[0].nPoints == 4);
  double t = 0;
  VB_ASSERT(not path->RayCast(Ray(Vec3(-1, -1, 0), Vec3(0, 0, 1)), &t));
  VB_ASSERT(path->RayCast(Ray(Vec3(0.5f, 0.5f, 0), Vec3(0, 0, 1)), &t) == path);

  path->SetTranslate(Vec3(1, 1, 1));
  VB_ASSERT(path->GetBounds() == Box(Vec3(1, 1, 1), Vec3(2, 2, 1)));
  VB_ASSERT(not path->RayCast(Ray(Vec3(0.5f, 0.5f, 0), Vec3(0, 0, 1)), &t));
  VB_ASSERT(path->RayCast(Ray(Vec3(1.5f, 1.5f, 0), Vec3(0, 0, 1)), &t) == path);

  std::shared_ptr<SgPath> fresh = SgPath::New();
  VB_ASSERT(fresh->GetBounds() == Box());
  VB_ASSERT(fresh->GetPointsVersion() == 0);
  fresh->LineTo(Vec2(0, 0));
  VB_ASSERT(fresh->GetPointsVersion() == 1);
  fresh->SetTranslate(Vec3(1, 1, 1));
  VB_ASSERT(fresh->GetPointsVersion() == 1);

  testTriStrip();
}

TestRegistration testPathRegistration("testPath", testPath);

}  // namespace
