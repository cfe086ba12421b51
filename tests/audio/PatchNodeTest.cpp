#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/Patch.h"
#include "audio/PatchNode.h"
#include "CountingAllocator.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/DoublingSubPatch.h"
#include "util/RealTime.h"
#include "util/TestRegistry.h"

namespace {

// Counts the MIDI events it is handed, per run.
class MidiCountNode : public AudioNode {
public:
  explicit MidiCountNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch) { _SetReceivesMidi(); }
  void Process(const StreamInfo&) override {
    MidiEvent event;
    while (_GetNextMidiEvent(&event)) {
      events++;
      lastNumber = event.number;
      if (record) keys.push_back(AudioStateBase::GetCurrentKey());
    }
  }
  bool record = true;
  int events = 0;
  int lastNumber = -1;
  std::vector<AudioStateKey*> keys;
};

template <typename T>
WeakPtr<T> Add(const RefPtr<AudioPatch>& patch, T* node) {
  patch->AddNode(RefPtr<AudioNode>(node));
  return WeakPtr<T>(node);
}

// A mono block of n frames through ProcessSamples.
std::vector<float> Play(const RefPtr<AudioPatch>& patch, const std::vector<float>& in, unsigned channels = 1) {
  std::vector<float> out(in.size(), -7.0f);
  AudioNode::StreamInfo info = Block(uint32_t(in.size() / channels));
  info.sampleRate = 44100;
  patch->ProcessSamples(in.data(), channels, out.data(), channels, info);
  return out;
}

class PatchNodeTest : public ::testing::Test {
protected:
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioPatch> sub = AudioPatch::New();
};

TEST_F(PatchNodeTest, SelfCheck) { TestRegistry::RunTest("testPatchNode"); }

// Builds in -> Mult(0.5) -> Add(+ in) -> Osc amplitude -> out inside
// `target`, between the given ports.
void BuildChain(const RefPtr<AudioPatch>& target, const WeakPtr<AudioOutput>& source, const WeakPtr<AudioInput>& sink) {
  WeakPtr<AudioNode> mult = target->NewNode("Mult");
  WeakPtr<AudioNode> add = target->NewNode("Add");
  WeakPtr<AudioNode> osc = target->NewNode("Osc");
  mult->GetInput("a")->Connect(source);
  mult->GetInput("b")->SetFallback(0.5f);
  add->GetInput("a")->Connect(mult->GetOutput("product"));
  add->GetInput("b")->Connect(source);
  osc->GetInput("pitch")->SetFallback(0.25f);
  osc->GetInput("amplitude")->Connect(add->GetOutput("sum"));
  sink->Connect(osc->GetOutput("out"));
}

// The same graph played flat and wrapped in a sub-patch node gives the same
// samples, block after block, also across a change of block size (the
// oscillator's phase lives in the instance's own voice).
TEST_F(PatchNodeTest, SubPatchSoundsLikeTheFlatPatch) {
  RefPtr<AudioPatch> flat = AudioPatch::New();
  WeakPtr<AudioInputNode> flatIn = flat->NewInput("in", 0);
  WeakPtr<AudioOutputNode> flatOut = flat->NewOutput("out", 0);
  BuildChain(flat, flatIn->GetOutput("in"), flatOut->GetInput("out"));

  WeakPtr<AudioInputNode> subIn = sub->NewInput("x", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("y", 0);
  BuildChain(sub, subIn->GetOutput("in"), subOut->GetInput("out"));
  WeakPtr<AudioInputNode> in = patch->NewInput("in", 0);
  WeakPtr<AudioOutputNode> out = patch->NewOutput("out", 0);
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  node->GetInput("x")->Connect(in->GetOutput("in"));
  out->GetInput("out")->Connect(node->GetOutput("y"));

  for (unsigned frames : {64u, 64u, 17u, 64u}) {
    std::vector<float> signal(frames);
    for (unsigned i = 0; i < frames; i++) signal[i] = float(std::sin(0.1 * i) * 0.8);
    std::vector<float> want = Play(flat, signal);
    std::vector<float> got = Play(patch, signal);
    ASSERT_EQ(got, want) << "block of " << frames;
    EXPECT_NE(want, std::vector<float>(frames, 0.0f));
  }
}

// Ports follow the sub-patch's input and output nodes on the editing side at
// once: made, renamed (duplicates get a number), and dropped.
TEST_F(PatchNodeTest, PortsFollowTheSubPatchsDoors) {
  WeakPtr<AudioInputNode> a = sub->NewInput("a", 0);
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioInputNode> b = sub->NewInput("b", 1);
  WeakPtr<AudioInputNode> a2 = sub->NewInput("a", 2);
  WeakPtr<AudioOutputNode> o = sub->NewOutput("o", 0);
  WeakPtr<AudioNode> thru = sub->NewNode("Thru");
  EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"a", "b", "a 2"}));
  EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{"o"}));

  a2->SetName("c");
  b->SetName("a");  // taken by the first port
  EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"a", "a 2", "c"}));
  o->SetName("p");
  EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{"p"}));

  WeakPtr<AudioInput> port = node->GetInput("a 2");
  sub->RemoveNode(thru);  // an ordinary node: no port changes
  sub->RemoveNode(b);
  sub->RemoveNode(o);
  EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"a", "c"}));
  EXPECT_TRUE(node->GetOutputNames().empty());
  // The audio side still holds the port until the node's next run.
  EXPECT_TRUE(port);
  patch->TestProcessPolyphonic();
  EXPECT_FALSE(port);
  EXPECT_EQ(node->_GetAudioInputs().size(), 2u);
  EXPECT_TRUE(node->_GetAudioOutputs().empty());
}

// A cable into a port that goes away goes with it; a node reading a port
// that goes away falls back to its own fallback.
TEST_F(PatchNodeTest, CablesToRemovedPortsGoWithThem) {
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
  subOut->GetInput("out")->Connect(subIn->GetOutput("in"));
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<ConstNode> source = Add(patch, new ConstNode(patch, 3.0f, 1));
  WeakPtr<CopyNode> reader = Add(patch, new CopyNode(patch, -1.0f));
  node->GetInput("in")->Connect(source->GetOutput("out"));
  reader->GetInput("in")->Connect(node->GetOutput("out"));
  patch->TestProcessPolyphonic();
  patch->TestProcessPolyphonic();
  EXPECT_EQ(reader->out.GetValue(), 3.0f);

  WeakPtr<AudioInput> in = node->GetInput("in");
  WeakPtr<AudioOutput> out = node->GetOutput("out");
  sub->RemoveNode(subIn);
  sub->RemoveNode(subOut);
  for (int i = 0; i < 2; i++) patch->TestProcessPolyphonic();
  EXPECT_FALSE(in);
  EXPECT_FALSE(out);
  EXPECT_EQ(reader->out.GetValue(), -1.0f);
  EXPECT_TRUE(node->GetInputNames().empty());
}

// An input node removed from the sub-patch still runs while a cable leads
// from it; it must not keep reading the port that went away (the sanitizer
// run catches a read of freed memory).
TEST_F(PatchNodeTest, RemovedInputNodeStillCabledReadsNothingStale) {
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
  subOut->GetInput("out")->Connect(subIn->GetOutput("in"));
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<ConstNode> source = Add(patch, new ConstNode(patch, 2.0f, 1));
  node->GetInput("in")->Connect(source->GetOutput("out"));
  patch->TestProcessPolyphonic();
  sub->RemoveNode(subIn);  // subOut still reads it
  for (int i = 0; i < 3; i++) patch->TestProcessPolyphonic();
  EXPECT_EQ(subIn->_buffer, nullptr);
  EXPECT_EQ(node->GetOutput("out")->GetValue(), 0.0f);
}

// An input node swapped for another between two blocks leaves the node
// with as many ports as before but another one: each voice must read the
// new port from the block that brings it (the sanitizer run catches a read
// of the port that went away).
TEST_F(PatchNodeTest, APortSwappedForAnotherIsReadFromItsFirstBlock) {
  const DoublingSubPatch doubling = MakeDoublingSubPatch(sub);
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch, 3);
  AudioStateKey* root = AudioStateBase::GetRootKey();
  for (int v = 0; v < 3; v++) source->value[root->Child(v)] = float(v + 1);
  node->GetInput("x")->Connect(source->GetOutput("out"));
  for (int i = 0; i < 2; i++) patch->ProcessPolyphonic(Block(8));
  for (int v = 0; v < 3; v++) EXPECT_EQ(node->GetOutput("y")->GetValueForVoice(v), 2.0f * float(v + 1));

  sub->RemoveNode(doubling.x);
  WeakPtr<AudioInputNode> z = sub->NewInput("z", 0);
  doubling.twice->GetInput("a")->Connect(z->GetOutput("in"));
  node->GetInput("z")->SetFallback(5.0f);
  for (int i = 0; i < 3; i++) {
    patch->ProcessPolyphonic(Block(8));
    for (int v = 0; v < 3 && i > 0; v++) EXPECT_EQ(node->GetOutput("y")->GetValueForVoice(v), 10.0f) << i << ", " << v;
  }
  EXPECT_EQ(node->GetInputNames(), Array<std::string>{"z"});
}

// Unconnected input ports feed the sub-patch a constant 0; an output fed
// only by constants is constant at the port, one fed by a varying signal is
// not.
TEST_F(PatchNodeTest, ConstancyCrossesTheBoundary) {
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
  subOut->GetInput("out")->Connect(subIn->GetOutput("in"));
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioOutput> out = node->GetOutput("out");
  AudioNode::StreamInfo info = Block(8);
  patch->ProcessPolyphonic(info);
  {
    AudioBlockScope block;
    {
      AudioVoiceScope voice(node->GetVoice());  // where the sub-patch ran
      EXPECT_TRUE(subIn->in.IsConstant());
    }
    EXPECT_TRUE(out->IsConstant());
    EXPECT_EQ(ReadOutput(*out, 8), std::vector<float>(8, 0.0f));
  }
  WeakPtr<AudioInputNode> in = patch->NewInput("host", 0);
  node->GetInput("in")->Connect(in->GetOutput("in"));
  std::vector<float> ramp = {1, 2, 3, 4, 5, 6, 7, 8};
  Play(patch, ramp);
  AudioBlockScope block;
  EXPECT_FALSE(out->IsConstant());
  EXPECT_EQ(ReadOutput(*out, 8), ramp);
}

// A mono instance and an instance fed by 8 voices run the sub-patch 1 + 8
// times per block under 9 different keys; each outer voice gets its own
// result.
TEST_F(PatchNodeTest, VoicesNestAndDoNotCrossTheBoundary) {
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
  WeakPtr<CopyNode> copy = Add(sub, new CopyNode(sub));
  copy->GetInput("in")->Connect(subIn->GetOutput("in"));
  subOut->GetInput("out")->Connect(copy->GetOutput("out"));

  WeakPtr<AudioPatchNode> mono = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPatchNode> poly = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPolyConstNode> voices = AudioPolyConstNode::New(patch, 8);
  for (int v = 0; v < 8; v++) {
    AudioVoiceScope voice(v);
    voices->value.Set(10.0f + float(v));
  }
  poly->GetInput("in")->Connect(voices->GetOutput("out"));
  patch->TestProcessPolyphonic();  // ports arrive; the next block schedules with them
  copy->keys.clear();
  patch->TestProcessPolyphonic();
  EXPECT_EQ(mono->GetActiveVoices(), 1u);
  EXPECT_EQ(poly->GetActiveVoices(), 8u);
  ASSERT_EQ(copy->keys.size(), 9u);
  EXPECT_EQ(std::set<AudioStateKey*>(copy->keys.begin(), copy->keys.end()).size(), 9u);
  for (AudioStateKey* key : copy->keys) {
    EXPECT_EQ(key->voice, key->parent == AudioStateBase::GetRootKey() ? mono->GetVoice() : poly->GetVoice());
  }
  WeakPtr<AudioOutput> out = poly->GetOutput("out");
  for (int v = 0; v < 8; v++) EXPECT_EQ(out->GetValueForVoice(v), 10.0f + float(v)) << v;
  EXPECT_TRUE(out->IsPolyphonic());
  EXPECT_FALSE(mono->GetOutput("out")->IsPolyphonic());
}

// MIDI reaches the sub-patch's receivers once per instance, in the
// instance's first run of the block, from the outer patch and from the
// scripts alike.
TEST_F(PatchNodeTest, MidiIsForwardedOncePerInstance) {
  WeakPtr<MidiCountNode> counter = Add(sub, new MidiCountNode(sub));
  WeakPtr<AudioPatchNode> mono = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPatchNode> poly = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioPolyConstNode> voices = AudioPolyConstNode::New(patch, 4);
  poly->GetInput("in")->Connect(voices->GetOutput("out"));
  patch->TestProcessPolyphonic();

  MidiEvent event;
  event.number = 60;
  patch->HandleMidiEvent(event);
  patch->TestProcessPolyphonic();
  EXPECT_EQ(counter->events, 2);
  EXPECT_EQ(counter->lastNumber, 60);
  patch->TestProcessPolyphonic();
  EXPECT_EQ(counter->events, 2);

  event.number = 61;
  mono->HandleMidiEvent(event);  // from the scripts, to one instance
  patch->TestProcessPolyphonic();
  EXPECT_EQ(counter->events, 3);
  EXPECT_EQ(counter->lastNumber, 61);
}

// A patch never runs itself: directly, through a sub-patch, or through a
// removed sub-patch node; unrelated nesting is fine.
TEST_F(PatchNodeTest, RecursionIsRefused) {
  EXPECT_FALSE(AudioPatchNode::New(patch, patch));
  WeakPtr<AudioPatchNode> inner = AudioPatchNode::New(sub, patch);  // patch runs inside sub
  ASSERT_TRUE(inner);
  EXPECT_FALSE(AudioPatchNode::New(patch, sub));
  sub->RemoveNode(inner);
  EXPECT_FALSE(AudioPatchNode::New(patch, sub));

  RefPtr<AudioPatch> leaf = AudioPatch::New();
  EXPECT_TRUE(AudioPatchNode::New(sub, leaf));
  EXPECT_TRUE(AudioPatchNode::New(patch, leaf));
  EXPECT_EQ(patch->_nodes.size(), 1u);
}

// A test block on the editing side would race the audio thread in a
// sub-patch of a played patch, at any depth: it is refused there.
TEST_F(PatchNodeTest, TestBlocksRefuseSubPatchesOfPlayedPatches) {
  RefPtr<AudioPatch> inner = AudioPatch::New();
  AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPatchNode> deep = AudioPatchNode::New(sub, inner);
  patch->_SetPlayed(true);
  EXPECT_TRUE(sub->IsPlayed());
  EXPECT_TRUE(inner->IsPlayed());
  inner->TestProcess();
  sub->TestProcessPolyphonic();
  EXPECT_EQ(inner->_processCount.load(), 0u);
  EXPECT_EQ(sub->_processCount.load(), 0u);
  patch->_SetPlayed(false);
  EXPECT_FALSE(inner->IsPlayed());
  inner->TestProcess();
  EXPECT_EQ(inner->_processCount.load(), 1u);
}

// An instance nobody processes never blocks the editing side: events beyond
// the ring wait in order, an addition removed before it was handed over is
// dropped with its removal, and the first run applies the rest.
TEST_F(PatchNodeTest, UnprocessedInstanceKeepsABoundedBacklog) {
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  std::vector<WeakPtr<AudioInputNode> > inputs;
  for (int i = 0; i < 1100; i++) inputs.push_back(sub->NewInput(Format("in %", i), 0));
  EXPECT_EQ(node->GetEventBacklogSize(), 1100u - 1023u);
  for (int round = 0; round < 20; round++) {
    WeakPtr<AudioInputNode> extra = sub->NewInput("extra", 0);
    sub->RemoveNode(extra);
  }
  EXPECT_EQ(node->GetEventBacklogSize(), 1100u - 1023u);
  for (int i = 1050; i < 1100; i++) sub->RemoveNode(inputs[size_t(i)]);
  EXPECT_EQ(node->GetEventBacklogSize(), 1050u - 1023u);
  EXPECT_EQ(node->GetInputNames().size(), 1050u);

  for (int i = 0; i < 3; i++) patch->TestProcessPolyphonic();
  EXPECT_EQ(node->GetEventBacklogSize(), 0u);
  EXPECT_EQ(node->_GetAudioInputs().size(), 1050u);
  EXPECT_EQ(node->_audioInputPorts.size(), 1050u);
}

// The node holds its sub-patch and stops listening when it goes.
TEST_F(PatchNodeTest, LifetimeOfTheSubPatch) {
  WeakPtr<AudioPatch> weakSub(sub.get());
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  sub = nullptr;
  EXPECT_TRUE(weakSub);
  EXPECT_EQ(weakSub->_listeners.size(), 1u);
  RefPtr<AudioPatch> keep(weakSub.Get());
  patch = nullptr;
  EXPECT_FALSE(node);
  EXPECT_TRUE(keep->_listeners.empty());
  WeakPtr<AudioPatchNode> next = AudioPatchNode::New(AudioPatch::New(), keep);
  EXPECT_EQ(next.Get(), nullptr);  // its patch died at once
  RefPtr<AudioPatch> outer = AudioPatch::New();
  EXPECT_EQ(AudioPatchNode::New(outer, keep)->GetVoice(), 2);  // numbers are never reused
}

// Once every voice has run a block, blocks through sub-patch instances
// allocate, free and wait for nothing, MIDI forwarding included.
TEST_F(PatchNodeTest, SteadyStateAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  WeakPtr<AudioInputNode> subIn = sub->NewInput("in", 0);
  WeakPtr<AudioOutputNode> subOut = sub->NewOutput("out", 0);
  BuildChain(sub, subIn->GetOutput("in"), subOut->GetInput("out"));
  WeakPtr<MidiCountNode> counter = Add(sub, new MidiCountNode(sub));
  counter->record = false;
  WeakPtr<AudioInputNode> in = patch->NewInput("in", 0);
  WeakPtr<AudioOutputNode> out = patch->NewOutput("out", 0);
  WeakPtr<AudioPatchNode> mono = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPatchNode> poly = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPolyConstNode> voices = AudioPolyConstNode::New(patch, 4);
  mono->GetInput("in")->Connect(in->GetOutput("in"));
  poly->GetInput("in")->Connect(voices->GetOutput("out"));
  out->GetInput("out")->Connect(mono->GetOutput("out"));
  std::vector<float> signal(64, 0.5f);
  for (int block = 0; block < 3; block++) Play(patch, signal);

  ResetAudioThreadCounts();
  {
    MidiEvent event;
    for (int block = 0; block < 16; block++) {
      patch->HandleMidiEvent(event);
      std::vector<float> output(64);
      AudioThreadScope audio;
      patch->ProcessSamples(signal.data(), 1, output.data(), 1, Block(64));
    }
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
  EXPECT_EQ(poly->GetActiveVoices(), 4u);
  EXPECT_EQ(counter->events, 2 * 16);
}

// The editing side makes, renames, reads and drops ports while another
// thread plays the patch (the sanitizer run catches a port list changed
// under the audio thread's feet).
TEST_F(PatchNodeTest, PortsChangeWhileThePatchPlays) {
  WeakPtr<AudioPatchNode> node = AudioPatchNode::New(patch, sub);
  WeakPtr<AudioPolyConstNode> voices = AudioPolyConstNode::New(patch, 3);
  WeakPtr<AudioOutputNode> keep = sub->NewOutput("keep", 0);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!done.load()) {
      patch->ProcessPolyphonic(Block(32));
      blocks++;
    }
  });
  for (int i = 0; i < 150; i++) {
    WeakPtr<AudioInputNode> a = sub->NewInput("a", 0);
    WeakPtr<AudioOutputNode> b = sub->NewOutput("b", 0);
    b->GetInput("out")->Connect(a->GetOutput("in"));
    node->GetInput("a")->Connect(voices->GetOutput("out"));
    a->SetName(Format("a%", i));
    b->SetName("keep");  // taken: becomes "keep 2"
    EXPECT_EQ(node->GetOutputNames().size(), 2u);
    node->GetInput(Format("a%", i))->SetFallback(float(i));
    if (i % 3 == 0) std::this_thread::yield();
    sub->RemoveNode(a);
    sub->RemoveNode(b);
  }
  while (blocks.load() < 10) std::this_thread::yield();
  done = true;
  audio.join();
  patch->ProcessPolyphonic(Block(32));
  EXPECT_TRUE(node->GetInputNames().empty());
  EXPECT_EQ(node->GetOutputNames(), (Array<std::string>{"keep"}));
  EXPECT_TRUE(node->_GetAudioInputs().empty());
  EXPECT_EQ(node->_GetAudioOutputs().size(), 1u);
}

TEST(PatchNodeDeathTest, EmptySubPatchIsFatal) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  EXPECT_DEATH(AudioPatchNode::New(patch, RefPtr<AudioPatch>()), "Assertion failed");
}

}  // namespace
