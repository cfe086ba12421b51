/*
 * Follows events from an output stream through a manager to its listeners, mostly over a loopback
 * manager that needs no device. Write stores an event under its timestamp, and ProcessMidi plays
 * what lies between the time last reached and the new one. The manager hands played events to its
 * listeners, among them input streams, which queue them until ReadMidiEvent takes them out.
 * Debug-mode output streams collect what they play in one list shared by the class, so the tests
 * clear it around its use. Streams and managers are linked by weak pointers, and cases that end
 * the process run in a child.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "midi/AlsaMidiManager.h"
#include "midi/MidiManager.h"
#include "midi/MidiMessages.h"
#include "midi/MidiOutputStream.h"
#include "util/Format.h"

namespace {

MidiEvent Note(MidiEvent::Type type, int number, double timestamp) {
  MidiEvent e;
  e.type = type;
  e.number = number;
  e.timestamp = timestamp;
  return e;
}

// A listener that does not remove itself: its entry outlives it.
class Counter : public MidiListener {
public:
  void HandleMidiEvent(const MidiEvent&) override { count++; }
  int count = 0;
};

// Reads until ReadMidiEvent returns false. The result is the whole content of the queue only when
// no other thread is sending or reading at the time.
std::vector<MidiEvent> Drain(MidiStream& stream) {
  std::vector<MidiEvent> events;
  MidiEvent e;
  while (stream.ReadMidiEvent(&e)) events.push_back(e);
  return events;
}

TEST(MidiStream, QueueHolds1023EventsAndDropsTheNext) {
  LoopbackMidiManager manager;
  RefPtr<MidiStream> stream(new MidiStream(WeakPtr<MidiManager>(&manager)));
  // Sends one event more than fits. Timestamps 0 to 1022 must come back in order, so it is the
  // newest event, 1023, that is lost, not the oldest. The note number wraps to stay within 0 to
  // 127.
  for (int i = 0; i < 1024; i++) manager.SendMidiEvent(Note(MidiEvent::NoteOn, i % 128, i));
  std::vector<MidiEvent> read = Drain(*stream);
  ASSERT_EQ(read.size(), 1023u);
  for (int i = 0; i < 1023; i++) EXPECT_EQ(read[i].timestamp, i);
  // Reading made room again.
  manager.SendMidiEvent(Note(MidiEvent::NoteOff, 1, 5000));
  EXPECT_EQ(Drain(*stream).size(), 1u);
}

TEST(MidiManager, RegistryHoldsEachObjectOnceAndKeepsDeadEntries) {
  LoopbackMidiManager manager;
  WeakPtr<MidiManager> weakManager(&manager);
  Counter a, b;
  manager.AddListener(WeakPtr<MidiListener>(&a));
  manager.AddListener(WeakPtr<MidiListener>(&a));
  EXPECT_EQ(manager.GetListeners().size(), 1u);
  manager.RemoveListener(WeakPtr<MidiListener>(&b));  // never added
  EXPECT_EQ(manager.GetListeners().size(), 1u);
  manager.SendMidiEvent(MidiEvent());
  EXPECT_EQ(a.count, 1);
  {
    Counter gone;
    manager.AddListener(WeakPtr<MidiListener>(&gone));
  }
  Array<WeakPtr<MidiListener> > listeners = manager.GetListeners();
  ASSERT_EQ(listeners.size(), 2u);
  // The order of the entries is not assumed; the sum only says that one of the two is alive. That
  // is a, since gone has left its scope without removing itself.
  EXPECT_EQ(int(listeners[0].IsAlive()) + int(listeners[1].IsAlive()), 1);
  manager.SendMidiEvent(MidiEvent());  // the dead entry is skipped
  EXPECT_EQ(a.count, 2);
  manager.RemoveListener(WeakPtr<MidiListener>(&a));
  EXPECT_EQ(manager.GetListeners().size(), 1u);

  // Streams register themselves and leave when destroyed.
  RefPtr<MidiStream> stream(new MidiStream(weakManager));
  EXPECT_EQ(manager.GetListeners().size(), 2u);
  // Dropping the last reference destroys the stream, which removes its own entry. The one entry
  // left is the dead one of gone.
  stream = RefPtr<MidiStream>();
  EXPECT_EQ(manager.GetListeners().size(), 1u);

  RefPtr<MidiOutputStream> out = MidiOutputStream::New(weakManager, false);
  RefPtr<MidiOutputStream> debug = MidiOutputStream::New(weakManager, true);
  // Two output streams exist, but only the non-debug one has registered itself.
  EXPECT_EQ(manager.GetOutputStreams().size(), 1u);
  // Adding an entry a second time must leave the size at 1, as it does for listeners.
  manager.AddOutputStream(WeakPtr<MidiOutputStream>(out.get()));
  manager.RemoveOutputStream(WeakPtr<MidiOutputStream>(debug.get()));  // never added
  ASSERT_EQ(manager.GetOutputStreams().size(), 1u);
  EXPECT_TRUE(manager.GetOutputStreams()[0] == WeakPtr<MidiOutputStream>(out.get()));
  out = RefPtr<MidiOutputStream>();
  EXPECT_EQ(manager.GetOutputStreams().size(), 0u);
  // An entry of a stream that died without leaving stays, reading as dead.
  {
    RefPtr<MidiOutputStream> unlisted = MidiOutputStream::New(weakManager, true);
    manager.AddOutputStream(WeakPtr<MidiOutputStream>(unlisted.get()));
  }
  ASSERT_EQ(manager.GetOutputStreams().size(), 1u);
  EXPECT_FALSE(manager.GetOutputStreams()[0].IsAlive());
}

// One step of a debug-mode stream: a write ('W'), a play to a time ('P'), a
// clear ('C') or the playback calls ('S'), with the events emitted by it.
struct Step {
  char op;
  MidiEvent event;  // 'W'
  double time;      // 'P'
  std::vector<std::string> emitted;
};

// "On 0@1": type, number, timestamp.
std::string Brief(const MidiEvent& e) {
  return Format("% %@%", e.GetTypeString(), e.number, e.timestamp);
}

// Only P takes expected events. The other builders leave the list empty, so the table also checks
// that writing, clearing and the playback calls emit nothing.
Step W(MidiEvent::Type type, int number, double t) { return {'W', Note(type, number, t), 0, {}}; }
Step P(double t, std::vector<std::string> emitted) { return {'P', MidiEvent(), t, emitted}; }
Step C() { return {'C', MidiEvent(), 0, {}}; }
Step S() { return {'S', MidiEvent(), 0, {}}; }

// The table fixes these rules: a pass covers the range from the time last reached to the new time,
// both ends included, and a backward pass goes through it in descending order with note-ons and
// note-offs exchanged. In the first scenario the pass from 3 to 1.1 meets only the note-off at 2
// and emits "NoteOn 0@2"; the later pass from 3 to 0 also meets the note-on at 1 and emits it as a
// note-off.
TEST(MidiOutputStream, PlaysClosedRangesForwardAndReversedBackward) {
  const MidiEvent::Type On = MidiEvent::NoteOn, Off = MidiEvent::NoteOff, CC = MidiEvent::CC;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Because both ends count, an event on a boundary plays in two successive passes: the one at 1
  // plays on arriving at 1 and again on leaving for 2. In the clear scenario the time reached
  // stays 2, so an event then written at 1.5 is not met on the way to 3, only on the way back to
  // 1.
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  } scenarios[] = {
      {"the self-check's sequence",
       {W(On, 0, 1), W(Off, 0, 2), S(), P(0.3, {}), P(1.1, {"NoteOn 0@1"}), P(2.1, {"NoteOff 0@2"}),
        P(3, {}), P(1.1, {"NoteOn 0@2"}), P(3, {"NoteOff 0@2"}),
        P(0, {"NoteOn 0@2", "NoteOff 0@1"})}},
      {"one event per timestamp: the first stays",
       {W(On, 5, 1), W(Off, 6, 1), P(2, {"NoteOn 5@1"})}},
      {"both ends are included; the same time plays nothing",
       {W(On, 1, 1), P(1, {"NoteOn 1@1"}), P(2, {"NoteOn 1@1"}), P(2, {})}},
      {"backward exchanges note-ons and note-offs",
       {W(On, 1, 1), W(Off, 2, 2), P(3, {"NoteOn 1@1", "NoteOff 2@2"}),
        P(1, {"NoteOn 2@2", "NoteOff 1@1"})}},
      {"a controller is the same both ways",
       {W(CC, 7, 1), P(2, {"CC 7@1"}), P(0, {"CC 7@1"})}},
      {"a clear keeps the time reached",
       {W(On, 1, 1), P(2, {"NoteOn 1@1"}), C(), W(On, 2, 1.5), P(3, {}), P(1, {"NoteOff 2@1.5"})}},
      {"a new stream at 0, then back to -1",
       {W(On, 1, 0), W(On, 2, -0.5), W(On, 3, -2), P(0, {}), P(-1, {"NoteOff 1@0", "NoteOff 2@-0.5"})}},
      {"NaN stores and plays nothing",
       {W(On, 1, nan), W(On, 2, 1), P(nan, {}), P(1, {"NoteOn 2@1"})}},
  };
  for (const Scenario& scenario : scenarios) {
    // A debug stream can be made with a null manager, which a non-debug one cannot.
    RefPtr<MidiOutputStream> stream = MidiOutputStream::New(WeakPtr<MidiManager>(), true);
    int index = 0;
    for (const Step& step : scenario.steps) {
      // Clearing before each step makes the list hold only what this step emits, so a failure
      // names the step that caused it.
      MidiOutputStream::ClearDebugEvents();
      switch (step.op) {
        case 'W': stream->Write(step.event); break;
        case 'P': stream->ProcessMidi(step.time); break;
        case 'C': stream->Clear(); break;
        case 'S':
          // Starting playback at 5 must not move the time reached. If it stayed at 5, the
          // following pass to 0.3 would run backward over the events at 2 and 1 and emit both.
          stream->StartPlayback(5);
          stream->StopPlayback();
          break;
      }
      std::vector<std::string> emitted;
      for (const MidiEvent& e : MidiOutputStream::GetDebugEvents()) emitted.push_back(Brief(e));
      EXPECT_EQ(emitted, step.emitted) << scenario.name << ", step " << index;
      index++;
    }
  }
  // Leaves the shared list empty for later tests in the process; the loopback test below expects
  // it to be so.
  MidiOutputStream::ClearDebugEvents();
}

TEST(MidiOutputStream, PlaysThroughTheLoopbackIntoAStream) {
  // Held on the heap so that it can be destroyed halfway through, while both streams are still
  // alive.
  auto manager = std::make_unique<LoopbackMidiManager>();
  WeakPtr<MidiManager> weak(manager.get());
  RefPtr<MidiStream> in(new MidiStream(weak));
  RefPtr<MidiOutputStream> out = MidiOutputStream::New(weak, false);
  std::vector<MidiEvent> written;
  for (int i = 0; i < 20; i++) {
    // Timestamps fall from 19 to 0 as i rises, so the events come out ascending only if the stream
    // orders them by time and not by arrival.
    MidiEvent e = Note(i % 3 ? MidiEvent::NoteOn : MidiEvent::CC, i, 19 - i);
    e.channel = i % 16;
    // Multiples of 1/32 are exact in binary, which lets the events be compared with plain
    // equality.
    e.velocity = i / 32.0;
    out->Write(e);
    written.insert(written.begin(), e);  // ascending timestamps
  }
  out->ProcessMidi(100);
  EXPECT_EQ(Drain(*in), written);
  EXPECT_TRUE(MidiOutputStream::GetDebugEvents().empty());

  // Once the manager is gone, playing drops the events and nothing ends.
  manager.reset();
  // This pass runs backward from 100 over all twenty stored events, so there is something to drop.
  out->ProcessMidi(-100);
  EXPECT_TRUE(Drain(*in).empty());
  out = RefPtr<MidiOutputStream>();
  in = RefPtr<MidiStream>();
}

TEST(MidiOutputStreamDeathTest, ANonDebugStreamNeedsALiveManager) {
  for (bool dead : {false, true}) {
    ChildResult r = RunInChild([dead] {
      WeakPtr<MidiManager> manager;
      // Covers two kinds of unusable pointer: one that never had a target, and one whose target
      // was destroyed at the end of this block. Both must end the process.
      if (dead) {
        LoopbackMidiManager gone;
        manager = WeakPtr<MidiManager>(&gone);
      }
      MidiOutputStream::New(manager, false);
    });
    EXPECT_TRUE(r.Aborted()) << dead;
  }
  ChildResult s = RunInChild([] { MidiStream stream{WeakPtr<MidiManager>()}; });
  EXPECT_TRUE(s.Aborted());
}

// Writers, players and a reader on their own threads: two streams, each
// written by one thread and played by another through one loopback into
// one stream, which a third thread reads.
TEST(MidiThreads, WritersPlayersAndAListener) {
  LoopbackMidiManager manager;
  WeakPtr<MidiManager> weak(&manager);
  RefPtr<MidiStream> in(new MidiStream(weak));
  RefPtr<MidiOutputStream> streams[2] = {MidiOutputStream::New(weak, false),
                                         MidiOutputStream::New(weak, false)};
  std::atomic<bool> done{false};
  std::atomic<long> read{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; s++) {
    // The lambdas copy this pointer, so each thread holds its own reference to the stream.
    RefPtr<MidiOutputStream> stream = streams[s];
    threads.emplace_back([stream, s] {
      for (int i = 0; i < 400; i++) {
        stream->Write(Note(MidiEvent::NoteOn, s, i));
        if (i % 100 == 49) stream->Clear();  // the last clear leaves 350..399
      }
    });
    threads.emplace_back([stream] {
      // Even rounds play to 0 and odd ones to 400, so passes in both directions cross the notes
      // while they are being written and cleared. The last round, 199, ends at 400.
      for (int round = 0; round < 200; round++) stream->ProcessMidi(round % 2 ? 400 : 0);
    });
  }
  std::thread reader([&] {
    MidiEvent e;
    while (!done.load()) {
      while (in->ReadMidiEvent(&e)) {
        // The number is the index of the writing stream, so another value would mean a damaged
        // event.
        EXPECT_TRUE(e.number == 0 || e.number == 1);
        read++;
      }
      std::this_thread::yield();
    }
  });
  // Changes the list of listeners while the players are sending through it.
  std::thread registry([&] {
    for (int i = 0; i < 200; i++) {
      Counter c;
      manager.AddListener(WeakPtr<MidiListener>(&c));
      manager.RemoveListener(WeakPtr<MidiListener>(&c));
    }
  });
  // The order matters: the reader keeps emptying the queue until the senders have finished, and it
  // is joined before the main thread starts to drain, so the queue never has two readers.
  for (std::thread& t : threads) t.join();
  registry.join();
  done = true;
  reader.join();
  Drain(*in);
  // Once the writers are done, a full forward pass plays what is stored.
  streams[0]->ProcessMidi(-1);
  // Discards what the backward pass played, so that the next drain holds the forward pass alone.
  Drain(*in);
  streams[0]->ProcessMidi(1000);
  std::vector<MidiEvent> last = Drain(*in);
  // Notes 350 to 399 make 50, well below what the queue can hold.
  EXPECT_EQ(last.size(), 50u);
  for (size_t i = 1; i < last.size(); i++) EXPECT_LT(last[i - 1].timestamp, last[i].timestamp);
}

TEST(AlsaMidiManager, AMissingSequencerGivesNoManagerAndOneMessage) {
  std::string error;
  testing::internal::CaptureStdout();
  std::unique_ptr<AlsaMidiManager> manager = AlsaMidiManager::Open("no-such-sequencer", &error);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(manager);
  // Only the beginning is compared, because the reason in the parentheses comes from the system.
  EXPECT_EQ(error.rfind("MIDI: no ALSA sequencer on 'no-such-sequencer' (", 0), 0u) << error;
  EXPECT_EQ(out, error + "\n");
}

// Two clients of this process, the first's readable port connected to the
// second's writable port: every kind crosses in order, as the byte
// conversions give it.
TEST(AlsaMidiManager, RoundTripBetweenTwoClients) {
  std::string error;
  testing::internal::CaptureStdout();
  std::unique_ptr<AlsaMidiManager> sender = AlsaMidiManager::Open("default", &error);
  std::unique_ptr<AlsaMidiManager> receiver;
  if (sender) receiver = AlsaMidiManager::Open("default", &error);
  // Throws away the message that a failed Open prints; the reason is still in error and is shown
  // by the skip below.
  testing::internal::GetCapturedStdout();
  if (!sender || !receiver) GTEST_SKIP() << error;
  ASSERT_TRUE(sender->ConnectOutputTo(receiver->GetClientId(), receiver->GetWritablePort(), &error))
      << error;
  RefPtr<MidiStream> in(new MidiStream(WeakPtr<MidiManager>(receiver.get())));

  std::vector<MidiEvent> sent, expected;
  auto add = [&](MidiEvent::Type type, int number, int value, double velocity, int channel) {
    MidiEvent e;
    e.type = type;
    if (type == MidiEvent::NoteOn || type == MidiEvent::NoteOff)
      e.SetNoteNumber(number);
    else
      e.number = number;
    e.value = value;
    e.velocity = velocity;
    e.channel = channel;
    sent.push_back(e);
    unsigned char bytes[3];
    Array<MidiEvent> parsed;
    // The expected event is not the one sent but what its bytes parse back to, so anything the
    // conversions change is changed on both sides. EncodeMIDIBytes returns the number of bytes it
    // wrote, which becomes the length to parse.
    ParseMIDIMessages(bytes, EncodeMIDIBytes(e, bytes), &parsed);
    expected.insert(expected.end(), parsed.begin(), parsed.end());
  };
  for (int i = 0; i < 50; i++) {
    // The velocity starts at 1/64 and not at 0, since a note-on whose velocity byte is 0 parses as
    // a note-off. The controller numbers below stay under 50, clear of those from 120 up that have
    // meanings of their own.
    add(MidiEvent::NoteOn, 20 + i, 0, (i + 1) / 64.0, i % 16);
    add(MidiEvent::NoteOff, 20 + i, 0, 0.5, i % 16);
    add(MidiEvent::CC, i, 127 - i, 0, 15 - i % 16);
  }
  add(MidiEvent::ProgramChange, 9, 0, 0, 3);
  add(MidiEvent::AllOff, 0, 0, 0, 4);
  add(MidiEvent::ResetControllers, 0, 0, 0, 5);
  add(MidiEvent::Start, 0, 0, 0, 0);
  add(MidiEvent::Continue, 0, 0, 0, 0);
  add(MidiEvent::Stop, 0, 0, 0, 0);
  for (const MidiEvent& e : sent) sender->SendMidiEvent(e);
  // A dropped event would never arrive, and the loop below would wait out its full time.
  ASSERT_EQ(sender->GetDroppedCount(), 0);

  std::vector<MidiEvent> received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Delivery is asynchronous, so this polls until enough events have come or ten seconds have
  // passed. On a timeout the comparison at the end fails and shows what is missing.
  while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    std::vector<MidiEvent> more = Drain(*in);
    received.insert(received.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(received, expected);
}

}  // namespace
