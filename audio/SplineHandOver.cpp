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
  for (size_t i = _waitingHead; i < _waiting.size(); i++) _waiting[i].Free();
  FreeReturned();
}

void AudioSplineHandOver::FreeReturned() {
  AudioSpline* spline = nullptr;
  while (_fromAudio.Pop(&spline)) {
    delete spline;
    _returned.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void AudioSplineHandOver::Send(AudioSplineItem item) {
  FreeReturned();
  MutexLock lock(_waitingMutex);
  // What waits is older than the new item: it goes first, as room allows.
  while (_waitingHead < _waiting.size() && _toAudio.Push(_waiting[_waitingHead])) {
    _waiting[_waitingHead] = AudioSplineItem();
    _waitingHead++;
    _waitingCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (_waitingHead == _waiting.size()) {
    _waiting.clear();
    _waitingHead = 0;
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
  // Room on the way back for the splines of any item.
  if (_returned.load(std::memory_order_acquire) + 2 > kReturnSlots - 1) return false;
  if (_toAudio.Pop(item)) return true;
  return _TakeWaiting(item);
}

bool AudioSplineHandOver::_TakeWaiting(AudioSplineItem* item) {
  if (_waitingCount.load(std::memory_order_acquire) == 0) return false;
  // The editing side is busy with the waiting items: they keep until the
  // next block.
  if (!_waitingMutex.TryLock()) return false;
  bool taken = false;
  if (_waitingHead < _waiting.size()) {
    *item = _waiting[_waitingHead];
    _waiting[_waitingHead] = AudioSplineItem();
    _waitingHead++;
    _waitingCount.fetch_sub(1, std::memory_order_acq_rel);
    taken = true;
  }
  _waitingMutex.Unlock();
  return taken;
}

void AudioSplineHandOver::Return(AudioSpline* spline) {
  if (!spline) return;
  const bool pushed = _fromAudio.Push(spline);
  VB_ASSERT(pushed);  // Take kept room for it
  _returned.fetch_add(1, std::memory_order_acq_rel);
}

void AudioSplineHandOver::ReturnAll(const AudioSplineItem& item) {
  for (AudioSpline* s : item.splines) Return(s);
}
