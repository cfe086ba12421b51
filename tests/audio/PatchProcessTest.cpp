/*
 * Runs patches through whole blocks and checks what comes out: samples, voice counts, schedule
 * order, queued events, MIDI and DOT text. A test builds a graph with the editing calls, cables
 * nodes by connecting an input to another node's output, and then processes a block, which is when
 * the queued edits reach the schedule. Checks on the schedule, voice counts or output buffers
 * therefore come after a block, while checks on lists, listeners and DOT text can follow an edit
 * directly. The small helpers at the top add a node while keeping a raw pointer to it, and turn
 * the schedule into comparable ids.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AudioTestUtil.h"
#include "audio/CoreNodes.h"
#include "audio/InputOutputNodes.h"
#include "audio/NodeFactory.h"
#include "util/TestRegistry.h"

namespace {

class PatchProcessTest : public testing::Test {
protected:
  // Makes the root key current before each test, so a key left current by an earlier test does not
  // carry over.
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
};

// Records the MIDI events it finds at the start of each block.
class MidiSink : public AudioNode {
public:
  // The flag is set during construction, so the node is already a MIDI receiver when Add hands it
  // to the patch.
  explicit MidiSink(const RefPtr<AudioPatch>& patch) : AudioNode(patch) { _SetReceivesMidi(); }
  void Process(const StreamInfo&) override {
    // Drains until the call returns false, so one block collects everything waiting for this node.
    MidiEvent e;
    while (_GetNextMidiEvent(&e)) numbers.push_back(e.number);
  }
  // Grows across blocks and is not cleared, which is what lets a test notice an event delivered a
  // second time.
  std::vector<int> numbers;
};

// Builds a node from the patch and the extra arguments, adds it, and returns a raw pointer. The
// temporary RefPtr is gone when the function returns, so the pointer is good only as long as the
// patch or another RefPtr holds the node.
template <typename T, typename... Args>
T* Add(const RefPtr<AudioPatch>& patch, Args... args) {
  T* node = new T(patch, args...);
  patch->AddNode(RefPtr<AudioNode>(node));
  return node;
}

// Lists node ids in running order. The schedule holds weak pointers that are dereferenced
// unchecked here, so call this while the scheduled nodes are alive and after a block has built the
// schedule.
std::vector<int> ScheduledIds(const AudioPatch& patch) {
  std::vector<int> ids;
  for (const WeakPtr<AudioNode>& n : patch._schedule) ids.push_back(n->GetId());
  return ids;
}

}  // namespace

TEST_F(PatchProcessTest, RegistryNamesAndLookups) {
  Array<std::string> names = AudioNodeFactory::GetNodeNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(names.Contains(std::string("Thru")));
  EXPECT_TRUE(names.Contains(std::string("PolyToMono")));

  RefPtr<AudioPatch> patch = AudioPatch::New();
  AudioNodePtr made = AudioNodeFactory::MakeNode(patch, "Thru");
  ASSERT_TRUE(made);
  EXPECT_TRUE(dynamic_cast<AudioThruNode*>(made.Get()));
  EXPECT_TRUE(patch->_nodes.empty()) << "MakeNode does not add the node";
  patch->AddNode(RefPtr<AudioNode>(made.Get()));

  // An unknown name is reported and leaves the patch alone.
  for (const char* name : {"thru", "PolyTo Mono", ""}) {
    // The three names are near misses in case, in spacing and by being empty. Stdout is captured
    // anew for each, so the comparison covers exactly one message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(patch->NewNode(name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Unknown node: ") + name + "\n");
  }
  // The one node is the Thru added by hand above; the failed lookups added nothing.
  EXPECT_EQ(patch->_nodes.size(), 1u);

  // A later registration under a taken name wins, and the name stays single.
  struct Second : AudioNodeFactory {
    AudioNodePtr MakeNode(const RefPtr<AudioPatch>& p) override { return AudioNodePtr(new AudioPolyToMonoNode(p)); }
  };
  // Static because its address goes into the registry and the registration is not undone when the
  // test ends.
  static Second second;
  AudioNodeFactory::RegisterNodeFactory(&second, "ZZ test");
  WeakPtr<AudioNode> node = patch->NewNode("ZZ test");
  EXPECT_TRUE(dynamic_cast<AudioPolyToMonoNode*>(node.Get()));
  Array<std::string> after = AudioNodeFactory::GetNodeNames();
  // names was read before the registration, so exactly one new name may appear.
  EXPECT_EQ(after.size(), names.size() + 1);
  AudioNodeFactory::RegisterNodeFactory(&second, "ZZ test");
  EXPECT_EQ(AudioNodeFactory::GetNodeNames().size(), after.size());
}

TEST_F(PatchProcessTest, EditingListsListenersAndEventOrder) {
  struct Listener : PatchListener {
    AudioPatch* patch = nullptr;
    std::vector<std::string> heard;
    void InputAdded(WeakPtr<AudioInputNode> n) override {
      heard.push_back("in " + n->GetName() + " " + std::to_string(patch->GetInputCount()));
    }
    void OutputAdded(WeakPtr<AudioOutputNode> n) override { heard.push_back("out " + n->GetName()); }
    void NodeWillBeRemoved(WeakPtr<AudioNode> n) override {
      // Recording the input count at the moment of the call pins down the order: "in a 1" means
      // the input is already listed when InputAdded runs, and "remove 2" means it is still listed
      // when NodeWillBeRemoved runs.
      heard.push_back("remove " + std::to_string(patch->GetInputCount()));
    }
    void InputNodeRenamed(WeakPtr<AudioInputNode> n) override { heard.push_back("rename " + n->GetName()); }
    void OutputNodeRenamed(WeakPtr<AudioOutputNode>) override {}
    void PatchWillDestruct(const WeakPtr<AudioPatch>&) override {}
  } listener;
  RefPtr<AudioPatch> patch = AudioPatch::New();
  // Must be set before the first edit, because the callbacks read the input count through this
  // pointer.
  listener.patch = patch.get();
  patch->AddListener(&listener);

  WeakPtr<AudioInputNode> a = patch->NewInput("a", 3);
  WeakPtr<AudioInputNode> b = patch->NewInput("b", 0);
  WeakPtr<AudioOutputNode> o = patch->NewOutput("o", 1);
  EXPECT_EQ(a->GetChannel(), 3u);
  EXPECT_EQ(patch->GetInputCount(), 2u);
  EXPECT_EQ(patch->GetOutput(0), o);
  a->SetName("A");

  // The audio thread sees each input or output node listed before it is added.
  std::vector<int> types;
  AudioPatch::_Event e;
  while (patch->_TakeEvent(&e)) types.push_back(e.type);
  // Each input gives 3 then 1 and the output gives 4 then 1. Six entries for three nodes also show
  // that the rename queued nothing.
  EXPECT_EQ(types, (std::vector<int>{3, 1, 3, 1, 4, 1}));

  patch->RemoveNode(a);
  EXPECT_EQ(patch->GetInputCount(), 1u);
  EXPECT_EQ(patch->GetInput(0), b);
  EXPECT_TRUE(a) << "a removed node lives on in the patch";
  testing::internal::CaptureStdout();
  // One call passes a node that is already out of the patch, the other a null pointer. Together
  // they print the warning once, and neither reaches the listener, whose list holds a single
  // "remove".
  patch->RemoveNode(a);
  patch->RemoveNode(WeakPtr<AudioNode>());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Attempt to remove a node that isn't in the patch\n");
  EXPECT_EQ(listener.heard,
            (std::vector<std::string>{"in a 1", "in b 2", "out o", "rename A", "remove 2"}));
  EXPECT_EQ(patch->GetNextVoice(), 0);
  EXPECT_EQ(patch->GetNextVoice(), 1);
  patch->RemoveListener(&listener);
}

TEST_F(PatchProcessTest, PlayThruSelfCheck) { TestRegistry::RunTest("testPlayThru"); }

// Channels the host does not have read silence and write nothing; a removed
// input node still feeding a cable reads silence, not the old host buffer.
TEST_F(PatchProcessTest, ChannelsOutOfRangeAndRemovedInputNodes) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioInputNode> in = patch->NewInput("In", 2);
  WeakPtr<AudioOutputNode> out0 = patch->NewOutput("Out 0", 0);
  WeakPtr<AudioOutputNode> out5 = patch->NewOutput("Out 5", 5);
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  thru->in.Connect(in->GetOutput("in"));
  out0->out.Connect(thru->GetOutput("out"));
  out5->out.Connect(thru->GetOutput("out"));
  // Samples are interleaved: with two channels, channel 0 is 1, 3 and channel 1 is 2, 4. The 9s in
  // dest mark slots that no output node has written.
  std::vector<float> host = {1, 2, 3, 4};
  std::vector<float> dest = {9, 9, 9, 9};
  patch->ProcessSamples(host.data(), 2, dest.data(), 2, Block(2));
  // Input channel 2 does not exist, so Out 0 writes silence to slots 0 and 2. Out 5 has no channel
  // to write to, so the 9s in channel 1 stay.
  EXPECT_EQ(dest, (std::vector<float>{0, 9, 0, 9}));

  in->SetChannel(1);
  patch->ProcessSamples(host.data(), 2, dest.data(), 2, Block(2));
  // Now the input reads host channel 1, and its 2 and 4 land in channel 0 of dest.
  EXPECT_EQ(dest, (std::vector<float>{2, 9, 4, 9}));

  patch->RemoveNode(in);
  patch->ProcessSamples(host.data(), 2, dest.data(), 2, Block(2));
  EXPECT_EQ(dest, (std::vector<float>{0, 9, 0, 9}));
  EXPECT_EQ(in->_buffer, nullptr);
}

// A new frame count sizes every scheduled node before any runs, the nodes
// a removed one still feeds included; an empty block touches nothing.
TEST_F(PatchProcessTest, BlockSizesAndEmptyBlocks) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  // Nothing is cabled into a, so the 0.5 expected from b at the end has to come from this
  // argument.
  CopyNode* a = Add<CopyNode>(patch, 0.5f);
  CopyNode* b = Add<CopyNode>(patch);
  b->in.Connect(WeakPtr<AudioOutput>(&a->out));
  patch->ProcessPolyphonic(Block(16));
  // b's cable to a is left in place, which keeps a in the schedule for the following blocks.
  patch->RemoveNode(AudioNodePtr(a));
  patch->ProcessPolyphonic(Block(16));
  CopyNode* late = Add<CopyNode>(patch);  // made at 16 frames
  patch->ProcessPolyphonic(Block(40));
  for (AudioNode* n : {static_cast<AudioNode*>(a), static_cast<AudioNode*>(b), static_cast<AudioNode*>(late)})
    EXPECT_TRUE(n->_IsSizedFor(40));
  EXPECT_EQ(b->lastInfo.frames, 40u);
  // Three blocks have run, of 16, 16 and 40 frames, the last two after the removal.
  EXPECT_EQ(a->calls, 3) << "the removed node still feeds a cable and runs";
  EXPECT_EQ(ReadOutput(b->out, 40), std::vector<float>(40, 0.5f));

  uint32_t count = patch->_processCount.load();
  int calls = b->calls;
  patch->ProcessPolyphonic(Block(0));
  float host = 7;
  patch->ProcessSamples(&host, 1, &host, 1, Block(0));
  EXPECT_EQ(b->calls, calls);
  EXPECT_EQ(patch->_processCount.load(), count);
  // A zero frame count does not replace the last real size: 40 stays in force for the patch and
  // its nodes.
  EXPECT_EQ(patch->GetBufferSize(), 40u);
  EXPECT_TRUE(b->_IsSizedFor(40));
  EXPECT_EQ(host, 7);
}

// Two nodes feeding each other are scheduled once each; the one reached
// second runs first and reads the other's previous block.
TEST_F(PatchProcessTest, FeedbackLoopsAreScheduledOnce) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  CopyNode* a = Add<CopyNode>(patch, 1.0f);
  CopyNode* b = Add<CopyNode>(patch);
  CopyNode* lonely = Add<CopyNode>(patch, 3.0f);
  a->in.Connect(WeakPtr<AudioOutput>(&b->out));
  b->in.Connect(WeakPtr<AudioOutput>(&a->out));
  a->gain = 2.0f;
  b->gain = 1.0f;
  patch->ProcessPolyphonic(Block(4));
  // The walk starts at a, follows its cable to b, and finds a already visited, so b is placed
  // first, then a, then the uncabled node.
  EXPECT_EQ(ScheduledIds(*patch), (std::vector<int>{b->GetId(), a->GetId(), lonely->GetId()}));
  // Block 1: b reads a's (empty) last block, a doubles b's fresh output.
  EXPECT_EQ(b->out.GetValue(), 0.0f);
  EXPECT_EQ(a->out.GetValue(), 0.0f);
  a->out.GetBuffer()[0] = 5.0f;  // seed the loop
  {
    AudioPublishBatch batch;
    // The inner scope ends the batch before the next block is processed.
    a->out._Publish(batch);
  }
  patch->ProcessPolyphonic(Block(4));
  // b copies the seeded 5 at gain 1, then a doubles that fresh value to 10. Had a run first, it
  // would have read b's old 0 instead.
  EXPECT_EQ(b->out.GetValue(), 5.0f);
  EXPECT_EQ(a->out.GetValue(), 10.0f);
  EXPECT_EQ(a->calls, 2);
  EXPECT_EQ(lonely->calls, 2);
  EXPECT_EQ(lonely->GetActiveVoices(), 1u);
}

// Voice counts spread downstream and fall back when the source goes, at
// once without fades and once the ghost is gone with them.
TEST_F(PatchProcessTest, VoiceCountsSpreadAndReset) {
  for (bool fade : {false, true}) {
    SCOPED_TRACE(fade);
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioPolyConstNode> source = AudioPolyConstNode::New(patch);
    CopyNode* a = Add<CopyNode>(patch);
    CopyNode* b = Add<CopyNode>(patch);
    a->record = b->record = false;
    a->in.Connect(WeakPtr<AudioOutput>(&source->out));
    b->in.Connect(WeakPtr<AudioOutput>(&a->out));
    patch->ProcessPolyphonic(Block(64));
    EXPECT_EQ(a->GetActiveVoices(), 8u);
    EXPECT_EQ(b->GetActiveVoices(), 8u);
    EXPECT_EQ(b->out.GetBus()->GetVoices(), 8u);
    // One block calls Process once per voice, so eight active voices give eight calls.
    EXPECT_EQ(b->calls, 8);
    EXPECT_EQ(ScheduledIds(*patch), (std::vector<int>{source->GetId(), a->GetId(), b->GetId()}));

    patch->SetFadeConnections(fade);  // the cable sounds in full: its ghost starts at level 1
    // Connecting an empty pointer takes the cable out.
    a->in.Connect(WeakPtr<AudioOutput>());
    int blocks = 1;
    patch->ProcessPolyphonic(Block(64));
    if (fade) {
      EXPECT_EQ(a->GetActiveVoices(), 8u) << "the fading ghost still counts";
      // The limit of 1000 blocks keeps a ghost that does not end from hanging the test.
      while (a->GetActiveVoices() == 8u && blocks < 1000) {
        patch->ProcessPolyphonic(Block(64));
        blocks++;
      }
      // blocks starts at 1 for the block run above, so the fade has to last beyond 100 blocks of
      // 64 frames, or 6400 frames.
      EXPECT_GT(blocks, 100);
    }
    EXPECT_EQ(a->GetActiveVoices(), 1u);
    EXPECT_EQ(b->GetActiveVoices(), 1u);
    EXPECT_EQ(b->out.GetBus()->GetVoices(), 1u);
    int calls = b->calls;
    patch->ProcessPolyphonic(Block(64));
    // Back at one voice, b runs once per block instead of eight times.
    EXPECT_EQ(b->calls, calls + 1);
  }
}

TEST_F(PatchProcessTest, MidiReachesEveryReceiverOncePerBlockInOrder) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  MidiSink* one = Add<MidiSink>(patch);
  MidiSink* two = Add<MidiSink>(patch);
  // Numbers 0 to 1023 are sent before any block has drained the ring. It holds 1023 events, so
  // number 1023 is lost and both receivers should see 0 to 1022.
  for (int i = 0; i < 1024; i++) {
    MidiEvent e;
    e.type = MidiEvent::NoteOn;
    e.number = i;
    patch->HandleMidiEvent(e);
  }
  patch->ProcessPolyphonic(Block(8));
  std::vector<int> expected;
  for (int i = 0; i < 1023; i++) expected.push_back(i);
  EXPECT_EQ(one->numbers, expected) << "the 1024th event found the ring full";
  EXPECT_EQ(two->numbers, expected);
  patch->ProcessPolyphonic(Block(8));
  EXPECT_EQ(one->numbers.size(), 1023u) << "nothing is handed over twice";
}

TEST_F(PatchProcessTest, DotText) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  const std::string header = "digraph patch {\n  node [shape=Mrecord];\n graph [rankdir = \"LR\"];\n";
  EXPECT_EQ(patch->PrintDot(), header + "}\n");

  WeakPtr<AudioInputNode> in = patch->NewInput("Input", 0);
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  WeakPtr<AudioOutputNode> out = patch->NewOutput("Output", 0);
  // An input node's output is the member in, and an output node's input is the member out, which
  // is why the edges below read node_0:in and node_2:out.
  thru->in.Connect(WeakPtr<AudioOutput>(&in->in));
  out->out.Connect(WeakPtr<AudioOutput>(&thru->out));
  // Nodes are numbered by their place in the patch, and an edge is printed after the node that
  // receives it. In a label, inputs stand in the left group and outputs in the right.
  EXPECT_EQ(patch->PrintDot(), header +
                                   "  node_0 [label=\"{{}|{<in> in}}\"];\n"
                                   "  node_1 [label=\"{{<in> in}|{<out> out}}\"];\n"
                                   "  node_0:in -> node_1:in:w;\n"
                                   "  node_2 [label=\"{{<out> out}|{}}\"];\n"
                                   "  node_1:out -> node_2:out:w;\n"
                                   "}\n");
  // The text comes from the editing side: the audio thread's queue is untouched.
  AudioPatch::_Event e;
  EXPECT_TRUE(patch->_TakeEvent(&e));

  RefPtr<AudioPatch> spaced = AudioPatch::New();
  CopyNode* a = Add<CopyNode>(spaced);
  CopyNode* b = Add<CopyNode>(spaced);
  // Spaces turn into underscores in the port id between angle brackets and in the edges, while the
  // visible label keeps them.
  a->out._name = "left out";
  b->in._name = "my in put";
  b->in.Connect(WeakPtr<AudioOutput>(&a->out));
  EXPECT_EQ(spaced->PrintDot(), header +
                                    "  node_0 [label=\"{{<in> in}|{<left_out> left out}}\"];\n"
                                    "  node_1 [label=\"{{<my_in_put> my in put}|{<out> out}}\"];\n"
                                    "  node_0:left_out -> node_1:my_in_put:w;\n"
                                    "}\n");
  // A removed node still cabled is named, not fatal.
  spaced->RemoveNode(AudioNodePtr(a));
  std::string dot = spaced->PrintDot();
  // With a gone, b moves up to node_0. The removed node has no place in the list any more, so it
  // is named by its id.
  EXPECT_NE(dot.find("  removed_node_" + std::to_string(a->GetId()) + ":left_out -> node_0:my_in_put:w;\n"),
            std::string::npos)
      << dot;
}

TEST_F(PatchProcessTest, TestProcessRunsEachNodeOnceWithoutTiming) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  CopyNode* a = Add<CopyNode>(patch);
  WeakPtr<AudioPolyConstNode> poly = AudioPolyConstNode::New(patch);
  a->in.Connect(WeakPtr<AudioOutput>(&poly->out));
  // A marker value: if TestProcess stored a measured time, the -1 would be overwritten.
  patch->_processTime.store(-1.0);
  patch->TestProcess();
  // The source is polyphonic, yet a runs once here, where a normal block would call it once per
  // voice.
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(a->lastInfo.frames, 1u);
  EXPECT_EQ(a->lastInfo.sampleRate, 44100u);
  EXPECT_EQ(patch->_processTime.load(), -1.0);
  // While the patch is marked as played, TestProcess prints a message and runs no node, so the
  // call count stays at 1.
  patch->_SetPlayed(true);
  testing::internal::CaptureStdout();
  patch->TestProcess();
  EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
  EXPECT_EQ(a->calls, 1);
  patch->_SetPlayed(false);
}

TEST_F(PatchProcessTest, UtilityNodes) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyConstNode> poly = AudioPolyConstNode::New(patch, 3);
  WeakPtr<AudioPolyToMonoNode> mix = AudioPolyToMonoNode::New(patch);
  WeakPtr<AudioThruNode> thru = AudioThruNode::New(patch);
  mix->in.Connect(WeakPtr<AudioOutput>(&poly->out));
  thru->in.Connect(WeakPtr<AudioOutput>(&mix->out));
  for (int v = 0; v < 3; v++) {
    // The scope selects the voice that Set writes to. Voices 0, 1 and 2 get 1, 2 and 3, so the mix
    // should be 6.
    AudioVoiceScope voice{AudioVoice(v)};
    poly->value.Set(float(v + 1));
  }
  // The const node leaves its constant flag alone: mark it constant.
  for (int v = 0; v < 3; v++) {
    AudioVoiceScope voice{AudioVoice(v)};
    poly->out.SetConstant(true);
  }
  patch->ProcessPolyphonic(Block(4));
  EXPECT_EQ(mix->GetActiveVoices(), 1u);
  EXPECT_EQ(thru->GetActiveVoices(), 1u);
  EXPECT_EQ(ReadOutput(thru->out, 4), std::vector<float>(4, 6.0f));
  {
    AudioBlockScope block;
    // With all three voices marked constant, the mixed output is constant too.
    EXPECT_TRUE(mix->out.IsConstant());
  }
  // One varying voice: the sample-by-sample sum, not constant.
  {
    AudioVoiceScope voice{AudioVoice(1)};
    // Only the flag changes, not the value, so the sum stays 6 while the mixer and the node after
    // it both stop reporting a constant output.
    poly->out.SetConstant(false);
  }
  patch->ProcessPolyphonic(Block(4));
  EXPECT_EQ(ReadOutput(thru->out, 4), std::vector<float>(4, 6.0f));
  {
    AudioBlockScope block;
    EXPECT_FALSE(mix->out.IsConstant());
    EXPECT_FALSE(thru->out.IsConstant());
  }
  EXPECT_EQ(mix->GetHelpString(), "Mixes a polyphonic signal down to a monophonic one.");
  // A test block on the mixer mixes the voices as the block did.
  mix->TestProcess();
  EXPECT_EQ(mix->out.GetValue(), 6.0f);
}
