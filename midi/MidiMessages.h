// Raw MIDI to events and back: a packed short message (status in bits 0-7,
// first data byte in bits 8-15, second in bits 16-23), a buffer of bytes, and
// the packed message of an event.
//
// Bytes come from outside, so every parser bounds itself by the bytes it is
// given and refuses malformed input instead of guessing: a byte of 0x80 or
// more where a data byte belongs ends the message it interrupts (which is
// dropped) and is read again as the next status byte.
#pragma once

#include <cstdint>

#include "midi/MidiEvent.h"
#include "util/Array.h"

// One packed short message to one event; kinds it does not know, and
// messages with a data byte of 0x80 or more, give type None with the
// channel set. Note-offs carry velocity 0.
MidiEvent ParseMIDIMessage(int32_t message);

// Appends one event per recognised message of bytes[0, length) to `events`,
// in byte order (it never clears `events`). Running status is not supported.
// Ignored kinds print a line ("ignoring aftertouch", "ignoring pitch bend");
// a byte that cannot start a message prints "Unkown midi command: 0xNN" and
// ends the parse; a message cut short by the end of the buffer ends it
// quietly. Events appended before the end stay.
void ParseMIDIMessages(const unsigned char* bytes, int length, Array<MidiEvent>* events);

// The packed message of a NoteOn, NoteOff or CC event; 0 for every other
// type. The kind never changes: the channel gives the status byte's low four
// bits, the note or controller number and the controller value are clamped
// to 0..127, and the velocity to [0, 1] (NaN as 0) before it is scaled by
// 127 and truncated, so a parsed 127 packs as 126.
int32_t PackMIDIMessage(const MidiEvent& event);

// The raw bytes of an event of any kind the byte parser makes, written to
// `bytes`; returns how many (0 for None). Notes and controllers are the bytes
// of PackMIDIMessage; a program change is 0xCn and its number (clamped to
// 0..127); all-notes-off and reset-controllers are controllers 123 and 121;
// start, continue and stop are 0xFA, 0xFB and 0xFC.
int EncodeMIDIBytes(const MidiEvent& event, unsigned char bytes[3]);
