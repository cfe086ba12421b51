#include <gtest/gtest.h>

#include <cmath>

#include "AudioTestUtil.h"

namespace {

class InputTest : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }
  std::vector<float> Out(CopyNode& n, unsigned frames) { return ReadOutput(n.out, frames); }

  RefPtr<AudioPatch> patch = AudioPatch::New();
};

float Glide(float s, float t) { return float(double(s) + double(t - s) * 0.05); }

}  // namespace

// One block of 256 frames gliding from 0 to 1: sample i-1 holds s_i, with
// the difference in single precision and the product and sum in double.
TEST_F(InputTest, FallbackGlideValues) {
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  node->in.SetFallbackSmoothed(1.0f);
  RunBlock(patch.get(), {node.get()}, 256);
  std::vector<float> out = Out(*node, 256);
  float s = 0.0f;
  for (int i = 1; i <= 256; i++) {
    s = Glide(s, 1.0f);
    ASSERT_EQ(out[i - 1], s) << i;
  }
}

TEST_F(InputTest, ConstantFallbacksAndTheGlideSnap) {
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  node->in.SetFallback(0.5f);
  EXPECT_TRUE(node->in.IsConstant());  // at once
  EXPECT_EQ(node->in.GetBuffer()[127], 0.5f);
  EXPECT_EQ(node->in.GetValue(), 0.5f);

  node->in.SetFallbackSmoothed(0.25f);
  EXPECT_FALSE(node->in.IsConstant());
  EXPECT_EQ(node->in.GetValue(), 0.25f);
  // Each block glides 128 steps of 5%; the snap comes at the start of the
  // first block whose remaining difference is below 0.001.
  float s = 0.5f;
  int blocks = 0;
  while (true) {
    bool snaps = double(std::fabs(s - 0.25f)) < 0.001;
    RunBlock(patch.get(), {node.get()}, 128);
    blocks++;
    if (snaps) break;
    for (int i = 0; i < 128; i++) s = Glide(s, 0.25f);
    EXPECT_EQ(node->in._smoothedFallback, s);
    EXPECT_FALSE(node->in.IsConstant()) << blocks;
  }
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_EQ(Out(*node, 128), std::vector<float>(128, 0.25f));
  EXPECT_EQ(blocks, 2);
}

// A glide whose state turned non-finite starts again from its target
// instead of staying non-finite for good.
TEST_F(InputTest, GlideRecoversFromANonFiniteState) {
  for (float broken : {NAN, INFINITY, -INFINITY}) {
    RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
    node->in.SetFallbackSmoothed(0.5f);
    RunBlock(patch.get(), {node.get()}, 16);
    node->in._smoothedFallback = broken;
    RunBlock(patch.get(), {node.get()}, 16);
    EXPECT_EQ(node->in._smoothedFallback, 0.5f) << broken;
    EXPECT_EQ(Out(*node, 16), std::vector<float>(16, 0.5f)) << broken;
  }
}

// The editing side sets fallbacks while the audio thread runs blocks: the
// handed-over values are never torn (ThreadSanitizer sees no race).
TEST_F(InputTest, FallbacksCrossThreadsWhole) {
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  std::atomic<bool> done{false};
  std::thread audio([&] {
    while (!done.load()) {
      RunBlock(patch.get(), {node.get()}, 32);
      float v = node->in._fallback;
      ASSERT_TRUE(v == std::floor(v)) << v;  // only whole values are ever set
    }
  });
  for (int i = 0; i < 2000; i++) {
    if (i % 2) node->in.SetFallback(float(i));
    else node->in.SetFallbackSmoothed(float(i));
  }
  node->in.SetFallback(7.0f);
  done = true;
  audio.join();
  RunBlock(patch.get(), {node.get()}, 32);
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_EQ(Out(*node, 32), std::vector<float>(32, 7.0f));
}

TEST_F(InputTest, ConnectionTakesEffectAtTheNextBlock) {
  RefPtr<ConstNode> src(new ConstNode(patch, 3.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, -1.0f));
  std::vector<AudioNode*> order{src.get(), node.get()};
  RunBlock(patch.get(), order, 64);
  node->in.Connect(&src->out);
  EXPECT_EQ(Out(*node, 64), std::vector<float>(64, -1.0f));  // block k: still the fallback
  RunBlock(patch.get(), order, 64);
  EXPECT_EQ(Out(*node, 64), std::vector<float>(64, 3.0f));
  EXPECT_TRUE(node->in.IsConstant());

  // The same output again changes nothing; disconnecting twice likewise.
  patch->SetFadeConnections(true);
  node->in.Connect(&src->out);
  RunBlock(patch.get(), order, 64);
  EXPECT_TRUE(node->in._GetGhosts().empty());
  EXPECT_EQ(node->in.GetConnectionLevel(), 1.0f);
  patch->SetFadeConnections(false);
  node->in.Connect(nullptr);
  node->in.Connect(nullptr);
  RunBlock(patch.get(), order, 64);
  EXPECT_EQ(Out(*node, 64), std::vector<float>(64, -1.0f));
  EXPECT_TRUE(node->in._GetGhosts().empty());
}

// A new connection fades in over 10,000 samples: sample j after the switch
// is the source times 0.0001 * (j + 1), until the block in which the level
// reaches 1, which already reads the source directly.
TEST_F(InputTest, FadeInOfANewConnectionTakes10000Samples) {
  RefPtr<ConstNode> src(new ConstNode(patch, 2.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  std::vector<AudioNode*> order{src.get(), node.get()};
  patch->SetFadeConnections(true);
  node->in.Connect(&src->out);
  const unsigned frames = 128;
  int j = 0;
  int blocks = 0;
  while (j < 10000) {
    RunBlock(patch.get(), order, frames);
    blocks++;
    EXPECT_FALSE(node->in.IsConstant());
    std::vector<float> out = Out(*node, frames);
    bool direct = node->in.GetConnectionLevel() == 1.0f;
    for (unsigned i = 0; i < frames; i++, j++) {
      float expect = direct ? 2.0f : 2.0f * 0.0001f * float(j + 1);
      ASSERT_NEAR(out[i], expect, 2e-5) << "sample " << j;
    }
  }
  EXPECT_EQ(blocks, 79);
  EXPECT_EQ(node->in.GetConnectionLevel(), 1.0f);
  RunBlock(patch.get(), order, frames);
  EXPECT_FALSE(node->in.IsFading());
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_EQ(Out(*node, frames), std::vector<float>(frames, 2.0f));
}

// Reconnecting mid-fade stacks a second ghost; each fades from its own
// level, and the quiet ones are dropped with a reschedule request.
TEST_F(InputTest, GhostsStackOnReconnect) {
  RefPtr<ConstNode> a(new ConstNode(patch, 1.0f, 1));
  RefPtr<ConstNode> b(new ConstNode(patch, 10.0f, 1));
  RefPtr<ConstNode> c(new ConstNode(patch, 100.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  std::vector<AudioNode*> order{a.get(), b.get(), c.get(), node.get()};
  const unsigned frames = 1000;  // a level step of 0.1 per block
  node->in.Connect(&a->out);
  RunBlock(patch.get(), order, frames);
  patch->SetFadeConnections(true);
  node->in.Connect(&b->out);
  for (int i = 0; i < 3; i++) RunBlock(patch.get(), order, frames);
  // A at 0.7 fading out, B at 0.3 fading in.
  node->in.Connect(&c->out);
  RunBlock(patch.get(), order, frames);
  Array<WeakPtr<AudioOutput> > ghosts = node->in.GetGhostConnections();
  ASSERT_EQ(ghosts.size(), 2u);
  EXPECT_EQ(ghosts[0].Get(), &a->out);
  EXPECT_EQ(ghosts[1].Get(), &b->out);
  EXPECT_NEAR(node->in._GetGhosts()[0].level, 0.6f, 1e-5);
  EXPECT_NEAR(node->in._GetGhosts()[1].level, 0.2f, 1e-5);
  // That block's last sample: C at ~0.1, A at ~0.6, B at ~0.2.
  EXPECT_NEAR(Out(*node, frames)[frames - 1], 100.0f * 0.1f + 1.0f * 0.6f + 10.0f * 0.2f, 1e-3);

  patch->_TakeScheduleRequest();
  for (int i = 0; i < 2; i++) RunBlock(patch.get(), order, frames);
  ASSERT_EQ(node->in.GetGhostConnections().size(), 1u);  // B reached 0 and went
  EXPECT_EQ(node->in.GetGhostConnections()[0].Get(), &a->out);
  EXPECT_TRUE(patch->_TakeScheduleRequest());
  for (int i = 0; i < 8; i++) RunBlock(patch.get(), order, frames);
  EXPECT_TRUE(node->in.GetGhostConnections().empty());
  RunBlock(patch.get(), order, frames);
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_EQ(Out(*node, frames), std::vector<float>(frames, 100.0f));
}

TEST_F(InputTest, GoneSourcesReadAsUnconnectedAndGoneGhostsAreSilent) {
  RefPtr<ConstNode> a(new ConstNode(patch, 1.0f, 1));
  RefPtr<ConstNode> b(new ConstNode(patch, 10.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, 5.0f));
  node->in.Connect(&a->out);
  RunBlock(patch.get(), {a.get(), node.get()}, 100);
  patch->SetFadeConnections(true);
  node->in.Connect(&b->out);
  RunBlock(patch.get(), {a.get(), b.get(), node.get()}, 100);
  a = nullptr;  // the ghost's node dies mid-fade
  RunBlock(patch.get(), {b.get(), node.get()}, 100);
  std::vector<float> out = Out(*node, 100);
  EXPECT_NEAR(out[99], 10.0f * 0.02f, 1e-4);  // B alone, A contributes nothing
  b = nullptr;  // the connected source dies
  patch->SetFadeConnections(false);
  RunBlock(patch.get(), {node.get()}, 100);
  EXPECT_EQ(Out(*node, 100), std::vector<float>(100, 5.0f));
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_EQ(node->in.GetValue(), 5.0f);
}

// Crossfade buffers take no room until a crossfade needs them (a large
// patch holds many inputs that never fade); the first one makes them, and
// a fade goes on unbroken across blocks of other lengths: out = B's 10
// fading in plus A's 1 fading out, 1 + 9 * 0.0001 * (j + 1) at sample j.
TEST_F(InputTest, CrossfadeBuffersAreMadeByTheFirstFadeAndFollowTheBlockLength) {
  RefPtr<ConstNode> a(new ConstNode(patch, 1.0f, 1));
  RefPtr<ConstNode> b(new ConstNode(patch, 10.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  std::vector<AudioNode*> order{a.get(), b.get(), node.get()};
  patch->ReserveFrames(512);
  node->in.Connect(&a->out);
  RunBlock(patch.get(), order, 100);
  EXPECT_EQ(node->in._fadeBuffers.Count(), 0u);
  EXPECT_EQ(node->in._fadeBuffers.GetPrototype().capacity(), 0u);

  patch->SetFadeConnections(true);
  node->in.Connect(&b->out);
  int j = 0;
  for (unsigned frames : {100u, 300u, 50u, 512u, 7u}) {
    RunBlock(patch.get(), order, frames);
    std::vector<float> out = Out(*node, frames);
    for (unsigned i = 0; i < frames; i++, j++)
      ASSERT_NEAR(out[i], 1.0f + 9.0f * 0.0001f * float(j + 1), 1e-4) << "sample " << j;
  }
  EXPECT_EQ(node->in._fadeBuffers.Count(), 1u);
  EXPECT_EQ(node->in._fadeBuffers.GetPrototype().capacity(), 0u);
}

// Switching fades off mid-fade settles the input at once, so the
// constancy checks hold again.
TEST_F(InputTest, FadesSwitchedOffMidFadeSettle) {
  RefPtr<ConstNode> a(new ConstNode(patch, 1.0f, 1));
  RefPtr<ConstNode> b(new ConstNode(patch, 10.0f, 1));
  RefPtr<CopyNode> node(new CopyNode(patch, 0.0f));
  std::vector<AudioNode*> order{a.get(), b.get(), node.get()};
  node->in.Connect(&a->out);
  RunBlock(patch.get(), order, 100);
  patch->SetFadeConnections(true);
  node->in.Connect(&b->out);
  RunBlock(patch.get(), order, 100);
  patch->SetFadeConnections(false);
  RunBlock(patch.get(), order, 100);
  EXPECT_FALSE(node->in.IsFading());
  EXPECT_TRUE(node->in.IsConstant());
  EXPECT_TRUE(node->in._GetGhosts().empty());
  EXPECT_EQ(Out(*node, 100), std::vector<float>(100, 10.0f));
}

TEST_F(InputTest, BufferSizeChangeRefillsTheFallback) {
  RefPtr<CopyNode> node(new CopyNode(patch, 0.75f));
  node->_SetBufferSize(300);
  EXPECT_EQ(node->in._fallbackBuffer.size(), 300u);
  for (int i = 0; i < 300; i++) ASSERT_EQ(node->in.GetBuffer()[i], 0.75f);
  node->_SetBufferSize(16);
  EXPECT_EQ(node->in._fallbackBuffer.size(), 16u);
  EXPECT_GE(node->in._fallbackBuffer.capacity(), 300u);  // keeps its storage
}

// A polyphonic reader of a monophonic source sees the same samples in every
// voice, also while a crossfade into it runs.
TEST_F(InputTest, PolyphonicReaderOfAMonophonicSource) {
  RefPtr<ConstNode> mono(new ConstNode(patch, 4.0f, 1));
  RefPtr<CopyNode> poly(new CopyNode(patch, 0.0f));
  poly->_SetActiveVoices(3);
  std::vector<AudioNode*> order{mono.get(), poly.get()};
  patch->SetFadeConnections(true);
  poly->in.Connect(&mono->out);
  RunBlock(patch.get(), order, 128);
  std::vector<float> v0 = ReadOutput(poly->out, 128, 0);
  EXPECT_NEAR(v0[127], 4.0f * 128 * 0.0001f, 1e-5);
  for (int v = 1; v < 3; v++) EXPECT_EQ(ReadOutput(poly->out, 128, v), v0);
  patch->SetFadeConnections(false);
  RunBlock(patch.get(), order, 128);
  for (int v = 0; v < 3; v++) EXPECT_EQ(ReadOutput(poly->out, 128, v), std::vector<float>(128, 4.0f));
}

TEST_F(InputTest, ConnectOnADeadNodeIsFatal) {
  AudioOutput* out = nullptr;
  EXPECT_DEATH(
      {
        struct Holder : AudioNode {
          Holder(const RefPtr<AudioPatch>& p) : AudioNode(p) {}
          void Process(const StreamInfo&) override {}
        };
        RefPtr<Holder> h(new Holder(patch));
        AudioInput in(AudioNodePtr(h.get()), "x", 0);
        h = nullptr;
        in.Connect(out);
      },
      "Assertion failed: node in");
}
