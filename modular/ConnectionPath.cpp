/*
 * Keeps one cable's curve, width and colour in step with its two ports and the signal it carries.
 * The drawable and active setters store their value and reset the remembered far end; the work
 * waits for Update, which does the geometry first and then the colour. _lastEnd ties the two
 * together: it holds the end of the curve now drawn, and its squared distance to the freshly
 * computed end decides whether the curve is built again.
 */
#include "modular/ConnectionPath.h"

#include <cmath>

#include "util/Error.h"

std::shared_ptr<ConnectionPath> ConnectionPath::New() {
  return std::shared_ptr<ConnectionPath>(new ConnectionPath);
}

ConnectionPath::~ConnectionPath() = default;

void ConnectionPath::SetInputDrawable(const std::shared_ptr<SgDrawable>& drawable) {
  _inputDrawable = WeakPtr<SgDrawable>(drawable.get());
  _ForgetEnd();
}

void ConnectionPath::SetOutputDrawable(const std::shared_ptr<SgDrawable>& drawable) {
  _outputDrawable = WeakPtr<SgDrawable>(drawable.get());
  _ForgetEnd();
}

void ConnectionPath::SetInputNodeDrawable(const std::shared_ptr<SgDrawable>& drawable) {
  _inputNodeDrawable = WeakPtr<SgDrawable>(drawable.get());
  _ForgetEnd();
}

void ConnectionPath::SetOutputNodeDrawable(const std::shared_ptr<SgDrawable>& drawable) {
  _outputNodeDrawable = WeakPtr<SgDrawable>(drawable.get());
  _ForgetEnd();
}

void ConnectionPath::SetActive(bool active) {
  _active = active;
  _ForgetEnd();
}

void ConnectionPath::Update() {
  VB_TRACE();
  _UpdateGeometry();
  _UpdateColor();
}

Vec2 ConnectionPath::_ComputeEnd() const {
  const Vec3 p = _outputDrawable->GetTranslate();
  const Vec3 g = _outputNodeDrawable->ToGlobal(p);
  const Vec3 l = _inputNodeDrawable->ToLocal(g);
  const Vec3 t = _inputDrawable->GetTranslate();
  return Vec2(l.x - t.x, l.y - t.y);
}

void ConnectionPath::_UpdateGeometry() {
  if (!_active || !_outputDrawable || !_inputDrawable || !_outputNodeDrawable ||
      !_inputNodeDrawable) {
    Clear();
    _ForgetEnd();
    return;
  }
  const Vec2 e = _ComputeEnd();
  const float dx = _lastEnd.x - e.x, dy = _lastEnd.y - e.y;
  const float d2 = dx * dx + dy * dy;
  // A NaN or infinite distance (an unbuilt cable) rebuilds, and so does a
  // path a script emptied through Clear.
  if (!(double(d2) < kRebuildDistanceSquared) || GetPoints().empty()) {
    Clear();
    LineTo(Vec2(0, 0));
    // For e = (-100, 40), g is 33, so the handles are (-33, 0) and (-67, 40) and the curve leaves
    // and arrives horizontally.
    const float g = float(std::fabs(double(e.x)) * 0.33);
    CurveTo(Vec2(-g, 0), Vec2(e.x + g, e.y), e);
    _lastEnd = e;
  }
  SetStrokeWidth(_ComputeStrokeWidth());
}

void ConnectionPath::_UpdateColor() {
  Color color = _minColor;
  if (AudioOutput* output = _audioOutput.Get()) {
    const double r = output->GetRMS();
    const double t = r > 1 ? 1.0 : (r > 0 ? r : 0.0);  // NaN falls to 0
    // The two weights add up to 1: a level of 0.25 takes three quarters of the minimum colour and
    // one quarter of the maximum, and a level of 3, held at 1, gives the maximum alone.
    const float a = float(t), b = float(1 - t);
    color = Color(_minColor.r * b + _maxColor.r * a, _minColor.g * b + _maxColor.g * a,
                  _minColor.b * b + _maxColor.b * a);
  }
  const Color stroke = GetStrokeColor();
  if (color.r != stroke.r || color.g != stroke.g || color.b != stroke.b) SetStrokeColor(color);
}

double ConnectionPath::_ComputeStrokeWidth() const {
  AudioOutput* output = _audioOutput.Get();
  return output && output->IsPolyphonic() ? 4.0 : 2.0;
}
