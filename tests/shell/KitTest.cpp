// The component kit: class information, the registry and entry dispatch,
// properties, the effect render path and the MIDI routing, over small units
// made here.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/AUBase.h"
#include "shell/ClassInfo.h"
#include "shell/Component.h"

namespace {

// ---- Class information ----

ClassInfo SampleInfo() {
  // The entries cover the values most likely to suffer in a round trip: zero, a negative number
  // too large for 32 bits, and bytes that are not text.
  ClassInfo info;
  info.SetInt("version", 0);
  info.SetInt("negative", -1234567890123LL);
  // The length is passed because the constructor that takes only a pointer would stop at the nul.
  // The 8 counts "with", the nul and "nul": 4 + 1 + 3.
  info.SetString("name", std::string("with\0nul", 8));
  info.SetBytes("data", ClassInfo::Bytes{'\0', '\xff', 'a'});
  info.SetBytes("empty", {});
  return info;
}

// Equality is checked twice, on the parsed dictionary and on the bytes it writes again. The second
// check also holds the writer to one fixed output for one content, since a changing entry order
// would fail it.
TEST(KitClassInfo, SerialisesAndParsesEveryKind) {
  ClassInfo info = SampleInfo();
  ClassInfo::Bytes bytes;
  ASSERT_TRUE(info.Serialize(&bytes));
  ClassInfo back;
  std::string error;
  ASSERT_TRUE(ClassInfo::Parse(bytes, &back, &error)) << error;
  EXPECT_EQ(back, info);
  EXPECT_EQ(*back.GetInt("negative"), -1234567890123LL);
  EXPECT_EQ(back.GetString("data"), nullptr);  // a value of another kind
  ClassInfo::Bytes again;
  ASSERT_TRUE(back.Serialize(&again));
  EXPECT_EQ(again, bytes);
}

// Each malformed input is either a valid dictionary with one thing spoiled or a small one built by
// hand. All of them go through the same loop at the end, which asks for a refusal, a message and
// an untouched target.
TEST(KitClassInfo, RefusesMalformedBytesKeepingTheTarget) {
  ClassInfo::Bytes good;
  ASSERT_TRUE(SampleInfo().Serialize(&good));
  // Works on a copy, so the cases do not affect each other. Offsets are not checked: at +
  // with.size() must stay within the serialised sample.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    ClassInfo::Bytes b = good;
    for (size_t i = 0; i < with.size(); ++i) b[at + i] = char(with[i]);
    return b;
  };
  struct Case {
    const char* what;
    ClassInfo::Bytes bytes;
  };
  // The offsets follow the layout that the hand-made arrays below spell out: four magic bytes at
  // 0, the version at 4, the entry count at 8 and the first key's length at 12, each number four
  // bytes with the low byte first. So {2, 0, 0, 0} at 4 reads as version 2.
  std::vector<Case> cases = {
      {"empty", {}},
      {"wrong magic", patched(0, {'X'})},
      {"newer version", patched(4, {2, 0, 0, 0})},
      {"version 0", patched(4, {0, 0, 0, 0})},
      {"huge entry count", patched(8, {0xff, 0xff, 0xff, 0x7f})},
      {"huge key length", patched(12, {0xff, 0xff, 0xff, 0xff})},
      {"trailing byte", [&] { auto b = good; b.push_back('x'); return b; }()},
  };
  // Cuts of 1, 4, 7 and so on end in the header, in lengths, in keys and in values. The cut stays
  // below the full size, so each case is a true prefix; length 0 is already in the table.
  for (size_t cut = 1; cut < good.size(); cut += 3)
    cases.push_back({"truncated", ClassInfo::Bytes(good.begin(), good.begin() + long(cut))});
  // An unknown kind and a repeated key, made by hand.
  ClassInfo::Bytes odd = {'V', 'B', 'C', 'I', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 9};
  // The header announces one entry whose key is the single byte 'k'. The 9 after it stands where
  // the value's kind belongs.
  cases.push_back({"unknown kind", odd});
  // The header announces two entries, and the loop appends the same ten bytes twice, so both carry
  // the key 'k'.
  ClassInfo::Bytes twice = {'V', 'B', 'C', 'I', 1, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 2; ++i) twice.insert(twice.end(), {1, 0, 0, 0, 'k', 0, 0, 0, 0, 0});
  cases.push_back({"repeated key", twice});

  for (const Case& c : cases) {
    ClassInfo target;
    // An entry set beforehand shows whether a failed parse cleared or partly overwrote the target.
    // Parsing has to be all or nothing.
    target.SetInt("kept", 7);
    std::string error;
    EXPECT_FALSE(ClassInfo::Parse(c.bytes, &target, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(*target.GetInt("kept"), 7) << c.what;
  }
}

TEST(KitClassInfo, RandomBytesNeverCrash) {
  // The fixed seed gives the same 2000 inputs on every run, so a failure can be repeated.
  std::mt19937 random(5);
  ClassInfo::Bytes good;
  ASSERT_TRUE(SampleInfo().Serialize(&good));
  for (int i = 0; i < 2000; ++i) {
    ClassInfo::Bytes b = good;
    // Overwrites one to four bytes at random places. The size never changes, so this reaches
    // damaged fields rather than truncation, which the malformed cases cover.
    for (int flips = 1 + int(random() % 4); flips > 0; --flips) b[random() % b.size()] = char(random());
    ClassInfo out;
    // The result is ignored on purpose: damage inside a value may still parse. The test only asks
    // that the call returns.
    ClassInfo::Parse(b, &out);
  }
}

TEST(KitClassInfo, OversizedDictionaryIsRefused) {
  ClassInfo info;
  // The value alone uses up the whole limit, so the header and the key push the total over it.
  info.SetBytes("big", ClassInfo::Bytes(ClassInfo::kMaxBytes, 'x'));
  ClassInfo::Bytes bytes;
  std::string error;
  EXPECT_FALSE(info.Serialize(&bytes, &error));
  EXPECT_NE(error.find("too large"), std::string::npos);
  // No successful Serialize filled this buffer, so the length does not describe it. The size has
  // to be refused before any byte is read.
  EXPECT_FALSE(ClassInfo::Parse(bytes.data(), ClassInfo::kMaxBytes + 1, &info, &error));
}

// ---- A test effect ----

struct Calls {
  // One line of text per handler call, in call order, so a test can compare both the handler
  // chosen and its arguments.
  std::vector<std::string> log;
};

// Output = input × gain (parameter 0); records the MIDI handlers it gets.
class GainEffect : public AUMIDIEffectBase {
public:
  // The throw comes after the base is built and the parameter declared. A constructor that throws
  // never runs its own destructor, so this path does not add to `destroyed`.
  explicit GainEffect(AudioComponentInstance instance) : AUMIDIEffectBase(instance) {
    DeclareParameter(0, 0.5f);
    if (throwOnOpen) throw short(5);
  }
  ~GainEffect() override { ++destroyed; }

  // The gain is read once per call and held for the whole slice, so a parameter change inside a
  // block shows only if the caller cuts the block there. Each sample is read before the same index
  // is written, so input and output may share memory.
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& in,
                              AudioBufferList& out, uint32_t frames) override {
    ++processCalls;
    slices.push_back(frames);
    float gain = 0.0f;
    GetParameter(0, kAudioUnitScope_Global, 0, gain);
    for (uint32_t c = 0; c < out.numberBuffers; ++c)
      for (uint32_t f = 0; f < frames; ++f) out.Channel(c)[f] = in.Channel(c)[f] * gain;
    return noErr;
  }
  // Only parameter 0 exists. The refusal of other ids is what the property table tests with id 9.
  OSStatus GetParameterInfo(AudioUnitScope, AudioUnitParameterID id,
                            AudioUnitParameterInfo& info) override {
    if (id != 0) return kAudioUnitErr_InvalidParameter;
    std::strcpy(info.name, "gain");
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
  }
  // Throws a different type for each value of `throwFrom`, but only when the latency is asked for,
  // so opening the unit and reading other properties still work. With 0 the base class answers.
  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* data) override {
    if (id == kAudioUnitProperty_Latency && throwFrom == 1) throw std::bad_alloc();
    if (id == kAudioUnitProperty_Latency && throwFrom == 2) throw long(-77);
    if (id == kAudioUnitProperty_Latency && throwFrom == 3) throw "anything";
    if (id == kAudioUnitProperty_Latency && throwFrom == 4) throw AUException{-10};
    return AUMIDIEffectBase::GetProperty(id, scope, element, data);
  }

  // The switches and counters are static because units are made through the registry, where a test
  // cannot pass anything to the constructor. They outlive each unit, so a test that changes a
  // switch has to set it back.
  static inline bool throwOnOpen = false;
  static inline int throwFrom = 0;
  static inline int destroyed = 0;
  // Null turns logging off. The effect does not own the target, so a test must clear this before
  // its log goes away.
  static inline Calls* calls = nullptr;
  int processCalls = 0;
  // The frame count of each processing call in order, which shows where a block was cut.
  std::vector<uint32_t> slices;

protected:
  void Log(const std::string& s) {
    if (calls) calls->log.push_back(s);
  }
  // The only handler that logs the frame offset, which is why the expected note-on lines end with
  // one number more than the note-off lines.
  OSStatus HandleNoteOn(uint8_t ch, uint8_t n, uint8_t v, uint32_t f) override {
    Log("on " + std::to_string(ch) + " " + std::to_string(n) + " " + std::to_string(v) + " " + std::to_string(f));
    return noErr;
  }
  OSStatus HandleNoteOff(uint8_t ch, uint8_t n, uint8_t v, uint32_t) override {
    Log("off " + std::to_string(ch) + " " + std::to_string(n) + " " + std::to_string(v));
    return noErr;
  }
  OSStatus HandleControlChange(uint8_t ch, uint8_t c, uint8_t v, uint32_t) override {
    Log("cc " + std::to_string(ch) + " " + std::to_string(c) + " " + std::to_string(v));
    return noErr;
  }
  OSStatus HandleAllSoundOff(uint8_t ch) override { Log("sound off " + std::to_string(ch)); return noErr; }
  OSStatus HandleResetAllControllers(uint8_t ch) override { Log("reset " + std::to_string(ch)); return noErr; }
  OSStatus HandleAllNotesOff(uint8_t ch) override { Log("notes off " + std::to_string(ch)); return noErr; }
  OSStatus HandleProgramChange(uint8_t ch, uint8_t v) override {
    Log("program " + std::to_string(ch) + " " + std::to_string(v));
    return noErr;
  }
  OSStatus HandlePitchWheel(uint8_t ch, uint8_t l, uint8_t m, uint32_t) override {
    Log("wheel " + std::to_string(ch) + " " + std::to_string(l) + " " + std::to_string(m));
    return noErr;
  }
};

// Used both to register the effect and to look it up by its exact codes, so the two cannot drift
// apart.
AudioComponentDescription GainDescription() {
  AudioComponentDescription d;
  d.componentType = kAudioUnitType_Effect;
  d.componentSubType = MakeFourCC("gain");
  d.componentManufacturer = MakeFourCC("Test");
  d.componentFlags = kAudioComponentFlag_SandboxSafe;
  return d;
}

// The local static registers the effect on first use and hands every test the same handle. A test
// that unregisters it must register it again, because this function will not.
AudioComponent GainComponent() {
  static AudioComponent c = AudioComponentRegister(GainDescription(), "Kit Test: Gain", 3,
                                                   &ComponentEntryPoint<GainEffect>::Entry);
  return c;
}

// An input fed by a render callback with a ramp: channel c, frame f gives
// c + f / 1000 (plus the pulls so far × 10), so every sample can be traced.
struct Source {
  // Counts finished pulls and feeds the next ramp. It goes up after the fill, so the first pull
  // has no offset: channel 1, frame 5 gives 1.005, and 11.005 on the second pull.
  int pulls = 0;
  uint32_t lastFrames = 0;
  OSStatus answer = noErr;
  bool dropBuffer = false;
  // Static so that it can serve as a plain function pointer; the Source comes back through refCon.
  // The buffers are filled even when `answer` is an error, so a test can see that the error wins
  // over the data.
  static OSStatus Callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                           uint32_t, uint32_t frames, AudioBufferList* data) {
    auto* s = static_cast<Source*>(refCon);
    s->lastFrames = frames;
    // Shrinks the caller's list before the fill, so only channel 0 is written.
    if (s->dropBuffer) data->numberBuffers = 1;
    for (uint32_t c = 0; c < data->numberBuffers; ++c)
      for (uint32_t f = 0; f < frames; ++f)
        data->Channel(c)[f] = float(c) + float(f) / 1000.0f + float(s->pulls) * 10.0f;
    ++s->pulls;
    return s->answer;
  }
};

struct OpenUnit {
  // Gives input and output the same channel count, leaving the rest of the format at its defaults.
  // The unit is left uninitialised, so a test can still change formats or check the refusals that
  // come before initialising.
  explicit OpenUnit(uint32_t channels = 2) {
    EXPECT_EQ(AudioComponentInstanceNew(GainComponent(), &unit), noErr);
    AudioStreamFormat format;
    format.channelsPerFrame = channels;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                     sizeof format),
                noErr);
  }
  // A test that disposes the unit itself has to null `unit`, or the same handle would be disposed
  // twice.
  ~OpenUnit() { AudioComponentInstanceDispose(unit); }
  // The cast holds only because the constructor opens nothing but GainComponent. The reference
  // dies with the unit.
  GainEffect& Effect() { return *static_cast<GainEffect*>(unit->storage); }
  // Only the address of the Source is handed over, and each render pull uses it again, so the
  // Source must live as long as the unit renders.
  void Feed(Source* source) {
    AURenderCallbackStruct cb{&Source::Callback, source};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback,
                                   kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
  }
  // Renders output bus 0. The return value is passed on unchecked, because several tests expect an
  // error here.
  OSStatus Render(AudioBufferList& list, uint32_t frames) {
    AudioTimeStamp ts;
    ts.flags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    return AudioUnitRender(unit, &flags, &ts, 0, frames, &list);
  }
  AudioUnit unit = nullptr;
};

// A host-side list of `channels` buffers of `frames` frames, filled with 99.
struct HostBuffers {
  // The list holds bare pointers into `data`, so those vectors must not be resized while it is in
  // use. The filling of 99 is neither silence nor a value of the test ramp times the gain, so an
  // untouched buffer stands out.
  HostBuffers(uint32_t channels, uint32_t frames) : storage(channels), data(channels) {
    for (uint32_t c = 0; c < channels; ++c) {
      data[c].assign(frames, 99.0f);
      storage->buffers[c].data = data[c].data();
      storage->buffers[c].dataByteSize = frames * 4;
    }
  }
  AudioBufferListStorage storage;
  std::vector<std::vector<float>> data;
};

// ---- Registry and entry ----

TEST(KitRegistry, FindsByDescriptionAndName) {
  AudioComponent gain = GainComponent();
  AudioComponentDescription effect;
  effect.componentType = kAudioUnitType_Effect;
  bool found = false;
  // Passing null starts the walk and passing the last hit continues it. Other effects may be
  // registered too, so the whole walk is searched rather than its first hit.
  for (AudioComponent c = AudioComponentFindNext(nullptr, &effect); c;
       c = AudioComponentFindNext(c, &effect))
    found |= c == gain;
  EXPECT_TRUE(found);

  // A zero type, subtype or maker matches anything. Flags count only where the mask has a bit: the
  // first row matches although its flags differ from the component's, while the last asks for the
  // sandbox flag to be clear and so misses.
  struct Case {
    FourCC type, sub, maker;
    uint32_t flags, mask;
    bool matches;
  } cases[] = {
      {kAudioUnitType_Effect, 0, 0, 0, 0, true},
      {kAudioUnitType_MusicDevice, 0, 0, 0, 0, false},
      {0, MakeFourCC("gain"), MakeFourCC("Test"), 0, 0, true},
      {0, MakeFourCC("gain"), MakeFourCC("Else"), 0, 0, false},
      {kAudioUnitType_Effect, 0, 0, kAudioComponentFlag_SandboxSafe, kAudioComponentFlag_SandboxSafe, true},
      {kAudioUnitType_Effect, 0, 0, 0, kAudioComponentFlag_SandboxSafe, false},
  };
  for (const Case& c : cases) {
    AudioComponentDescription d{c.type, c.sub, c.maker, c.flags, c.mask};
    bool hit = false;
    for (AudioComponent x = AudioComponentFindNext(nullptr, &d); x; x = AudioComponentFindNext(x, &d))
      hit |= x == gain;
    EXPECT_EQ(hit, c.matches) << c.type << " " << c.flags << "/" << c.mask;
  }
  std::string name;
  EXPECT_EQ(AudioComponentCopyName(gain, &name), noErr);
  EXPECT_EQ(name, "Kit Test: Gain");
  // Registering the same component again gives the same handle.
  EXPECT_EQ(AudioComponentRegister(GainDescription(), "Kit Test: Gain", 3,
                                   &ComponentEntryPoint<GainEffect>::Entry),
            gain);
  AudioComponentUnregister(gain);
  // All three codes are given, so while the component is unregistered the search has nothing to
  // find.
  AudioComponentDescription exact = GainDescription();
  EXPECT_EQ(AudioComponentFindNext(nullptr, &exact), nullptr);
  // Puts the component back for the other tests, which share the handle kept in GainComponent. The
  // next line checks that this handle is still the valid one.
  AudioComponentRegister(GainDescription(), "Kit Test: Gain", 3, &ComponentEntryPoint<GainEffect>::Entry);
  EXPECT_EQ(AudioComponentFindNext(nullptr, &exact), gain);
}

// The four names lack, in turn, the colon, the maker, the unit and the space after the colon. The
// death check runs the registration in a child process, so the registry of this process is not
// changed.
TEST(KitRegistryDeathTest, NameMustNameMakerAndUnit) {
  for (const char* bad : {"Gain", ": Gain", "Maker: ", "Maker:Gain"})
    EXPECT_DEATH(AudioComponentRegister(GainDescription(), bad, 1,
                                        &ComponentEntryPoint<GainEffect>::Entry),
                 "Maker: Name") << bad;
}

TEST(KitRegistry, ThrownCodesBecomeResults) {
  GainEffect::throwOnOpen = true;
  // Starts as a non-null value that must never be used, so the null check below proves that the
  // failed open cleared it.
  AudioUnit unit = reinterpret_cast<AudioUnit>(1);
  EXPECT_EQ(AudioComponentInstanceNew(GainComponent(), &unit), 5);
  EXPECT_EQ(unit, nullptr);
  // Has to be reset before the next unit is opened, or its constructor would throw as well.
  GainEffect::throwOnOpen = false;

  OpenUnit open;
  // Pairs each `throwFrom` value with its result: a failed allocation becomes memFullErr, a thrown
  // long or AUException keeps its number, and a type that carries no code becomes -1. The final 0
  // shows that the unit still answers after four throws.
  struct Case {
    int from;
    OSStatus status;
  } cases[] = {{1, memFullErr}, {2, -77}, {3, -1}, {4, -10}, {0, noErr}};
  for (const Case& c : cases) {
    GainEffect::throwFrom = c.from;
    double latency = 0;
    uint32_t size = sizeof latency;
    EXPECT_EQ(AudioUnitGetProperty(open.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global,
                                   0, &latency, &size),
              c.status);
  }
  GainEffect::throwFrom = 0;
  // The counter runs across all tests in the process, so only the difference means anything.
  int before = GainEffect::destroyed;
  AudioComponentInstanceDispose(open.unit);
  // Keeps the destructor of `open` from disposing the same handle again.
  open.unit = nullptr;
  EXPECT_EQ(GainEffect::destroyed, before + 1);
}

// ---- Properties ----

TEST(KitProperties, AnswersByScopeElementAndSize) {
  OpenUnit open;
  AudioUnit u = open.unit;
  uint32_t size = 0;
  bool writable = false;
  // Size and writability are compared only where the status is noErr; in the other rows they are
  // fillers. For the parameter info the element carries the parameter id, hence the row with 9.
  struct Case {
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    OSStatus status;
    uint32_t size;
    bool writable;
  } cases[] = {
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, noErr, sizeof(AudioStreamFormat), true},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, kAudioUnitErr_InvalidElement, 0, false},
      {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidScope, 0, false},
      {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, noErr, sizeof(ClassInfo), true},
      {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, noErr, 4, true},
      {kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, noErr, 4, true},
      {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, noErr, 4, false},
      {kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, noErr, sizeof(AudioUnitParameterInfo), false},
      {kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 9, kAudioUnitErr_InvalidParameter, 0, false},
      {kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty, 0, false},
      {12345, kAudioUnitScope_Global, 0, kAudioUnitErr_InvalidProperty, 0, false},
  };
  for (const Case& c : cases) {
    // Cleared on each turn so that an answer left by the previous row cannot pass for this one.
    size = 0;
    writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(u, c.id, c.scope, c.element, &size, &writable), c.status) << c.id;
    if (c.status == noErr) {
      EXPECT_EQ(size, c.size) << c.id;
      EXPECT_EQ(writable, c.writable) << c.id;
    }
  }

  // Too small a buffer writes nothing.
  AudioStreamFormat format;
  // One byte short is already too small.
  size = sizeof format - 1;
  EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                 &format, &size),
            kAudioUnitErr_InvalidPropertyValue);
  // Formats the kit cannot carry are refused.
  AudioStreamFormat bad;
  bad.interleaved = true;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                 &bad, sizeof bad),
            kAudioUnitErr_FormatNotSupported);
  bad = AudioStreamFormat();
  // Gives a NaN. Every ordered comparison with it is false, so a check that only looks for rates
  // that are too low or too high would let it through. The reset above leaves the rate as the only
  // fault.
  bad.sampleRate = 0.0 / 0.0;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                 &bad, sizeof bad),
            kAudioUnitErr_FormatNotSupported);
  // `bad` still holds the NaN rate, yet the answer is about the value and not the format: the size
  // is judged before the content.
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                 &bad, 3),
            kAudioUnitErr_InvalidPropertyValue);

  // While initialised a stream format and the slice length stay as they are.
  ASSERT_EQ(AudioUnitInitialize(u), noErr);
  AudioStreamFormat mono;
  mono.channelsPerFrame = 1;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                 &mono, sizeof mono),
            kAudioUnitErr_Initialized);
  uint32_t frames = 128;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &frames, 4),
            kAudioUnitErr_Initialized);
  // The same call with the same value now succeeds, so the refusal above came from the initialised
  // state and not from 128.
  AudioUnitUninitialize(u);
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &frames, 4),
            noErr);
}

TEST(KitProperties, ChannelCountsAreCheckedAtInitialize) {
  OpenUnit open;
  // Input is mono while the output is still stereo. Setting one side has to be accepted, since the
  // two can only be changed one after the other; the mismatch is reported on initialising.
  AudioStreamFormat mono;
  mono.channelsPerFrame = 1;
  ASSERT_EQ(AudioUnitSetProperty(open.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                 0, &mono, sizeof mono),
            noErr);
  EXPECT_EQ(AudioUnitInitialize(open.unit), kAudioUnitErr_FormatNotSupported);
  AudioStreamFormat other;
  // The channel counts now agree at one each, which leaves the sample rate as the only difference
  // from the input.
  other.sampleRate = 48000;
  other.channelsPerFrame = 1;
  ASSERT_EQ(AudioUnitSetProperty(open.unit, kAudioUnitProperty_StreamFormat,
                                 kAudioUnitScope_Output, 0, &other, sizeof other),
            noErr);
  EXPECT_EQ(AudioUnitInitialize(open.unit), kAudioUnitErr_FormatNotSupported);
  other.sampleRate = 44100;
  AudioUnitSetProperty(open.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                       &other, sizeof other);
  EXPECT_EQ(AudioUnitInitialize(open.unit), noErr);
}

TEST(KitProperties, ClassInfoRoundTripAndForeignDictionary) {
  OpenUnit open;
  ASSERT_EQ(AudioUnitSetParameter(open.unit, 0, kAudioUnitScope_Global, 0, 0.25f), noErr);
  ClassInfo info;
  ASSERT_EQ(AudioUnitGetClassInfo(open.unit, &info), noErr);
  EXPECT_EQ(*info.GetInt("type"), int64_t(kAudioUnitType_Effect));
  EXPECT_EQ(*info.GetString("name"), "Untitled");
  // Moves the gain away from the saved 0.25, so that reading 0.25 afterwards can only come from
  // the restore. Both numbers are exact in binary, which allows a plain equality check.
  ASSERT_EQ(AudioUnitSetParameter(open.unit, 0, kAudioUnitScope_Global, 0, 0.75f), noErr);
  ASSERT_EQ(AudioUnitSetClassInfo(open.unit, info), noErr);
  float gain = 0;
  AudioUnitGetParameter(open.unit, 0, kAudioUnitScope_Global, 0, &gain);
  EXPECT_EQ(gain, 0.25f);

  ClassInfo foreign = info;
  // Everything else stays valid, so the subtype alone makes the dictionary belong to another unit.
  foreign.SetInt("subtype", MakeFourCC("else"));
  EXPECT_EQ(AudioUnitSetClassInfo(open.unit, foreign), kAudioUnitErr_InvalidPropertyValue);
  ClassInfo odd = info;
  odd.SetBytes("data", ClassInfo::Bytes(7, 'x'));
  EXPECT_EQ(AudioUnitSetClassInfo(open.unit, odd), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(AudioUnitSetParameter(open.unit, 3, kAudioUnitScope_Global, 0, 1.0f),
            kAudioUnitErr_InvalidParameter);
  // The division gives infinity, which is refused even though the parameter itself exists.
  EXPECT_EQ(AudioUnitSetParameter(open.unit, 0, kAudioUnitScope_Global, 0, 1.0f / 0.0f),
            kAudioUnitErr_InvalidPropertyValue);
}

// ---- Render ----

TEST(KitRender, RefusesBeforeInitializeAndWithoutInput) {
  OpenUnit open;
  HostBuffers out(2, 64);
  EXPECT_EQ(open.Render(out.storage.List(), 64), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
  // Initialising does not need an input; its absence shows only when a block is pulled.
  EXPECT_EQ(open.Render(out.storage.List(), 64), kAudioUnitErr_NoConnection);
  EXPECT_EQ(out.data[0][0], 0.0f);  // a failed block is silent
  EXPECT_EQ(open.Effect().processCalls, 0);
}

TEST(KitRender, HostBuffersOwnBuffersAndInPlace) {
  // Crosses two choices: whether the host brings memory or leaves it to the unit, and whether the
  // effect may work in the input's buffers. The samples must be the same in all four.
  struct Case {
    bool hostBuffers, inPlace;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    OpenUnit open;
    Source source;
    open.Feed(&source);
    uint32_t inPlace = c.inPlace;
    AudioUnitSetProperty(open.unit, kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global,
                         0, &inPlace, 4);
    ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
    HostBuffers host(2, 300);
    // No memory is attached to this list, so after the render its channels must point to buffers
    // the unit supplied.
    AudioBufferListStorage empty(2);
    AudioBufferList& list = c.hostBuffers ? host.storage.List() : empty.List();
    ASSERT_EQ(open.Render(list, 300), noErr);
    EXPECT_EQ(source.lastFrames, 300u);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      ASSERT_NE(list.Channel(ch), nullptr);
      // 300 frames of 4 bytes each.
      EXPECT_EQ(list.Buffer(ch).dataByteSize, 1200u);
      // The first and last frames catch a block that is shifted or cut short. Channel 1, frame 299
      // should give 0.5 × 1.299 = 0.6495.
      for (uint32_t f : {0u, 299u})
        EXPECT_FLOAT_EQ(list.Channel(ch)[f], 0.5f * (float(ch) + float(f) / 1000.0f))
            << c.hostBuffers << c.inPlace;
    }
    // Memory brought by the host has to be filled where it is, not swapped for the unit's own.
    if (c.hostBuffers) { EXPECT_EQ(list.Channel(0), host.data[0].data()); }
  }
}

TEST(KitRender, BypassCopiesOrPassesTheInput) {
  for (bool inPlace : {true, false}) {
    OpenUnit open;
    Source source;
    open.Feed(&source);
    uint32_t on = 1, place = inPlace;
    AudioUnitSetProperty(open.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, 4);
    AudioUnitSetProperty(open.unit, kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, &place, 4);
    ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
    AudioBufferListStorage empty(2);
    ASSERT_EQ(open.Render(empty.List(), 16), noErr);
    EXPECT_EQ(open.Effect().processCalls, 0);
    // The ramp arrives unscaled; with the default gain of 0.5 it would be 0.5025.
    EXPECT_FLOAT_EQ(empty->Channel(1)[5], 1.005f);
    AUInputElement* input = open.Effect().GetInput(0);
    // In place, the output list simply points to the input's buffer. Otherwise the samples are
    // copied into other memory, so the pointers must differ.
    EXPECT_EQ(empty->Channel(0) == input->GetChannelData(0), inPlace);
  }
}

TEST(KitRender, BadBufferCountsAnswerAnErrorAndSilence) {
  OpenUnit open;
  Source source;
  open.Feed(&source);
  ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
  // One buffer more than the format's two channels. The extra one has to be silenced too, as the
  // check on its last sample shows.
  HostBuffers three(3, 32);
  EXPECT_EQ(open.Render(three.storage.List(), 32), kAudioUnitErr_FormatNotSupported);
  EXPECT_EQ(three.data[2][31], 0.0f);
  // The input's source hands back one buffer instead of two.
  source.dropBuffer = true;
  HostBuffers two(2, 32);
  EXPECT_EQ(open.Render(two.storage.List(), 32), -1);
  EXPECT_EQ(two.data[1][0], 0.0f);
  source.dropBuffer = false;
  // The source's own error must reach the host unchanged.
  source.answer = -5;
  EXPECT_EQ(open.Render(two.storage.List(), 32), -5);
  // The buffers hold only 32 frames, so this request has to be refused without writing 5000.
  EXPECT_EQ(open.Render(two.storage.List(), 5000), kAudioUnitErr_TooManyFramesToProcess);
  EXPECT_EQ(open.Effect().processCalls, 0);
}

TEST(KitRender, ScheduledParametersCutTheBlock) {
  OpenUnit open;
  Source source;
  open.Feed(&source);
  ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
  AudioUnitParameterEvent events[3];
  // The events are given out of order, so they have to be sorted by offset before they can cut the
  // block.
  events[0].bufferOffset = 40;
  events[0].value = 1.0f;
  events[1].bufferOffset = 10;
  events[1].value = 2.0f;
  events[2].bufferOffset = 500;  // past the block: after it
  events[2].value = 3.0f;
  ASSERT_EQ(AudioUnitScheduleParameters(open.unit, events, 3), noErr);
  HostBuffers out(2, 64);
  ASSERT_EQ(open.Render(out.storage.List(), 64), noErr);
  // The cuts fall at 10 and 40 within 64 frames: 10, then 40 - 10 = 30, then 64 - 40 = 24. The
  // gain is 0.5, 2 and 1 in turn, and the samples below are taken next to the first cut and at the
  // very end.
  EXPECT_EQ(open.Effect().slices, (std::vector<uint32_t>{10, 30, 24}));
  EXPECT_FLOAT_EQ(out.data[0][9], 0.5f * 0.009f);
  EXPECT_FLOAT_EQ(out.data[0][10], 2.0f * 0.010f);
  EXPECT_FLOAT_EQ(out.data[1][63], 1.0f * 1.063f);
  float gain = 0;
  AudioUnitGetParameter(open.unit, 0, kAudioUnitScope_Global, 0, &gain);
  // The event at 500 cuts nothing, but it is applied once the block is done rather than kept for a
  // later one.
  EXPECT_EQ(gain, 3.0f);
  // The whole block's buffers are where they were.
  EXPECT_EQ(out.storage->Channel(0), out.data[0].data());
  // 64 frames of 4 bytes. Cutting the block must not leave the list describing only the last
  // slice.
  EXPECT_EQ(out.storage->Buffer(0).dataByteSize, 256u);
}

// ---- MIDI ----

TEST(KitMidi, RoutesByStatusAndRefusesBeforeInitialize) {
  OpenUnit open;
  Calls calls;
  GainEffect::calls = &calls;
  // The refusal must come before routing, so the log stays empty.
  EXPECT_EQ(MusicDeviceMIDIEvent(open.unit, 0x90, 60, 100, 0), kAudioUnitErr_Uninitialized);
  EXPECT_TRUE(calls.log.empty());
  ASSERT_EQ(AudioUnitInitialize(open.unit), noErr);
  // The low four bits of the status are the channel: 0x93 is a note-on for channel 3. With
  // velocity 0 it counts as a note-off. Controllers 120, 121 and 123 have handlers of their own,
  // while 122 goes through as an ordinary control change.
  struct Case {
    uint32_t status, d1, d2;
    const char* expect;
  } cases[] = {
      {0x90, 60, 100, "on 0 60 100 7"},
      {0x93, 61, 0, "off 3 61 0"},
      {0x80, 62, 64, "off 0 62 64"},
      {0xb1, 7, 100, "cc 1 7 100"},
      {0xb0, 120, 0, "sound off 0"},
      {0xb0, 121, 0, "reset 0"},
      {0xb2, 123, 0, "notes off 2"},
      {0xb0, 122, 1, "cc 0 122 1"},
      {0xc5, 9, 0, "program 5 9"},
      {0xe0, 1, 64, "wheel 0 1 64"},
      {0x90, 0x80 | 60, 0x80 | 1, "on 0 60 1 7"},  // data bytes are 7-bit
  };
  for (const Case& c : cases) {
    calls.log.clear();
    EXPECT_EQ(MusicDeviceMIDIEvent(open.unit, c.status, c.d1, c.d2, 7), noErr);
    // Exactly one handler may run per message. This also guards the access to the first line
    // below.
    ASSERT_EQ(calls.log.size(), 1u) << c.expect;
    EXPECT_EQ(calls.log[0], c.expect);
  }
  calls.log.clear();
  // 0x40 lacks the high bit that marks a status byte, so it is an error. 0xf8 is a valid system
  // message without a channel: it is accepted, but no handler hears of it.
  EXPECT_EQ(MusicDeviceMIDIEvent(open.unit, 0x40, 1, 2, 0), paramErr);
  EXPECT_EQ(MusicDeviceMIDIEvent(open.unit, 0xf8, 0, 0, 0), noErr);
  EXPECT_TRUE(calls.log.empty());
  // The log is a local variable, so the static pointer must not outlive this test.
  GainEffect::calls = nullptr;
}

}  // namespace
