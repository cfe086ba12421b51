// Carries splines from the editing side to the audio thread, and the splines
// they replace back, for the curve-driven nodes ("Spline", "PolySpline",
// "Notes").
//
// The editing side makes each spline on the heap and sends it (with the
// voice key it belongs to) through a single-producer, single-consumer pipe.
// The audio thread swaps an arriving spline's content into its own spline
// and hands the object, now holding the replaced content, back: through a
// second ring for an item from the pipe, in place for an item from the
// backlog below. The editing side frees what came back at its next send and
// when the hand-over is destroyed. So the audio thread neither allocates nor
// frees a spline, and the editing side never spins on a full pipe:
//   - kNewest: only the newest send counts ("Spline"). When the pipe is
//     full, the editing side keeps one pending item, replaced by later sends.
//   - kInOrder: every send counts, in order ("PolySpline", "Notes"). When
//     the pipe is full, items wait in an editing-side backlog, oldest first.
// The audio thread takes the pending item or the backlog's front once the
// pipe is empty (everything in the pipe is older), with a try-lock that
// never waits, held until it hands the item back. The way back always has
// room: it holds twice the pipe's splines, and a send empties it while it
// fills the pipe. So every item sent reaches the next block.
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

  // Audio thread: the oldest item on its way. The caller swaps each
  // spline's content into place and then hands the item back with Return,
  // before it takes the next.
  bool Take(AudioSplineItem* item);
  // Audio thread: gives the objects of the item taken last (and the content
  // they now hold) back to the editing side.
  void Return(const AudioSplineItem& item);

  // Editing side: items waiting beside the pipe (for tests).
  size_t GetWaitingCount() const { return _waitingCount.load(std::memory_order_acquire); }

private:
  bool _TakeWaiting(AudioSplineItem* item);
  // Editing side, under _waitingMutex: frees every backlog item (the ones
  // taken hold the content they replaced) and empties the backlog.
  void _FreeWaiting();

  const Order _order;
  LightPipe<AudioSplineItem> _toAudio{kPipeSlots};
  // Two splines for every item the pipe holds, so a push back never fails.
  LightPipe<AudioSpline*> _fromAudio{2 * kPipeSlots + 2};

  // Items that found the pipe full: [_waitingHead, size) wait, the ones
  // before were sent on or taken. The editing side holds the lock while it
  // changes them; the audio thread only ever try-locks it, and holds it from
  // taking an item here to handing it back.
  Mutex _waitingMutex;
  Array<AudioSplineItem> _waiting;  // kNewest: at most one
  size_t _waitingHead = 0;
  std::atomic<size_t> _waitingCount{0};
  bool _holdsWaiting = false;  // audio thread: the item taken last is _waiting's
};
