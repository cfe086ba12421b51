/*
 * Checks what a node does by itself: how often and under which voice key it processes, how it
 * queues MIDI, names its ports and takes its identity number. Nodes are built directly for a patch
 * but not added to it, so the tests call processing and queueing themselves. Two kinds of shared
 * state matter: the current voice key, which the fixture sets to the root before each test, and
 * the node count, which must be back at zero for the numbering test.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "AudioTestUtil.h"

namespace {

class NodeTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
  RefPtr<AudioPatch> patch = AudioPatch::New();
};

AudioStateKey* Child(AudioStateKey* key, AudioVoice v) { return key->Child(v); }

}  // namespace

// The info is declared without braces, so the zeros must come from the struct's own initialisers.
// Reordering the fields or resizing the reserved one fails here.
TEST_F(NodeTest, StreamInfoFieldsInOrder) {
  AudioNode::StreamInfo info;
  EXPECT_EQ(info.frames, 0u);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.playRate, 0.0);
  EXPECT_LT(offsetof(AudioNode::StreamInfo, sampleRate), offsetof(AudioNode::StreamInfo, reserved));
  EXPECT_LT(offsetof(AudioNode::StreamInfo, reserved), offsetof(AudioNode::StreamInfo, playhead));
  EXPECT_LT(offsetof(AudioNode::StreamInfo, playhead), offsetof(AudioNode::StreamInfo, playRate));
  EXPECT_EQ(sizeof(info.reserved), 8u);
}

// Process runs once at the caller's key below 2 voices, else once under each
// child 0..n-1 of it; the caller's key is restored; inputs advance once per
// block whatever the voice count (the glide moves by one block's worth).
TEST_F(NodeTest, ProcessCallsAndVoiceKeys) {
  struct Row {
    int voices;
    int calls;
  } rows[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const Row& row : rows) {
    RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
    node->fixedVoices = row.voices;
    node->in.SetFallbackSmoothed(1.0f);
    // Starting below the root exposes a node that builds its voice keys from the root instead of
    // from the caller's key.
    AudioStateBase::PushVoice(9);  // a caller inside some voice
    AudioStateKey* caller = AudioStateBase::GetCurrentKey();
    node->ProcessPolyphonicWithProfiling(Block(128), false);
    EXPECT_EQ(AudioStateBase::GetCurrentKey(), caller);
    AudioStateBase::PopVoice();

    ASSERT_EQ(node->calls, row.calls) << row.voices;
    for (int i = 0; i < row.calls; i++)
      EXPECT_EQ(node->keys[i], row.voices < 2 ? caller : Child(caller, i)) << row.voices;

    float s = 0.0f;
    // Repeats the glide with the same rounding, double arithmetic stored as float at each sample,
    // because the comparison is exact. From 0 towards 1, 128 steps reach about 0.9986; three
    // updates for three voices would land visibly closer to 1.
    for (int i = 0; i < 128; i++) s = float(double(s) + double(1.0f - s) * 0.05);
    EXPECT_EQ(node->in._smoothedFallback, s) << "one update per block, voices " << row.voices;
  }
}

TEST_F(NodeTest, ProfilingStoresTheBlockTimeOnlyWhenAsked) {
  RefPtr<CopyNode> node(new CopyNode(patch));
  node->ProcessPolyphonicWithProfiling(Block(64), false);
  EXPECT_EQ(node->GetProcessTime(), 0.0);
  node->ProcessPolyphonicWithProfiling(Block(64), true);
  // Zero is accepted, since a short block may take less than the clock can resolve.
  EXPECT_GE(node->GetProcessTime(), 0.0);
}

TEST_F(NodeTest, TestProcessRunsOneFrameAtRateTen) {
  RefPtr<CopyNode> node(new CopyNode(patch));
  node->TestProcess();
  EXPECT_EQ(node->calls, 1);
  EXPECT_EQ(node->lastInfo.frames, 1u);
  EXPECT_EQ(node->lastInfo.sampleRate, 10u);
  node->fixedVoices = 2;
  node->TestProcessPolyphonic();
  // The counter is cumulative: one call from the mono run plus two voices makes 3.
  EXPECT_EQ(node->calls, 3);
}

TEST_F(NodeTest, MidiRingHolds1023EventsInOrder) {
  RefPtr<CopyNode> node(new CopyNode(patch));
  MidiEvent e;
  EXPECT_FALSE(node->_GetNextMidiEvent(&e));
  // Numbers 0 to 1023 are sent and 0 to 1022 kept. These events are accepted before the node is
  // registered as a receiver, unlike those queued below.
  for (int i = 0; i < 1024; i++) {
    MidiEvent m;
    m.type = MidiEvent::NoteOn;
    m.number = i;
    node->HandleMidiEvent(m);  // the 1024th is dropped
  }
  MidiEvent fromPatch;
  fromPatch.type = MidiEvent::CC;
  node->_QueueMidiEvent(fromPatch);  // not a receiver yet: dropped
  node->_SetReceivesMidi();
  node->_QueueMidiEvent(fromPatch);
  ASSERT_TRUE(node->_GetNextMidiEvent(&e));
  EXPECT_EQ(e, fromPatch);  // the audio thread's own ring first
  for (int i = 0; i < 1023; i++) {
    ASSERT_TRUE(node->_GetNextMidiEvent(&e));
    EXPECT_EQ(e.number, i);
  }
  EXPECT_FALSE(node->_GetNextMidiEvent(&e));
  EXPECT_EQ(e.number, 1022);  // left alone
}

TEST_F(NodeTest, PortLookupAndNames) {
  struct TwoIn : AudioNode {
    TwoIn(const RefPtr<AudioPatch>& p)
        : AudioNode(p), b(AudioNodePtr(this), "b", 0), a(AudioNodePtr(this), "a", 0),
          y(AudioNodePtr(this), "y") {}
    void Process(const StreamInfo&) override {}
    // Members are constructed in declaration order, so b registers first; the expected list shows
    // that names keep this order and are not sorted.
    AudioInput b, a;
    AudioOutput y;
  };
  RefPtr<TwoIn> node(new TwoIn(patch));
  EXPECT_EQ(node->GetInputNames(), (Array<std::string>{"b", "a"}));
  EXPECT_EQ(node->GetOutputNames(), Array<std::string>{"y"});
  EXPECT_EQ(node->GetInput("a").Get(), &node->a);
  EXPECT_FALSE(node->GetInput("A"));
  EXPECT_FALSE(node->GetOutput("x"));
  EXPECT_EQ(node->GetOutput("y").Get(), &node->y);
}

TEST_F(NodeTest, DuplicatePortNamesAreFatal) {
  struct DupIn : AudioNode {
    DupIn(const RefPtr<AudioPatch>& p)
        : AudioNode(p), a(AudioNodePtr(this), "x", 0), b(AudioNodePtr(this), "x", 0) {}
    void Process(const StreamInfo&) override {}
    AudioInput a, b;
  };
  struct DupOut : AudioNode {
    DupOut(const RefPtr<AudioPatch>& p)
        : AudioNode(p), a(AudioNodePtr(this), "x"), b(AudioNodePtr(this), "x") {}
    void Process(const StreamInfo&) override {}
    AudioOutput a, b;
  };
  // The statement runs in a child process, so the abort leaves this process and its node count
  // untouched.
  EXPECT_DEATH(RefPtr<DupIn>(new DupIn(patch)), "Already have an input named 'x'");
  EXPECT_DEATH(RefPtr<DupOut>(new DupOut(patch)), "Assertion failed: not node->GetOutput\\(name\\)");
}

TEST_F(NodeTest, IdentityNumbersRestartWhenNoNodeLives) {
  ASSERT_EQ(AudioNode::GetNodesCount(), 0);
  RefPtr<CopyNode> a(new CopyNode(patch)), b(new CopyNode(patch));
  EXPECT_EQ(a->GetId(), 0);
  EXPECT_EQ(b->GetId(), 1);
  a = nullptr;
  RefPtr<CopyNode> c(new CopyNode(patch));
  // The number freed by the first node is not reused while another node lives; counting restarts
  // at 0 only after the last one goes.
  EXPECT_EQ(c->GetId(), 2);
  EXPECT_EQ(AudioNode::GetNodesCount(), 2);
  b = nullptr;
  c = nullptr;
  RefPtr<CopyNode> d(new CopyNode(patch));
  EXPECT_EQ(d->GetId(), 0);
}

TEST_F(NodeTest, ReceivingMidiRegistersWithThePatchOnce) {
  RefPtr<CopyNode> node(new CopyNode(patch));
  node->_SetReceivesMidi();
  // A second registration would make the patch visit the node twice for each event.
  node->_SetReceivesMidi();
  EXPECT_EQ(patch->_midiNodes.size(), 1u);
  int seen = 0;
  patch->_ForEachMidiNode([&](const WeakPtr<AudioNode>& n) {
    seen++;
    EXPECT_EQ(n.Get(), node.get());
  });
  EXPECT_EQ(seen, 1);
}
