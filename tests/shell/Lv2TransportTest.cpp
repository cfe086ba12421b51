// The LV2 adapter follows the host's transport: time:Position objects on
// the atom input set the engine's playing flag, playhead and the tempo from
// their own frame on, carried forward between them; fields that cannot be
// read soundly change nothing.
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "audio/GeneratorNodes.h"
#include "audio/Metronome.h"
#include "shell/Lv2Adapter.h"
#include "shell/Lv2Timeline.h"
#include "ShellTestUtil.h"

using namespace shell_test;

namespace {

// One field of a position object: its key's local name, the atom type
// ('i' Int, 'l' Long, 'f' Float, 'd' Double, 's' String) and the value.
struct Field {
  const char* key;
  char type;
  // Held as a double whatever the type and cast when written. A NaN, an infinity or 1e300 must go
  // with 'f' or 'd', since casting one to an integer type is undefined; an 's' field ignores the
  // value.
  double value;
};

// An atom sequence of position objects (and MIDI), made with the forge.
class Sequence {
public:
  // Opens the sequence and leaves it open: the forge adds the size of what it writes to each open
  // frame, so the header is right after every call. The forge points into _buffer and _frame, so a
  // Sequence must stay where it was built. The init call clears the forge's buffer and therefore
  // comes first.
  explicit Sequence(Uris& uris) : _uris(uris) {
    lv2_atom_forge_init(&_forge, &uris.map);
    lv2_atom_forge_set_buffer(&_forge, _buffer, sizeof _buffer);
    lv2_atom_forge_sequence_head(&_forge, &_frame, 0);
  }
  // A position at `at` with the fields; the last field's value atom can be
  // made to claim `valueSize` bytes (past the object's end).
  Sequence& Position(int64_t at, const std::vector<Field>& fields, uint32_t valueSize = 0) {
    lv2_atom_forge_frame_time(&_forge, at);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&_forge, &object, 0, _uris(LV2_TIME__Position));
    LV2_Atom* last = nullptr;
    for (const Field& f : fields) {
      lv2_atom_forge_key(&_forge, _uris((std::string(LV2_TIME_PREFIX) + f.key).c_str()));
      LV2_Atom_Forge_Ref ref = 0;
      switch (f.type) {
        case 'i': ref = lv2_atom_forge_int(&_forge, int32_t(f.value)); break;
        case 'l': ref = lv2_atom_forge_long(&_forge, int64_t(f.value)); break;
        case 'f': ref = lv2_atom_forge_float(&_forge, float(f.value)); break;
        case 'd': ref = lv2_atom_forge_double(&_forge, f.value); break;
        default: ref = lv2_atom_forge_string(&_forge, "1000", 4); break;
      }
      // The reference leads to the atom inside _buffer, so its header can still be changed after
      // the object is closed.
      last = lv2_atom_forge_deref(&_forge, ref);
    }
    lv2_atom_forge_pop(&_forge, &object);
    // Only the value's own size changes; the sizes of the object and the sequence were counted
    // while writing and stay true.
    if (valueSize && last) last->size = valueSize;
    return *this;
  }
  Sequence& NoteOn(int64_t at) {
    const uint8_t msg[3] = {0x90, 60, 100};
    lv2_atom_forge_frame_time(&_forge, at);
    lv2_atom_forge_atom(&_forge, 3, _uris(LV2_MIDI__MidiEvent));
    // This call also pads the body to 8 bytes, where the next event has to start: 16 bytes of
    // event header and 3 of MIDI take up 24.
    lv2_atom_forge_write(&_forge, msg, 3);
    return *this;
  }
  const LV2_Atom_Sequence* Get() { return reinterpret_cast<const LV2_Atom_Sequence*>(_buffer); }

private:
  Uris& _uris;
  LV2_Atom_Forge _forge;
  LV2_Atom_Forge_Frame _frame;
  alignas(8) uint8_t _buffer[4096];
};

// Frames [from, to) of a block sound the "Time" node scaled by 1/1024
// starting at `playhead`.
struct Ramp {
  // `playhead` belongs to frame `from`; a later frame f of the ramp is checked against playhead +
  // (f - from).
  uint32_t from, to, playhead;
};

// An instance playing out = Time / 1024 on both channels.
struct TimeInstance {
  static constexpr double kRate = 48000.0;
  // A constructor cannot use ASSERT, so a failed instantiate leaves `handle` null and each test
  // asserts it before going on.
  explicit TimeInstance(Uris& uris) {
    UseTestBundle();
    LV2_Feature mapFeature{LV2_URID__map, &uris.map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    d = VelbrinLv2Descriptor(0);
    handle = d->instantiate(d, kRate, VELBRIN_TEST_BUNDLE, features);
    if (!handle) return;
    au = VelbrinLv2Component(handle);
    au->GetEditor()->_HoldTicks(true);
    // Ports 0 and 1 share the one silent input buffer; 2 and 3 each get their own output, so that
    // the channels can be compared.
    for (uint32_t p = 0; p < 2; ++p) {
      d->connect_port(handle, p, in.data());
      d->connect_port(handle, p + 2, out[p].data());
    }
    d->activate(handle);
    ClassInfo info;
    // The instance's own state is read first and only the document's key is replaced in it, so the
    // other entries go back as they came.
    AudioUnitGetClassInfo(au->GetComponentInstance(), &info);
    // The factor is 1/1024, a power of two, so scaling the float adds no rounding and the tests
    // can compare samples for equality.
    const std::string doc = Doc("node 1 Time\nnode 2 Mult\nset 2 b 0.0009765625\noutput 3 0\noutput 4 1\n"
                                "connect 1 time 2 a\nconnect 2 product 3 out\nconnect 2 product 4 out\n");
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(doc.begin(), doc.end()));
    EXPECT_EQ(AudioUnitSetClassInfo(au->GetComponentInstance(), info), noErr);
    au->FinishFades();
    // The transport is still stopped, so these 64 frames leave the playhead at 0, where the first
    // step expects it.
    Run(64, nullptr);
    au->FinishFades();
  }
  ~TimeInstance() {
    if (handle) d->cleanup(handle);
  }
  // `frames` may be at most 4096, the length of the audio buffers. Port 4 is connected anew for
  // each block, to null when there are no events.
  void Run(uint32_t frames, const LV2_Atom_Sequence* events) {
    d->connect_port(handle, 4, const_cast<LV2_Atom_Sequence*>(events));
    d->run(handle, frames);
  }
  const LV2_Descriptor* d = nullptr;
  LV2_Handle handle = nullptr;
  GravelwispAU* au = nullptr;
  std::vector<float> in = std::vector<float>(4096, 0.0f);
  std::vector<float> out[2] = {std::vector<float>(4096), std::vector<float>(4096)};
};

// Calls the Time kernel for one frame at a time, then scales as the document's Mult node does.
float TimeSample(uint32_t playhead) {
  float t;
  generator_kernels::Time(playhead, uint32_t(TimeInstance::kRate), &t, 1);
  return t * 0.0009765625f;
}

// The steps share one instance and depend on their order: rolling from 48000 at frame 100 of 256
// plays 156 frames, so the next step starts at 48156.
TEST(Lv2Transport, PositionsSetPlayingPlayheadAndTempoFromTheirFrame) {
  Uris uris;
  TimeInstance x(uris);
  ASSERT_NE(x.handle, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The tempo is static, not the instance's: it is set here to give the steps a known start and
  // set back at the end.
  Metronome::SetBPM(120.0);
  struct Step {
    const char* what;
    std::vector<std::pair<int64_t, std::vector<Field> > > positions;
    std::vector<Ramp> ramps;  // the block's frames, from the playheads the engine saw
    // As it stands after the block. A position at frame 300 of a 256-frame block does not show
    // here yet, only in the next step.
    bool playing;
    double tempo;
  } steps[] = {
      {"no position yet: stopped at 0", {}, {{0, 256, 0}}, false, 120},
      {"rolls from 48000 at frame 100",
       {{100, {{"speed", 'f', 1}, {"frame", 'l', 48000}}}},
       {{0, 100, 0}, {100, 256, 48000}},
       true,
       120},
      {"carried on between positions", {}, {{0, 256, 48156}}, true, 120},
      {"stops at 1000", {{0, {{"speed", 'f', 0}, {"frame", 'l', 1000}}}}, {{0, 256, 1000}}, false, 120},
      {"stopped, it holds", {}, {{0, 256, 1000}}, false, 120},
      {"fields not read soundly change nothing",
       {{0, {{"speed", 'f', nan}, {"frame", 'd', inf}, {"beatsPerMinute", 'f', 1e9}}},
        {64, {{"frame", 's', 0}, {"speed", 'd', 1e6}, {"beatsPerMinute", 'd', -90}}},
        {128, {{"frame", 'd', 1e300}, {"beatsPerMinute", 'i', 0}}}},
       {{0, 64, 1000}, {64, 128, 1000}, {128, 256, 1000}},
       false,
       120},
      {"a frame alone moves a stopped transport", {{50, {{"frame", 'i', 2000}}}}, {{0, 50, 1000}, {50, 256, 2000}}, false, 120},
      {"a position out of order holds from the frame reached",
       {{200, {{"speed", 'd', 1}}}, {100, {{"speed", 'd', 0}}}},
       {{0, 200, 2000}, {200, 256, 2000}},
       false,
       120},
      {"a position past the run's end holds from its end",
       {{300, {{"speed", 'f', 1}, {"frame", 'l', 5000}}}},
       {{0, 256, 2000}},
       false,
       120},
      {"then plays on", {}, {{0, 256, 5000}}, true, 120},
      {"the host's tempo", {{0, {{"beatsPerMinute", 'f', 90}}}}, {{0, 256, 5256}}, true, 90},
      {"a position before the timeline's start plays from 0",
       {{0, {{"frame", 'l', -500}, {"beatsPerMinute", 'd', 0}}}},
       {{0, 256, 0}},
       true,
       90},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Sequence seq(uris);
    // Written in the order listed, unsorted, so that a position at 100 can follow one at 200.
    for (const auto& [at, fields] : s.positions) seq.Position(at, fields);
    x.Run(256, seq.Get());
    for (const Ramp& r : s.ramps)
      for (uint32_t f = r.from; f < r.to; ++f) {
        // The samples rise within a ramp even when stopped; holding means that the next block or
        // position starts again from the same playhead.
        ASSERT_EQ(x.out[0][f], TimeSample(r.playhead + (f - r.from))) << "frame " << f;
        ASSERT_EQ(x.out[1][f], x.out[0][f]) << "frame " << f;
      }
    EXPECT_EQ(x.au->IsPlaying(), s.playing);
    EXPECT_EQ(Metronome::GetBPM(), s.tempo);
  }
  Metronome::SetBPM(120.0);
}

TEST(Lv2Transport, MidiAndDamagedPositionsShareTheSequence) {
  Uris uris;
  TimeInstance x(uris);
  ASSERT_NE(x.handle, nullptr);
  const uint64_t received = x.au->GetMidiCounts().received;
  // The last property's value claims more bytes than its object holds: the
  // fields before it still apply, the damaged one does not.
  Sequence seq(uris);
  // The size claimed, 1048576 bytes, falls on `speed`, the last field: the playhead moves to 7000
  // but the transport stays stopped.
  seq.NoteOn(0).Position(10, {{"frame", 'l', 7000}, {"speed", 'f', 1}}, 1u << 20).NoteOn(20);
  x.Run(256, seq.Get());
  EXPECT_FALSE(x.au->IsPlaying());
  // The note at 20 does not restart the ramp: frame 20 is still 7010.
  for (uint32_t f = 10; f < 256; ++f) ASSERT_EQ(x.out[0][f], TimeSample(7000 + (f - 10))) << f;
  // The second note counts only if reading goes on past the damaged object.
  EXPECT_EQ(x.au->GetMidiCounts().received, received + 2);
}

// Beats worked by hand: bar 2 of 4 beats plus 1.5 is 9.5, and 24000 frames at 120 add 1, giving
// 10.5. By frames, 96000 at 90 is 3 beats and 48000 more add 1.5. Without a speed the advance adds
// nothing, so 7.25 stays. Bar beat 5 does not fit a bar of 4, so frame 48000 at 60 gives 1.0.
TEST(Lv2Transport, TimelineAnswersTheBeatAndTempo) {
  struct Case {
    const char* what;
    // The flags say which of the values after them count; the rest are fillers.
    Lv2Position position;
    uint32_t advance;
    double beat;  // after the advance; NAN: the tempo is not known
  } cases[] = {
      {"bar and beat", {Lv2Position::kSpeed | Lv2Position::kBar | Lv2Position::kBarBeat |
                            Lv2Position::kBeatsPerBar | Lv2Position::kTempo,
                        1, 0, 2, 1.5, 4, 0, 120}, 24000, 10.5},
      {"the beat itself", {Lv2Position::kBeat | Lv2Position::kTempo, 0, 0, 0, 0, 0, 7.25, 60}, 48000, 7.25},
      {"from the frame without bars", {Lv2Position::kFrame | Lv2Position::kTempo | Lv2Position::kSpeed,
                                       1, 96000, 0, 0, 0, 0, 90}, 48000, 4.5},
      {"a bar beat outside its bar", {Lv2Position::kFrame | Lv2Position::kBar | Lv2Position::kBarBeat |
                                          Lv2Position::kBeatsPerBar | Lv2Position::kTempo,
                                      0, 48000, 3, 5, 4, 0, 60}, 0, 1.0},
      {"no tempo", {Lv2Position::kFrame, 0, 48000, 0, 0, 0, 0, 0}, 0, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTimeline t(48000.0);
    t.Apply(c.position);
    t.Advance(c.advance);
    // No case expects -1, so an answer left unwritten fails.
    double beat = -1, tempo = -1;
    const OSStatus s = HostTimeline::BeatAndTempo(&t, &beat, &tempo);
    // NAN equals nothing, itself included, so it is tested for and only the status is checked.
    if (std::isnan(c.beat)) {
      EXPECT_EQ(s, kAudioUnitErr_CannotDoInCurrentContext);
      continue;
    }
    ASSERT_EQ(s, noErr);
    // The beat is computed and may differ by a few last digits; the tempo must come back exactly
    // as given.
    EXPECT_DOUBLE_EQ(beat, c.beat);
    EXPECT_EQ(tempo, c.position.tempo);
  }
}

}  // namespace
