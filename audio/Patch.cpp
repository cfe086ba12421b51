#include "audio/Patch.h"

#include "audio/Input.h"
#include "audio/Output.h"

PatchListener::~PatchListener() = default;
void PatchListener::InputAdded(WeakPtr<AudioInputNode>) {}
void PatchListener::OutputAdded(WeakPtr<AudioOutputNode>) {}
void PatchListener::NodeWillBeRemoved(WeakPtr<AudioNode>) {}

AudioPatch::AudioPatch() = default;

RefPtr<AudioPatch> AudioPatch::New() { return RefPtr<AudioPatch>(new AudioPatch()); }

AudioPatch::~AudioPatch() {
  // Listeners may remove themselves while they are told.
  Array<PatchListener*> listeners = _listeners;
  WeakPtr<AudioPatch> self(this);
  for (PatchListener* listener : listeners) listener->PatchWillDestruct(self);
  MidiReceiver* r = _midiReceivers.load(std::memory_order_acquire);
  while (r) {
    MidiReceiver* next = r->next;
    delete r;
    r = next;
  }
  // The members go in reverse order of declaration: waiting edits (and the
  // nodes they hold) first, the node lists last.
}

void AudioPatch::_FlushBacklogLocked() {
  while (_backlogHead < _backlog.size()) {
    if (!_eventPipe.Push(_backlog[_backlogHead])) return;
    // The ring holds the references now; emptying the slot frees nothing.
    _backlog[_backlogHead] = _Event();
    _backlogHead++;
    _backlogCount.fetch_sub(1, std::memory_order_release);
  }
  // Everything went over: start again at the front, keeping the storage.
  _backlog.clear();
  _backlogHead = 0;
}

void AudioPatch::_QueueEvent(const _Event& event) {
  MutexLock lock(_backlogMutex);
  _FlushBacklogLocked();
  if (_backlogHead == _backlog.size() && _eventPipe.Push(event)) return;
  _backlog.push_back(event);
  _backlogCount.fetch_add(1, std::memory_order_release);
}

void AudioPatch::FlushEditBacklog() {
  MutexLock lock(_backlogMutex);
  _FlushBacklogLocked();
}

bool AudioPatch::_TakeEvent(_Event* event) {
  if (_eventPipe.Pop(event)) return true;
  // The ring is empty: take over waiting edits if the editing side is not in
  // the middle of queueing one (never wait for it).
  if (_backlogCount.load(std::memory_order_acquire) == 0) return false;
  if (!_backlogMutex.TryLock()) return false;
  _FlushBacklogLocked();
  _backlogMutex.Unlock();
  return _eventPipe.Pop(event);
}

void AudioPatch::_RequestSchedule() {
  MutexLock lock(_mutex);
  _needsSchedule = true;
}

bool AudioPatch::_TakeScheduleRequest() {
  MutexLock lock(_mutex);
  bool needed = _needsSchedule;
  _needsSchedule = false;
  return needed;
}

bool AudioPatch::_NeedsSchedule() {
  MutexLock lock(_mutex);
  return _needsSchedule;
}

void AudioPatch::AddMidiNode(const WeakPtr<AudioNode>& node) {
  if (!_midiNodes.insert(node).second) return;
  MidiReceiver* r = new MidiReceiver{node, _midiReceivers.load(std::memory_order_relaxed)};
  _midiReceivers.store(r, std::memory_order_release);
}

void AudioPatch::AddListener(PatchListener* listener) {
  VB_ASSERT(listener);
  _listeners.push_back(listener);
}

void AudioPatch::RemoveListener(PatchListener* listener) {
  VB_ASSERT(listener);
  _listeners.Erase(listener);
}
