/*
 * Checks the event value type by itself: note number and pitch, the type's name in both
 * directions, the text form and the comparisons. Each test builds its own events, so nothing
 * carries over between them. Calls that report bad input run between CaptureStdout and
 * GetCapturedStdout, and the call that ends the process runs in a child.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ChildProcess.h"
#include "midi/MidiEvent.h"

namespace {

std::string Text(const MidiEvent& e) {
  std::ostringstream s;
  s << e;
  return s.str();
}

TEST(MidiEvent, NoteNumbersGiveSinglePrecisionPitches) {
  // The pitches are single precision results widened to double, so exact comparison holds: note 60
  // expects 261.6255798339844, where double arithmetic would give about 261.6255653.
  struct Case {
    unsigned char note;
    double pitch;
  } cases[] = {{69, 440.0}, {60, 261.6255798339844}, {0, 8.175799369812012},
               {127, 1.2543853515625e4}, {9, 13.75}};
  MidiEvent e;
  for (const Case& c : cases) {
    e.SetNoteNumber(c.note);
    EXPECT_EQ(e.GetNumber(), c.note);
    EXPECT_EQ(e.GetPitch(), c.pitch) << int(c.note);
  }
}

TEST(MidiEvent, OutOfRangeNoteWarnsAndChangesNothing) {
  MidiEvent e;
  e.SetNoteNumber(60);
  for (unsigned char note : {128, 255}) {
    testing::internal::CaptureStdout();
    e.SetNoteNumber(note);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: out of range midi note number: " + std::to_string(note) + "\n");
    EXPECT_EQ(e.GetNumber(), 60);
    EXPECT_EQ(e.GetPitch(), 261.6255798339844);
  }
}

TEST(MidiEvent, TypeNamesRoundTripAndBadNamesAreReported) {
  MidiEvent e;
  e.SetTypeByString("NoteOn");
  EXPECT_EQ(e.type, MidiEvent::NoteOn);
  EXPECT_EQ(e.GetTypeString(), "NoteOn");
  e.SetTypeByString("ResetControllers");
  EXPECT_EQ(e.type, MidiEvent::ResetControllers);
  for (const char* bad : {"noteon", "Note On", ""}) {
    testing::internal::CaptureStdout();
    e.SetTypeByString(bad);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backward from position 0 can only match at the start, so this is a prefix test;
    // what follows "(in " is left open.
    EXPECT_EQ(out.rfind(std::string("Status: Unknown MidiEvent type name: ") + bad + " (in ", 0), 0u)
        << out;
    EXPECT_EQ(e.type, MidiEvent::ResetControllers);
  }
}

TEST(MidiEventDeathTest, UnknownTypeIsFatal) {
  ChildResult r = RunInChild([] {
    MidiEvent e;
    e.type = MidiEvent::Type(10);
    e.GetTypeString();
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.err.find("Unknown MidiEvent type!"), std::string::npos) << r.err;
}

TEST(MidiEvent, TextFormShowsTypeNumberValueAndVelocity) {
  MidiEvent e;
  EXPECT_EQ(Text(e), "MidiEvent{type=None, number=0, value=0, velocity=0}");
  e.SetTypeByString("CC");
  e.number = 7;
  e.value = 100;
  e.SetVelocity(127 / 128.0);
  e.SetTimestamp(3);
  e.SetChannel(5);
  // The stream's default six digits turn 0.9921875 into 0.992188. Timestamp and channel are set
  // above to show that they stay out of the text.
  EXPECT_EQ(Text(e), "MidiEvent{type=CC, number=7, value=100, velocity=0.992188}");
}

TEST(MidiEvent, EqualityComparesEverythingOrderingOnlyTheTimestamp) {
  MidiEvent a;
  a.SetTypeByString("NoteOn");
  a.SetTimestamp(1.0);
  MidiEvent b = a;
  EXPECT_TRUE(a == b);
  b.type = MidiEvent::NoteOff;
  EXPECT_TRUE(a != b);
  // Unequal events with the same timestamp are equivalent in the ordering.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  MidiEvent later = a.TimeOffset(0.5);
  EXPECT_EQ(a.GetTimestamp(), 1.0);
  EXPECT_EQ(later.GetTimestamp(), 1.5);
  EXPECT_TRUE(a < later && later > a);
  b = a;
  b.SetChannel(3);
  EXPECT_TRUE(a != b);
}

}  // namespace
