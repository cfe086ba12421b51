#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "audio/CoreNodes.h"
#include "audio/Engine.h"
#include "audio/HostEngine.h"
#include "audio/InputOutputNodes.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/RealTime.h"

namespace {

// Engine whose patches render fixed per-channel values, so the engine's own
// mixing, fading and clamping can be measured exactly.
class FixedEngine : public HostEngine {
public:
  FixedEngine(unsigned inputs = 1, unsigned outputs = 2) {
    EXPECT_TRUE(SetStreamFormat(44100, inputs, outputs));
  }

  void _ProcessPatch(AudioPatch& patch, const float*, unsigned long, float* output,
                     unsigned long channels, const AudioNode::StreamInfo& info) override {
    calls[&patch]++;
    seen.push_back(info);
    audioThread = audioThread && IsAudioThread();
#if defined(__x86_64__)
    flushing = flushing && (_mm_getcsr() & 0x8040u) == 0x8040u;
#endif
    const std::vector<float>& v = values[&patch];
    for (uint32_t f = 0; f < info.frames; ++f)
      for (unsigned long c = 0; c < channels; ++c)
        output[f * channels + c] = v.empty() ? 0.0f : v[c % v.size()];
  }

  // One block; returns its output.
  std::vector<float> Block(uint32_t frames, uint32_t rate = 44100) {
    std::vector<float> in(frames * GetInputChannels(), 0.0f);
    std::vector<float> out(frames * GetOutputChannels(), 7.0f);
    AudioNode::StreamInfo info;
    info.frames = frames;
    info.sampleRate = rate;
    info.reserved = 0x1234;
    info.playhead = 999;    // ignored by the engine
    info.playRate = -3.0;   // likewise
    ProcessSamples(in.data(), out.data(), info);
    return out;
  }

  std::map<const AudioPatch*, std::vector<float> > values;
  std::map<const AudioPatch*, int> calls;
  std::vector<AudioNode::StreamInfo> seen;
  bool audioThread = true;
  bool flushing = true;
};

RefPtr<AudioPatch> Patch(FixedEngine& engine, std::vector<float> values) {
  RefPtr<AudioPatch> p = AudioPatch::New();
  engine.values[p.get()] = std::move(values);
  return p;
}

bool Follows(const AudioPatch& patch, AudioEngine* engine) {
  for (PatchListener* l : patch._listeners)
    if (l == engine) return true;
  return false;
}

}  // namespace

TEST(EngineTest, FreshEngineIsSilentAndKeepsTimeAndTransport) {
  RefPtr<FixedEngine> engine(new FixedEngine());
  for (float x : engine->Block(64)) EXPECT_EQ(x, 0.0f);
  EXPECT_DOUBLE_EQ(engine->GetTime(), 64.0 / 44100.0);
  EXPECT_EQ(engine->_GetPlayheadSamples(), 0u);
  EXPECT_FALSE(engine->IsPlaying());

  RefPtr<AudioPatch> a = Patch(*engine, {0.5f});
  engine->SetPatch(a);
  engine->_SetPlayheadSamples(1000);
  engine->StartPlayhead();
  engine->Block(512);
  EXPECT_EQ(engine->_GetPlayheadSamples(), 1512u);
  engine->StopPlayhead();
  engine->Block(512);
  EXPECT_EQ(engine->_GetPlayheadSamples(), 1512u);
  ASSERT_EQ(engine->seen.size(), 2u);
  // The patches see the engine's transport and the caller's other fields.
  EXPECT_EQ(engine->seen[0].playhead, 1000u);
  EXPECT_EQ(engine->seen[0].playRate, 1.0);
  EXPECT_EQ(engine->seen[1].playhead, 1512u);
  EXPECT_EQ(engine->seen[1].playRate, 0.0);
  for (const AudioNode::StreamInfo& info : engine->seen) {
    EXPECT_EQ(info.frames, 512u);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.reserved, 0x1234u);
  }
  EXPECT_TRUE(engine->audioThread);
  EXPECT_TRUE(engine->flushing);
  EXPECT_FALSE(IsAudioThread());
}

TEST(EngineTest, TimeAndPlayheadArithmetic) {
  RefPtr<FixedEngine> engine(new FixedEngine());
  for (int i = 0; i < 100; ++i) engine->Block(441);
  EXPECT_NEAR(engine->GetTime(), 1.0, 1e-12);

  struct Case {
    double seconds;
    uint32_t stored;
  };
  for (const Case& c : {Case{1.0, 44100u}, Case{0.5, 22050u}, Case{-1.0, 4294967296u - 44100u},
                        Case{1e30, 0u}, Case{std::nan(""), 0u}}) {
    engine->SetPlayhead(c.seconds);
    EXPECT_EQ(engine->_GetPlayheadSamples(), c.stored) << c.seconds;
  }
  engine->SetPlayhead(1.0);
  EXPECT_EQ(engine->GetPlayhead(), 1.0);

  // The playhead's seconds follow the blocks' own rate.
  engine->Block(480, 48000);
  EXPECT_EQ(engine->GetSampleRate(), 48000u);
  engine->SetPlayhead(1.0);
  EXPECT_EQ(engine->_GetPlayheadSamples(), 48000u);
  engine->SetPlayhead(2.5);
  EXPECT_EQ(engine->GetPlayhead(), 2.5);
  EXPECT_NEAR(engine->GetTime(), 1.01, 1e-12);
}

// From a fresh engine the first frame is scaled by 0 and each following one
// by 1e-4 more, accumulated in single precision and heard at most at 1, to
// the end of the block in which the gain reaches 1; later blocks are unscaled.
TEST(EngineTest, FadeInGainsFrameByFrame) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 2));
  RefPtr<AudioPatch> a = Patch(*engine, {0.5f, -0.25f});
  engine->SetPatch(a);
  float gain = 0.0f;
  int fullBlocks = 0;
  for (int block = 0; block < 22; ++block) {
    std::vector<float> out = engine->Block(512);
    bool scaled = gain < 1.0f;
    for (int f = 0; f < 512; ++f) {
      float g = scaled ? std::fmin(gain, 1.0f) : 1.0f;
      ASSERT_EQ(out[2 * f], 0.5f * g) << block << " " << f;
      ASSERT_EQ(out[2 * f + 1], -0.25f * g) << block << " " << f;
      if (scaled) gain += 1e-4f;
    }
    fullBlocks += scaled ? 0 : 1;
  }
  EXPECT_EQ(fullBlocks, 2);  // 10000 frames need 20 blocks of 512
  EXPECT_GE(engine->_GetFadeInGain(), 1.0f);

  // Setting the playing patch again does not restart its fade-in.
  float before = engine->_GetFadeInGain();
  engine->SetPatch(a);
  EXPECT_EQ(engine->_GetFadeInGain(), before);
  EXPECT_EQ(engine->_GetGhostCount(), 0u);
}

// A crossfade between two constants moves by no more than the fade slope per
// frame, and the ghost is dropped in the block where its gain reaches 0.01.
TEST(EngineTest, CrossfadeIsSmoothAndGhostEndsOnTime) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 1));
  RefPtr<AudioPatch> a = Patch(*engine, {0.8f});
  RefPtr<AudioPatch> b = Patch(*engine, {-0.6f});
  engine->SetPatch(a);
  for (int i = 0; i < 25; ++i) engine->Block(512);
  float ghostGain = 1.0f;  // the level heard, not the gain's overshoot
  engine->SetPatch(b);
  EXPECT_EQ(engine->_GetGhostCount(), 1u);

  float previous = 0.8f;
  const float slope = (0.8f + 0.6f) * 1e-4f + 1e-6f;
  int dropBlock = -1;
  for (int block = 0; block < 25; ++block) {
    std::vector<float> out = engine->Block(512);
    for (float x : out) {
      ASSERT_LE(std::fabs(x - previous), slope) << block;
      previous = x;
    }
    if (dropBlock < 0) {
      for (int f = 0; f < 512; ++f) ghostGain -= 1e-4f;
      if (double(ghostGain) <= 0.01) dropBlock = block;
      EXPECT_EQ(engine->_GetGhostCount(), dropBlock < 0 ? 1u : 0u) << block;
    }
  }
  EXPECT_EQ(dropBlock, 19);  // about 9900 frames
  EXPECT_EQ(engine->calls[a.get()], 25 + dropBlock + 1);
  EXPECT_EQ(previous, -0.6f);
}

// A replaced patch whose ghost held its last reference survives the audio
// thread's block and dies when the editing side collects it.
TEST(EngineTest, TwoPatchesBeforeABlockAndReleaseOnTheEditingSide) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 1));
  RefPtr<AudioPatch> a = Patch(*engine, {0.5f});
  RefPtr<AudioPatch> b = Patch(*engine, {0.25f});
  WeakPtr<AudioPatch> weakA(a);
  engine->SetPatch(a);
  engine->SetPatch(b);
  a = nullptr;
  ASSERT_TRUE(weakA);

  std::vector<float> out = engine->Block(64);
  float fade = 0.0f, ghost = 0.0f;
  for (int f = 0; f < 64; ++f) {
    EXPECT_EQ(out[f], 0.25f * fade + std::fmax(ghost, 0.0f) * 0.5f) << f;
    fade += 1e-4f;
    ghost -= 1e-4f;
  }
  EXPECT_EQ(engine->_GetGhostCount(), 0u);
  EXPECT_TRUE(weakA);  // not destroyed on the audio thread
  engine->CollectDroppedPatches();
  EXPECT_FALSE(weakA);
  EXPECT_TRUE(Follows(*b, engine.get()));
}

TEST(EngineTest, EmptyPatchFadesOutToSilence) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 1));
  RefPtr<AudioPatch> a = Patch(*engine, {1.0f});
  engine->SetPatch(a);
  for (int i = 0; i < 20; ++i) engine->Block(512);
  EXPECT_TRUE(Follows(*a, engine.get()));
  engine->SetPatch(nullptr);
  EXPECT_FALSE(engine->GetPatch());
  float first = engine->Block(512)[0];
  EXPECT_GT(first, 0.99f);
  for (int i = 0; i < 20; ++i) engine->Block(512);
  for (float x : engine->Block(512)) EXPECT_EQ(x, 0.0f);
  // The engine stops following a patch it no longer plays.
  engine->CollectDroppedPatches();
  EXPECT_FALSE(Follows(*a, engine.get()));
  // Setting nothing again changes nothing.
  engine->SetPatch(nullptr);
  EXPECT_EQ(engine->_GetGhostCount(), 0u);
}

TEST(EngineTest, DestroyingTheCurrentPatchSilencesTheNextBlock) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 1));
  RefPtr<AudioPatch> a = Patch(*engine, {0.5f});
  engine->SetPatch(a);
  for (int i = 0; i < 21; ++i) engine->Block(512);
  a = nullptr;
  EXPECT_FALSE(engine->GetPatch());
  EXPECT_EQ(engine->_GetGhostCount(), 0u);
  for (float x : engine->Block(512)) EXPECT_EQ(x, 0.0f);
}

// A patch set again while it fades out as a ghost stops being a ghost and
// comes back from the level it had reached: one render per block, no jump.
TEST(EngineTest, GhostSetAgainIsRenderedOnce) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 1));
  RefPtr<AudioPatch> a = Patch(*engine, {0.5f});
  RefPtr<AudioPatch> b = Patch(*engine, {0.5f});
  engine->SetPatch(a);
  for (int i = 0; i < 21; ++i) engine->Block(512);
  engine->SetPatch(b);
  for (int i = 0; i < 5; ++i) engine->Block(512);
  float last = engine->Block(1).back();
  engine->SetPatch(a);
  EXPECT_EQ(engine->_GetGhostCount(), 1u);  // b only
  int before = engine->calls[a.get()];
  std::vector<float> out = engine->Block(512);
  EXPECT_EQ(engine->calls[a.get()], before + 1);
  EXPECT_NEAR(out[0], last, 1e-3f);
}

// NaN, infinities and subnormals become 0 and everything is clamped, also
// while a ghost's unclamped output is mixed in. Blocks of 4 and of 7 frames
// take both the four-at-a-time path and the one for the rest.
TEST(EngineTest, OutputIsFiniteAndWithinRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min() * 77.0f;
  RefPtr<FixedEngine> engine(new FixedEngine(1, 7));
  RefPtr<AudioPatch> a = Patch(*engine, {1.5f, -3.0f, std::nanf(""), inf, -inf, tiny, -tiny});
  engine->SetPatch(a);
  for (int i = 0; i < 21; ++i) engine->Block(512);
  const float expected[7] = {1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t frames : {4u, 7u}) {
    std::vector<float> out = engine->Block(frames);
    for (uint32_t f = 0; f < frames; ++f)
      for (int c = 0; c < 7; ++c) EXPECT_EQ(out[f * 7 + c], expected[c]) << c;
  }

  RefPtr<AudioPatch> b = Patch(*engine, {0.9f, -0.9f, 0.9f, 0.9f, 0.9f});
  engine->SetPatch(b);
  for (int i = 0; i < 25; ++i)
    for (float x : engine->Block(512)) ASSERT_TRUE(x >= -1.0f && x <= 1.0f);
}

TEST(EngineTest, SteadyBlocksAllocateNothingEvenWithGhosts) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 2));
  RefPtr<AudioPatch> a = Patch(*engine, {0.5f});
  RefPtr<AudioPatch> b = Patch(*engine, {0.5f});
  std::vector<float> in(256 * 1), out(256 * 2);
  AudioNode::StreamInfo info;
  info.frames = 256;
  info.sampleRate = 44100;
  engine->SetPatch(a);
  engine->ProcessSamples(in.data(), out.data(), info);
  engine->SetPatch(b);
  engine->seen.reserve(1000);
  engine->calls[b.get()] = 0;
  ResetAudioThreadCounts();
  for (int i = 0; i < 50; ++i) engine->ProcessSamples(in.data(), out.data(), info);
  AudioThreadCounts counts = GetAudioThreadCounts();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
}

// Every MIDI event the engine is given is delivered to the playing patch or
// counted as dropped: a full intake, no patch playing.
TEST(EngineTest, MidiIsDeliveredOrCountedAsDropped) {
  RefPtr<FixedEngine> engine(new FixedEngine(1, 2));
  MidiEvent note;
  note.type = MidiEvent::NoteOn;
  engine->HandleMidiEvent(note);  // no patch at the next block
  engine->Block(16);
  MidiCounts counts = engine->GetMidiCounts();
  EXPECT_EQ(counts.received, 1u);
  EXPECT_EQ(counts.dropped, 1u);
  RefPtr<AudioPatch> a = Patch(*engine, {0.0f});
  engine->SetPatch(a);
  for (int i = 0; i < 1500; ++i) engine->HandleMidiEvent(note);  // the intake holds 1023
  engine->Block(16);
  counts = engine->GetMidiCounts();
  EXPECT_EQ(counts.received, 1501u);
  EXPECT_EQ(counts.delivered, 1023u);
  EXPECT_EQ(counts.dropped, 1u + 1500u - 1023u);
}

TEST(EngineTest, ListenersAndUnregistering) {
  struct Listener : AudioEngineListener {};
  Listener one;
  RefPtr<FixedEngine> engine(new FixedEngine());
  engine->AddListener(&one);
  engine->RemoveListener(&one);
  engine->RemoveListener(&one);  // not registered: nothing happens
  EXPECT_DEATH(engine->AddListener(nullptr), "listener");

  RefPtr<AudioPatch> a = Patch(*engine, {0.1f});
  RefPtr<AudioPatch> b = Patch(*engine, {0.1f});
  engine->SetPatch(a);
  engine->SetPatch(b);
  EXPECT_TRUE(Follows(*a, engine.get()));
  EXPECT_TRUE(Follows(*b, engine.get()));
  engine = nullptr;
  EXPECT_TRUE(a->_listeners.empty());
  EXPECT_TRUE(b->_listeners.empty());
}

TEST(HostEngineTest, RendersChannelBuffersWithTheHostTransport) {
  struct Case {
    unsigned frames;
    unsigned outputBuffers;
  };
  for (Case c : {Case{0, 2}, Case{100, 2}, Case{5000, 3}}) {
    RefPtr<FixedEngine> engine(new FixedEngine(2, 2));
    RefPtr<AudioPatch> a = Patch(*engine, {0.5f, -0.5f});
    engine->SetPatch(a);
    for (int i = 0; i < 30; ++i) engine->Block(512);
    std::vector<std::vector<float> > outs(c.outputBuffers, std::vector<float>(c.frames + 1, 9.0f));
    std::vector<float*> outPtrs;
    for (auto& o : outs) outPtrs.push_back(o.data());
    std::vector<float> in(c.frames + 1, 0.0f);
    const float* inPtrs[1] = {in.data()};  // fewer than the stream's inputs
    HostTransport transport{true, 12345.9};
    EXPECT_TRUE(engine->ProcessBufferLists(c.frames, inPtrs, 1, outPtrs.data(), c.outputBuffers,
                                           &transport));
    for (unsigned f = 0; f < c.frames; ++f) {
      ASSERT_EQ(outs[0][f], 0.5f);
      ASSERT_EQ(outs[1][f], -0.5f);
      if (c.outputBuffers > 2) {
        ASSERT_EQ(outs[2][f], 0.0f);
      }
    }
    EXPECT_EQ(outs[0][c.frames], 9.0f);  // nothing past the block
    EXPECT_TRUE(engine->IsPlaying());
    EXPECT_EQ(engine->_GetPlayheadSamples(), 12345u + c.frames);
    EXPECT_EQ(engine->seen.back().playhead, 12345u + (c.frames > 4096 ? 4096u : 0u));
    // No transport: stopped, playhead kept.
    engine->ProcessBufferLists(c.frames, inPtrs, 1, outPtrs.data(), c.outputBuffers, nullptr);
    EXPECT_FALSE(engine->IsPlaying());
    EXPECT_EQ(engine->_GetPlayheadSamples(), 12345u + c.frames);
  }
}

TEST(HostEngineTest, FailuresGiveSilence) {
  RefPtr<HostEngine> engine(new FixedEngine(1, 1));
  std::string error;
  EXPECT_FALSE(engine->SetStreamFormat(0.0, 1, 1, &error));
  EXPECT_EQ(error, "invalid sample rate 0");
  EXPECT_FALSE(engine->SetStreamFormat(std::nan(""), 1, 1));

  struct Throwing : HostEngine {
    void _ProcessPatch(AudioPatch&, const float*, unsigned long, float* output, unsigned long,
                       const AudioNode::StreamInfo&) override {
      output[0] = 1.0f;
      throw std::runtime_error("broken patch");
    }
  };
  RefPtr<Throwing> throwing(new Throwing());
  std::vector<float> out(16, 5.0f);
  float* outs[1] = {out.data()};
  // No stream yet: the channel counts throw.
  EXPECT_FALSE(throwing->ProcessBufferLists(16, nullptr, 0, outs, 1, nullptr));
  for (float x : out) EXPECT_EQ(x, 0.0f);
  ASSERT_TRUE(throwing->SetStreamFormat(44100, 0, 1));
  RefPtr<AudioPatch> a = AudioPatch::New();
  throwing->SetPatch(a);
  std::fill(out.begin(), out.end(), 5.0f);
  EXPECT_FALSE(throwing->ProcessBufferLists(16, nullptr, 0, outs, 1, nullptr));
  for (float x : out) EXPECT_EQ(x, 0.0f);
  throwing->SetPatch(nullptr);  // the mutex was released on the way out
}

TEST(EngineLuaTest, ClassMethodsAndAliveAfterTheEngineIsGone) {
  RefPtr<FixedEngine> engine(new FixedEngine());
  Lua lua;
  const char* resources = getenv("VELBRIN_RESOURCES");
  PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
  lua.Push(WeakPtr<AudioEngine>(engine.get()));
  lua_setglobal(lua.GetState(), "engine");
  ASSERT_EQ(lua.EvalString(R"(
    assert(engine:Alive())
    engine:Sleep(3)
    assert(engine:GetCpuLoad() == 0)
    engine:SetPlayhead(0.5)
    assert(engine:GetPlayhead() == 0.5)
    engine:StartPlayhead()
    assert(engine:IsPlaying())
    engine:StopPlayhead()
    assert(not engine:IsPlaying())
    assert(engine:GetTime() == 0)
  )"), 0);
  EXPECT_EQ(engine->_GetPlayheadSamples(), 22050u);
  engine = nullptr;
  std::string error;
  ASSERT_EQ(lua.EvalString("assert(engine:Alive() == false)"), 0);
  EXPECT_EQ(lua.EvalString("engine:GetTime()", &error), 1);
  EXPECT_NE(error.find("AudioEngine object is gone"), std::string::npos) << error;
}

// A real patch of input node, "Thru" and output node, through the host's
// channel buffers: the input comes out unchanged once the fade-in is done.
TEST(HostEngineTest, ThruPatchCopiesTheInput) {
  RefPtr<HostEngine> engine(new HostEngine());
  ASSERT_TRUE(engine->SetStreamFormat(48000, 1, 1));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioInputNode> in = patch->NewInput("in", 0);
  WeakPtr<AudioOutputNode> out = patch->NewOutput("out", 0);
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  thru->in.Connect(WeakPtr<AudioOutput>(&in->in));
  out->out.Connect(WeakPtr<AudioOutput>(&thru->out));
  engine->SetPatch(patch);
  EXPECT_TRUE(patch->IsPlayed());
  engine->FinishFades();
  std::vector<float> input(300), output(300);
  for (int i = 0; i < 300; ++i) input[i] = std::sin(0.01f * float(i)) * 0.9f;
  const float* ins[1] = {input.data()};
  float* outs[1] = {output.data()};
  ASSERT_TRUE(engine->ProcessBufferLists(300, ins, 1, outs, 1, nullptr));
  EXPECT_EQ(output, input);
  engine = nullptr;
  EXPECT_FALSE(patch->IsPlayed());
}
