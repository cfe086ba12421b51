// velbrin-torture: a validator-grade checker of the plug-in component, run
// against our own entry points: in process through the component kit, and
// through the LV2 entry points loaded by lilv. Every round is drawn from a
// fixed seed, so a seed names a run.
//
//   velbrin-torture [--seed N] [--seconds S | --quick] [--instances N]
//                   [--bundle DIR] [--product-bundle DIR] [--lv2-path DIRS]
//                   [--log FILE] [--temp DIR]
//   velbrin-torture --jalv --period P --rate R [--seconds S] [--state DIR]
//
// The component runs with its Editor's update thread ticking, as in a host,
// over documents of the test script set (tests/shell/scripts): random
// patches of every registered node type, MIDI notes and hosted units (the
// kit's test units and, when installed, an mda-lv2 effect) with their state;
// the plug-in bundle as it ships (--product-bundle, the product's editor
// scripts) gets its new document rendered, round-tripped and refused junk.
// A run repeats four kinds of round until its time is up:
//
//   format    a component opened anew at a sample rate of 22050..192000 and
//             a channel count the kit accepts, blocks of 1..8192 frames
//             (1, 2, 3, 63, 441, 4095, 4097, 8192 and random ones, changing
//             block to block) of silence, full-scale noise, NaN, infinities,
//             subnormals and their mix, and a render with no input source
//             (kAudioUnitErr_NoConnection and silence, no engine call);
//             after the first block the audio thread allocates, frees,
//             waits for a lock and prints nothing (util/RealTime.h counts),
//             also when a block is longer than any before, after the unit
//             is set up anew with another longest slice, and through the
//             LV2 entry points with the host's maxBlockLength;
//   state     save, restore into a fresh instance, save again: the same
//             bytes, across instances and across the LV2 path (state.ttl
//             written and read by lilv, whose instance makes the same
//             units as this program: the test bundle's module registers the
//             kit's test units);
//   refusal   random, truncated, oversized and other components' state is
//             refused and the old document kept;
//   parallel  8 instances render in their own threads while others send
//             MIDI storms (random raw bytes with running status, system
//             exclusive, 10^4 events at once, CC 120/123) and property
//             storms (65540/1000/31 reads, bypass toggles, stream-format
//             changes while uninitialised, state saves while rendering):
//             every MIDI event sent is delivered or counted as dropped, and
//             each document saves as it was loaded.
//
// Every output sample must be finite, within [-1, 1] and not subnormal
// (bypassed blocks carry the host's own input and are not checked). Timing
// is reported, never asserted: the worst and 99th-percentile render time
// per block size as a share of the block's period at 48 kHz, and the cost
// of subnormal input over normal input.
//
// --jalv runs the LV2 bundle in jalv on a private JACK server (dummy
// driver) at the given period and rate: loads a state folder, plays noise,
// NaN and subnormals into it, sends MIDI, records its output and checks it.
//
// Prints one summary; exits 0 when no check failed, 1 when one did, 2 on
// usage errors, 77 when --jalv finds no jalv or jackd.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "shell/AUNode.h"
#include "shell/GravelwispAU.h"
#include "shell/Lv2Adapter.h"
#include "shell/Lv2Host.h"
#include "shell/TestUnits.h"
#include "shell/UnitState.h"
#include "CountingAllocator.h"
#include "tools/torture/Jalv.h"
#include "tools/torture/Lv2World.h"
#include "util/RealTime.h"
#include "util/Resources.h"
#include "util/FileIO.h"
#include "util/Outputs.h"

namespace fs = std::filesystem;

namespace {

using torture::Lv2World;
using torture::UridMap;

using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

// ---- Options and the report ----

struct Options {
  uint64_t seed = 1;
  double seconds = 60.0;
  bool quick = false;
  std::string bundle = VELBRIN_TORTURE_BUNDLE;
  std::string productBundle = VELBRIN_TORTURE_PRODUCT_BUNDLE;
  std::string lv2Path = VELBRIN_TORTURE_LV2_PATH;
  std::string log = "/dev/null";
  std::string temp;
  int instances = 8;
};

// What the run checked and what failed; shared by every thread.
struct Report {
  std::mutex lock;
  FILE* out = stdout;
  std::atomic<uint64_t> blocks{0}, instances{0}, roundTrips{0}, lv2RoundTrips{0}, refusals{0},
      midiSent{0}, midiMessages{0}, rounds{0}, samples{0};
  std::atomic<uint64_t> faults{0};
  // What audio threads did after their first block, where checked (every
  // one a fault), and the blocks so checked.
  std::atomic<uint64_t> audioAllocations{0}, audioFrees{0}, audioLockWaits{0}, audioPrints{0},
      quietBlocks{0};
  std::atomic<int64_t> lastProgress{0};

  void Fault(const std::string& what) {
    uint64_t n = faults.fetch_add(1) + 1;
    std::lock_guard<std::mutex> l(lock);
    if (n <= 60) std::fprintf(out, "FAULT: %s\n", what.c_str());
    if (n == 60) std::fprintf(out, "FAULT: (further faults are counted, not printed)\n");
    std::fflush(out);
  }
  void Progress() {
    lastProgress.store(std::chrono::duration_cast<std::chrono::seconds>(
                           Clock::now().time_since_epoch()).count());
  }
};

Report* gReport = nullptr;

template <typename... Args>
std::string Str(const Args&... args) {
  std::ostringstream s;
  (s << ... << args);
  return s.str();
}

void Fault(const std::string& what) { gReport->Fault(what); }

// Render time per block size, as shares of the block's period at 48 kHz: a
// log histogram (2% steps) for the 99th percentile and the worst exactly.
class Timing {
public:
  static constexpr int kBuckets = 1200;
  void Add(uint32_t frames, double seconds) {
    const double share = seconds / (double(frames) / 48000.0);
    std::lock_guard<std::mutex> l(_lock);
    Row& row = _rows[Key(frames)];
    row.worst = std::max(row.worst, share);
    int b = share <= 1e-6 ? 0 : int(std::log(share / 1e-6) / std::log(1.02)) + 1;
    row.counts[std::min(b, kBuckets - 1)]++;
    row.n++;
  }
  void Print(FILE* out) {
    std::lock_guard<std::mutex> l(_lock);
    std::fprintf(out, "render time per block, as a share of the block's period at 48 kHz:\n");
    std::fprintf(out, "  %-10s %10s %12s %12s\n", "frames", "blocks", "p99", "worst");
    for (auto& [key, row] : _rows) {
      uint64_t want = uint64_t(std::ceil(0.99 * double(row.n))), seen = 0;
      double p99 = 0;
      for (int b = 0; b < kBuckets; ++b) {
        seen += row.counts[b];
        if (seen >= want) {
          p99 = std::min(row.worst, b == 0 ? 1e-6 : 1e-6 * std::pow(1.02, b));
          break;
        }
      }
      std::fprintf(out, "  %-10s %10llu %11.4f%% %11.4f%%\n", key.c_str(),
                   (unsigned long long)row.n, 100 * p99, 100 * row.worst);
    }
  }

private:
  struct Row {
    uint64_t n = 0;
    double worst = 0;
    std::vector<uint64_t> counts = std::vector<uint64_t>(kBuckets);
  };
  static std::string Key(uint32_t frames) {
    static const std::set<uint32_t> named = {1, 2, 3, 63, 64, 256, 441, 512, 1024, 4095, 4096, 4097, 8192};
    if (named.count(frames)) return std::to_string(frames);
    // Other sizes in octave bands.
    uint32_t low = 1;
    while (low * 2 <= frames) low *= 2;
    return Str(low, "-", low * 2 - 1);
  }
  std::mutex _lock;
  std::map<std::string, Row> _rows;
};

Timing* gTiming = nullptr;

// ---- Input kinds ----

enum class Input { kSilence, kNoise, kNaN, kInfinity, kSubnormal, kMixed, kCount };

const char* InputName(Input kind) {
  static const char* names[] = {"silence", "noise", "NaN", "infinity", "subnormal", "mixed"};
  return names[int(kind)];
}

float Subnormal(Rng& rng) {
  // A random subnormal of either sign: mantissa bits only.
  uint32_t bits = uint32_t(rng() % 0x7fffff) + 1;
  if (rng() & 1) bits |= 0x80000000u;
  float x;
  std::memcpy(&x, &bits, 4);
  return x;
}

float Sample(Input kind, Rng& rng) {
  switch (kind) {
    case Input::kSilence: return 0.0f;
    case Input::kNoise: return float(int64_t(rng() % 2000001) - 1000000) * 1e-6f;
    case Input::kNaN: return (rng() & 1) ? std::numeric_limits<float>::quiet_NaN()
                                         : -std::numeric_limits<float>::quiet_NaN();
    case Input::kInfinity: return (rng() & 1) ? INFINITY : -INFINITY;
    case Input::kSubnormal: return Subnormal(rng);
    default: return Sample(Input(rng() % 5), rng);
  }
}

bool BadSample(float x) {
  return !std::isfinite(x) || std::fabs(x) > 1.0f || std::fpclassify(x) == FP_SUBNORMAL;
}

// ---- Documents of the test script set ----

struct NodeType {
  std::string name;
  std::vector<std::string> inputs, outputs;
};

// Every registered node type with its ports, from a node of each made
// (and dropped) in a scratch patch.
std::vector<NodeType> NodeTypes() {
  std::vector<NodeType> types;
  RefPtr<AudioPatch> patch = AudioPatch::New();
  for (const std::string& name : AudioNodeFactory::GetNodeNames()) {
    // Held while its ports are read; the node goes with the reference.
    RefPtr<AudioNode> node(AudioNodeFactory::MakeNode(patch, name).Get());
    if (!node) continue;
    NodeType t{name, {}, {}};
    for (const std::string& n : node->GetInputNames()) t.inputs.push_back(n);
    for (const std::string& n : node->GetOutputNames()) t.outputs.push_back(n);
    // The test script set's documents name types and ports by one word.
    auto oneWord = [](const std::string& n) { return n.find(' ') == std::string::npos; };
    if (!t.outputs.empty() && oneWord(name)) types.push_back(t);
  }
  return types;
}

struct UnitChoice {
  std::string name;
  int inputs, outputs;
};

struct Docs {
  std::vector<NodeType> types;
  std::vector<UnitChoice> units;

  static std::string Hex(const Array<char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (char c : bytes) {
      s += digits[uint8_t(c) >> 4];
      s += digits[uint8_t(c) & 15];
    }
    return s;
  }

  // A random patch: patch inputs, nodes of random types in a chain of
  // random forward connections, MIDI note nodes, hosted units (some with
  // a state of their own), inputs set to ordinary and extreme values, and
  // patch outputs fed from anywhere.
  std::string Random(Rng& rng, bool withUnits = true) const {
    std::ostringstream d;
    d << "velbrin test patch 1\n";
    struct Source {
      int id;
      std::string port;
    };
    std::vector<Source> sources;
    int next = 1;
    const int inputs = 1 + int(rng() % 3);
    for (int c = 0; c < inputs; ++c) {
      d << "input " << next << " " << c % 4 << "\n";
      sources.push_back({next++, "in"});
    }
    static const char* values[] = {"0", "0.5", "1", "-1", "0.25", "440", "20000", "1e-39",
                                   "-1e30", "1e30", "3", "-0.75", "0.001", "100000"};
    const int nodes = 1 + int(rng() % 7);
    for (int k = 0; k < nodes; ++k) {
      const int id = next++;
      const uint64_t pick = rng() % 10;
      if (pick == 0) {
        static const char* modes[] = {"Mono", "Poly"};
        d << "midinote " << id << " " << modes[rng() % 2] << "\n";
        for (const char* port : {"pitch", "velocity"}) sources.push_back({id, port});
        continue;
      }
      if (pick == 1 && withUnits && !units.empty()) {
        const UnitChoice& u = units[rng() % units.size()];
        d << "unit " << id << " " << u.name << "\n";
        for (int i = 0; i < u.inputs && !sources.empty(); ++i) {
          const Source& s = sources[rng() % sources.size()];
          d << "connect " << s.id << " " << s.port << " " << id << " Input_" << i << "\n";
        }
        // A state of its own, an empty one (a unit made here saves its
        // state into it, one that cannot be made keeps it empty) or none.
        const uint64_t state = rng() % 4;
        if (state >= 2) d << "unitstate " << id << " " << UnitStateHex(u.name, rng) << "\n";
        else if (state == 1) d << "unitstate " << id << " \n";
        for (int o = 0; o < u.outputs; ++o) sources.push_back({id, "Output_" + std::to_string(o)});
        continue;
      }
      const NodeType& t = types[rng() % types.size()];
      d << "node " << id << " " << t.name << "\n";
      for (const std::string& in : t.inputs) {
        if (in.find(' ') != std::string::npos) continue;
        const uint64_t what = rng() % 4;
        if (what == 0 && !sources.empty()) {
          const Source& s = sources[rng() % sources.size()];
          if (s.port.find(' ') == std::string::npos)
            d << "connect " << s.id << " " << s.port << " " << id << " " << in << "\n";
        } else if (what == 1) {
          d << "set " << id << " " << in << " " << values[rng() % std::size(values)] << "\n";
        }
      }
      for (const std::string& out : t.outputs)
        if (out.find(' ') == std::string::npos) sources.push_back({id, out});
    }
    const int outputs = 1 + int(rng() % 3);
    for (int c = 0; c < outputs; ++c) {
      const int id = next++;
      d << "output " << id << " " << c % 4 << "\n";
      const Source& s = sources[rng() % sources.size()];
      if (s.port.find(' ') == std::string::npos)
        d << "connect " << s.id << " " << s.port << " " << id << " out\n";
    }
    return d.str();
  }

  // A state for the unit: the state of a fresh node of it with its first
  // parameter moved.
  static std::string UnitStateHex(const std::string& name, Rng& rng) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    RefPtr<AudioAUNode> node = AudioAUNode::New(patch, name, 48000.0);
    Array<AudioAUNodeParameter> params = node->GetParameters();
    if (!params.empty()) {
      const AudioAUNodeParameter& p = params[rng() % params.size()];
      node->SetParameter(p.id, p.minimum + float(rng() % 1000) / 1000.0f * (p.maximum - p.minimum));
    }
    return Hex(node->GetState());
  }
};

// A stereo gain: out = gain × in.
std::string GainDoc(double gain) {
  return Str("velbrin test patch 1\ninput 1 0\ninput 2 1\nnode 3 Mult\nnode 4 Mult\nset 3 b ",
             gain, "\nset 4 b ", gain,
             "\noutput 5 0\noutput 6 1\nconnect 1 in 3 a\nconnect 2 in 4 a\n"
             "connect 3 product 5 out\nconnect 4 product 6 out\n");
}

// ---- The component in process ----

AudioComponent FindComponent(const std::string& name) {
  AudioComponentDescription any;
  for (AudioComponent c = AudioComponentFindNext(nullptr, &any); c; c = AudioComponentFindNext(c, &any)) {
    std::string n;
    AudioComponentCopyName(c, &n);
    if (n == name) return c;
  }
  return nullptr;
}

// One instance of the component opened as a host does: stream formats,
// the largest slice, an input render callback, then initialised. The
// buffers hold maxFrames per channel; `slice` is the longest slice
// announced to the unit (at most maxFrames).
struct Host {
  AudioUnit unit = nullptr;
  GravelwispAU* au = nullptr;
  uint32_t channels = 2, maxFrames = 8192, slice = 8192;
  double rate = 48000.0;
  std::vector<float> in, out;
  std::unique_ptr<AudioBufferListStorage> list;
  double sampleTime = 0;
  std::atomic<uint64_t> pulls{0};
  std::string name;

  Host() = default;
  Host(const Host&) = delete;
  ~Host() { Close(); }

  void Close() {
    if (unit) AudioComponentInstanceDispose(unit);
    unit = nullptr;
    au = nullptr;
  }

  bool SetFormat(double r, uint32_t ch) {
    AudioStreamFormat format;
    format.sampleRate = r;
    format.channelsPerFrame = ch;
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                               sizeof format) != noErr)
        return false;
    return true;
  }

  bool Open(double r, uint32_t ch, uint32_t maxF, const std::string& label) {
    rate = r;
    channels = ch;
    maxFrames = slice = maxF;
    name = label;
    OSStatus s = AudioComponentInstanceNew(GravelwispAU::Component(), &unit);
    if (s != noErr) {
      Fault(Str(name, ": the component did not open (", AudioStatusName(s), ")"));
      unit = nullptr;
      return false;
    }
    au = static_cast<GravelwispAU*>(unit->storage);
    gReport->instances++;
    if (!SetFormat(r, ch)) {
      Fault(Str(name, ": the stream format ", r, " Hz, ", ch, " channels was refused"));
      return false;
    }
    AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                         &maxFrames, 4);
    Feed(true);
    in.assign(size_t(std::max(ch, 1u)) * maxFrames, 0.0f);
    out.assign(size_t(std::max(ch, 1u)) * maxFrames, 0.0f);
    list = std::make_unique<AudioBufferListStorage>(ch);
    if (OSStatus i = AudioUnitInitialize(unit); i != noErr) {
      Fault(Str(name, ": initialising at ", r, " Hz, ", ch, " channels answered ", AudioStatusName(i)));
      return false;
    }
    return true;
  }

  // Set up anew as a host does when its session changes: uninitialised,
  // new stream formats and longest slice (at most maxFrames), initialised
  // again.
  bool Reformat(double r, uint32_t ch, uint32_t newSlice) {
    AudioUnitUninitialize(unit);
    rate = r;
    channels = ch;
    if (!SetFormat(r, ch)) {
      Fault(Str(name, ": the stream format ", r, " Hz, ", ch, " channels was refused"));
      return false;
    }
    slice = newSlice;
    if (OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                          kAudioUnitScope_Global, 0, &slice, 4);
        s != noErr) {
      Fault(Str(name, ": the longest slice ", slice, " was refused (", AudioStatusName(s), ")"));
      return false;
    }
    in.assign(size_t(std::max(ch, 1u)) * maxFrames, 0.0f);
    out.assign(size_t(std::max(ch, 1u)) * maxFrames, 0.0f);
    list = std::make_unique<AudioBufferListStorage>(ch);
    if (OSStatus i = AudioUnitInitialize(unit); i != noErr) {
      Fault(Str(name, ": initialising again at ", r, " Hz, ", ch, " channels answered ", AudioStatusName(i)));
      return false;
    }
    return true;
  }

  void Feed(bool on) {
    AURenderCallbackStruct cb{on ? &Pull : nullptr, this};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                         sizeof cb);
  }

  static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                       uint32_t frames, AudioBufferList* data) {
    auto* h = static_cast<Host*>(refCon);
    for (uint32_t c = 0; c < data->numberBuffers && c < h->channels; ++c)
      std::memcpy(data->Channel(c), h->in.data() + size_t(c) * h->maxFrames, size_t(frames) * 4);
    h->pulls.fetch_add(1, std::memory_order_relaxed);
    return noErr;
  }

  void Fill(Input kind, uint32_t frames, Rng& rng) {
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t f = 0; f < frames; ++f) in[size_t(c) * maxFrames + f] = Sample(kind, rng);
  }

  // Renders `frames` into `out` (channel after channel, maxFrames apart).
  OSStatus Render(uint32_t frames) {
    for (uint32_t c = 0; c < channels; ++c) {
      float* o = out.data() + size_t(c) * maxFrames;
      std::fill(o, o + frames, 7.0f);  // what a render that writes nothing leaves
      (*list)->buffers[c].numberChannels = 1;
      (*list)->buffers[c].data = o;
      (*list)->buffers[c].dataByteSize = frames * 4;
    }
    (*list)->numberBuffers = channels;
    AudioTimeStamp ts;
    ts.sampleTime = sampleTime;
    ts.flags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus s = AudioUnitRender(unit, &flags, &ts, 0, frames, &list->List());
    sampleTime += frames;
    gReport->blocks.fetch_add(1, std::memory_order_relaxed);
    gReport->samples.fetch_add(uint64_t(frames) * channels, std::memory_order_relaxed);
    return s;
  }

  // Checks the last block's output; answers false after reporting.
  bool CheckOutput(uint32_t frames, const std::string& where) {
    for (uint32_t c = 0; c < channels; ++c) {
      const float* o = out.data() + size_t(c) * maxFrames;
      for (uint32_t f = 0; f < frames; ++f)
        if (BadSample(o[f])) {
          Fault(Str(where, ": output channel ", c, " frame ", f, " of ", frames, " is ", o[f]));
          return false;
        }
    }
    return true;
  }

  // Whether the last block's output is all zero.
  bool Silent(uint32_t frames) const {
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t f = 0; f < frames; ++f)
        if (out[size_t(c) * maxFrames + f] != 0.0f) return false;
    return true;
  }

  ClassInfo Save() {
    ClassInfo info;
    if (OSStatus s = AudioUnitGetClassInfo(unit, &info); s != noErr)
      Fault(Str(name, ": SaveState answered ", AudioStatusName(s)));
    return info;
  }
  std::string Document() {
    ClassInfo info = Save();
    const ClassInfo::Bytes* b = info.GetBytes(GravelwispAU::kStateKey);
    return b ? std::string(b->begin(), b->end()) : std::string("(no document)");
  }
  OSStatus Restore(const ClassInfo& info) { return AudioUnitSetClassInfo(unit, info); }
  OSStatus Load(const std::string& doc) {
    ClassInfo info = Save();
    info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(doc.begin(), doc.end()));
    return Restore(info);
  }
  double EngineTime() { return au->GetTime(); }
};

const uint32_t kRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
const uint32_t kNamedBlocks[] = {1, 2, 3, 63, 441, 4095, 4097, 8192};

uint32_t RandomBlock(Rng& rng) {
  switch (rng() % 4) {
    case 0: return kNamedBlocks[rng() % std::size(kNamedBlocks)];
    case 1: return 1u << (rng() % 14);  // 1 .. 8192
    default: return 1 + uint32_t(rng() % 8192);
  }
}

uint32_t RandomChannels(Rng& rng) {
  static const uint32_t counts[] = {2, 2, 2, 1, 3, 4, 6, 8, 0, 64};
  return counts[rng() % std::size(counts)];
}

// Checks what audio threads did since the counts were reset, over
// `blocks` blocks.
bool CountsClean(const AudioThreadCounts& c, const std::string& where, uint64_t blocks) {
  gReport->quietBlocks += blocks;
  gReport->audioAllocations += c.allocations;
  gReport->audioFrees += c.frees;
  gReport->audioLockWaits += c.lockWaits;
  gReport->audioPrints += c.prints;
  if (c == AudioThreadCounts()) return true;
  Fault(Str(where, ": the audio thread allocated ", c.allocations, ", freed ", c.frees,
            ", waited for a lock ", c.lockWaits, " and printed ", c.prints, " times after its first block"));
  return false;
}

// ---- Rounds ----

struct Context {
  Options options;
  Docs docs;
  Rng rng;
  std::string temp;
  struct Lv2World* lv2 = nullptr;
};

// Loads a document and lets its patch play at full level. The patch's
// first block is a short one: every longer block after it must find room
// made ahead.
bool LoadAndSettle(Host& h, const std::string& doc, const std::string& where) {
  OSStatus s = h.Load(doc);
  if (s != noErr) {
    Fault(Str(where, ": a generated document was refused (", AudioStatusName(s), "):\n", doc));
    return false;
  }
  h.au->FinishFades();
  h.Render(64);
  h.au->FinishFades();
  return true;
}

void FormatRound(Context& cx, int round, int blocks) {
  Rng& rng = cx.rng;
  const double rate = kRates[rng() % std::size(kRates)];
  const uint32_t channels = RandomChannels(rng);
  const std::string where = Str("format round ", round, " (", rate, " Hz, ", channels, " channels)");
  Host h;
  if (!h.Open(rate, channels, 8192, where)) return;
  const std::string doc = cx.docs.Random(rng);
  if (!LoadAndSettle(h, doc, where)) return;
  const std::string saved = h.Document();
  // First block done: from here the audio thread must be quiet, also when
  // a block is longer than any before (4096 then 4097 among them).
  ResetAudioThreadCounts();
  std::vector<uint32_t> sizes(std::begin(kNamedBlocks), std::end(kNamedBlocks));
  std::shuffle(sizes.begin(), sizes.end(), rng);
  sizes.insert(sizes.begin() + long(rng() % sizes.size()), {4096, 4097});
  while (int(sizes.size()) < blocks) sizes.push_back(RandomBlock(rng));
  for (size_t b = 0; b < sizes.size(); ++b) {
    const uint32_t frames = sizes[b];
    const Input kind = Input(rng() % int(Input::kCount));
    h.Fill(kind, frames, rng);
    auto start = Clock::now();
    OSStatus s = h.Render(frames);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (s != noErr) {
      Fault(Str(where, ": a block of ", frames, " answered ", AudioStatusName(s)));
      break;
    }
    gTiming->Add(frames, took);
    if (!h.CheckOutput(frames, Str(where, " block ", b, " (", InputName(kind), " in)")))
      break;
  }
  CountsClean(GetAudioThreadCounts(), where, sizes.size());
  // No input source: NoConnection, silence, no engine call.
  h.Feed(false);
  const double before = h.EngineTime();
  const uint64_t pulls = h.pulls.load();
  const uint32_t frames = RandomBlock(rng);
  OSStatus s = h.Render(frames);
  if (s != kAudioUnitErr_NoConnection)
    Fault(Str(where, ": a render without input source answered ", AudioStatusName(s)));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t f = 0; f < frames; ++f)
      if (h.out[size_t(c) * h.maxFrames + f] != 0.0f) {
        Fault(Str(where, ": a render without input source left sound in channel ", c));
        c = channels;
        break;
      }
  if (h.EngineTime() != before || h.pulls.load() != pulls)
    Fault(Str(where, ": a render without input source called the engine"));
  h.Feed(true);
  if (h.Document() != saved) Fault(Str(where, ": rendering changed the document"));
  // The same instance set up anew at another rate, channel count and
  // longest slice: its blocks, longer ones than before among them, find
  // room made while it was set up; a block longer than the slice (the
  // host's fault) is refused with silence.
  const double rate2 = kRates[rng() % std::size(kRates)];
  const uint32_t channels2 = RandomChannels(rng);
  const uint32_t slices[] = {64, 441, 1024, 4096, 4097, 8192};
  const uint32_t slice2 = slices[rng() % std::size(slices)];
  const std::string again =
      Str(where, " then ", rate2, " Hz, ", channels2, " channels, slices up to ", slice2);
  if (!h.Reformat(rate2, channels2, slice2)) return;
  ResetAudioThreadCounts();
  std::vector<uint32_t> sizes2 = {slice2, slice2 == 8192 ? 1 : slice2 + 1};
  while (sizes2.size() < 10) sizes2.push_back(RandomBlock(rng));
  std::shuffle(sizes2.begin(), sizes2.end(), rng);
  for (size_t b = 0; b < sizes2.size(); ++b) {
    const uint32_t frames = sizes2[b];
    const Input kind = Input(rng() % int(Input::kCount));
    h.Fill(kind, frames, rng);
    const OSStatus expected = frames > slice2 ? kAudioUnitErr_TooManyFramesToProcess : noErr;
    if (OSStatus s2 = h.Render(frames); s2 != expected) {
      Fault(Str(again, ": a block of ", frames, " answered ", AudioStatusName(s2)));
      break;
    }
    const std::string block = Str(again, " block ", b, " of ", frames, " (", InputName(kind), " in)");
    if (!h.CheckOutput(frames, block)) break;
    if (expected != noErr && !h.Silent(frames)) {
      Fault(Str(block, ": a refused block left sound"));
      break;
    }
  }
  CountsClean(GetAudioThreadCounts(), again, sizes2.size());
  if (h.Document() != saved) Fault(Str(again, ": setting up anew changed the document"));
}

// The subnormal/normal cost: the same patch fed normal noise and subnormal
// noise in alternating runs of blocks. Answers the ratio of the medians.
double DenormalCost(Context& cx, int runs) {
  Host h;
  if (!h.Open(48000, 2, 8192, "denormal cost")) return 0;
  // Filters, delays and gains: the arithmetic subnormals slow down.
  std::string doc = "velbrin test patch 1\ninput 1 0\ninput 2 1\noutput 9 0\noutput 10 1\n";
  bool haveFilter = false;
  for (const NodeType& t : cx.docs.types)
    if (t.name == "Filter") haveFilter = true;
  if (haveFilter)
    doc += "node 3 Filter\nnode 4 Filter\nnode 5 Filter\nnode 6 Filter\n"
           "set 3 frequency 1000\nset 4 frequency 1000\nset 5 frequency 3000\nset 6 frequency 3000\n"
           "set 3 resonance 0.7\nset 4 resonance 0.7\nset 5 resonance 0.7\nset 6 resonance 0.7\n"
           "connect 1 in 3 in\nconnect 2 in 4 in\nconnect 3 out 5 in\nconnect 4 out 6 in\n"
           "node 7 Mult\nnode 8 Mult\nset 7 b 0.5\nset 8 b 0.5\n"
           "connect 5 out 7 a\nconnect 6 out 8 a\nconnect 7 product 9 out\nconnect 8 product 10 out\n";
  else
    doc = GainDoc(0.5);
  if (!LoadAndSettle(h, doc, "denormal cost")) return 0;
  std::vector<double> normal, subnormal;
  Rng rng(cx.options.seed);
  for (int r = 0; r < runs; ++r)
    for (Input kind : {Input::kNoise, Input::kSubnormal}) {
      h.Fill(kind, 512, rng);
      for (int b = 0; b < 8; ++b) {
        auto start = Clock::now();
        h.Render(512);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (b >= 2) (kind == Input::kNoise ? normal : subnormal).push_back(took);
        h.CheckOutput(512, Str("denormal cost (", InputName(kind), ")"));
      }
    }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double n = median(normal);
  return n > 0 ? median(subnormal) / n : 0.0;
}

// ---- The LV2 path through lilv ----

// Runs blocks of every input kind through an LV2 instance: a short one
// first, then random ones of up to 8192 frames (past the maxBlockLength the
// instance was given among them, which the plug-in cuts into slices), with
// the audio thread quiet after the first. Answers false when the output is
// bad.
bool RunLv2(Lv2World& w, LilvInstance* instance, Rng& rng, int blocks, const std::string& where) {
  std::vector<uint32_t> sizes = {64};
  for (int b = 0; b < blocks; ++b) sizes.push_back(1 + uint32_t(rng() % 8192));
  bool clean = true;
  for (size_t b = 0; b < sizes.size() && clean; ++b) {
    if (b == 1) ResetAudioThreadCounts();
    const uint32_t frames = sizes[b];
    const Input kind = Input(rng() % int(Input::kCount));
    for (uint32_t f = 0; f < frames; ++f) {
      w.audio[0][f] = Sample(kind, rng);
      w.audio[1][f] = Sample(kind, rng);
    }
    lilv_instance_run(instance, frames);
    gReport->blocks++;
    gReport->samples += 2 * frames;
    for (int c = 2; c < 4 && clean; ++c)
      for (uint32_t f = 0; f < frames; ++f)
        if (BadSample(w.audio[c][f])) {
          Fault(Str(where, ": LV2 output ", c - 2, " frame ", f, " of ", frames, " is ", w.audio[c][f],
                    " (", InputName(kind), " in)"));
          clean = false;
          break;
        }
  }
  if (sizes.size() > 1)
    clean = CountsClean(GetAudioThreadCounts(), where, sizes.size() - 1) && clean;
  return clean;
}

// An instance given a random maxBlockLength (or none, as lv2apply gives).
LilvInstance* Instantiate(Lv2World& w, double rate, Rng& rng) {
  const int32_t lengths[] = {0, 1, 64, 512, 1024, 4096, 8192, 100000};
  const int32_t maxBlock = lengths[rng() % std::size(lengths)];
  LilvInstance* i = w.Instantiate(rate, maxBlock);
  if (i) gReport->instances++;
  return i;
}

using host_tools::ReadFile;

// The instance lilv loads makes the units this program makes: a document
// holding each of them with an empty state field saves through lilv as in
// process (a unit made writes its state into the field, one that cannot be
// made leaves it empty).
void Lv2UnitsCheck(Context& cx) {
  Lv2World* w = cx.lv2;
  if (!w || !w->plugin || cx.docs.units.empty()) return;
  std::string doc = "velbrin test patch 1\n";
  for (size_t k = 0; k < cx.docs.units.size(); ++k)
    doc += Str("unit ", k + 1, " ", cx.docs.units[k].name, "\nunitstate ", k + 1, " \n");
  const std::string where = "the units through lilv";
  Host h;
  if (!h.Open(48000, 2, 8192, where) || !LoadAndSettle(h, doc, where)) return;
  const std::string inProcess = h.Document();
  LilvInstance* x = w->Instantiate(48000);
  if (!x) {
    Fault(Str(where, ": lilv could not instantiate the plug-in"));
    return;
  }
  gReport->instances++;
  if (w->SetDocument(x, doc) != LV2_STATE_SUCCESS)
    Fault(Str(where, ": the LV2 restore refused a document the process took:\n", doc));
  else if (const std::string throughLilv = w->Document(x); throughLilv != inProcess)
    Fault(Str(where, ": the instance lilv loads makes other units than this program:\n", inProcess,
              "\n--- through lilv ---\n", throughLilv));
  lilv_instance_free(x);
}

// Save, restore into a fresh instance, save again: the same bytes, in
// process and through lilv's state.ttl.
void StateRound(Context& cx, int round) {
  Rng& rng = cx.rng;
  const std::string where = Str("state round ", round);
  const std::string doc = cx.docs.Random(rng);
  Host a, b, c;
  if (!a.Open(kRates[rng() % std::size(kRates)], 2, 8192, where + " first")) return;
  if (!LoadAndSettle(a, doc, where)) return;
  for (int k = 0; k < 4; ++k) {
    a.Fill(Input::kNoise, 441, rng);
    a.Render(441);
  }
  ClassInfo first = a.Save();
  Array<char> firstBytes;
  first.Serialize(&firstBytes);
  // A host keeps the dictionary as bytes and reads it back.
  ClassInfo parsed;
  std::string error;
  if (!ClassInfo::Parse(firstBytes, &parsed, &error) || !(parsed == first))
    Fault(Str(where, ": the saved dictionary does not read back: ", error));
  if (!b.Open(kRates[rng() % std::size(kRates)], RandomChannels(rng), 8192, where + " second")) return;
  if (OSStatus s = b.Restore(parsed); s != noErr)
    Fault(Str(where, ": restoring a saved state answered ", AudioStatusName(s), ":\n", doc));
  ClassInfo second = b.Save();
  Array<char> secondBytes;
  second.Serialize(&secondBytes);
  if (secondBytes != firstBytes)
    Fault(Str(where, ": state saved after a restore differs:\n", a.Document(), "\n--- then ---\n",
              b.Document()));
  if (!c.Open(kRates[rng() % std::size(kRates)], 2, 8192, where + " third")) return;
  c.Restore(second);
  ClassInfo third = c.Save();
  if (!(third == first)) Fault(Str(where, ": state differs after two restores"));
  gReport->roundTrips += 2;

  // Through the LV2 entry points and lilv's state files.
  Lv2World* w = cx.lv2;
  if (!w || !w->plugin) return;
  const double rate = kRates[rng() % std::size(kRates)];
  LilvInstance* x = Instantiate(*w, rate, rng);
  LilvInstance* y = Instantiate(*w, kRates[rng() % std::size(kRates)], rng);
  if (!x || !y) {
    Fault(Str(where, ": lilv could not instantiate the plug-in"));
    if (x) lilv_instance_free(x);
    if (y) lilv_instance_free(y);
    return;
  }
  const std::string docBytes = a.Document();
  if (w->SetDocument(x, docBytes) != LV2_STATE_SUCCESS)
    Fault(Str(where, ": the LV2 restore refused a saved document"));
  RunLv2(*w, x, rng, 3, where + " lv2 first");
  const std::string dirX = Str(cx.temp, "/lv2-", round, "-x"), dirY = Str(cx.temp, "/lv2-", round, "-y");
  if (!w->Save(x, dirX)) Fault(Str(where, ": lilv could not save the state"));
  if (!w->Restore(y, dirX + "/state.ttl")) Fault(Str(where, ": lilv could not read its state.ttl"));
  RunLv2(*w, y, rng, 3, where + " lv2 second");
  if (!w->Save(y, dirY)) Fault(Str(where, ": lilv could not save the state again"));
  const std::string ttlX = ReadFile(dirX + "/state.ttl"), ttlY = ReadFile(dirY + "/state.ttl");
  if (ttlX.empty() || ttlX != ttlY) Fault(Str(where, ": state.ttl differs after a restore through lilv"));
  if (const std::string throughY = w->Document(y); throughY != docBytes)
    Fault(Str(where, ": the document through lilv differs from the one saved in process:\n", docBytes,
              "\n--- through lilv ---\n", throughY));
  lilv_instance_free(x);
  lilv_instance_free(y);
  fs::remove_all(dirX);
  fs::remove_all(dirY);
  gReport->lv2RoundTrips++;
}

// Random, truncated, oversized and other components' state: refused, and
// the document stays.
void RefusalRound(Context& cx, int round, AudioUnit other) {
  Rng& rng = cx.rng;
  const std::string where = Str("refusal round ", round);
  Host h;
  if (!h.Open(44100, 2, 8192, where)) return;
  if (!LoadAndSettle(h, cx.docs.Random(rng), where)) return;
  const ClassInfo good = h.Save();
  const std::string doc = h.Document();
  const std::string editorDoc = [&] {
    Array<char> b = h.au->GetEditor()->Save();
    return std::string(b.begin(), b.end());
  }();
  auto editorNow = [&] {
    Array<char> b = h.au->GetEditor()->Save();
    return std::string(b.begin(), b.end());
  };

  struct Case {
    std::string name;
    ClassInfo info;
    bool scriptsRefuse;  // the kit takes it; the scripts cannot read the document
  };
  std::vector<Case> cases;
  auto withDoc = [&](const std::string& bytes) {
    ClassInfo i = good;
    i.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(bytes.begin(), bytes.end()));
    return i;
  };
  {
    std::string junk(1 + rng() % 4096, '\0');
    for (char& ch : junk) ch = char(rng());
    cases.push_back({"random bytes", withDoc(junk), true});
  }
  cases.push_back({"a random document line", withDoc(doc + "node 99999 NoSuchNode\n"), true});
  {
    std::string big(GravelwispAU::kMaxStateBytes + 1 + rng() % 64, 'x');
    cases.push_back({"an oversized document", withDoc(big), false});
  }
  if (other) {
    ClassInfo foreign;
    AudioUnitGetClassInfo(other, &foreign);
    cases.push_back({"another component's state", foreign, false});
    foreign.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(doc.begin(), doc.end()));
    cases.push_back({"another component's state with a document", foreign, false});
  }
  {
    ClassInfo i = good;
    i.SetInt("type", 0);
    cases.push_back({"a dictionary of another type", i, false});
  }
  for (const Case& k : cases) {
    OSStatus s = h.Restore(k.info);
    if (s == noErr) Fault(Str(where, ": ", k.name, " was accepted"));
    if (editorNow() != editorDoc) Fault(Str(where, ": ", k.name, " changed the editor's document"));
    const std::string saved = h.Document();
    // A document the scripts cannot read is handed back by SaveState as it
    // came (so a host saving the project loses nothing); everything else
    // leaves the saved state as it was.
    const ClassInfo::Bytes* sent = k.info.GetBytes(GravelwispAU::kStateKey);
    const std::string expected = k.scriptsRefuse ? std::string(sent->begin(), sent->end()) : doc;
    if (saved != expected) Fault(Str(where, ": after ", k.name, " the saved document is not the one expected"));
    h.Fill(Input::kNoise, 256, rng);
    h.Render(256);
    h.CheckOutput(256, Str(where, " after ", k.name));
    gReport->refusals++;
    // The good state again: accepted, and unread bytes forgotten.
    if (h.Restore(good) != noErr) Fault(Str(where, ": the good state was refused after ", k.name));
    if (h.Document() != doc) Fault(Str(where, ": the good state does not save back after ", k.name));
  }
  // Truncated and damaged dictionaries as a host stores them: the bytes
  // never parse into something the component takes wrongly.
  Array<char> bytes;
  good.Serialize(&bytes);
  for (int k = 0; k < 16; ++k) {
    Array<char> damaged = bytes;
    if (k % 2) damaged.resize(rng() % damaged.size());
    else
      for (int n = 0; n < 4; ++n) damaged[rng() % damaged.size()] = char(rng());
    ClassInfo parsed;
    if (!ClassInfo::Parse(damaged, &parsed)) {
      gReport->refusals++;
      continue;
    }
    OSStatus s = h.Restore(parsed);
    if (s != noErr && editorNow() != editorDoc)
      Fault(Str(where, ": a refused damaged dictionary changed the document"));
    h.Render(128);
    h.CheckOutput(128, where + " after a damaged dictionary");
    h.Restore(good);
  }
  // The LV2 path: a chunk of junk, a truncated document, a wrong type.
  Lv2World* w = cx.lv2;
  if (!w || !w->plugin) return;
  LilvInstance* x = Instantiate(*w, 48000, rng);
  if (!x) return;
  if (w->SetDocument(x, doc) != LV2_STATE_SUCCESS) {
    Fault(Str(where, ": the LV2 restore refused a good document"));
    lilv_instance_free(x);
    return;
  }
  struct Bad {
    std::string bytes;
    const char* type;
  } bad[] = {{"garbage\x01\x02", LV2_ATOM__Chunk},
             {doc + "bogus line\n", LV2_ATOM__Chunk},
             {doc, LV2_ATOM__String},
             {std::string(GravelwispAU::kMaxStateBytes + 1, 'y'), LV2_ATOM__Chunk}};
  std::vector<std::string> tried;
  for (const Bad& b : bad) {
    if (w->SetDocument(x, b.bytes, b.type) == LV2_STATE_SUCCESS)
      Fault(Str(where, ": the LV2 restore accepted a bad state"));
    // Asked through the plug-in's state interface: the module lilv loaded
    // holds its own copy of the system, unknown to this program's. Bytes the
    // scripts could not read are handed back as they came (the host's
    // project keeps them, until a document loads); anything else saved is
    // the document.
    tried.push_back(b.bytes);
    const std::string now = w->Document(x);
    if (now != doc && std::find(tried.begin(), tried.end(), now) == tried.end())
      Fault(Str(where, ": a refused LV2 state changed the document"));
    RunLv2(*w, x, rng, 2, where + " lv2");
    gReport->refusals++;
  }
  lilv_instance_free(x);
}

// The product's own editor scripts (the plug-in bundle as it ships): a
// new document rendered through every input kind, saved, restored into a
// fresh instance and saved again byte for byte, and junk refused with the
// document kept. Runs only when that bundle's scripts are present.
void ProductRound(Context& cx, int round) {
  const std::string& bundle = cx.options.productBundle;
  if (bundle.empty() || access((bundle + "/resources/Editor.luajit").c_str(), R_OK) != 0) return;
  Rng& rng = cx.rng;
  const std::string where = Str("product round ", round);
  GravelwispAU::SetBundlePath(bundle);
  {
    Host a, b;
    const bool opened = a.Open(kRates[rng() % std::size(kRates)], RandomChannels(rng), 8192, where + " first") &&
                        b.Open(kRates[rng() % std::size(kRates)], 2, 8192, where + " second");
    if (opened) {
      a.au->FinishFades();
      a.Render(64);
      ResetAudioThreadCounts();
      for (int k = 0; k < 24; ++k) {
        const uint32_t frames = RandomBlock(rng);
        const Input kind = Input(rng() % int(Input::kCount));
        a.Fill(kind, frames, rng);
        if (OSStatus s = a.Render(frames); s != noErr)
          Fault(Str(where, ": a block of ", frames, " answered ", AudioStatusName(s)));
        if (!a.CheckOutput(frames, Str(where, " (", InputName(kind), " in)"))) break;
      }
      CountsClean(GetAudioThreadCounts(), where, 24);
      ClassInfo first = a.Save();
      if (OSStatus s = b.Restore(first); s != noErr)
        Fault(Str(where, ": restoring a saved new document answered ", AudioStatusName(s)));
      ClassInfo second = b.Save();
      if (!(second == first)) Fault(Str(where, ": the product document saved after a restore differs"));
      gReport->roundTrips++;
      const std::string doc = b.Document();
      std::string junk(1 + rng() % 2048, '\0');
      for (char& c : junk) c = char(rng());
      if (b.Load(junk) == noErr) Fault(Str(where, ": random bytes were taken as a document"));
      Array<char> now = b.au->GetEditor()->Save();
      if (std::string(now.begin(), now.end()) != doc)
        Fault(Str(where, ": random bytes changed the product document"));
      gReport->refusals++;
      b.Fill(Input::kNoise, 512, rng);
      b.Render(512);
      b.CheckOutput(512, where + " after refused bytes");
    }
  }
  GravelwispAU::SetBundlePath(cx.options.bundle);
}

// ---- The parallel round ----

// What the kit makes of one MIDI message the kit took: how many events
// reach the Editor (the notes held per channel, as the component tracks
// them, decide what CC 120 and 123 release).
struct MidiModel {
  bool held[16][128] = {};
  uint64_t Events(uint32_t status, uint32_t data1, uint32_t data2) {
    const uint8_t d1 = uint8_t(data1 & 127), d2 = uint8_t(data2 & 127);
    const int ch = int(status & 15);
    switch (status & 0xF0) {
      case 0x80: held[ch][d1] = false; return 1;
      case 0x90: held[ch][d1] = d2 > 0; return 1;
      case 0xB0:
        if (d1 == 120 || d1 == 123) {
          uint64_t n = 1;
          for (bool& h : held[ch])
            if (h) {
              h = false;
              ++n;
            }
          return n;
        }
        return 1;
      default: return 0;
    }
  }
};

struct Racer {
  Host host;
  std::string doc;
  std::mutex pause;          // held by the property thread while the unit is uninitialised
  std::atomic<bool> stop{false};
  // Bumped before and after every bypass change, so a render that saw the
  // same even count on both sides ran with bypass as it read it.
  std::atomic<uint64_t> bypassChanges{0};
  std::atomic<uint64_t> rendered{0};
  uint64_t expectedEvents = 0;
  uint64_t sent = 0;
};

void RenderThread(Racer& r, uint64_t seed) {
  Rng rng(seed);
  while (!r.stop.load()) {
    std::unique_lock<std::mutex> lock(r.pause);
    const uint32_t frames = RandomBlock(rng);
    const Input kind = Input(rng() % int(Input::kCount));
    r.host.Fill(kind, frames, rng);
    const uint64_t changesBefore = r.bypassChanges.load();
    const bool bypassBefore = r.host.au->ShouldBypassEffect();
    OSStatus s = r.host.Render(frames);
    const bool bypassAfter = r.host.au->ShouldBypassEffect();
    const bool steady = changesBefore % 2 == 0 && r.bypassChanges.load() == changesBefore;
    lock.unlock();
    if (s != noErr) {
      Fault(Str(r.host.name, ": a block of ", frames, " answered ", AudioStatusName(s)));
      continue;
    }
    // A bypassed block carries the host's own input.
    if (steady && !bypassBefore && !bypassAfter)
      r.host.CheckOutput(frames, Str(r.host.name, " (", InputName(kind), " in)"));
    r.rendered.fetch_add(1);
    std::this_thread::yield();
  }
}

// Sends storms of MIDI as a host's MIDI thread would: a parsed stream of
// random raw bytes (running status, system exclusive, stray data bytes),
// bursts of 10^4 notes and controllers, CC 120/123, and calls with
// arguments out of range. The pause lock keeps a burst out of the property
// thread's uninitialised spells (a host delivers MIDI to an initialised
// unit); the property thread sends its own MIDI while the unit is
// uninitialised.
void MidiThread(Racer& r, uint64_t seed) {
  Rng rng(seed);
  MidiModel model;
  AudioUnit unit = r.host.unit;
  auto send = [&](uint32_t status, uint32_t d1, uint32_t d2) {
    OSStatus s = MusicDeviceMIDIEvent(unit, status, d1, d2, uint32_t(rng() % 8192));
    r.sent++;
    const bool valid = status >= 0x80 && status <= 0xFF;
    if (s == noErr && valid) r.expectedEvents += model.Events(status, d1, d2);
    else if (s != (valid ? noErr : paramErr))
      Fault(Str(r.host.name, ": MIDI ", status, " ", d1, " ", d2, " answered ", AudioStatusName(s)));
  };
  std::vector<uint8_t> sysex;
  while (!r.stop.load()) {
    {
      std::lock_guard<std::mutex> lock(r.pause);
      switch (rng() % 4) {
        case 0: {  // raw bytes through a running-status parser
          uint8_t running = 0;
          uint8_t data[2];
          int have = 0;
          for (int i = 0; i < 2000; ++i) {
            const uint8_t b = uint8_t(rng());
            if (b >= 0xF8) continue;  // real time: no effect on the parser
            if (b == 0xF0) {
              sysex.assign(1, b);
              for (size_t n = rng() % 600; n; --n) sysex.push_back(uint8_t(rng() & 0x7F));
              sysex.push_back(0xF7);
              if (MusicDeviceSysEx(unit, sysex.data(), uint32_t(sysex.size())) != noErr)
                Fault(Str(r.host.name, ": system exclusive was refused"));
              r.sent++;
              running = 0;
              continue;
            }
            if (b >= 0x80) {
              running = b >= 0xF0 ? 0 : b;
              have = 0;
              continue;
            }
            if (!running) continue;
            data[have++] = b;
            const uint8_t kind = running & 0xF0;
            const int needs = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (have == needs) {
              send(running, data[0], needs == 2 ? data[1] : 0);
              have = 0;
            }
          }
          break;
        }
        case 1:  // a burst of 10^4 events between blocks
          for (int i = 0; i < 10000; ++i) {
            static const uint32_t kinds[] = {0x90, 0x80, 0xB0};
            send(kinds[rng() % 3] | uint32_t(rng() % 16), uint32_t(rng() % 128), uint32_t(rng() % 128));
          }
          break;
        case 2:  // all notes off, all sound off
          for (int i = 0; i < 64; ++i) send(0xB0 | uint32_t(rng() % 16), (rng() & 1) ? 120 : 123, 0);
          break;
        default:  // arguments out of range: 7-bit data taken, bad status refused
          for (int i = 0; i < 64; ++i) send(uint32_t(rng() % 0x120), uint32_t(rng()), uint32_t(rng()));
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
  }
}

void PropertyThread(Racer& r, uint64_t seed) {
  Rng rng(seed);
  AudioUnit unit = r.host.unit;
  while (!r.stop.load()) {
    switch (rng() % 4) {
      case 0: {  // reads of the private properties
        for (int i = 0; i < 200; ++i) {
          static const AudioUnitPropertyID ids[] = {kEditorPointerProperty,
                                                    kMusicDeviceProperty_InstrumentCount,
                                                    kAudioUnitProperty_CocoaUI};
          const AudioUnitPropertyID id = ids[rng() % 3];
          struct {
            void* editor;
            uint32_t count;
            AudioUnitViewInfo view;
          } data;
          void* where = id == kEditorPointerProperty ? static_cast<void*>(&data.editor)
                        : id == kAudioUnitProperty_CocoaUI ? static_cast<void*>(&data.view)
                                                           : static_cast<void*>(&data.count);
          uint32_t size = id == kEditorPointerProperty ? sizeof data.editor
                          : id == kAudioUnitProperty_CocoaUI ? sizeof data.view : sizeof data.count;
          uint32_t infoSize = 0;
          bool writable = true;
          AudioUnitGetPropertyInfo(unit, id, kAudioUnitScope_Global, 0, &infoSize, &writable);
          if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, where, &size) != noErr)
            Fault(Str(r.host.name, ": reading property ", id, " failed"));
          else if (id == kEditorPointerProperty && data.editor != r.host.au->GetEditor().get())
            Fault(Str(r.host.name, ": property 65540 is not the Editor"));
        }
        break;
      }
      case 1: {  // bypass toggles
        for (int i = 0; i < 20; ++i) {
          uint32_t on = uint32_t(rng() & 1);
          r.bypassChanges++;
          AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, 4);
          r.bypassChanges++;
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        }
        uint32_t off = 0;
        r.bypassChanges++;
        AudioUnitSetProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off, 4);
        r.bypassChanges++;
        break;
      }
      case 2: {  // stream-format changes while uninitialised
        std::lock_guard<std::mutex> lock(r.pause);
        AudioUnitUninitialize(unit);
        for (int i = 0; i < 20; ++i) {
          AudioStreamFormat f;
          f.sampleRate = (rng() % 5) ? double(kRates[rng() % std::size(kRates)])
                                     : double(int64_t(rng() % 3) - 1) * 1e12;
          f.channelsPerFrame = uint32_t(rng() % 80);
          if (rng() % 4 == 0) f.bytesPerFrame = 2;
          if (rng() % 4 == 0) f.interleaved = true;
          AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat,
                               (rng() & 1) ? kAudioUnitScope_Input : kAudioUnitScope_Output,
                               uint32_t(rng() % 2), &f, sizeof f);
          uint32_t maxFrames = uint32_t(rng() % 20000);
          if (rng() % 3 == 0)
            AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                 kAudioUnitScope_Global, 0, &maxFrames, 4);
        }
        r.host.SetFormat(r.host.rate, r.host.channels);
        AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
                             0, &r.host.maxFrames, 4);
        if (MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 0) != kAudioUnitErr_Uninitialized)
          Fault(Str(r.host.name, ": MIDI was taken while the unit was uninitialised"));
        if (OSStatus s = AudioUnitInitialize(unit); s != noErr)
          Fault(Str(r.host.name, ": initialising again answered ", AudioStatusName(s)));
        break;
      }
      default: {  // state saves while rendering
        for (int i = 0; i < 3; ++i)
          if (r.host.Document() != r.doc)
            Fault(Str(r.host.name, ": the document changed while it played:\n", r.host.Document(),
                      "\n--- was ---\n", r.doc));
        gReport->roundTrips++;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
  }
}

void ParallelRound(Context& cx, int round, double seconds) {
  Rng& rng = cx.rng;
  const int n = cx.options.instances;
  std::vector<std::unique_ptr<Racer> > racers;
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<Racer>();
    const std::string name = Str("parallel round ", round, " instance ", i);
    const uint32_t channels = (rng() % 3) ? 2 : RandomChannels(rng);
    if (!r->host.Open(kRates[rng() % std::size(kRates)], channels, 8192, name)) return;
    if (!LoadAndSettle(r->host, cx.docs.Random(rng), name)) return;
    r->doc = r->host.Document();
    racers.push_back(std::move(r));
  }
  ResetAudioThreadCounts();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    Racer& r = *racers[i];
    threads.emplace_back(RenderThread, std::ref(r), rng());
    threads.emplace_back(MidiThread, std::ref(r), rng());
    threads.emplace_back(PropertyThread, std::ref(r), rng());
  }
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gReport->Progress();
  }
  for (auto& r : racers) r->stop = true;
  for (std::thread& t : threads) t.join();
  const AudioThreadCounts counts = GetAudioThreadCounts();
  for (auto& r : racers) {
    Host& h = r->host;
    r->host.Render(64);  // MIDI queued before the stop reaches the patch
    const MidiCounts engine = h.au->GetMidiCounts();
    const MidiCounts editor = h.au->GetEditor()->GetMidiCounts();
    h.au->GetEditor()->_Tick(1);
    const MidiCounts ticked = h.au->GetEditor()->GetMidiCounts();
    // Events the engine was given: delivered or dropped, none lost.
    if (engine.received != engine.delivered + engine.dropped)
      Fault(Str(h.name, ": MIDI received ", engine.received, " != delivered ", engine.delivered,
                " + dropped ", engine.dropped));
    if (ticked.received != ticked.delivered + ticked.dropped)
      Fault(Str(h.name, ": MIDI for the scripts received ", ticked.received, " != delivered ",
                ticked.delivered, " + dropped ", ticked.dropped));
    if (engine.received != editor.received)
      Fault(Str(h.name, ": the Editor passed on ", editor.received, " MIDI events, the engine got ",
                engine.received));
    if (editor.received != r->expectedEvents)
      Fault(Str(h.name, ": ", r->expectedEvents, " MIDI events were sent, the Editor got ",
                editor.received));
    gReport->midiSent += editor.received;
    gReport->midiMessages += r->sent;
    if (h.Document() != r->doc) Fault(Str(h.name, ": the document changed while it played"));
  }
  uint64_t rendered = 0;
  for (auto& r : racers) rendered += r->rendered.load();
  CountsClean(counts, Str("parallel round ", round), rendered);
}

// ---- Setup ----

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: velbrin-torture [--seed N] [--seconds S | --quick] [--instances N]\n"
               "                       [--bundle DIR] [--product-bundle DIR] [--lv2-path DIRS] [--log FILE]\n"
               "                       [--temp DIR]\n"
               "       velbrin-torture --jalv --period P --rate R [--seconds S] [--lv2-path DIRS]\n");
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "velbrin-torture: %s\n", message.c_str());
  PrintUsage(stderr);
  return 2;
}

bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (!text[0] || *end || errno || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A descriptor closed at start is not taken by the first file opened.
  FillClosedStandardDescriptors();
  Options o;
  bool jalv = false;
  double period = 256, rate = 48000;
  bool secondsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](double* out) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], out)) return false;
      ++i;
      return true;
    };
    auto text = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    double v;
    if (a == "--seed" && value(&v) && v >= 0) o.seed = uint64_t(v);
    else if (a == "--seconds" && value(&v) && v >= 0 && v < 1e7) o.seconds = v, secondsGiven = true;
    else if (a == "--instances" && value(&v) && v >= 1 && v <= 64) o.instances = int(v);
    else if (a == "--quick") o.quick = true;
    else if (a == "--jalv") jalv = true;
    else if (a == "--period" && value(&v) && v >= 1 && v <= 65536) period = v;
    else if (a == "--rate" && value(&v) && v >= 1000 && v <= 1e6) rate = v;
    else if (a == "--bundle" && text(&o.bundle)) {}
    else if (a == "--product-bundle" && text(&o.productBundle)) {}
    else if (a == "--lv2-path" && text(&o.lv2Path)) {}
    else if (a == "--log" && text(&o.log)) {}
    else if (a == "--temp" && text(&o.temp)) {}
    else if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    else return Usage("bad argument '" + a + "'");
  }
  if (jalv)
    return RunJalv({uint32_t(period), uint32_t(rate), secondsGiven ? o.seconds : 3.0, o.lv2Path,
                    o.seed, o.temp});
  if (o.quick && !secondsGiven) o.seconds = 0;

  // The report goes to our own copy of standard output; what the component
  // prints goes to the log.
  Report report;
  report.out = fdopen(dup(1), "w");
  gReport = &report;
  Timing timing;
  gTiming = &timing;
  {
    int log = open(o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log < 0) return Usage("cannot write the log '" + o.log + "'");
    std::fflush(stdout);
    dup2(log, 1);
    close(log);
  }
  FILE* out = report.out;
  if (!CountingAllocatorInstalled()) return 1;

  std::string lv2Path = o.lv2Path;
  if (access("/usr/lib/lv2", R_OK) == 0) lv2Path += ":/usr/lib/lv2";
  setenv("LV2_PATH", lv2Path.c_str(), 1);
  GravelwispAU::SetBundlePath(o.bundle);
  RegisterTestUnits();

  Context cx;
  cx.options = o;
  cx.rng.seed(o.seed);
  std::error_code ec;
  cx.temp = o.temp.empty() ? (fs::temp_directory_path() / Str("velbrin-torture-", getpid())).string() : o.temp;
  fs::create_directories(cx.temp, ec);
  SetLogDir(cx.temp);

  cx.docs.types = NodeTypes();
  for (const char* unit : {"Velbrin Test: Gain", "Velbrin Test: Ring", "Velbrin Test: Tone",
                           "Velbrin Test: Hum", "David Robillard: MDA Overdrive"}) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    RefPtr<AudioAUNode> node = AudioAUNode::New(patch, unit, 48000.0);
    if (node->IsValid())
      cx.docs.units.push_back({unit, int(node->GetInputNames().size()), int(node->GetOutputNames().size())});
  }
  Lv2World lv2(o.lv2Path);
  if (lv2.plugin) cx.lv2 = &lv2;
  else std::fprintf(out, "velbrin-torture: the LV2 path is skipped: no plug-in %s in %s\n", kVelbrinLv2Uri,
                    o.lv2Path.c_str());

  // Another component's state for the refusals.
  AudioUnit other = nullptr;
  if (AudioComponent c = FindComponent("Velbrin Test: Gain")) AudioComponentInstanceNew(c, &other);

  std::fprintf(out, "velbrin-torture: seed %llu, %s, %zu node types, units:",
               (unsigned long long)o.seed, o.quick ? "quick" : Str(o.seconds, " s").c_str(),
               cx.docs.types.size());
  for (const UnitChoice& u : cx.docs.units) std::fprintf(out, " '%s'", u.name.c_str());
  std::fprintf(out, "\n");
  std::fflush(out);

  Lv2UnitsCheck(cx);

  // A watchdog: a round that makes no progress for two minutes is a hang.
  std::atomic<bool> done{false};
  report.Progress();
  std::thread watchdog([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
          Clock::now().time_since_epoch()).count();
      if (now - report.lastProgress.load() > 180) {
        std::fprintf(out, "FAULT: no progress for three minutes (a hang); stopping\n");
        std::fflush(out);
        std::_Exit(1);
      }
    }
  });

  const auto start = Clock::now();
  std::vector<double> ratios;
  int round = 0;
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  if (o.quick) {
    ratios.push_back(DenormalCost(cx, 4));
    for (int k = 0; k < 3; ++k) FormatRound(cx, round++, 24);
    report.Progress();
    StateRound(cx, round++);
    RefusalRound(cx, round++, other);
    ProductRound(cx, round++);
    report.Progress();
    ParallelRound(cx, round++, 2.0);
  }
  while (!o.quick && elapsed() < o.seconds) {
    if (round % 20 == 0) ratios.push_back(DenormalCost(cx, 16));
    switch (round % 5) {
      case 0:
      case 1: FormatRound(cx, round, 64); break;
      case 2: StateRound(cx, round); break;
      case 3:
        RefusalRound(cx, round, other);
        ProductRound(cx, round);
        break;
      default: ParallelRound(cx, round, std::min(20.0, std::max(2.0, o.seconds / 50))); break;
    }
    ++round;
    report.rounds++;
    report.Progress();
  }
  done = true;
  watchdog.join();
  if (other) AudioComponentInstanceDispose(other);

  std::fprintf(out,
               "velbrin-torture: %d rounds in %.0f s: %llu blocks (%llu samples), %llu instances, "
               "%llu state round trips in process and %llu through lilv, %llu refused states, "
               "%llu MIDI messages sent giving %llu events checked\n",
               round, elapsed(), (unsigned long long)report.blocks.load(),
               (unsigned long long)report.samples.load(), (unsigned long long)report.instances.load(),
               (unsigned long long)report.roundTrips.load(),
               (unsigned long long)report.lv2RoundTrips.load(), (unsigned long long)report.refusals.load(),
               (unsigned long long)report.midiMessages.load(), (unsigned long long)report.midiSent.load());
  std::fprintf(out,
               "after their first block, in %llu blocks checked, audio threads allocated %llu, "
               "freed %llu, waited for a lock %llu and printed %llu times (each one a fault)\n",
               (unsigned long long)report.quietBlocks.load(),
               (unsigned long long)report.audioAllocations.load(),
               (unsigned long long)report.audioFrees.load(),
               (unsigned long long)report.audioLockWaits.load(),
               (unsigned long long)report.audioPrints.load());
  timing.Print(out);
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty())
    std::fprintf(out, "subnormal/normal input cost ratio: %.3f (median of %zu runs, %.3f to %.3f)\n",
                 ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
  const uint64_t faults = report.faults.load();
  if (faults) std::fprintf(out, "velbrin-torture: %llu faults\n", (unsigned long long)faults);
  else std::fprintf(out, "velbrin-torture: no fault\n");
  std::fflush(out);
  fs::remove_all(cx.temp, ec);
  return faults ? 1 : 0;
}
