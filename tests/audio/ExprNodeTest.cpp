// The expression node: formulas set between blocks, its inputs through
// quick edits, the hand-over of programs under load and from another
// thread, and the audio thread's steady state.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/ArithmeticNodes.h"
#include "audio/ExprNode.h"
#include "audio/Patch.h"
#include "util/RealTime.h"

namespace {

// A source with a fixed voice count whatever the schedule: sample t of
// voice v is 100 v + t, counted from the block's first frame.
class VoicesNode : public AudioNode {
public:
  VoicesNode(const RefPtr<AudioPatch>& patch, unsigned voices)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), voices(voices) {}
  unsigned GetActiveVoices() const override { return voices; }
  void Process(const StreamInfo& info) override {
    const float v = voices > 1 ? float(AudioStateBase::GetCurrentKey()->voice) : 0.0f;
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = 100.0f * v + float(i);
    out.SetConstant(false);
  }
  AudioOutput out;
  unsigned voices;
};

class ExprNodeTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }

  // SetExpr, returning what it printed.
  std::string Set(const std::string& formula) {
    testing::internal::CaptureStdout();
    node->SetExpr(formula);
    return testing::internal::GetCapturedStdout();
  }
  void Render(uint32_t frames = kFrames) { patch->ProcessPolyphonic(Block(frames)); }
  // The node's output for one voice (-1: the node's own key) after a block.
  std::vector<float> Out(int voice = -1, uint32_t frames = kFrames) {
    AudioBlockScope block;
    return ReadOutput(node->output, frames, voice);
  }
  AudioInput* Input(const std::string& name) { return node->GetInput(name).Get(); }
  std::vector<std::string> InputNames() {
    Array<std::string> names = node->GetInputNames();
    return std::vector<std::string>(names.begin(), names.end());
  }
  std::vector<std::string> Variables() {
    Array<std::string> names = node->GetVariableNames();
    return std::vector<std::string>(names.begin(), names.end());
  }
  RefPtr<VoicesNode> Source(unsigned voices) {
    RefPtr<VoicesNode> source(new VoicesNode(patch, voices));
    patch->AddNode(RefPtr<AudioNode>(source.get()));
    return source;
  }

  static constexpr uint32_t kFrames = 16;
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioExprNode> node = AudioExprNode::New(patch);
};

std::vector<float> Filled(float value, uint32_t frames = 16) { return std::vector<float>(frames, value); }
std::vector<float> Ramp(float offset, float scale = 1.0f, uint32_t frames = 16) {
  std::vector<float> v(frames);
  for (uint32_t i = 0; i < frames; i++) v[i] = (offset + float(i)) * scale;
  return v;
}

}  // namespace

// The node's edge cases, one row per block: the edit made before the
// block, then what the node shows and outputs after it.
TEST_F(ExprNodeTest, EditsBlockByBlock) {
  RefPtr<VoicesNode> source = Source(1);
  WeakPtr<AudioInput> firstB;
  struct Row {
    std::function<void()> edit;
    std::vector<std::string> inputs;     // the node's input list after the edit
    std::vector<std::string> variables;
    std::string error;
    std::vector<float> output;           // after the block
  };
  const Row rows[] = {
      // A new node: no inputs, silence, no error.
      {nullptr, {}, {}, "", Filled(0)},
      // a * b: inputs a and b (fallback 0), the product from this block on.
      {[&] {
         Set("a*b");
         EXPECT_EQ(Input("a")->GetFallback(), 0.0f);
         EXPECT_EQ(Input("b")->GetFallback(), 0.0f);
       },
       {"a", "b"}, {"a", "b"}, "", Filled(0)},
      {[&] {
         Input("a")->Connect(&source->out);
         Input("b")->SetFallback(2.0f);
         firstB = node->GetInput("b");
       },
       {"a", "b"}, {"a", "b"}, "", Ramp(0, 2)},
      // b + c: b keeps its object and fallback, c is new, a stays listed
      // until the program holding it is released.
      {[&] { Set("b+c"); }, {"a", "b", "c"}, {"b", "c"}, "", Filled(2)},
      {[&] {
         EXPECT_TRUE(node->GetInput("b") == firstB);
         Input("c")->SetFallback(0.5f);
       },
       {"a", "b", "c"}, {"b", "c"}, "", Filled(2.5f)},
      // The next SetExpr releases the handed-back program, and a with it.
      {[&] { Set("b+c+1"); }, {"b", "c"}, {"b", "c"}, "", Filled(3.5f)},
      // An invalid formula: every input dropped, zeros, the parser's text.
      {[&] { EXPECT_EQ(Set("b +"), "Expression Error: Parse error at '+'\n"); }, {"b", "c"}, {},
       "Parse error at '+'", Filled(0)},
      {[&] { Set("2*3"); }, {}, {}, "", Filled(6)},
      // Two formulas between two blocks: only the second is evaluated.
      {[&] {
         Set("7");
         Set("8");
       },
       {}, {}, "", Filled(8)},
      // Named again after its input was released: a new input, unconnected.
      {[&] { Set("b"); }, {"b"}, {"b"}, "", Filled(0)},
  };
  for (size_t r = 0; r < std::size(rows); r++) {
    const Row& row = rows[r];
    if (row.edit) row.edit();
    EXPECT_EQ(InputNames(), row.inputs) << "row " << r;
    EXPECT_EQ(Variables(), row.variables) << "row " << r;
    EXPECT_EQ(node->GetErrorString(), row.error) << "row " << r;
    Render();
    ExpectSamples(Out(), row.output, "row " + std::to_string(r));
  }
  EXPECT_FALSE(node->GetInput("b") == firstB);
}

// A formula without variables is one value, flagged constant; a formula
// fed by constants is too.
TEST_F(ExprNodeTest, ConstantFormulas) {
  Set("2*3");
  Render();
  ExpectSamples(Out(), Filled(6), "2*3");
  {
    AudioBlockScope block;
    EXPECT_TRUE(node->output._constantInfo.Get().isConstant);
  }
  Set("x + 1");
  Input("x")->SetFallback(4.0f);
  Render();
  ExpectSamples(Out(), Filled(5), "x + 1");
  RefPtr<VoicesNode> source = Source(1);
  Input("x")->Connect(&source->out);
  Render();
  Render();
  ExpectSamples(Out(), Ramp(1), "x + 1 connected");
  AudioBlockScope block;
  EXPECT_FALSE(node->output._constantInfo.Get().isConstant);
}

// An input fed by four voices: the node runs each voice on that voice's
// samples, and its voice count follows the new cable without another edit.
TEST_F(ExprNodeTest, VoicesFollowTheInputs) {
  RefPtr<VoicesNode> source = Source(4);
  Set("x * 2");
  Input("x")->Connect(&source->out);
  Render();
  Render();
  EXPECT_EQ(node->GetActiveVoices(), 4u);
  for (int v = 0; v < 4; v++) ExpectSamples(Out(v), Ramp(100.0f * float(v), 2), "voice " + std::to_string(v));
  // Two inputs, a fallback beside the cable: each voice reads its own
  // buffers of each (slot 0 is y).
  Set("y * 3 - x");
  Input("y")->SetFallback(1.0f);
  Render();
  Render();
  for (int v = 0; v < 4; v++)
    ExpectSamples(Out(v), Ramp(100.0f * float(v) - 3.0f, -1), "two inputs, voice " + std::to_string(v));
}

// A cable made while the patch fades connections in: while it fades the
// formula reads the input's crossfade, as the library's "Mult" node reads
// it, sample for sample, and then the cable's own samples.
TEST_F(ExprNodeTest, FadingCablesAreReadThroughTheirFade) {
  patch->SetFadeConnections(true);
  RefPtr<VoicesNode> source = Source(1);
  WeakPtr<AudioMultNode> mult = AudioMultNode::New(patch);
  mult->b.SetFallback(2.0f);
  Set("x * 2");
  Render();
  Input("x")->Connect(&source->out);
  mult->a.Connect(&source->out);
  int fadingBlocks = 0;
  for (int b = 0; b < 10000; b++) {
    Render();
    AudioBlockScope block;
    const std::vector<float> want = ReadOutput(mult->product, kFrames);
    ExpectSamples(ReadOutput(node->output, kFrames), want, "block " + std::to_string(b));
    if (want == Ramp(0.0f, 2) || HasFailure()) break;
    fadingBlocks++;
  }
  EXPECT_GT(fadingBlocks, 0);
  Render();
  ExpectSamples(Out(), Ramp(0.0f, 2), "after the fade");
}

// A node run through Process alone never takes a program.
TEST_F(ExprNodeTest, ProcessAloneTakesNoProgram) {
  Set("3");
  AudioBlockScope block;
  node->Process(Block(kFrames));
  EXPECT_TRUE(node->_GetAsyncInputs().empty());
  ExpectSamples(ReadOutput(node->output, kFrames), Filled(0), "Process alone");
  node->ProcessPolyphonic(Block(kFrames));
  ExpectSamples(ReadOutput(node->output, kFrames), Filled(3), "ProcessPolyphonic");
}

// Quick edits: a variable named again while its former input lives gets
// that input back, cable and fallback, with zero, one or several blocks
// between the edits, and through an invalid formula.
TEST_F(ExprNodeTest, QuickEditsReviveInputs) {
  struct Case {
    std::vector<std::string> formulas;  // set in turn, `blocks` blocks apart
    int blocks;
  };
  const Case cases[] = {
      {{"a*b", "b", "a*b"}, 0},   {{"a*b", "b", "a*b"}, 1},   {{"a*b", "b", "a*b"}, 3},
      {{"a*b", "b +", "a*b"}, 0}, {{"a*b", "b +", "a*b"}, 1}, {{"a*b", "b +", "a*b"}, 3},
      {{"a*b", "c", "c+1", "a*b"}, 0},
  };
  for (const Case& c : cases) {
    RefPtr<AudioPatch> p = AudioPatch::New();
    WeakPtr<AudioExprNode> n = AudioExprNode::New(p);
    RefPtr<VoicesNode> source(new VoicesNode(p, 1));
    p->AddNode(RefPtr<AudioNode>(source.get()));
    testing::internal::CaptureStdout();
    n->SetExpr(c.formulas[0]);
    WeakPtr<AudioInput> a = n->GetInput("a");
    a->Connect(&source->out);
    n->GetInput("b")->SetFallback(3.0f);
    for (size_t f = 1; f < c.formulas.size(); f++) {
      for (int b = 0; b < c.blocks; b++) p->ProcessPolyphonic(Block(kFrames));
      n->SetExpr(c.formulas[f]);
    }
    testing::internal::GetCapturedStdout();
    const std::string what = c.formulas[1] + " / " + std::to_string(c.blocks) + " blocks";
    // While some program held it, a stayed alive and came back.
    if (c.blocks == 0 || c.formulas[1] == "b") {
      EXPECT_TRUE(n->GetInput("a") == a) << what;
    }
    AudioInput* revived = n->GetInput("a").Get();
    ASSERT_TRUE(revived) << what;
    const bool same = n->GetInput("a") == a;
    p->ProcessPolyphonic(Block(kFrames));
    p->ProcessPolyphonic(Block(kFrames));
    AudioBlockScope block;
    const std::vector<float> got = ReadOutput(n->output, kFrames);
    if (same) {
      EXPECT_EQ(revived->GetFallback(), 0.0f);
      ExpectSamples(got, Ramp(0, 3), what);
    } else {
      // Released meanwhile: a new input, unconnected, fallback 0.
      EXPECT_FALSE(revived->GetConnection()) << what;
      ExpectSamples(got, Filled(0), what);
    }
    // Surviving inputs keep their places; a dropped one stays listed until
    // the programs holding it are released.
    const Array<std::string> names = n->GetInputNames();
    ASSERT_GE(names.size(), 2u) << what;
    EXPECT_EQ(names[0], "a") << what;
    EXPECT_EQ(names[1], "b") << what;
  }
}

// 5,000 formulas with no block between them: SetExpr never waits, and the
// newest is the one evaluated at the next block.
TEST_F(ExprNodeTest, ManyFormulasBetweenBlocks) {
  testing::internal::CaptureStdout();
  for (int k = 1; k <= 5000; k++) node->SetExpr(std::to_string(k) + " + x");
  testing::internal::GetCapturedStdout();
  Input("x")->SetFallback(0.5f);
  Render();
  ExpectSamples(Out(), Filled(5000.5f), "newest");
  // Again, with the pipe already full from before.
  testing::internal::CaptureStdout();
  for (int k = 1; k <= 3000; k++) node->SetExpr("y * " + std::to_string(k));
  testing::internal::GetCapturedStdout();
  Input("y")->SetFallback(2.0f);
  Render();
  ExpectSamples(Out(), Filled(6000.0f), "newest again");
  EXPECT_EQ(InputNames(), (std::vector<std::string>{"x", "y"}));
  Set("y");
  EXPECT_EQ(InputNames(), (std::vector<std::string>{"y"}));
}

// Formulas set and cables made while another thread renders the patch
// (scripts/tsan.sh runs this under ThreadSanitizer).
TEST_F(ExprNodeTest, EditsWhileAnotherThreadRenders) {
  RefPtr<VoicesNode> mono = Source(1);
  RefPtr<VoicesNode> poly = Source(3);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!done.load()) {
      patch->ProcessPolyphonic(Block(blocks.load() % 3 ? 32 : 64));
      blocks++;
    }
  });
  const char* formulas[] = {"a*b", "b+c", "a", "c-a*b", "b +", "sin(a)+c", "2", "a*b*c"};
  testing::internal::CaptureStdout();
  for (int k = 0; k < 600; k++) {
    node->SetExpr(formulas[k % 8]);
    for (const char* name : {"a", "b", "c"}) {
      if (AudioInput* input = Input(name)) {
        if (k % 3 == 0) input->Connect(&(k % 2 ? mono : poly)->out);
        if (k % 3 == 1) input->SetFallback(float(k));
        if (k % 5 == 0) input->Connect(WeakPtr<AudioOutput>());
      }
    }
    if (k % 50 == 0)
      while (blocks.load() < k / 10) std::this_thread::yield();
  }
  node->SetExpr("a + b");
  testing::internal::GetCapturedStdout();
  Input("a")->Connect(&mono->out);
  Input("b")->Connect(WeakPtr<AudioOutput>());
  Input("b")->SetFallback(1.0f);
  int until = blocks.load() + 4;
  while (blocks.load() < until) std::this_thread::yield();
  done = true;
  audio.join();
  Render();
  ExpectSamples(Out(), Ramp(1), "after the edits");
}

// The audio thread with a new program every block: once warm it allocates,
// frees and waits for nothing.
TEST(ExprNodeRealTime, NewProgramEveryBlockAllocatesNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioExprNode> node = AudioExprNode::New(patch);
  RefPtr<VoicesNode> source(new VoicesNode(patch, 8));
  patch->AddNode(RefPtr<AudioNode>(source.get()));
  patch->ProcessPolyphonic(Block(64));
  testing::internal::CaptureStdout();
  node->SetExpr("x * 0.5 + sin(x)");
  node->GetInput("x")->Connect(&source->out);
  testing::internal::GetCapturedStdout();

  const char* formulas[] = {"x * 0.5 + sin(x)", "clamp(x, -1, 1) * 0.25", "x > 10 ? x : -x",
                            "smoothstep(0, 100, x)"};
  // The editing side hands block b over by storing b; the audio thread
  // answers -b - 1 when it is done. Neither value is the starting one.
  std::atomic<int> block{std::numeric_limits<int>::min()};
  AudioThreadCounts counts;
  float sum = 0;
  std::thread audio([&] {
    AudioThreadScope marked;
    for (int b = 0; b < 300; b++) {
      // The editing side sets a formula for every block.
      while (block.load() != b) std::this_thread::yield();
      if (b == 2) ResetAudioThreadCounts();
      patch->ProcessPolyphonic(::Block(64));
      AudioBlockScope inside;
      for (int v = 0; v < 8; v++) {
        AudioVoiceScope voice{v};
        sum += node->output.GetReadBuffer()[1];
      }
      block.store(-b - 1);
    }
    counts = GetAudioThreadCounts();
  });
  testing::internal::CaptureStdout();
  for (int b = 0; b < 300; b++) {
    node->SetExpr(formulas[b % 4]);
    block.store(b);
    while (block.load() != -b - 1) std::this_thread::yield();
  }
  testing::internal::GetCapturedStdout();
  audio.join();
  EXPECT_NE(sum, 0.0f);
  EXPECT_EQ(node->GetActiveVoices(), 8u);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.lockWaits, 0u);
}
