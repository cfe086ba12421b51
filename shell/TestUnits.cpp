/*
 * Small audio units whose output can be worked out by hand, for checking how a host renders and
 * delivers MIDI. Registration ties a component to an entry point and to a function that finds the
 * log inside a unit's storage; Find later leads from an instance back to that function. Render and
 * MIDI calls are logged first and handled second. Oscillator phases carry over between renders, so
 * a sine runs on across block boundaries.
 */
#include "shell/TestUnits.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/AUBase.h"
#include "shell/Component.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr FourCC kManufacturer = MakeFourCC("Vlbt");

// What reached a unit, appended on the audio thread, read on the editing
// side: entries below the published count never change again.
class TestUnitLog {
public:
  static constexpr uint32_t kCapacity = 8192;

  // Relies on one writer at a time. The entry is filled before the release store of n + 1
  // publishes it; the other order would let a reader see a half-written entry. Once 8192 entries
  // are in, further calls return at once, so the earliest events are the ones kept.
  void Add(char kind, double a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t n = _count.load(std::memory_order_relaxed);
    if (n >= kCapacity) return;
    _entries[n] = Entry{kind, a, b, c, d};
    _count.store(n + 1, std::memory_order_release);
  }

  // The acquire load pairs with the release store in Add, so the n entries are complete even while
  // rendering goes on.
  Array<std::string> Lines() const {
    Array<std::string> lines;
    uint32_t n = _count.load(std::memory_order_acquire);
    char text[96];
    for (uint32_t i = 0; i < n; i++) {
      const Entry& e = _entries[i];
      // Field b holds the frame count of a render but the status byte of a MIDI message: note 60
      // on at velocity 100 on the first channel reads "midi 144 60 100".
      if (e.kind == 'r')
        std::snprintf(text, sizeof text, "render %.0f %u", e.a, e.b);
      else
        std::snprintf(text, sizeof text, "midi %u %u %u", e.b, e.c, e.d);
      lines.push_back(text);
    }
    return lines;
  }

private:
  struct Entry {
    char kind;
    double a;
    uint32_t b, c, d;
  };
  // Held inside the unit itself, so adding an entry needs no allocation.
  Entry _entries[kCapacity];
  std::atomic<uint32_t> _count{0};
};

// Held notes of the instrument and the ring modulator.
struct HeldNote {
  uint8_t note = 0;
  float amplitude = 0.0f;
  double phase = 0.0;
  bool held = false;
};

// Equal temperament around note 69 at 440 Hz: note 81 gives 880, note 57 gives 220.
double NotePitch(uint8_t note) { return 440.0 * std::pow(2.0, (int(note) - 69) / 12.0); }

// An effect base that logs every render and MIDI message before the base
// handles it.
template <typename Base>
class LoggedEffect : public Base, public TestUnitLog {
public:
  explicit LoggedEffect(AudioComponentInstance instance) : Base(instance, false) {}
  OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                  uint32_t frames) override {
    Add('r', timeStamp.sampleTime, frames, 0, 0);
    return Base::Render(flags, timeStamp, frames);
  }
  OSStatus ComponentMIDIEvent(uint32_t status, uint32_t d1, uint32_t d2, uint32_t offset) override {
    Add('m', 0, status, d1, d2);
    return Base::ComponentMIDIEvent(status, d1, d2, offset);
  }
};

class TestGain : public LoggedEffect<AUEffectBase> {
public:
  explicit TestGain(AudioComponentInstance instance) : LoggedEffect(instance) { DeclareParameter(0, 0.5f); }
  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                            AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global || id != 0) return kAudioUnitErr_InvalidParameter;
    std::snprintf(info.name, sizeof info.name, "Gain");
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    // Must match the value declared in the constructor, as the two are written separately.
    info.defaultValue = 0.5f;
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
  }
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                              AudioBufferList& output, uint32_t frames) override {
    AudioUnitParameterValue gain = 0.0f;
    GetParameter(0, kAudioUnitScope_Global, 0, gain);
    for (uint32_t c = 0; c < output.numberBuffers; c++) {
      // An output channel beyond the last input channel reads that last one, so a mono input
      // reaches both sides of a stereo output.
      const float* in = input.Channel(std::min(c, input.numberBuffers - 1));
      float* out = output.Channel(c);
      for (uint32_t f = 0; f < frames; f++) out[f] = gain * in[f];
    }
    return noErr;
  }
};

// Parameters of every kind a generic view shows: a level in decibels, a
// mute switch, a mode of four whole steps and a logarithmic frequency.
class TestControls : public LoggedEffect<AUEffectBase> {
public:
  // These are the parameter ids and also the indices into kInfo, so its rows must keep this order;
  // kCount is the first id refused.
  enum : AudioUnitParameterID { kLevel, kMute, kMode, kCutoff, kCount };
  explicit TestControls(AudioComponentInstance instance) : LoggedEffect(instance) {
    DeclareParameter(kLevel, 0.0f);
    DeclareParameter(kMute, 0.0f);
    DeclareParameter(kMode, 1.0f);
    DeclareParameter(kCutoff, 1000.0f);
  }
  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                            AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global || id >= kCount) return kAudioUnitErr_InvalidParameter;
    static const struct {
      const char* name;
      float minimum, maximum, value;
      AudioUnitParameterUnit unit;
      uint32_t flags;
    } kInfo[kCount] = {
        {"Level", -60.0f, 12.0f, 0.0f, kAudioUnitParameterUnit_Decibels, 0},
        {"Mute", 0.0f, 1.0f, 0.0f, kAudioUnitParameterUnit_Boolean, 0},
        {"Mode", 0.0f, 3.0f, 1.0f, kAudioUnitParameterUnit_Indexed, 0},
        {"Cutoff", 20.0f, 20000.0f, 1000.0f, kAudioUnitParameterUnit_Hertz,
         kAudioUnitParameterFlag_DisplayLogarithmic},
    };
    std::snprintf(info.name, sizeof info.name, "%s", kInfo[id].name);
    info.minValue = kInfo[id].minimum;
    info.maxValue = kInfo[id].maximum;
    info.defaultValue = kInfo[id].value;
    info.unit = kInfo[id].unit;
    info.flags = kInfo[id].flags | kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
  }
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                              AudioBufferList& output, uint32_t frames) override {
    AudioUnitParameterValue level = 0.0f, mute = 0.0f;
    GetParameter(kLevel, kAudioUnitScope_Global, 0, level);
    GetParameter(kMute, kAudioUnitScope_Global, 0, mute);
    // Decibels to a linear factor: 0 gives 1, -20 gives 0.1 and 12 about 3.98. Mute overrides the
    // level. kMode and kCutoff are not read here, so they leave the sound as it is.
    const float gain = mute > 0.5f ? 0.0f : std::pow(10.0f, level / 20.0f);
    for (uint32_t c = 0; c < output.numberBuffers; c++) {
      const float* in = input.Channel(std::min(c, input.numberBuffers - 1));
      float* out = output.Channel(c);
      for (uint32_t f = 0; f < frames; f++) out[f] = gain * in[f];
    }
    return noErr;
  }
};

class TestRing : public LoggedEffect<AUMIDIEffectBase> {
public:
  explicit TestRing(AudioComponentInstance instance) : LoggedEffect(instance) {}
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                              AudioBufferList& output, uint32_t frames) override {
    // Before the first note _pitch is 0, so the phase stays 0 and its sine silences the output.
    const double step = _pitch * kTwoPi / GetSampleRate();
    double phase = _phase;
    for (uint32_t c = 0; c < output.numberBuffers; c++) {
      const float* in = input.Channel(std::min(c, input.numberBuffers - 1));
      float* out = output.Channel(c);
      // Each channel starts from the same phase and so gets the same sine; running on would shift
      // the second channel by a whole block.
      phase = _phase;
      for (uint32_t f = 0; f < frames; f++) {
        out[f] = in[f] * float(std::sin(phase));
        phase += step;
      }
    }
    // Stored once after the loops, so the phase advances by one block however many channels were
    // written.
    _phase = std::fmod(phase, kTwoPi);
    return noErr;
  }

protected:
  // Leaves _phase alone, so a new note changes the frequency without a jump in the sine. This
  // class handles no note-off: the pitch holds until the next note-on.
  OSStatus HandleNoteOn(uint8_t, uint8_t note, uint8_t, uint32_t) override {
    _pitch = NotePitch(note);
    return noErr;
  }

private:
  double _pitch = 0.0;
  double _phase = 0.0;
};

class TestTone : public AUBase, public AUMIDIBase, public TestUnitLog {
public:
  explicit TestTone(AudioComponentInstance instance) : AUBase(instance, 0, 1), AUMIDIBase(this) {}
  OSStatus ComponentMIDIEvent(uint32_t status, uint32_t d1, uint32_t d2, uint32_t offset) override {
    Add('m', 0, status, d1, d2);
    return MIDIEvent(status, d1, d2, offset);
  }
  OSStatus Render(AudioUnitRenderActionFlags&, const AudioTimeStamp& timeStamp, uint32_t frames) override {
    Add('r', timeStamp.sampleTime, frames, 0, 0);
    AUOutputElement* output = GetOutput(0);
    const double rate = output->GetStreamFormat().sampleRate;
    AudioBufferList& list = output->GetBufferList();
    if (list.numberBuffers == 0) return noErr;
    float* first = list.Channel(0);
    std::memset(first, 0, size_t(frames) * 4);
    for (HeldNote& n : _notes) {
      if (!n.held) continue;
      const double step = NotePitch(n.note) * kTwoPi / rate;
      // The phase is worked out from f rather than summed frame by frame, so rounding errors do
      // not build up within a block.
      for (uint32_t f = 0; f < frames; f++) first[f] += n.amplitude * float(std::sin(n.phase + step * f));
      n.phase = std::fmod(n.phase + step * frames, kTwoPi);
    }
    for (uint32_t c = 1; c < list.numberBuffers; c++) std::memcpy(list.Channel(c), first, size_t(frames) * 4);
    return noErr;
  }

protected:
  // Takes the slot already holding this note, else the first free one, else slot 0. A repeated
  // note thus restarts its sine instead of sounding twice, and a 17th note replaces the one in
  // slot 0. Velocity 127 gives amplitude 0.5. The frame offset is ignored, so the note sounds from
  // the first frame of the next render.
  OSStatus HandleNoteOn(uint8_t, uint8_t note, uint8_t velocity, uint32_t) override {
    HeldNote* slot = nullptr;
    for (HeldNote& n : _notes)
      if (n.held && n.note == note) slot = &n;
    for (HeldNote& n : _notes)
      if (!slot && !n.held) slot = &n;
    if (!slot) slot = &_notes[0];
    *slot = HeldNote{note, velocity / 254.0f, 0.0, true};
    return noErr;
  }
  OSStatus HandleNoteOff(uint8_t, uint8_t note, uint8_t, uint32_t) override {
    for (HeldNote& n : _notes)
      if (n.held && n.note == note) n.held = false;
    return noErr;
  }
  OSStatus HandleAllNotesOff(uint8_t) override {
    for (HeldNote& n : _notes) n.held = false;
    return noErr;
  }

private:
  HeldNote _notes[16];
};

class TestHum : public AUBase, public TestUnitLog {
public:
  explicit TestHum(AudioComponentInstance instance) : AUBase(instance, 0, 1) {
    // Changes just the channel count in a copy of the format and sets it back whole; Render relies
    // on the single channel and fills channel 0 alone.
    AudioStreamFormat format = GetOutput(0)->GetStreamFormat();
    format.channelsPerFrame = 1;
    GetOutput(0)->SetStreamFormat(format);
  }
  OSStatus Render(AudioUnitRenderActionFlags&, const AudioTimeStamp& timeStamp, uint32_t frames) override {
    Add('r', timeStamp.sampleTime, frames, 0, 0);
    AUOutputElement* output = GetOutput(0);
    // At 48000 Hz a step is 1/48 of a turn, so 512 frames make 10 2/3 turns and _phase moves on by
    // two thirds of a turn.
    const double step = 1000.0 * kTwoPi / output->GetStreamFormat().sampleRate;
    float* out = output->GetBufferList().Channel(0);
    for (uint32_t f = 0; f < frames; f++) out[f] = 0.25f * float(std::sin(_phase + step * f));
    _phase = std::fmod(_phase + step * frames, kTwoPi);
    return noErr;
  }
  OSStatus ComponentMIDIEvent(uint32_t status, uint32_t d1, uint32_t d2, uint32_t offset) override {
    Add('m', 0, status, d1, d2);
    return AUBase::ComponentMIDIEvent(status, d1, d2, offset);
  }

private:
  double _phase = 0.0;
};

// Each test component with the way to its unit's log.
struct TestComponent {
  AudioComponent component;
  const TestUnitLog* (*log)(void* storage);
};

// The storage must hold a T pointer. TestUnitLog is not the first base of these classes, so the
// cast from T moves the address to the log part; a direct cast from void* would keep the address
// of the whole object.
template <typename T>
const TestUnitLog* LogOf(void* storage) {
  return static_cast<const TestUnitLog*>(static_cast<T*>(storage));
}

// Guards Components(). Neither is freed, so both still work while static objects are destroyed at
// exit.
std::mutex& ComponentsMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

Array<TestComponent>& Components() {
  static Array<TestComponent>* components = new Array<TestComponent>;
  return *components;
}

// The caller holds ComponentsMutex(); it must not be locked again here, since std::mutex is not
// recursive.
template <typename T>
void Register(FourCC type, FourCC subtype, const char* name) {
  AudioComponentDescription d;
  d.componentType = type;
  d.componentSubType = subtype;
  d.componentManufacturer = kManufacturer;
  AudioComponent c = AudioComponentRegister(d, name, 0x00010000, &ComponentEntryPoint<T>::Entry);
  Components().push_back(TestComponent{c, &LogOf<T>});
}

// The result may be used after the lock is gone: the array is filled in one go under the mutex and
// does not grow afterwards, so its elements stay put.
const TestComponent* Find(AudioUnit unit) {
  AudioComponent c = AudioComponentInstanceGetComponent(unit);
  if (!c || !unit->storage) return nullptr;
  std::lock_guard<std::mutex> lock(ComponentsMutex());
  for (const TestComponent& t : Components())
    if (t.component == c) return &t;
  return nullptr;
}

}  // namespace

// The lock is held from the check to the last registration, so two callers cannot both find the
// list empty.
void RegisterTestUnits() {
  std::lock_guard<std::mutex> lock(ComponentsMutex());
  if (!Components().empty()) return;
  Register<TestGain>(kAudioUnitType_Effect, MakeFourCC("gain"), "Velbrin Test: Gain");
  Register<TestRing>(kAudioUnitType_MusicEffect, MakeFourCC("ring"), "Velbrin Test: Ring");
  Register<TestTone>(kAudioUnitType_MusicDevice, MakeFourCC("tone"), "Velbrin Test: Tone");
  Register<TestHum>(kAudioUnitType_Generator, MakeFourCC("hum "), "Velbrin Test: Hum");
  // Shares its subtype and name with the instrument registered last; the component type alone
  // tells them apart.
  Register<TestGain>(kAudioUnitType_Effect, MakeFourCC("dup "), "Velbrin Test: Dup");
  Register<TestControls>(kAudioUnitType_Effect, MakeFourCC("ctrl"), "Velbrin Test: Controls");
  Register<TestTone>(kAudioUnitType_MusicDevice, MakeFourCC("dup "), "Velbrin Test: Dup");
}

bool IsTestUnit(AudioUnit unit) { return Find(unit) != nullptr; }

// The lock in Find covers the table, not the unit, so the caller must keep the instance alive
// during this call.
Array<std::string> GetTestUnitLog(AudioUnit unit) {
  const TestComponent* t = Find(unit);
  if (!t) return {};
  return t->log(unit->storage)->Lines();
}
