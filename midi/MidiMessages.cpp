/*
 * Turns raw MIDI into events and back. Both parsers check the data bytes first and then share
 * ChannelMessage; the byte parser keeps release velocities and leaves out events of type None,
 * while the packed parser returns them. In the other direction, EncodeMIDIBytes takes notes and
 * controllers from PackMIDIMessage and writes the remaining types itself. Nothing is kept between
 * calls, so a message split over two buffers is not joined.
 */
#include "midi/MidiMessages.h"

#include <algorithm>
#include <cmath>

#include "util/Error.h"

namespace {

constexpr double kVelocityScale = 0.0078125;  // 1/128: data byte to velocity

bool IsData(unsigned char byte) { return byte < 0x80; }

// The event of a channel message whose kind and data are known to be
// well formed (data bytes below 0x80); type None for a kind or controller
// the system does not carry. A note-off keeps its release velocity when
// `releaseVelocity` is set.
MidiEvent ChannelMessage(unsigned char status, unsigned char d1, unsigned char d2,
                         bool releaseVelocity) {
  MidiEvent event;
  event.channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80:
      event.type = MidiEvent::NoteOff;
      event.SetNoteNumber(d1);
      event.velocity = releaseVelocity ? d2 * kVelocityScale : 0.0;
      break;
    case 0x90:
      // A note-on with velocity 0 means note-off in the MIDI standard, so no NoteOn leaves here
      // with velocity 0.
      event.type = d2 ? MidiEvent::NoteOn : MidiEvent::NoteOff;
      event.SetNoteNumber(d1);
      event.velocity = d2 * kVelocityScale;
      break;
    case 0xB0:
      // Controllers 122 and 124 to 127 match no branch: the event keeps type None and number 0,
      // with just the channel set.
      if (d1 <= 120) {
        event.type = MidiEvent::CC;
        event.number = d1;
        event.value = d2;
      } else if (d1 == 121) {
        event.type = MidiEvent::ResetControllers;
      } else if (d1 == 123) {
        event.type = MidiEvent::AllOff;
      }
      break;
    case 0xC0:
      event.type = MidiEvent::ProgramChange;
      event.number = d1;
      break;
    default:
      break;
  }
  return event;
}

// Data bytes a channel message of this status carries.
int DataBytes(unsigned char status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

std::string HexByte(unsigned char byte) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[byte >> 4] + digits[byte & 0x0F];
}

}  // namespace

MidiEvent ParseMIDIMessage(int32_t message) {
  VB_TRACE();
  unsigned char status = message & 0xFF;
  unsigned char d1 = (message >> 8) & 0xFF;
  unsigned char d2 = (message >> 16) & 0xFF;
  unsigned char kind = status & 0xF0;
  bool known = kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xC0;
  // The second data byte counts only for kinds that carry one, so a program change parses whatever
  // bits 16-23 hold.
  bool wellFormed = IsData(d1) && (DataBytes(status) < 2 || IsData(d2));
  if (!known || !wellFormed) {
    MidiEvent event;
    event.channel = status & 0x0F;
    return event;
  }
  // For example, 0x403C90 splits into status 0x90, note 0x3C and velocity byte 0x40: a NoteOn on
  // channel 0, number 60, velocity 64 / 128 = 0.5.
  return ChannelMessage(status, d1, d2, false);
}

void ParseMIDIMessages(const unsigned char* bytes, int length, Array<MidiEvent>* events) {
  VB_TRACE();
  int i = 0;
  while (i < length) {
    const unsigned char status = bytes[i];
    if (status >= 0x80 && status < 0xF0) {
      // A channel message: its data bytes must all be present and below 0x80.
      const int needed = DataBytes(status);
      unsigned char data[2] = {0, 0};
      int read = 0;
      // The length test must come before IsData, which reads the byte.
      while (read < needed && i + 1 + read < length && IsData(bytes[i + 1 + read])) {
        data[read] = bytes[i + 1 + read];
        read++;
      }
      const unsigned char kind = status & 0xF0;
      // Tested before the byte count, so the notice is printed even for an incomplete message of
      // these kinds.
      if (kind == 0xA0 || kind == 0xD0) {
        Println("ignoring aftertouch");
      } else if (kind == 0xE0) {
        Println("ignoring pitch bend");
      } else if (read == needed) {
        MidiEvent event = ChannelMessage(status, data[0], data[1], true);
        if (event.type != MidiEvent::None) events->push_back(event);
      }
      if (read < needed && i + 1 + read >= length) return;  // cut short by the end
      // With the bytes 90 3C 90 40 7F, read stops at 1 and i goes from 0 to 2: the first note is
      // dropped and the second 0x90 starts note 64.
      i += 1 + read;  // an interrupted message resumes at the interrupting byte
      continue;
    }
    switch (status) {
      case 0xF0: {
        // System exclusive: skipped up to and including its 0xF7.
        int end = i + 1;
        while (end < length && bytes[end] != 0xF7) end++;
        if (end >= length) return;  // unterminated
        i = end + 1;
        continue;
      }
      case 0xF8:  // clock
        i++;
        continue;
      case 0xFA:
      case 0xFB:
      case 0xFC: {
        MidiEvent event;
        event.type = status == 0xFA ? MidiEvent::Start
                     : status == 0xFB ? MidiEvent::Continue
                                      : MidiEvent::Stop;
        events->push_back(event);
        i++;
        continue;
      }
      default:
        // A data byte with no status of its own also lands here: in 90 3C 40 3E 40 the first note
        // is stored, then 3E ends the parse.
        Println("Unkown midi command: %", HexByte(status));
        return;
    }
  }
}

int32_t PackMIDIMessage(const MidiEvent& event) {
  int32_t kind;
  int32_t d2;
  switch (event.type) {
    case MidiEvent::NoteOn:
    case MidiEvent::NoteOff: {
      kind = event.type == MidiEvent::NoteOn ? 0x90 : 0x80;
      double v = event.velocity;
      v = v > 0.0 ? std::min(v, 1.0) : 0.0;  // NaN fails the test: 0
      // Truncated, not rounded: 1.0 gives 127 and 0.5 gives 63.
      d2 = int32_t(v * 127.0);
      break;
    }
    case MidiEvent::CC:
      kind = 0xB0;
      d2 = std::clamp<int32_t>(event.value, 0, 127);
      break;
    default:
      return 0;
  }
  int32_t status = kind | (event.channel & 0x0F);
  int32_t d1 = std::clamp<int32_t>(event.number, 0, 127);
  // A NoteOn on channel 2 with number 60 and velocity 1.0 gives 0x92, 0x3C and 0x7F, packed as
  // 0x7F3C92.
  return status | d1 << 8 | d2 << 16;
}

int EncodeMIDIBytes(const MidiEvent& event, unsigned char bytes[3]) {
  const unsigned char channel = event.channel & 0x0F;
  switch (event.type) {
    case MidiEvent::NoteOn:
    case MidiEvent::NoteOff:
    case MidiEvent::CC: {
      int32_t packed = PackMIDIMessage(event);
      // Lowest byte first, which puts the status ahead of its data bytes.
      for (int i = 0; i < 3; i++) bytes[i] = (packed >> (8 * i)) & 0xFF;
      return 3;
    }
    case MidiEvent::ProgramChange:
      bytes[0] = 0xC0 | channel;
      bytes[1] = std::clamp<int32_t>(event.number, 0, 127);
      return 2;
    case MidiEvent::AllOff:
    case MidiEvent::ResetControllers:
      bytes[0] = 0xB0 | channel;
      // ChannelMessage reads these same two controller numbers back as AllOff and
      // ResetControllers, so the two places must agree.
      bytes[1] = event.type == MidiEvent::AllOff ? 123 : 121;
      bytes[2] = 0;
      return 3;
    case MidiEvent::Start:
      bytes[0] = 0xFA;
      return 1;
    case MidiEvent::Continue:
      bytes[0] = 0xFB;
      return 1;
    case MidiEvent::Stop:
      bytes[0] = 0xFC;
      return 1;
    default:
      return 0;
  }
}
