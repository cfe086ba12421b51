// Carries splines from the editing side to the audio thread, and the splines
// they replace back, for the curve-driven nodes ("Spline", "PolySpline",
// "Notes").
//
// The editing side makes each spline on the heap and sends it (with the
// voice key it belongs to) through a single-producer, single-consumer pipe.
// The audio thread swaps an arriving spline's content into its own spline
// and returns the object, now holding the replaced content, through a second
// ring; the editing side frees what came back at its next send and when the
// hand-over is destroyed. So the audio thread neither allocates nor frees a
// spline, and the editing side never spins on a full pipe:
//   - kNewest: only the newest send counts ("Spline"). When the pipe is
//     full, the editing side keeps one pending item, replaced by later sends.
//   - kInOrder: every send counts, in order ("PolySpline", "Notes"). When
//     the pipe is full, items wait in an editing-side backlog, oldest first.
// The audio thread takes the pending item or the backlog's front once the
// pipe is empty (everything in the pipe is older), with a try-lock that
// never waits. It takes an item only while the way back has room for its
// splines; anything left waits for the next block.
#pragma once

#include <atomic>
#include <cstddef>

#include "audio/State.h"
#include "midi/AudioSpline.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/Thread.h"

// One send: up to two splines (owned by the item while it travels) for one
// voice key (null where the receiver has no keys).
struct AudioSplineItem {
  AudioStateKey* key = nullptr;
  AudioSpline* splines[2] = {nullptr, nullptr};

  // Deletes the splines the item holds (editing side only).
  void Free();
};

class AudioSplineHandOver {
public:
  enum Order { kNewest, kInOrder };
  static constexpr int kPipeSlots = 1024;
  static constexpr int kReturnSlots = 4096;

  explicit AudioSplineHandOver(Order order);
  // Frees every spline still on its way in either direction. The audio
  // thread must no longer use the hand-over.
  ~AudioSplineHandOver();
  AudioSplineHandOver(const AudioSplineHandOver&) = delete;
  AudioSplineHandOver& operator=(const AudioSplineHandOver&) = delete;

  // Editing side, one caller at a time: frees what came back, then queues
  // the item (taking ownership of its splines). Never waits for the audio
  // thread.
  void Send(AudioSplineItem item);
  // Editing side: frees the splines the audio thread gave back.
  void FreeReturned();

  // Audio thread: the oldest item on its way, if the way back has room for
  // its splines. The caller swaps each spline's content into place and hands
  // the objects back with Return.
  bool Take(AudioSplineItem* item);
  // Audio thread: gives a spline object (and the content it now holds) back
  // to the editing side. Room is certain for the splines of a taken item.
  void Return(AudioSpline* spline);
  // Audio thread: returns every spline of a taken item.
  void ReturnAll(const AudioSplineItem& item);

  // Editing side: items waiting beside the pipe (for tests).
  size_t GetWaitingCount() const { return _waitingCount.load(std::memory_order_acquire); }

private:
  bool _TakeWaiting(AudioSplineItem* item);

  const Order _order;
  LightPipe<AudioSplineItem> _toAudio{kPipeSlots};
  LightPipe<AudioSpline*> _fromAudio{kReturnSlots};
  // Splines pushed back and not yet freed: the audio thread takes an item
  // only while this leaves room in _fromAudio.
  std::atomic<int> _returned{0};

  // Items that found the pipe full. The editing side holds the lock while it
  // changes them; the audio thread only ever try-locks it.
  Mutex _waitingMutex;
  Array<AudioSplineItem> _waiting;  // kNewest: at most one
  size_t _waitingHead = 0;          // the first not yet taken
  std::atomic<size_t> _waitingCount{0};
};
