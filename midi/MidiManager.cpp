/*
 * Connects the senders of MIDI events with their receivers. Each access to the two sets takes the
 * manager's mutex. LoopbackMidiManager passes an event through _DeliverToListeners to the live
 * listeners. A MidiStream joins them when built, queues what HandleMidiEvent receives for
 * ReadMidiEvent to take out, and leaves the set in its destructor.
 */
#include "midi/MidiManager.h"

#include "util/Error.h"
#include "util/TestRegistry.h"

MidiListener::~MidiListener() {}

MidiManager::~MidiManager() {}

void MidiManager::AddListener(WeakPtr<MidiListener> listener) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _listeners.insert(listener);
}

void MidiManager::RemoveListener(WeakPtr<MidiListener> listener) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _listeners.erase(listener);
}

void MidiManager::AddOutputStream(WeakPtr<MidiOutputStream> stream) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _outputStreams.insert(stream);
}

void MidiManager::RemoveOutputStream(WeakPtr<MidiOutputStream> stream) {
  VB_TRACE();
  MutexLock lock(_mutex);
  _outputStreams.erase(stream);
}

Array<WeakPtr<MidiListener> > MidiManager::GetListeners() {
  // The copy is complete before the lock is released, so the caller can walk it while other
  // threads change the set.
  MutexLock lock(_mutex);
  return Array<WeakPtr<MidiListener> >(_listeners.begin(), _listeners.end());
}

Array<WeakPtr<MidiOutputStream> > MidiManager::GetOutputStreams() {
  MutexLock lock(_mutex);
  return Array<WeakPtr<MidiOutputStream> >(_outputStreams.begin(), _outputStreams.end());
}

void MidiManager::_DeliverToListeners(const MidiEvent& event) {
  MutexLock lock(_mutex);
  for (const WeakPtr<MidiListener>& listener : _listeners)
    if (MidiListener* l = listener.Get()) l->HandleMidiEvent(event);
}

void LoopbackMidiManager::SendMidiEvent(const MidiEvent& event) { _DeliverToListeners(event); }

MidiStream::MidiStream(const WeakPtr<MidiManager>& manager) : _manager(manager) {
  VB_TRACE();
  _manager->AddListener(WeakPtr<MidiListener>(this));
}

MidiStream::~MidiStream() {
  VB_TRACE();
  // Removal takes the manager's mutex, so a delivery running on another thread ends before _queue
  // is destroyed.
  if (MidiManager* manager = _manager.Get()) manager->RemoveListener(WeakPtr<MidiListener>(this));
}

void MidiStream::HandleMidiEvent(const MidiEvent& event) { _queue.Push(event); }

bool MidiStream::ReadMidiEvent(MidiEvent* event) { return _queue.Pop(event); }

void testMidiManager() {
  VB_TRACE();
  LoopbackMidiManager manager;
  RefPtr<MidiStream> stream(new MidiStream(WeakPtr<MidiManager>(&manager)));
  // The constructor has already registered the stream, so inserting the same object again must
  // leave the size at 1.
  manager.AddListener(WeakPtr<MidiListener>(stream.get()));
  VB_ASSERT_EQ(manager.GetListeners().size(), size_t(1));
  MidiEvent event;
  event.type = MidiEvent::Start;
  manager.SendMidiEvent(event);
  MidiEvent read;
  VB_ASSERT(stream->ReadMidiEvent(&read) && read == event && !stream->ReadMidiEvent(&read));
  // Drops the only reference; the stream's destructor must then empty the manager's set.
  stream = RefPtr<MidiStream>();
  VB_ASSERT_EQ(manager.GetListeners().size(), size_t(0));
}

void testMidiQueue() {
  VB_TRACE();
  LightPipe<MidiEvent> queue(1024);
  for (int i = 0; i < 1023; i++) VB_ASSERT(queue.Push(MidiEvent()));
  VB_ASSERT(!queue.Push(MidiEvent()));
}

namespace {
TestRegistration managerRegistration("testMidiManager", testMidiManager);
TestRegistration queueRegistration("testMidiQueue", testMidiQueue);
}  // namespace
