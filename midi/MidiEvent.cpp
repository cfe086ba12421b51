/*
 * Gives MidiEvent its pitches, its type names and its printed form. A table of 128 frequencies,
 * filled on first use, serves both MidiNoteFrequency and SetNoteNumber, and one array of names
 * translates types in both directions. The self-check covers these, then the ordering of events
 * and the parsing of raw MIDI bytes.
 */
#include "midi/MidiEvent.h"

#include <atomic>
#include <initializer_list>
#include <cmath>
#include <mutex>
#include <ostream>

#include "midi/MidiMessages.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// Indexed by the numeric value of MidiEvent::Type, so a new type needs its name at the matching
// place.
const char* const kTypeNames[] = {
    "None", "NoteOn", "NoteOff", "CC", "ProgramChange", "AllOff", "ResetControllers",
    "Start", "Continue", "Stop",
};
constexpr int kTypeCount = int(sizeof kTypeNames / sizeof kTypeNames[0]);

// The note-to-frequency table: built once, by whichever thread first needs
// it (the host's MIDI thread, a parser or a script), then only read.
float midiPitches[128];
// Set only after the table is full. The release store pairs with the acquire load, so a thread
// that reads true also sees the finished table and can skip call_once.
std::atomic<bool> initMidiPitches{false};
std::once_flag midiPitchesOnce;

const float* MidiPitches() {
  if (!initMidiPitches.load(std::memory_order_acquire)) {
    std::call_once(midiPitchesOnce, [] {
      // Twelve notes double the frequency, counted from note 9 at 13.75 Hz. Note 69 is 60 notes
      // higher, five doublings, which gives 440 Hz.
      for (int k = 0; k < 128; k++)
        midiPitches[k] = float(std::pow(2.0, (k - 9) / 12.0) * 13.75);
      initMidiPitches.store(true, std::memory_order_release);
    });
  }
  return midiPitches;
}

}  // namespace

float MidiNoteFrequency(unsigned char note) {
  // Here a note above 127 is a caller's error, whereas SetNoteNumber below warns and carries on.
  VB_ASSERT(note < 128);
  return MidiPitches()[note];
}

void MidiEvent::SetNoteNumber(unsigned char note) {
  VB_TRACE();
  // An out-of-range note leaves both number and pitch as they were, so the two still agree.
  if (note >= 128) {
    Println("Warning: out of range midi note number: %", int(note));
    return;
  }
  number = note;
  // The table holds floats, so the pitch has float precision although it is stored as a double.
  pitch = double(MidiPitches()[note]);
}

std::string MidiEvent::GetTypeString() const {
  VB_TRACE();
  int t = int(type);
  // The type may have been cast from any integer, so both ends are checked before it is used as an
  // index.
  if (t < 0 || t >= kTypeCount) Fatal("Unknown MidiEvent type!");
  return kTypeNames[t];
}

void MidiEvent::SetTypeByString(const std::string& name) {
  VB_TRACE();
  // The position of an exactly matching name is the type's value; with no match the type stays as
  // it is.
  for (int t = 0; t < kTypeCount; t++) {
    if (name == kTypeNames[t]) {
      type = Type(t);
      return;
    }
  }
  VB_STATUS("Unknown MidiEvent type name: %", name);
}

std::ostream& operator<<(std::ostream& stream, const MidiEvent& event) {
  // Channel, timestamp and pitch are not printed, so events that differ only in those look alike.
  return stream << "MidiEvent{type=" << event.GetTypeString() << ", number=" << event.number
                << ", value=" << event.value << ", velocity=" << event.velocity << "}";
}

void testMidiEvent() {
  VB_TRACE();
  MidiEvent e;
  VB_ASSERT(e.type == MidiEvent::None && e.number == 0 && e.value == 0 && e.channel == 0);
  VB_ASSERT(e.velocity == 0.0 && e.timestamp == 0.0 && e.pitch == 0.0);
  VB_ASSERT_EQ(Format("%", e), "MidiEvent{type=None, number=0, value=0, velocity=0}");

  e.SetNoteNumber(69);
  VB_ASSERT_EQ(e.GetPitch(), 440.0);
  VB_ASSERT_EQ(e.GetNumber(), 69);
  e.SetNoteNumber(60);
  // Compared exactly: this is the float nearest to the pitch of note 60, widened to double.
  VB_ASSERT_EQ(e.GetPitch(), 261.6255798339844);
  e.SetNoteNumber(0);
  VB_ASSERT_EQ(e.GetPitch(), 8.175799369812012);
  e.SetNoteNumber(127);
  VB_ASSERT_EQ(e.GetPitch(), 1.2543853515625e4);

  // Runs every name through both conversions, which shows that they are inverse and that no name
  // occurs twice.
  for (int t = 0; t < kTypeCount; t++) {
    MidiEvent named;
    named.SetTypeByString(kTypeNames[t]);
    VB_ASSERT_EQ(int(named.type), t);
    VB_ASSERT_EQ(named.GetTypeString(), std::string(kTypeNames[t]));
  }

  MidiEvent a;
  a.SetTypeByString("NoteOn");
  a.SetTimestamp(1.0);
  MidiEvent b = a.TimeOffset(0.5);
  VB_ASSERT_EQ(a.GetTimestamp(), 1.0);
  VB_ASSERT_EQ(b.GetTimestamp(), 1.5);
  VB_ASSERT(a < b && b > a && a != b);
  MidiEvent c = a;
  VB_ASSERT(c == a);
  c.type = MidiEvent::NoteOff;
  // With equal timestamps neither event comes before the other, though their types make them
  // unequal. Code that sorts events must not take "neither is less" to mean equal.
  VB_ASSERT(c != a && !(c < a) && !(a < c));

  // Raw MIDI: one packed message, then byte buffers (the parser appends).
  MidiEvent parsed = ParseMIDIMessage(0x90 | 0x3C << 8 | 0x7F << 16);
  // The status is in the lowest byte, then the two data bytes: 0x90 is a note on, 0x3C is note 60
  // and 0x7F the velocity.
  VB_ASSERT_EQ(parsed.type, MidiEvent::NoteOn);
  VB_ASSERT_EQ(parsed.number, 60);

  Array<MidiEvent> events;
  auto parse = [&events](std::initializer_list<unsigned char> bytes) {
    events.clear();
    ParseMIDIMessages(bytes.begin(), int(bytes.size()), &events);
  };
  parse({0x90, 0x3C, 0x7F});
  VB_ASSERT_EQ(events.size(), size_t(1));
  VB_ASSERT_EQ(events[0].type, MidiEvent::NoteOn);
  VB_ASSERT_EQ(events[0].number, 60);

  parse({0xB1, 0x01, 0x01});
  VB_ASSERT_EQ(events.size(), size_t(1));
  VB_ASSERT_EQ(events[0].type, MidiEvent::CC);
  VB_ASSERT_EQ(events[0].number, 1);

  // A note on with velocity 0 is read as a note off. 0x30 is note 48.
  parse({0x91, 0x30, 0x10, 0x91, 0x30, 0x00});
  VB_ASSERT_EQ(events.size(), size_t(2));
  VB_ASSERT_EQ(events[0].type, MidiEvent::NoteOn);
  VB_ASSERT_EQ(events[0].number, 48);
  VB_ASSERT_EQ(events[1].type, MidiEvent::NoteOff);
  VB_ASSERT_EQ(events[1].number, 48);

  // Controllers 0x7B and 0x79 become types of their own, AllOff and ResetControllers, instead of
  // CC. The low half of the status byte is the channel, counted from 0.
  parse({0xB0, 0x7B, 0x00});
  VB_ASSERT_EQ(events.size(), size_t(1));
  VB_ASSERT_EQ(events[0].type, MidiEvent::AllOff);
  VB_ASSERT_EQ(events[0].channel, 0);

  parse({0xB0, 0x79, 0x00, 0xB0, 0x7B, 0x00, 0xB1, 0x79, 0x00, 0xB1, 0x7B, 0x00});
  VB_ASSERT_EQ(events.size(), size_t(4));
  VB_ASSERT_EQ(events[0].type, MidiEvent::ResetControllers);
  VB_ASSERT_EQ(events[1].type, MidiEvent::AllOff);
  VB_ASSERT_EQ(events[2].type, MidiEvent::ResetControllers);
  VB_ASSERT_EQ(events[3].type, MidiEvent::AllOff);
  VB_ASSERT_EQ(events[3].channel, 1);

  // Start and Stop are single bytes without data, so two bytes make two events.
  parse({0xFA, 0xFC});
  VB_ASSERT_EQ(events.size(), size_t(2));
  VB_ASSERT_EQ(events[0].type, MidiEvent::Start);
  VB_ASSERT_EQ(events[1].type, MidiEvent::Stop);

  // The system-exclusive block from 0xF0 to 0xF7 yields no event, and the note after it is still
  // found.
  parse({0xF0, 0x00, 0x00, 0xF7, 0x91, 0x30, 0x10});
  VB_ASSERT_EQ(events.size(), size_t(1));
  VB_ASSERT_EQ(events[0].type, MidiEvent::NoteOn);
  VB_ASSERT_EQ(events[0].number, 48);
  Println("passed!");
}

namespace {
TestRegistration midiEventRegistration("testMidiEvent", testMidiEvent);
}  // namespace
