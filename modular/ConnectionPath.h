// One patch cable in the editor's scene: a path from an input port to the
// output port that feeds it. Its width tells whether the signal is
// polyphonic (4 with more than one active voice, else 2) and its colour
// follows the signal's level, from the minimum colour at level 0 to the
// maximum colour at level 1 and above.
//
// The editor scripts make one per cable (the Lua global NewConnectionPath),
// hand it the drawables of both ports and of their nodes, the output whose
// signal it carries and the two colours, switch it active and call Update
// at every refresh. The curve starts at the path's origin and ends at the
// output port's place relative to the input port, both taken in the input
// node's space; it leaves toward negative x and arrives at the output from
// its positive-x side, each handle a third of the horizontal distance long.
// Update rebuilds the curve only when the far end moved by at least about
// 0.0316 units since the last build, and recolours only when the colour
// changed, so a resting cable costs no version change.
//
// Everything runs on the owning side of the scene graph (the editor's
// script thread); the drawables and the output are held weakly, and a dead
// or missing one leaves the cable empty (drawables) or at its minimum
// colour and width 2 (output).
#pragma once

#include <memory>

#include "audio/Output.h"
#include "gfx/Color.h"
#include "math/Vec.h"
#include "sg/Path.h"
#include "util/WeakPtr.h"

class ConnectionPath : public SgPath {
public:
  // The far end a cable has before its first build, and again whenever it
  // must rebuild at its next Update: the largest float in both coordinates.
  static constexpr float kUnbuilt = 3.4028235e38f;
  // Ends closer than this (squared distance) keep the current curve.
  static constexpr double kRebuildDistanceSquared = 0.001;

  // A new cable: inactive, empty, both colours black.
  static std::shared_ptr<ConnectionPath> New();
  ~ConnectionPath() override;

  // Each stores a weak pointer (empty for null) and makes the next active
  // Update rebuild the curve; nothing else is recomputed until then.
  void SetInputDrawable(const std::shared_ptr<SgDrawable>& drawable);
  void SetOutputDrawable(const std::shared_ptr<SgDrawable>& drawable);
  void SetInputNodeDrawable(const std::shared_ptr<SgDrawable>& drawable);
  void SetOutputNodeDrawable(const std::shared_ptr<SgDrawable>& drawable);

  void SetAudioOutput(const WeakPtr<AudioOutput>& output) { _audioOutput = output; }
  void ClearAudioOutput() { _audioOutput = WeakPtr<AudioOutput>(); }

  // Take effect at the next Update.
  void SetMinColor(const Color& color) { _minColor = color; }
  void SetMaxColor(const Color& color) { _maxColor = color; }

  // Stores the flag; the next Update rebuilds (or, inactive, empties).
  void SetActive(bool active);

  // The geometry, then the colour.
  void Update();

  // The far end in the path's space: the output port's place carried out
  // of its node into the parent's space and into the input node's space,
  // less the input port's place.
  Vec2 _ComputeEnd() const;
  // Active with all four drawables alive: rebuild the curve when the end
  // moved (or the path was emptied), then set the width. Otherwise empty
  // the path, so the next build starts afresh.
  void _UpdateGeometry();
  // The level's colour (a level below 0 or not a number counts as 0, above
  // 1 as 1), stored and invalidating only when a channel differs.
  void _UpdateColor();
  // 4 for a live output whose node runs more than one voice, else 2.
  double _ComputeStrokeWidth() const;

  WeakPtr<SgDrawable> _outputDrawable;
  WeakPtr<SgDrawable> _inputDrawable;
  WeakPtr<SgDrawable> _outputNodeDrawable;
  WeakPtr<SgDrawable> _inputNodeDrawable;
  WeakPtr<AudioOutput> _audioOutput;
  Vec2 _lastEnd{0, 0};
  bool _active = false;
  Color _minColor{0, 0, 0};
  Color _maxColor{0, 0, 0};

private:
  ConnectionPath() = default;
  // The next active Update rebuilds whatever the end.
  void _ForgetEnd() { _lastEnd = Vec2(kUnbuilt, kUnbuilt); }
};
