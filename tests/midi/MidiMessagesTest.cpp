/*
 * Checks the conversions between MIDI bytes, messages packed into 32 bits, and events. The tables
 * pair bytes with events written as short text by Brief and with the exact text printed, so a
 * parse is judged by both. ExpectParses runs such a table through Parse, which gives the parser a
 * buffer without a spare byte and captures its output. Further tests cut a buffer at every length,
 * feed in random bytes, and pack parsed messages again to pin down what is lost on the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "midi/MidiMessages.h"
#include "util/Format.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// An event as the tables write it: "NoteOn 60 v0.5 c3", "CC 7=100 c0".
std::string Brief(const MidiEvent& e) {
  std::string s = e.GetTypeString();
  // Only the fields that matter to the type are written, so a comparison through this text does
  // not notice, for example, a value left in a note event.
  switch (e.type) {
    case MidiEvent::NoteOn:
    case MidiEvent::NoteOff:
      // Velocity is the data byte divided by 128: 0x40 shows as 0.5 and 0x7F as 0.992188.
      s += " " + std::to_string(e.number) + " v" + Format("%", e.velocity);
      break;
    case MidiEvent::CC:
      s += " " + std::to_string(e.number) + "=" + std::to_string(e.value);
      break;
    case MidiEvent::ProgramChange:
      s += " " + std::to_string(e.number);
      break;
    default:
      break;
  }
  return s + " c" + std::to_string(e.channel);
}

struct Parsed {
  std::vector<std::string> events;
  std::string output;
};

// Parses a buffer of exactly the given size (so the sanitizers see any read
// past its end) and returns the events with what was printed.
Parsed Parse(const Bytes& bytes) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  Array<MidiEvent> events;
  testing::internal::CaptureStdout();
  ParseMIDIMessages(exact.get(), int(bytes.size()), &events);
  Parsed parsed;
  parsed.output = testing::internal::GetCapturedStdout();
  for (const MidiEvent& e : events) parsed.events.push_back(Brief(e));
  return parsed;
}

// The output is compared as a whole, so an empty string demands that nothing is printed.
struct ParseCase {
  Bytes bytes;
  std::vector<std::string> events;
  std::string output;
};

void ExpectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    std::string name;
    // The cast makes the byte appear as a decimal number and not as a character.
    for (unsigned char b : c.bytes) name += Format("%", int(b)) + " ";
    Parsed parsed = Parse(c.bytes);
    EXPECT_EQ(parsed.events, c.events) << name;
    EXPECT_EQ(parsed.output, c.output) << name;
  }
}

// A note-on with velocity 0 becomes a note-off. Among the controllers, 0x79 and 0x7B turn into
// their own event types, while 0x7A, 0x7C and 0x7F vanish without a message. An unknown command
// byte ends the parse: after 0xFE the complete note-on is not read. A status byte does not carry
// over to further data either, so 0x3E after a finished note counts as an unknown command.
TEST(ParseMIDIMessages, EveryKindOfTheByteTable) {
  ExpectParses({
      {{0x80, 0x3C, 0x40}, {"NoteOff 60 v0.5 c0"}, ""},
      {{0x8F, 0x00, 0x7F}, {"NoteOff 0 v0.992188 c15"}, ""},
      {{0x92, 0x3C, 0x7F}, {"NoteOn 60 v0.992188 c2"}, ""},
      {{0x90, 0x3C, 0x00}, {"NoteOff 60 v0 c0"}, ""},
      {{0xA0, 0x3C, 0x40}, {}, "ignoring aftertouch\n"},
      {{0xB3, 0x78, 0x7F}, {"CC 120=127 c3"}, ""},
      {{0xB3, 0x79, 0x00}, {"ResetControllers c3"}, ""},
      {{0xB3, 0x7B, 0x00}, {"AllOff c3"}, ""},
      {{0xB0, 0x7A, 0x00}, {}, ""},
      {{0xB0, 0x7C, 0x00, 0xB0, 0x7F, 0x00}, {}, ""},
      {{0xC3, 0x05, 0x90, 0x3C, 0x40}, {"ProgramChange 5 c3", "NoteOn 60 v0.5 c0"}, ""},
      {{0xD0, 0x40, 0xC1, 0x02}, {"ProgramChange 2 c1"}, "ignoring aftertouch\n"},
      {{0xE0, 0x00, 0x40, 0xFA}, {"Start c0"}, "ignoring pitch bend\n"},
      {{0xF8, 0xFA, 0xFB, 0xFC}, {"Start c0", "Continue c0", "Stop c0"}, ""},
      {{0xF0, 0x01, 0x90, 0xF7, 0xFC}, {"Stop c0"}, ""},
      {{0xFE, 0x90, 0x3C, 0x40}, {}, "Unkown midi command: 0xFE\n"},
      {{0x90, 0x3C, 0x40, 0x3E, 0x40}, {"NoteOn 60 v0.5 c0"}, "Unkown midi command: 0x3E\n"},
      {{0x00}, {}, "Unkown midi command: 0x00\n"},
      {{0xFA, 0xF1, 0xFA}, {"Start c0"}, "Unkown midi command: 0xF1\n"},
      {{0xF7}, {}, "Unkown midi command: 0xF7\n"},
      {{0xF9}, {}, "Unkown midi command: 0xF9\n"},
      {{0xFF}, {}, "Unkown midi command: 0xFF\n"},
      {{}, {}, ""},
  });
}

// A byte of 0x80 or more where data is due discards the unfinished message and is itself read as
// the next status byte. In 0x90 0x3C 0x91 0x3D 0x40 the first note-on stops at 0x91, and only note
// 61 on channel 1 comes out.
TEST(ParseMIDIMessages, StatusBytesInDataPlacesEndTheMessageTheyInterrupt) {
  ExpectParses({
      // A note-on without its data, then a note-on: exactly the second note.
      {{0x90, 0x90, 0x3C, 0x40}, {"NoteOn 60 v0.5 c0"}, ""},
      {{0x90, 0x3C, 0x91, 0x3D, 0x40}, {"NoteOn 61 v0.5 c1"}, ""},
      // No velocity above 127/128, no controller value above 127.
      {{0x90, 0x3C, 0xFF}, {}, "Unkown midi command: 0xFF\n"},
      {{0xB0, 0x07, 0xB0, 0x07, 0x7F}, {"CC 7=127 c0"}, ""},
      {{0xB0, 0x80, 0x00}, {}, ""},  // the note-off that interrupts is cut short
      {{0xB0, 0x80, 0x3C, 0x40}, {"NoteOff 60 v0.5 c0"}, ""},
      {{0xC0, 0xFC}, {"Stop c0"}, ""},
      {{0x80, 0xFA, 0x3C, 0x40}, {"Start c0"}, "Unkown midi command: 0x3C\n"},
      // Ignored kinds follow the same rule.
      {{0xE0, 0x01, 0x90, 0x3C, 0x40}, {"NoteOn 60 v0.5 c0"}, "ignoring pitch bend\n"},
      {{0xD0, 0xFC}, {"Stop c0"}, "ignoring aftertouch\n"},
      // Inside system exclusive only 0xF7 counts.
      {{0xF0, 0x90, 0x3C, 0xF7, 0xFA}, {"Start c0"}, ""},
  });
}

TEST(ParseMIDIMessages, TruncationAtEveryLengthAppendsOnlyWholeMessages) {
  // The messages take 2, 3, 4, 3 and 1 bytes. The system-exclusive one, bytes 6 to 9, gives no
  // event, so the controller is complete at length 12 and the start at 13.
  const Bytes full = {0xC3, 0x05, 0x90, 0x3C, 0x40, 0xF0, 0x01, 0x02, 0xF7, 0xB0, 0x07, 0x64, 0xFA};
  const std::vector<std::string> all = {"ProgramChange 5 c3", "NoteOn 60 v0.5 c0", "CC 7=100 c0",
                                        "Start c0"};
  // Length at which each event is complete.
  const size_t completeAt[] = {2, 5, 12, 13};
  // Runs from the empty buffer up to and including the full 13 bytes.
  for (size_t length = 0; length <= full.size(); length++) {
    Parsed parsed = Parse(Bytes(full.begin(), full.begin() + length));
    std::vector<std::string> expected;
    for (size_t k = 0; k < all.size(); k++)
      if (completeAt[k] <= length) expected.push_back(all[k]);
    EXPECT_EQ(parsed.events, expected) << length;
    // Cutting one of these messages short prints nothing. Aftertouch differs: as the last case
    // below shows, its notice appears even when the message is incomplete.
    EXPECT_EQ(parsed.output, "") << length;
  }
  // Short forms named by themselves: a lone status byte, a note without
  // its velocity, an unterminated system-exclusive message.
  ExpectParses({{{0x90, 0x3C}, {}, ""}, {{0xC0}, {}, ""}, {{0xF0, 0x01, 0x02}, {}, ""},
                {{0xA0, 0x01}, {}, "ignoring aftertouch\n"}});
}

TEST(ParseMIDIMessages, RandomBuffersStayInsideTheirBytes) {
  // The fixed seed gives the same buffers on each run, so a failure can be repeated.
  std::mt19937 random(20261214);
  // Bytes weighted towards status bytes, so messages interrupt each other.
  const unsigned char statuses[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF7, 0xF8, 0xFA, 0xFE};
  Array<MidiEvent> events;
  // Keeps the many notices about ignored and unknown bytes out of the test log; the captured text
  // is discarded at the end.
  testing::internal::CaptureStdout();
  for (int round = 0; round < 300000; round++) {
    size_t length = random() % 17;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
    for (size_t i = 0; i < length; i++) {
      // One draw supplies everything: the two lowest bits choose the kind of byte, the bits from 8
      // up give its value or the table index, and bits 16 to 19 the channel. The first seven table
      // entries are the channel kinds; the others must keep their low bits, or they would become
      // different commands.
      unsigned r = random();
      unsigned pick = (r >> 8) % 12;
      if (r % 4 == 0)  // a status byte, on any channel for the channel kinds
        bytes[i] = statuses[pick] | (pick < 7 ? (r >> 16) & 0x0F : 0);
      else  // any byte, or a data byte
        bytes[i] = (r >> 8) & (r % 4 == 1 ? 0xFF : 0x7F);
    }
    // Parsing appends to the array, so without this each round would check the events of earlier
    // rounds again.
    events.clear();
    ParseMIDIMessages(bytes.get(), int(length), &events);
    for (const MidiEvent& e : events) {
      ASSERT_GE(e.number, 0);
      ASSERT_LE(e.number, 127);
      ASSERT_LE(e.value, 127);
      // 127/128 is exact in binary, so the bound needs no tolerance.
      ASSERT_LE(e.velocity, 127.0 / 128);
      ASSERT_GE(e.channel, 0);
      ASSERT_LE(e.channel, 15);
      ASSERT_NE(e.type, MidiEvent::None);
    }
  }
  testing::internal::GetCapturedStdout();
}

// The status is in the lowest byte, with the first and second data bytes above it. The channel is
// taken from the low four bits even when nothing else is recognized: 0x3C gives type None on
// channel 12.
TEST(ParseMIDIMessage, PackedMessages) {
  struct Case {
    int32_t message;
    std::string event;
  } cases[] = {
      {0x90 | 0x3C << 8 | 0x7F << 16, "NoteOn 60 v0.992188 c0"},
      // The single-message parse drops a note-off's release velocity.
      {0x80 | 0x3C << 8 | 0x40 << 16, "NoteOff 60 v0 c0"},
      {0x95 | 0x3C << 8, "NoteOff 60 v0 c5"},
      {0xB1 | 0x07 << 8 | 0x64 << 16, "CC 7=100 c1"},
      {0xB0 | 0x7A << 8, "None c0"},
      {0xB2 | 0x79 << 8, "ResetControllers c2"},
      {0xB2 | 0x7B << 8, "AllOff c2"},
      {0xC4 | 0x05 << 8 | 0x7F << 16, "ProgramChange 5 c4"},
      {0xC4 | 0x05 << 8 | 0xFF << 16, "ProgramChange 5 c4"},  // d2 is not part of it
      {0xE3 | 0x40 << 16, "None c3"},
      {0xA1, "None c1"},
      {0xF0, "None c0"},
      {0x3C, "None c12"},
      // Bits 24-31 are ignored.
      {int32_t(0xFF000000u) | 0x90 | 0x3C << 8 | 0x40 << 16, "NoteOn 60 v0.5 c0"},
      // A data byte of 0x80 or more: nothing but the channel.
      {0x90 | 0x80 << 8 | 0x40 << 16, "None c0"},
      {0x97 | 0x3C << 8 | 0x80 << 16, "None c7"},
      {0xB0 | 0x07 << 8 | 0xFF << 16, "None c0"},
      {0xC0 | 0x85 << 8, "None c0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Brief(ParseMIDIMessage(c.message)), c.event) << c.message;
}

MidiEvent Event(MidiEvent::Type type, int number, int value, double velocity, int channel) {
  MidiEvent e;
  e.type = type;
  e.number = number;
  e.value = value;
  e.velocity = velocity;
  e.channel = channel;
  return e;
}

// Builds the packed form, for example 0x7F3C92 from 0x92, 0x3C and 0x7F. Nothing is masked, so
// each argument must already fit in a byte.
int32_t Message(int status, int d1, int d2) { return status | d1 << 8 | d2 << 16; }

// Velocity is multiplied by 127 and truncated: 0.5 gives 63.5 and so 0x3F. Types other than
// NoteOn, NoteOff and CC pack to 0. Numbers and values are clamped to 0 to 127, since a larger one
// would set the top bit that marks a status byte; NaN becomes 0. The channel keeps its low four
// bits instead, so 18 becomes 2 and -1 becomes 15.
TEST(PackMIDIMessage, KindsAndClampsKeepTheKindOfMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    MidiEvent event;
    int32_t packed;
  } cases[] = {
      {Event(MidiEvent::NoteOn, 60, 0, 1.0, 2), Message(0x92, 0x3C, 0x7F)},
      {Event(MidiEvent::NoteOn, 60, 0, 0.5, 2), Message(0x92, 0x3C, 0x3F)},
      {Event(MidiEvent::NoteOff, 60, 0, 0.0, 15), Message(0x8F, 0x3C, 0x00)},
      {Event(MidiEvent::CC, 7, 100, 0.0, 0), Message(0xB0, 0x07, 0x64)},
      {Event(MidiEvent::AllOff, 0, 0, 0.0, 0), 0},
      {Event(MidiEvent::ProgramChange, 5, 0, 0.0, 3), 0},
      {Event(MidiEvent::None, 60, 0, 1.0, 0), 0},
      {Event(MidiEvent::Start, 0, 0, 0.0, 0), 0},
      // Out of range: the channel is cut to four bits, the rest clamped.
      {Event(MidiEvent::NoteOn, 60, 0, 1.0, 18), Message(0x92, 0x3C, 0x7F)},
      {Event(MidiEvent::NoteOn, 60, 0, 1.0, -1), Message(0x9F, 0x3C, 0x7F)},
      {Event(MidiEvent::NoteOn, 200, 0, 2.0, 0), Message(0x90, 0x7F, 0x7F)},
      {Event(MidiEvent::NoteOn, -5, 0, -0.5, 0), Message(0x90, 0x00, 0x00)},
      {Event(MidiEvent::NoteOn, 60, 0, nan, 0), Message(0x90, 0x3C, 0x00)},
      {Event(MidiEvent::NoteOff, 60, 0, inf, 0), Message(0x80, 0x3C, 0x7F)},
      {Event(MidiEvent::NoteOff, 60, 0, -inf, 0), Message(0x80, 0x3C, 0x00)},
      {Event(MidiEvent::CC, 300, 1000, 0.0, 0), Message(0xB0, 0x7F, 0x7F)},
      {Event(MidiEvent::CC, -1, -1, 0.0, 0), Message(0xB0, 0x00, 0x00)},
  };
  for (const Case& c : cases) EXPECT_EQ(PackMIDIMessage(c.event), c.packed) << c.event;
}

TEST(PackMIDIMessage, ParseThenPackRoundTrips) {
  // Notes and controllers come back byte for byte except the velocity,
  // which loses one step (d -> d * 127 / 128, truncated).
  for (int status : {0x80, 0x90, 0xB0}) {
    for (int channel = 0; channel < 16; channel += 5) {
      for (int d1 : {0, 1, 60, 120, 127}) {
        // Starts at 1 because a note-on with 0 parses as a note-off and would come back with
        // another status.
        for (int d2 : {1, 64, 127}) {
          int32_t message = Message(status | channel, d1, d2);
          MidiEvent event = ParseMIDIMessage(message);
          // Of the numbers tried this skips only 127, which parses to no controller event; 120 is
          // still an ordinary controller.
          if (status == 0xB0 && d1 > 120) continue;  // not a controller value
          int32_t packed = PackMIDIMessage(event);
          // A note-off expects 0 because the single-message parse drops its velocity. For a
          // note-on, integer division repeats the truncation: 1 gives 0, 64 gives 63 and 127 gives
          // 126.
          int expectedD2 = status == 0xB0 ? d2 : status == 0x80 ? 0 : d2 * 127 / 128;
          EXPECT_EQ(packed, Message(status | channel, d1, expectedD2)) << message;
        }
      }
    }
  }
  Array<MidiEvent> events;
  const unsigned char bytes[] = {0x90, 0x3C, 0x01, 0x90, 0x3C, 0x7F, 0x90, 0x3C, 0x40};
  ParseMIDIMessages(bytes, 9, &events);
  ASSERT_EQ(events.size(), 3u);
  // The smallest velocity falls to 0 here, and a note-on packed that way reads back as a note-off.
  EXPECT_EQ(PackMIDIMessage(events[0]), Message(0x90, 0x3C, 0));
  EXPECT_EQ(PackMIDIMessage(events[1]), Message(0x90, 0x3C, 126));
  EXPECT_EQ(PackMIDIMessage(events[2]), Message(0x90, 0x3C, 63));
}

}  // namespace
