#include "shell/AUNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "audio/AudioTestUtil.h"
#include "audio/CoreNodes.h"
#include "audio/Patch.h"
#include "dsp/SoundMeasure.h"
#include "midi/MidiEvent.h"
#include "shell/AUBase.h"
#include "shell/Component.h"
#include "shell/Lv2Host.h"
#include "shell/TestUnits.h"
#include "shell/UnitState.h"
#include "util/RealTime.h"

namespace {

const char kGain[] = "Velbrin Test: Gain";
const char kRing[] = "Velbrin Test: Ring";
const char kTone[] = "Velbrin Test: Tone";
const char kHum[] = "Velbrin Test: Hum";
const char kDup[] = "Velbrin Test: Dup";
const char kOverdrive[] = "David Robillard: MDA Overdrive";
const char kControls[] = "Velbrin Test: Controls";

AudioNode::StreamInfo Block(uint32_t frames, uint32_t rate = 44100) {
  AudioNode::StreamInfo info;
  info.frames = frames;
  info.sampleRate = rate;
  return info;
}

MidiEvent Note(MidiEvent::Type type, int number, int velocityByte) {
  MidiEvent e;
  e.type = type;
  e.SetNoteNumber(uint8_t(number));
  e.velocity = velocityByte / 128.0;
  return e;
}

// Units that fail to come up: one refuses Initialize, one cannot be opened.
class RefusesInitialize : public AUBase {
public:
  explicit RefusesInitialize(AudioComponentInstance instance) : AUBase(instance, 1, 1) {}
  OSStatus Initialize() override { return kAudioUnitErr_FailedInitialization; }
};
class CannotOpen : public AUBase {
public:
  explicit CannotOpen(AudioComponentInstance instance) : AUBase(instance, 1, 1) { throw AUException{memFullErr}; }
};

void RegisterBrokenUnits() {
  AudioComponentDescription d;
  d.componentType = kAudioUnitType_Effect;
  d.componentManufacturer = MakeFourCC("Test");
  d.componentSubType = MakeFourCC("init");
  AudioComponentRegister(d, "Tests: Refuses Initialize", 1, &ComponentEntryPoint<RefusesInitialize>::Entry);
  d.componentSubType = MakeFourCC("open");
  AudioComponentRegister(d, "Tests: Cannot Open", 1, &ComponentEntryPoint<CannotOpen>::Entry);
}

bool HaveLv2(const std::string& name) { return Lv2Catalog::Get().Find(name) != nullptr; }

// A patch with one hosted unit, optionally fed by a sine source on every
// input, run block by block; the outputs are gathered.
class Rig {
public:
  explicit Rig(const std::string& name, double rate = 44100.0) {
    node = AudioAUNode::New(patch, name, rate);
    patch->AddNode(RefPtr<AudioNode>(node.get()));
  }
  // A sine of `amplitude` at `hz` into every input.
  void FeedSine(float amplitude, double hz, double rate = 44100.0) {
    source = RefPtr<SourceNode>(new SourceNode(patch, [=](int, long t) {
      return float(amplitude * std::sin(2.0 * M_PI * hz * double(t) / rate));
    }));
    patch->AddNode(RefPtr<AudioNode>(source.get()));
    for (const WeakPtr<AudioInput>& in : node->_inputs) in->Connect(WeakPtr<AudioOutput>(&source->out));
  }
  // Runs `blocks` blocks and appends each output's samples.
  void Run(int blocks, uint32_t frames = 256, uint32_t rate = 44100) {
    if (outputs.size() < node->_outputs.size()) outputs.resize(node->_outputs.size());
    for (int b = 0; b < blocks; b++) {
      patch->ProcessPolyphonic(Block(frames, rate));
      AudioBlockScope inside;
      for (size_t o = 0; o < node->_outputs.size(); o++) {
        const float* p = node->_outputs[o]->GetReadBuffer();
        outputs[o].insert(outputs[o].end(), p, p + frames);
      }
    }
  }
  Array<std::string> Log() const { return GetTestUnitLog(node->_GetAudioUnit()); }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioAUNode> node;
  RefPtr<SourceNode> source;
  std::vector<std::vector<float> > outputs;
};

std::vector<std::string> Names(const Array<std::string>& a) { return std::vector<std::string>(a.begin(), a.end()); }

double Db(double ratio) { return 20.0 * std::log10(ratio); }

class AUNodeTest : public testing::Test {
protected:
  void SetUp() override {
    RegisterTestUnits();
    AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
    // The tests run the editing side's passes themselves.
    AudioAUNode::_HoldService(true);
  }
  void TearDown() override { AudioAUNode::_HoldService(false); }
};

// The search: type order, exact names, ports; a placeholder otherwise.
TEST_F(AUNodeTest, SearchAndPorts) {
  struct Row {
    std::string name;
    bool valid;
    std::vector<std::string> inputs, outputs;
  };
  const std::vector<std::string> two = {"Input 0", "Input 1"}, twoOut = {"Output 0", "Output 1"};
  std::vector<Row> rows = {
      {kGain, true, two, twoOut},
      {kRing, true, two, twoOut},
      {kTone, true, {}, twoOut},
      {kHum, true, {}, {"Output 0"}},
      {kDup, true, two, twoOut},  // an effect and an instrument: the effect
      {"velbrin test: gain", false, two, twoOut},
      {"Velbrin Test: Gain ", false, two, twoOut},
      {"Nobody: Nothing", false, two, twoOut},
      {"", false, two, twoOut},
      {GravelwispAudioUnitName, false, two, twoOut},
      {"Tests: Refuses Initialize", false, two, twoOut},
      {"Tests: Cannot Open", false, two, twoOut},
  };
  RegisterBrokenUnits();
  if (HaveLv2(kOverdrive)) rows.push_back({kOverdrive, true, two, twoOut});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Row& row : rows) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    RefPtr<AudioAUNode> node = AudioAUNode::New(patch, row.name);
    EXPECT_TRUE(node->GetState().empty() || row.valid) << row.name;
    EXPECT_EQ(node->IsValid(), row.valid) << row.name;
    EXPECT_EQ(Names(node->GetInputNames()), row.inputs) << row.name;
    EXPECT_EQ(Names(node->GetOutputNames()), row.outputs) << row.name;
    EXPECT_EQ(node->_GetAudioUnit() != nullptr, row.valid) << row.name;
    EXPECT_EQ(node->GetActiveVoices(), 1u);
  }
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  for (const char* line : {"could not find audio unit 'velbrin test: gain'",
                           "error initializing audio unit 'Tests: Refuses Initialize'",
                           "error instantiating audio unit 'Tests: Cannot Open', error: memFullErr",
                           "2 inputs, 2 outputs", "0 inputs, 1 outputs"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

// Four voices upstream are summed into the one voice; the unit renders once
// per block, at sample times 0, 256, 512.
TEST_F(AUNodeTest, OneRenderPerBlockOverVoicesUpstream) {
  Rig rig(kGain);
  WeakPtr<AudioPolyConstNode> poly = AudioPolyConstNode::New(rig.patch, 4);
  for (int v = 0; v < 4; v++) {
    AudioVoiceScope voice{AudioVoice(v)};
    poly->value.Set(0.1f * float(v + 1));
  }
  for (const WeakPtr<AudioInput>& in : rig.node->_inputs) in->Connect(WeakPtr<AudioOutput>(&poly->out));
  rig.Run(3, 256);
  std::vector<std::string> want = {"render 0 256", "render 256 256", "render 512 256"};
  EXPECT_EQ(Names(rig.Log()), want);
  for (const auto& out : rig.outputs) {
    ASSERT_EQ(out.size(), 768u);
    for (size_t i = 256; i < out.size(); i++) ASSERT_NEAR(out[i], 0.5f * 1.0f, 1e-6) << i;
  }
}

// MIDI reaches the unit before its render, packed; a note-on never carries
// velocity byte 0, 127 arrives as 126, a program change is dropped.
TEST_F(AUNodeTest, MidiForwarding) {
  Rig rig(kTone);
  struct Row {
    std::vector<MidiEvent> events;
    std::vector<std::string> lines;
  };
  MidiEvent cc;
  cc.type = MidiEvent::CC;
  cc.number = 7;
  cc.value = 100;
  cc.channel = 2;
  MidiEvent program;
  program.type = MidiEvent::ProgramChange;
  program.number = 5;
  std::vector<Row> rows = {
      {{Note(MidiEvent::NoteOn, 60, 127)}, {"midi 144 60 126"}},
      {{Note(MidiEvent::NoteOn, 61, 1)}, {"midi 144 61 1"}},
      {{Note(MidiEvent::NoteOn, 62, 0)}, {"midi 144 62 1"}},
      {{Note(MidiEvent::NoteOff, 60, 64)}, {"midi 128 60 63"}},
      {{cc}, {"midi 178 7 100"}},
      {{program}, {}},
      {{program, Note(MidiEvent::NoteOn, 64, 64), Note(MidiEvent::NoteOff, 64, 0)},
       {"midi 144 64 63", "midi 128 64 0"}},
  };
  size_t seen = 0;
  uint32_t block = 0;
  for (const Row& row : rows) {
    for (const MidiEvent& e : row.events) rig.patch->HandleMidiEvent(e);
    rig.Run(1, 64);
    Array<std::string> log = rig.Log();
    std::vector<std::string> want = row.lines;
    want.push_back("render " + std::to_string(block * 64) + " 64");
    ASSERT_EQ(log.size(), seen + want.size());
    EXPECT_EQ(std::vector<std::string>(log.begin() + long(seen), log.end()), want);
    seen = log.size();
    block++;
  }
}

// Level through the gain unit and through an LV2 effect at its default
// controls, and the tone's pitch and level.
TEST_F(AUNodeTest, AudioMeasured) {
  {
    Rig rig(kGain);
    rig.FeedSine(0.5f, 440.0);
    rig.Run(40, 256);
    for (const auto& out : rig.outputs) {
      const double level = Rms(out, 2048, out.size()) / (0.5 / std::sqrt(2.0));
      EXPECT_NEAR(Db(level), Db(0.5), 0.1);
      EXPECT_NEAR(ZeroCrossingFrequency(std::vector<float>(out.begin() + 2048, out.end()), 44100), 440.0, 2.2);
    }
  }
  {
    Rig rig(kTone);
    rig.patch->HandleMidiEvent(Note(MidiEvent::NoteOn, 69, 127));
    rig.Run(40, 256);
    for (const auto& out : rig.outputs) {
      std::vector<float> tail(out.begin() + 256, out.end());
      EXPECT_NEAR(ZeroCrossingFrequency(tail, 44100), 440.0, 440.0 * 0.005);
      EXPECT_NEAR(Db(Rms(tail, 0, tail.size()) * std::sqrt(2.0) / (126.0 / 254.0)), 0.0, 0.1);
    }
  }
  {
    Rig rig(kHum, 48000.0);
    rig.Run(40, 256, 48000);
    ASSERT_EQ(rig.outputs.size(), 1u);
    EXPECT_NEAR(ZeroCrossingFrequency(rig.outputs[0], 48000), 1000.0, 5.0);
    EXPECT_NEAR(Rms(rig.outputs[0], 0, rig.outputs[0].size()) * std::sqrt(2.0), 0.25, 0.003);
  }
  if (!HaveLv2(kOverdrive)) GTEST_SKIP() << "mda-lv2 is not installed";
  Rig rig(kOverdrive);
  ASSERT_TRUE(rig.node->IsValid());
  rig.FeedSine(0.01f, 440.0);
  rig.Run(40, 256);
  for (const auto& out : rig.outputs) {
    const double level = Rms(out, 2048, out.size()) / (0.01 / std::sqrt(2.0));
    EXPECT_NEAR(Db(level), 0.0, 0.1);
  }
}

// Ring: silent before a note, then the input times a sine at its pitch.
TEST_F(AUNodeTest, RingFollowsTheLastNote) {
  Rig rig(kRing);
  for (const WeakPtr<AudioInput>& in : rig.node->_inputs) in->SetFallback(0.5f);
  rig.Run(4, 256);
  for (float x : rig.outputs[0]) ASSERT_EQ(x, 0.0f);
  rig.outputs.clear();
  rig.patch->HandleMidiEvent(Note(MidiEvent::NoteOn, 57, 100));
  rig.Run(40, 256);
  EXPECT_NEAR(ZeroCrossingFrequency(rig.outputs[0], 44100), 220.0, 1.1);
  EXPECT_NEAR(Rms(rig.outputs[0], 0, rig.outputs[0].size()) * std::sqrt(2.0), 0.5, 0.01);
}

// State round trips byte for byte and carries the unit's settings.
TEST_F(AUNodeTest, StateRoundTrip) {
  std::vector<std::string> names = {kGain, kTone};
  if (HaveLv2(kOverdrive)) names.push_back(kOverdrive);
  for (const std::string& name : names) {
    Rig a(name), b(name);
    Array<AudioAUNodeParameter> params = a.node->GetParameters();
    if (!params.empty()) {
      const AudioAUNodeParameter& p = params[0];
      ASSERT_TRUE(a.node->SetParameter(p.id, p.minimum + 0.25f * (p.maximum - p.minimum))) << name;
    }
    Array<char> bytes = a.node->GetState();
    ASSERT_FALSE(bytes.empty()) << name;
    if (!params.empty()) {
      EXPECT_NE(b.node->GetState(), bytes) << name;
    }
    b.node->RestoreState(bytes);
    EXPECT_EQ(b.node->GetState(), bytes) << name;
    Array<AudioAUNodeParameter> restored = b.node->GetParameters();
    ASSERT_EQ(restored.size(), params.size());
    if (!params.empty()) {
      EXPECT_EQ(restored[0].value, a.node->GetParameters()[0].value) << name;
    }
  }
  // The gain travels in the class info and is heard.
  Rig a(kGain), b(kGain);
  a.node->SetParameter(0, 0.25f);
  b.node->RestoreState(a.node->GetState());
  for (const WeakPtr<AudioInput>& in : b.node->_inputs) in->SetFallback(1.0f);
  b.Run(2, 64);
  EXPECT_FLOAT_EQ(b.outputs[0].back(), 0.25f);
  // A placeholder has no state and ignores one.
  Rig none("Nobody: Nothing");
  EXPECT_TRUE(none.node->GetState().empty());
  none.node->RestoreState(a.node->GetState());
}

// Malformed, empty or foreign bytes leave the unit's state as it was.
TEST_F(AUNodeTest, MalformedStateKeepsTheUnitsState) {
  Rig gain(kGain), ring(kRing), dup(kDup), tone(kTone);
  gain.node->SetParameter(0, 0.75f);
  const Array<char> good = gain.node->GetState();
  std::vector<std::pair<std::string, Array<char> > > cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated", Array<char>(good.begin(), good.begin() + long(good.size() / 2))});
  {
    Array<char> huge = good;
    huge[12 + std::strlen(kGain)] = char(0xFF);  // the entry count's low byte
    huge[15 + std::strlen(kGain)] = char(0x7F);
    cases.push_back({"huge count", huge});
  }
  cases.push_back({"another unit's", ring.node->GetState()});
  cases.push_back({"same name, other type", tone.node->GetState()});
  {
    // A state whose identity is this unit's but that the kit refuses.
    UnitState s;
    ASSERT_TRUE(ReadUnitState(good, &s));
    for (UnitStateEntry& e : s.entries)
      if (e.key == "type") e.integer = 1234;
    cases.push_back({"wrong type entry", WriteUnitState(s)});
    s.kind = UnitStateKind::kLv2Plugin;
    cases.push_back({"other kind", WriteUnitState(s)});
  }
  std::mt19937 random(3);
  for (int i = 0; i < 50; i++) {
    Array<char> bytes = good;
    for (int k = 0; k < 3; k++) bytes[random() % bytes.size()] = char(random());
    cases.push_back({"damaged " + std::to_string(i), bytes});
    Array<char> noise(random() % 200);
    for (char& c : noise) c = char(random());
    cases.push_back({"noise " + std::to_string(i), noise});
  }
  Rig target(kGain);
  target.node->SetParameter(0, 0.125f);
  const Array<char> before = target.node->GetState();
  for (const auto& [what, bytes] : cases) {
    testing::internal::CaptureStdout();
    target.node->RestoreState(bytes);
    std::string printed = testing::internal::GetCapturedStdout();
    Array<char> after = target.node->GetState();
    if (after == before) {
      EXPECT_NE(printed.find("Error setting audio unit state dictionary"), std::string::npos) << what;
    } else {
      // Random damage may still make a valid state of this unit (a changed
      // gain byte): then it was taken whole.
      EXPECT_TRUE(what.rfind("damaged", 0) == 0) << what;
      target.node->RestoreState(before);
    }
    EXPECT_EQ(target.node->GetState(), before) << what;
  }
  (void)dup;
}

// The render callback answers an error and writes nothing for a request
// outside its conditions.
TEST_F(AUNodeTest, RenderCallbackRefusesOddRequests) {
  Rig rig(kGain);
  AudioAUNode* node = rig.node.get();
  float block[2][64];
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp stamp;
  struct Row {
    const char* what;
    uint32_t bus, buffers, frames, byteSize;
    bool nullData;
  };
  const Row rows[] = {
      {"outside a block", 0, 2, 64, 256, false},
      {"bus 1", 1, 2, 64, 256, false},
      {"one buffer", 0, 1, 64, 256, false},
      {"three buffers", 0, 3, 64, 256, false},
      {"short buffer", 0, 2, 64, 200, false},
      {"null data", 0, 2, 64, 256, true},
  };
  AudioBufferListStorage storage(3);
  for (const Row& row : rows) {
    for (auto& channel : block)
      for (float& x : channel) x = 7.0f;
    AudioBufferList& list = storage.List();
    list.numberBuffers = row.buffers;
    for (uint32_t i = 0; i < row.buffers; i++) {
      list.Buffer(i).numberChannels = 1;
      list.Buffer(i).dataByteSize = row.byteSize;
      list.Buffer(i).data = row.nullData ? nullptr : block[i % 2];
    }
    EXPECT_NE(AudioAUNode::_RenderCallback(node, &flags, &stamp, row.bus, row.frames, &list), noErr) << row.what;
    for (auto& channel : block)
      for (float x : channel) ASSERT_EQ(x, 7.0f) << row.what;
  }
  EXPECT_NE(AudioAUNode::_RenderCallback(nullptr, &flags, &stamp, 0, 64, &storage.List()), noErr);
}

// Editing-side calls hold the unit; a block that finds it held is silent
// and counted, never waited for and never half rendered.
TEST_F(AUNodeTest, BlocksThatFindTheUnitHeldAreSilent) {
  Rig rig(kGain);
  for (const WeakPtr<AudioInput>& in : rig.node->_inputs) in->SetFallback(1.0f);
  rig.Run(1, 64);
  std::atomic<bool> done{false};
  std::thread editor([&] {
    while (!done.load()) {
      rig.node->GetState();
      rig.node->GetParameters();
    }
  });
  uint64_t silent = 0, full = 0;
  for (int b = 0; b < 3000; b++) {
    rig.patch->ProcessPolyphonic(Block(64));
    AudioBlockScope inside;
    const float* p = rig.node->_outputs[0]->GetReadBuffer();
    const float value = p[0];
    for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], value) << "block " << b;
    if (value == 0.0f) silent++;
    else if (value == 0.5f) full++;
    else FAIL() << value;
  }
  done = true;
  editor.join();
  EXPECT_EQ(silent, rig.node->GetMissedBlocks());
  EXPECT_EQ(silent + full, 3000u);
  // Once the editing side lets go, the next block renders in full (under
  // load the editing thread may have held the lock through every block).
  rig.patch->ProcessPolyphonic(Block(64));
  AudioBlockScope inside;
  EXPECT_EQ(rig.node->_outputs[0]->GetReadBuffer()[0], 0.5f);
}

// Names: grouped by type in the search order, the kit's before LV2's, the
// system's own component never listed.
TEST_F(AUNodeTest, NamesInTypeOrderWithoutOurOwn) {
  AudioComponentDescription own;
  own.componentType = kAudioUnitType_Effect;
  own.componentSubType = MakeFourCC("self");
  own.componentManufacturer = MakeFourCC("Test");
  AudioComponentRegister(own, GravelwispAudioUnitName, 1,
                         [](ComponentParameters*, void*) -> OSStatus { return paramErr; });
  Array<std::string> names = AudioAUNode::GetAUNames();
  auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_EQ(at(GravelwispAudioUnitName), long(names.size()));
  // Dup appears twice: as an effect and as an instrument.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(kDup)), 2);
  const long gain = at(kGain), ring = at(kRing), tone = at(kTone), hum = at(kHum);
  ASSERT_LT(hum, long(names.size()));
  EXPECT_LT(gain, ring);
  EXPECT_LT(ring, tone);
  EXPECT_LT(tone, hum);
  // Each LV2 plug-in sits after the kit's units of its type and before the
  // next type's.
  const long typeStart[] = {gain, ring, tone, hum};
  for (const Lv2PluginInfo& info : Lv2Catalog::Get().GetPlugins()) {
    long i = at(info.name);
    ASSERT_LT(i, long(names.size())) << info.name;
    int t = int(info.kind);
    EXPECT_GT(i, typeStart[t]) << info.name;
    if (t < 3) {
      EXPECT_LT(i, typeStart[t + 1]) << info.name;
    }
  }
}

// A rate the engine announces (the patch prepared for it) remakes the unit
// on the editing side, with its state, so the first block at that rate
// sounds; a node made in a prepared patch starts at its rate. Blocks at a
// rate nobody announced are silent until the editing side remakes the unit
// at that rate, with its state, saying so in one line.
TEST_F(AUNodeTest, RemadeAtANewRateWithItsState) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    Rig rig(kGain, 44100.0);
    rig.node->SetParameter(0, 0.25f);
    for (const WeakPtr<AudioInput>& in : rig.node->_inputs) in->SetFallback(1.0f);
    testing::internal::CaptureStdout();
    if (announced) rig.patch->PrepareRate(48000);
    rig.Run(2, 64, 48000);
    const bool silent = rig.outputs[0].back() == 0.0f;
    AudioAUNode::_ServiceAll();
    AudioAUNode::_ServiceAll();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(silent, !announced);
    EXPECT_EQ(rig.node->GetUnitSampleRate(), 48000.0);
    const std::string line = "audio unit 'Velbrin Test: Gain' was given blocks at 48000 Hz, a rate no engine announced";
    const size_t at = printed.find(line);
    EXPECT_EQ(at != std::string::npos, !announced) << printed;
    if (at != std::string::npos) { EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << printed; }
    rig.outputs.clear();
    rig.Run(2, 64, 48000);
    EXPECT_FLOAT_EQ(rig.outputs[0].back(), 0.25f);
    const std::vector<std::string> log = Names(rig.Log());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), announced ? "render 192 64" : "render 64 64");
    // Announced again at the rate it runs at: the unit stays.
    AudioUnit unit = rig.node->_GetAudioUnit();
    rig.node->_PrepareRate(48000);
    EXPECT_EQ(rig.node->_GetAudioUnit(), unit);
    if (announced) {
      RefPtr<AudioAUNode> later = AudioAUNode::New(rig.patch, kGain);
      EXPECT_EQ(later->GetUnitSampleRate(), 48000.0);
    }
  }
}

// Failed renders are counted on the audio thread and reported by the
// editing side at most once a second; the sample time still advances.
TEST_F(AUNodeTest, RenderFailuresReportedFromTheEditingSide) {
  Rig rig(kHum);
  rig.Run(3, 5000);  // longer than the unit's largest slice
  rig.Run(1, 64);
  testing::internal::CaptureStdout();
  AudioAUNode::_ServiceAll();
  AudioAUNode::_ServiceAll();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error calling AudioUnitRender: -10874, kAudioUnitErr_TooManyFramesToProcess (3 blocks)"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("Error calling AudioUnitRender", printed.find("Error calling") + 1), std::string::npos);
  EXPECT_EQ(Names(rig.Log()), (std::vector<std::string>{"render 15000 64"}));
}

// Parameters: read once with their kinds and units; a wanted value is
// constrained to what the parameter can take, taken by the unit at its next
// block (or by the editing side when no block comes), and reported back.
TEST_F(AUNodeTest, ParametersWantedWithoutHoldingTheUnit) {
  Rig rig(kControls);
  ASSERT_TRUE(rig.node->IsValid());
  Array<AudioAUNodeParameter> p = rig.node->GetParameters();
  using P = AudioAUNodeParameter;
  struct Row {
    const char* name;
    float minimum, maximum, value;
    P::Kind kind;
    const char* unit;
    bool logarithmic;
  };
  const Row rows[] = {
      {"Level", -60, 12, 0, P::kContinuous, "dB", false},
      {"Mute", 0, 1, 0, P::kToggle, "", false},
      {"Mode", 0, 3, 1, P::kInteger, "", false},
      {"Cutoff", 20, 20000, 1000, P::kContinuous, "Hz", true},
  };
  ASSERT_EQ(p.size(), std::size(rows));
  for (size_t k = 0; k < p.size(); k++) {
    EXPECT_EQ(p[k].id, k);
    EXPECT_EQ(p[k].name, rows[k].name);
    EXPECT_EQ(p[k].minimum, rows[k].minimum);
    EXPECT_EQ(p[k].maximum, rows[k].maximum);
    EXPECT_EQ(p[k].value, rows[k].value);
    EXPECT_EQ(p[k].kind, rows[k].kind) << rows[k].name;
    EXPECT_EQ(p[k].unit, rows[k].unit);
    EXPECT_EQ(p[k].logarithmic, rows[k].logarithmic);
  }
  struct Want {
    uint32_t id;
    float value;
    bool taken;
    float shown;
  };
  const Want wants[] = {
      {0, 100.0f, true, 12.0f},  {0, -6.0f, true, -6.0f}, {1, 0.7f, true, 1.0f},  {1, 0.2f, true, 0.0f},
      {2, 2.6f, true, 3.0f},     {2, -4.0f, true, 0.0f},  {3, 5.0f, true, 20.0f}, {0, NAN, false, -6.0f},
      {3, INFINITY, true, 20000.0f}, {9, 1.0f, false, 0.0f},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(rig.node->SetParameter(w.id, w.value), w.taken) << w.id << " " << w.value;
    if (w.id < p.size()) { EXPECT_EQ(rig.node->GetParameters()[w.id].value, w.shown) << w.id << " " << w.value; }
  }

  // Taken by the unit at its next block: the sound.
  rig.FeedSine(0.5f, 440.0);
  rig.node->SetParameter(0, -20.0f * std::log10(2.0f));
  rig.Run(8, 256);
  EXPECT_NEAR(Rms(rig.outputs[1], 1024, 2048), 0.25 / std::sqrt(2.0), 1e-3);

  // The state holds a value wanted after the last block.
  rig.node->SetParameter(2, 2.0f);
  Rig other(kControls);
  other.node->RestoreState(rig.node->GetState());
  EXPECT_EQ(other.node->GetParameters()[2].value, 2.0f);
  EXPECT_EQ(other.node->GetParameters()[0].value, -20.0f * std::log10(2.0f));

  // A placeholder has none.
  Rig none("Nobody: Nothing");
  EXPECT_TRUE(none.node->GetParameters().empty());
  EXPECT_FALSE(none.node->SetParameter(0, 1.0f));
}

// An LV2 plug-in's control ports as parameters: units, switches, whole
// steps, logarithmic ranges and their port indices.
TEST_F(AUNodeTest, PluginParametersFromItsPorts) {
  const std::string limiter = "Robin Gareus: x42-dpl - Digital Peak Limiter Mono";
  if (!HaveLv2(limiter)) GTEST_SKIP() << "x42-plugins is not installed";
  Rig rig(limiter);
  ASSERT_TRUE(rig.node->IsValid());
  Array<AudioAUNodeParameter> p = rig.node->GetParameters();
  using P = AudioAUNodeParameter;
  struct Row {
    const char* name;
    P::Kind kind;
    const char* unit;
    bool logarithmic;
    int32_t port;
  };
  const Row rows[] = {
      {"Enable", P::kToggle, "", false, 2},          {"Input Gain", P::kContinuous, "dB", false, 3},
      {"Threshold", P::kContinuous, "dB", false, 4}, {"Release Time", P::kContinuous, "", true, 5},
      {"True Peak", P::kToggle, "", false, 6},
  };
  ASSERT_EQ(p.size(), std::size(rows));
  for (size_t k = 0; k < p.size(); k++) {
    EXPECT_EQ(p[k].name, rows[k].name);
    EXPECT_EQ(p[k].kind, rows[k].kind) << rows[k].name;
    EXPECT_EQ(p[k].unit, rows[k].unit) << rows[k].name;
    EXPECT_EQ(p[k].logarithmic, rows[k].logarithmic) << rows[k].name;
    EXPECT_EQ(p[k].port, rows[k].port) << rows[k].name;
  }
  // Its control outputs are reported after each block.
  const std::shared_ptr<UnitControls>& controls = rig.node->GetControls();
  ASSERT_EQ(controls->OutputCount(), 2u);
  EXPECT_EQ(controls->OutputPort(0), 7u);
  rig.FeedSine(0.5f, 440.0);
  rig.Run(40, 256);
  EXPECT_NE(controls->Output(0), 0.0f);
}

// After the first blocks, processing allocates, frees, waits and prints
// nothing, with MIDI flowing, for kit units and LV2 plug-ins.
TEST_F(AUNodeTest, SteadyStateIsRealTimeSafe) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  std::vector<std::string> names = {kGain, kTone, kRing};
  if (HaveLv2(kOverdrive)) names.push_back(kOverdrive);
  if (HaveLv2("David Robillard: MDA JX10")) names.push_back("David Robillard: MDA JX10");
  for (const std::string& name : names) {
    Rig rig(name);
    ASSERT_TRUE(rig.node->IsValid()) << name;
    if (!rig.node->_inputs.empty()) rig.FeedSine(0.25f, 330.0);
    rig.Run(4, 256);
    AudioThreadCounts counts;
    {
      AudioThreadScope audio;
      ResetAudioThreadCounts();
      for (int b = 0; b < 40; b++) {
        rig.patch->HandleMidiEvent(Note(b % 2 ? MidiEvent::NoteOff : MidiEvent::NoteOn, 60 + b % 5, 100));
        rig.patch->ProcessPolyphonic(Block(256));
      }
      counts = GetAudioThreadCounts();
    }
    EXPECT_EQ(counts.allocations, 0u) << name;
    EXPECT_EQ(counts.frees, 0u) << name;
    EXPECT_EQ(counts.lockWaits, 0u) << name;
    EXPECT_EQ(counts.prints, 0u) << name;
  }
}

}  // namespace
