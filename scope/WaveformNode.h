// "Waveform": a scope. It records the last 44100 input samples of every
// voice on the audio thread; on the editing side it draws the lower and
// upper envelopes of the last five seconds of the current voice as two
// hairline paths in a scene-graph group, one point per update.
//
// The ring holds 44100 samples whatever the stream's rate, and every
// duration turned into a sample count is counted at 44100 per second; only
// the node's clock (seconds, per voice) follows the block's real rate.
//
// Each UpdateDrawable takes the minimum and maximum of the last 1/60 second
// (735 samples) with the voice's clock T, and records them as one envelope
// entry at time T. NaN samples take no part in the minimum and maximum; a
// window without a number records 0. The bounds are clamped into [-1, 1]: a
// window wholly above 1 records 1 at both, one wholly below -1 records -1,
// so only finite values reach a path. An update whose clock has not moved
// past the newest entry replaces that entry, so the lists stay bounded
// while no block runs; entries older than T - 5 seconds are dropped. The
// paths then hold one point per entry, oldest first: x = width * (R - time)
// / 5, y = height * 0.5 * value, R being the newest entry's time before this
// update (this update's own time for the first entry). So the newest point
// lies at or just left of x = 0 and the trace moves towards +x as it ages.
#pragma once

#include <memory>

#include "audio/VoiceNode.h"
#include "geom/Interval.h"
#include "math/Vec.h"
#include "util/Array.h"
#include "util/Thread.h"

class SgDrawable;
class SgGroup;
class SgPath;

class AudioWaveformNode : public AudioVoiceNode {
public:
  // Samples in each voice's ring, and samples per second of every window.
  static constexpr unsigned long kHistory = 44100;
  // The window of one update (0.016666668 as a float: 735 samples) and the
  // age at which an entry is dropped.
  static constexpr float kUpdateWindow = 1.0f / 60.0f;
  static constexpr double kSpan = 5.0;

  explicit AudioWaveformNode(const RefPtr<AudioPatch>& patch);
  ~AudioWaveformNode() override;
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioWaveformNode> New(const RefPtr<AudioPatch>& patch);

  // Audio thread, under _mutex for the whole block: each voice's samples go
  // into its ring in order; its clock advances by frames / rate.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // Under _mutex, for the calling thread's current voice: the minimum (a)
  // and maximum (b) of the samples of the last `seconds` (seconds * 44100
  // in single precision, truncated; a count above 44100 covers the whole
  // ring), newest first. NaN samples are skipped; no sample, or none but
  // NaN, gives the empty Interval. `clock`, when given, receives the voice's
  // clock. `seconds` must not be negative or NaN (fatal).
  Interval GetInterval(float seconds, double* clock = nullptr) const;

  // Editing side. The group holding the lower and then the upper envelope
  // path (white hairlines), made at the first call; the same group after.
  std::shared_ptr<SgDrawable> GetDrawable();
  // Editing side: records one entry and rebuilds both paths (see above).
  // Does nothing before the first GetDrawable.
  void UpdateDrawable();
  // Size of the picture, 1 x 1 at first; used from the next update on. A
  // non-finite size is fatal here; the script class refuses it first.
  void SetWidth(float width);
  void SetHeight(float height);

  // One recorded envelope point.
  struct Entry {
    float time;  // the voice's clock, seconds
    float value;
  };
  const Array<Entry>& _GetMinEnvelope() const { return _minEnvelope; }
  const Array<Entry>& _GetMaxEnvelope() const { return _maxEnvelope; }
  // The recording step of UpdateDrawable: the window's bounds made finite
  // and clamped, recorded at `clock` (replacing the newest entries when the
  // clock has not moved past them), entries older than clock - kSpan
  // dropped. Returns R, the reference time of the points.
  float _RecordWindow(double clock, Interval window);

  AudioInput in;

private:

  AudioState<unsigned long> _index;    // where the voice's next sample goes
  AudioState<Array<float>> _history;   // the voice's ring of kHistory samples
  AudioState<double> _time;            // the voice's clock, seconds
  mutable Mutex _mutex;                // the three states above

  // Editing side only.
  std::shared_ptr<SgGroup> _group;
  std::shared_ptr<SgPath> _minPath, _maxPath;
  Array<Entry> _minEnvelope, _maxEnvelope;  // oldest first
  float _width = 1.0f, _height = 1.0f;
  Array<Vec2> _points;  // reused for each path's polyline
};
