#include "audio/SplineHandOver.h"

#include "util/Error.h"

void AudioSplineItem::Free() {
  for (AudioSpline*& s : splines) {
    delete s;
    s = nullptr;
  }
}

AudioSplineHandOver::AudioSplineHandOver(Order order) : _order(order) {}

AudioSplineHandOver::~AudioSplineHandOver() {
  // Both sides' ends are ours now.
  AudioSplineItem item;
  while (_toAudio.Pop(&item)) item.Free();
  _FreeWaiting();
  FreeReturned();
}

void AudioSplineHandOver::FreeReturned() {
  AudioSpline* spline = nullptr;
  while (_fromAudio.Pop(&spline)) delete spline;
}

void AudioSplineHandOver::_FreeWaiting() {
  for (AudioSplineItem& waiting : _waiting) waiting.Free();
  _waiting.clear();
  _waitingHead = 0;
}

void AudioSplineHandOver::Send(AudioSplineItem item) {
  MutexLock lock(_waitingMutex);
  // What waits is older than the new item: it goes first, as room allows.
  // The way back is emptied before every push, so it never holds more than
  // the splines of a full pipe and one more item.
  while (_waitingHead < _waiting.size()) {
    FreeReturned();
    if (!_toAudio.Push(_waiting[_waitingHead])) break;
    _waiting[_waitingHead] = AudioSplineItem();
    _waitingHead++;
    _waitingCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (_waitingHead == _waiting.size()) {
    _FreeWaiting();
    FreeReturned();
    if (_toAudio.Push(item)) return;
  } else if (_order == kNewest) {
    // The one pending item is replaced: only the newest counts.
    _waiting[_waitingHead].Free();
    _waiting[_waitingHead] = item;
    return;
  }
  _waiting.push_back(item);
  _waitingCount.fetch_add(1, std::memory_order_acq_rel);
}

bool AudioSplineHandOver::Take(AudioSplineItem* item) {
  if (_toAudio.Pop(item)) return true;
  return _TakeWaiting(item);
}

bool AudioSplineHandOver::_TakeWaiting(AudioSplineItem* item) {
  if (_waitingCount.load(std::memory_order_acquire) == 0) return false;
  // The editing side is busy with the waiting items: they keep until the
  // next block.
  if (!_waitingMutex.TryLock()) return false;
  if (_waitingHead == _waiting.size()) {
    _waitingMutex.Unlock();
    return false;
  }
  // The slot keeps the objects: held until Return, then freed by the
  // editing side with the rest of the backlog.
  *item = _waiting[_waitingHead];
  _holdsWaiting = true;
  return true;
}

void AudioSplineHandOver::Return(const AudioSplineItem& item) {
  if (_holdsWaiting) {
    _holdsWaiting = false;
    _waitingHead++;
    _waitingCount.fetch_sub(1, std::memory_order_acq_rel);
    _waitingMutex.Unlock();
    return;
  }
  for (AudioSpline* s : item.splines) {
    if (!s) continue;
    const bool pushed = _fromAudio.Push(s);
    VB_ASSERT(pushed);  // room is certain (see Send)
  }
}
