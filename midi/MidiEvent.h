// One MIDI event: a plain, fixed-size value record copied by value through
// the lock-free rings of the audio engine, arrays, sets and Lua values.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

struct MidiEvent {
  enum Type : int32_t {
    None = 0,
    NoteOn = 1,
    NoteOff = 2,
    CC = 3,
    ProgramChange = 4,
    AllOff = 5,
    ResetControllers = 6,
    Start = 7,
    Continue = 8,
    Stop = 9,
  };

  Type type = None;
  // Note number (NoteOn, NoteOff), controller number (CC) or program number
  // (ProgramChange); 0 otherwise.
  int32_t number = 0;
  // Controller value 0..127 for CC; 0 otherwise.
  int32_t value = 0;
  // Note velocity 0..1 (a data byte d gives d / 128).
  double velocity = 0.0;
  // Time of the event, in whatever unit its producer and consumer agree on.
  double timestamp = 0.0;
  // Frequency in hertz of `number` as a note.
  double pitch = 0.0;
  // MIDI channel 0..15.
  int32_t channel = 0;

  // Sets `number` to the note and `pitch` to its frequency from the note
  // table. A note of 128 or more prints a warning and changes nothing.
  void SetNoteNumber(unsigned char note);
  // The name of `type` ("None", "NoteOn", ...); fatal for a type outside
  // the enumeration.
  std::string GetTypeString() const;
  // Sets `type` from its exact name; any other name is reported and the type
  // stays as it was.
  void SetTypeByString(const std::string& name);

  int GetNumber() const { return number; }
  int GetValue() const { return value; }
  int GetChannel() const { return channel; }
  double GetTimestamp() const { return timestamp; }
  double GetPitch() const { return pitch; }
  double GetVelocity() const { return velocity; }
  void SetChannel(int c) { channel = c; }
  void SetTimestamp(double t) { timestamp = t; }
  void SetVelocity(double v) { velocity = v; }

  // A copy whose timestamp is later by `offset`.
  MidiEvent TimeOffset(double offset) const {
    MidiEvent e = *this;
    e.timestamp += offset;
    return e;
  }

  // Equality compares every field; ordering compares the timestamp alone.
  bool operator==(const MidiEvent& o) const {
    return type == o.type && number == o.number && value == o.value &&
           velocity == o.velocity && timestamp == o.timestamp && pitch == o.pitch &&
           channel == o.channel;
  }
  bool operator!=(const MidiEvent& o) const { return !(*this == o); }
  bool operator<(const MidiEvent& o) const { return timestamp < o.timestamp; }
  bool operator>(const MidiEvent& o) const { return timestamp > o.timestamp; }
};

static_assert(std::is_trivially_copyable_v<MidiEvent>);

// "MidiEvent{type=NoteOn, number=60, value=0, velocity=0.5}"
std::ostream& operator<<(std::ostream& stream, const MidiEvent& event);

// Frequency in hertz of MIDI note n (0..127), in single precision:
// 13.75 * 2^((n - 9) / 12), so note 69 is 440.
float MidiNoteFrequency(unsigned char note);

// Runs the record's checks; fatal on the first broken one.
void testMidiEvent();
