// "PolySpline": maps its input x through a different spline in each voice,
// turning one signal into a polyphonic one with as many voices as have been
// given a spline. Splines are set per voice on the editing side and reach
// the audio thread through a lock-free pipe owned by the node.
#pragma once

#include <atomic>
#include <utility>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "midi/AudioSpline.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/Thread.h"

class AudioPolySplineNode : public AudioNode {
public:
  explicit AudioPolySplineNode(const RefPtr<AudioPatch>& patch);
  ~AudioPolySplineNode() override;
  static WeakPtr<AudioPolySplineNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: gives `voice` (below the calling thread's current voice
  // key) its spline. Waits while the pipe is full.
  void SetSpline(int voice, AudioSpline spline);

  void Process(const StreamInfo& info) override;
  // The number of distinct voices given a spline (never decreases).
  unsigned GetActiveVoices() const override;

  AudioInput x;
  AudioOutput y;

private:
  typedef std::pair<AudioStateKey*, AudioSpline> _KeyedSpline;

  const AudioSpline& _CurrentSpline() const;
  // Audio thread: the oldest spline on its way (from the pipe, else from
  // the backlog when the editing side is not using it).
  bool _TakeSpline(_KeyedSpline* item);

  // Editing side: the spline last set for each voice key; its entry count
  // is published in _voiceCount.
  AudioState<AudioSpline> _editorSplines;
  std::atomic<unsigned> _voiceCount{0};
  // Audio thread: the spline each voice key plays.
  AudioState<AudioSpline> _splines;
  LightPipe<_KeyedSpline> _pipe{1024};
  // Editing side: splines that did not fit into the pipe, oldest first,
  // handed over as room appears (never spinning on a full pipe).
  Mutex _backlogMutex;  // the audio thread only ever try-locks it
  Array<_KeyedSpline> _backlog;
  size_t _backlogHead = 0;
  std::atomic<size_t> _backlogCount{0};
  // Audio thread: the key of the first spline received, played by a node
  // with a single voice (which runs once, under its parent key).
  AudioStateKey* _soleKey = nullptr;
  AudioSpline _silent;  // the empty spline, for keys without one
};

void testAudioPolySplineNode();
