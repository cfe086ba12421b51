// The waveform scope's picture: the group and its two envelope paths,
// touched on the editing side only.
#include "scope/WaveformNode.h"
#include "sg/Group.h"
#include "sg/Path.h"

// The group is made last, once both paths exist, because UpdateDrawable takes a set _group as
// leave to dereference them.
std::shared_ptr<SgDrawable> AudioWaveformNode::GetDrawable() {
  if (!_group) {
    _minPath = SgPath::New();
    _maxPath = SgPath::New();
    for (const std::shared_ptr<SgPath>& path : {_minPath, _maxPath}) {
      path->SetHairline(true);
      path->SetStrokeColor(White);
    }
    _group = SgGroup::New();
    _group->Insert(_minPath);
    _group->Insert(_maxPath);
  }
  return _group;
}

void AudioWaveformNode::UpdateDrawable() {
  if (!_group) return;
  double clock = 0;
  // One locked call gives both the clock and the window, so the entry's time matches its samples.
  const Interval window = GetInterval(kUpdateWindow, &clock);
  const float reference = _RecordWindow(clock, window);
  auto draw = [&](SgPath& path, const Array<Entry>& envelope) {
    _points.clear();
    // The time difference is taken in double. With width 200, R = 12 and an entry at 9.5, x = 200
    // * 2.5 / 5 = 100.
    for (const Entry& e : envelope)
      _points.push_back(Vec2(float(double(_width) * (double(reference) - double(e.time)) / kSpan),
                             float(double(_height) * 0.5 * double(e.value))));
    path.Clear();
    path.AppendPolyline(_points);
  };
  draw(*_minPath, _minEnvelope);
  draw(*_maxPath, _maxEnvelope);
}
