#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/CoreNodes.h"
#include "audio/PolySplineNode.h"
#include "midi/MidiEvent.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

AudioSpline Knots(std::vector<std::pair<float, float>> knots) {
  AudioSpline s;
  for (auto [x, y] : knots) s.Insert(x, y);
  return s;
}

// One block of `frames` through the whole patch, as the engine runs it.
void RunPatch(const RefPtr<AudioPatch>& patch, uint32_t frames) {
  patch->ProcessPolyphonic(Block(frames));
}

std::vector<float> VoiceSamples(AudioOutput& out, unsigned frames, int voice) {
  AudioBlockScope block;
  return ReadOutput(out, frames, voice);
}

TEST(AudioPolySplineNode, NewNodeHasNoVoicesAndOutputsZero) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNode> byName = patch->NewNode("PolySpline");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->GetActiveVoices(), 0u);
  byName->GetInput("x")->SetFallback(0.7f);
  RunPatch(patch, 4);
  EXPECT_EQ(byName->GetOutput("y")->GetValue(), 0.0f);
  EXPECT_FALSE(byName->GetOutput("y")->IsPolyphonic());
}

TEST(AudioPolySplineNode, EachVoicePlaysItsOwnSplineInEverySample) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  node->SetSpline(0, Knots({{0, 0}, {1, 2}}));
  node->SetSpline(1, Knots({{0, 1}}));
  EXPECT_EQ(node->GetActiveVoices(), 2u);
  node->x.SetFallback(0.5f);
  RunPatch(patch, 4);
  EXPECT_EQ(VoiceSamples(node->y, 4, 0), std::vector<float>(4, 1.0f));
  EXPECT_EQ(VoiceSamples(node->y, 4, 1), std::vector<float>(4, 1.0f));
  EXPECT_EQ(node->y.GetValueForVoice(0), 1.0f);
  EXPECT_TRUE(node->y.IsPolyphonic());
  // A replaced spline plays from the next block; the voice count stays.
  node->SetSpline(1, Knots({{0, 4}}));
  EXPECT_EQ(node->GetActiveVoices(), 2u);
  RunPatch(patch, 4);
  EXPECT_EQ(VoiceSamples(node->y, 4, 1), std::vector<float>(4, 4.0f));
}

TEST(AudioPolySplineNode, AVaryingInputIsMappedSampleBySample) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  node->SetSpline(0, Knots({{0, 0}, {1, 2}}));
  node->SetSpline(1, Knots({{0, 1}, {1, 1}}));
  node->x.SetFallback(0.0f);
  RunPatch(patch, 64);
  node->x.SetFallbackSmoothed(1.0f);  // glides: not constant
  RunPatch(patch, 64);
  AudioBlockScope block;
  AudioVoiceScope voice(0);
  std::vector<float> y = ReadOutput(node->y, 64);
  const float* x = node->x.GetBuffer();
  EXPECT_FALSE(node->y.IsConstant());
  EXPECT_LT(x[0], x[63]);
  for (int i = 0; i < 64; i++) EXPECT_FLOAT_EQ(y[i], 2 * x[i]) << i;
}

// Voices are counted, not numbered: splines for voices 0 and 5 make two
// voices, so voice 1 (never given one) is silent.
TEST(AudioPolySplineNode, VoiceNumbersAboveTheCountAreNeverPlayed) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  node->SetSpline(0, Knots({{0, 3}}));
  node->SetSpline(5, Knots({{0, 8}}));
  EXPECT_EQ(node->GetActiveVoices(), 2u);
  RunPatch(patch, 2);
  EXPECT_EQ(node->y.GetValueForVoice(0), 3.0f);
  EXPECT_EQ(node->y.GetValueForVoice(1), 0.0f);
}

TEST(AudioPolySplineNode, ASingleVoicePlaysItsSpline) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  node->SetSpline(3, Knots({{0, 6}}));
  EXPECT_EQ(node->GetActiveVoices(), 1u);
  RunPatch(patch, 2);
  EXPECT_EQ(node->y.GetValue(), 6.0f);
}

// Which spline a voice plays moves when splines arrive and when the voice
// count changes: a lone spline plays at the node's own key, and once a
// second voice joins, each voice plays its own (voice 1 none).
TEST(AudioPolySplineNode, VoicesFollowTheSplinesAsTheyArrive) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  struct Step {
    int voice;     // given a spline of `level` before the block; -1: none
    float level;
    float want0, want1;  // voices 0 and 1 after it (want1 NaN: one voice)
  };
  const Step steps[] = {{-1, 0, 0, NAN}, {3, 6, 6, NAN}, {-1, 0, 6, NAN}, {0, 2, 2, 0},
                        {-1, 0, 2, 0},   {3, 7, 2, 0},   {1, 9, 2, 9},    {1, 4, 2, 4}};
  for (const Step& step : steps) {
    if (step.voice >= 0) node->SetSpline(step.voice, Knots({{0, step.level}}));
    RunPatch(patch, 4);
    if (std::isnan(step.want1)) {
      EXPECT_EQ(node->y.GetValue(), step.want0) << step.voice << " " << step.level;
    } else {
      EXPECT_EQ(node->y.GetValueForVoice(0), step.want0) << step.voice << " " << step.level;
      EXPECT_EQ(node->y.GetValueForVoice(1), step.want1) << step.voice << " " << step.level;
    }
  }
}

// With no block running, more splines than the pipe holds are kept in
// order on the editing side; the next block takes them all and the newest
// per voice wins.
TEST(AudioPolySplineNode, SplinesBeyondThePipeWaitWithoutBlockingTheEditor) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolySplineNode> node = AudioPolySplineNode::New(patch);
  for (int i = 0; i < 2500; i++) node->SetSpline(i % 2, Knots({{0, float(i)}}));
  EXPECT_EQ(node->GetActiveVoices(), 2u);
  RunPatch(patch, 2);
  EXPECT_EQ(node->y.GetValueForVoice(0), 2498.0f);
  EXPECT_EQ(node->y.GetValueForVoice(1), 2499.0f);
  node->SetSpline(0, Knots({{0, -1}}));
  RunPatch(patch, 2);
  EXPECT_EQ(node->y.GetValueForVoice(0), -1.0f);
}

TEST(AudioPolyToMonoNode, TwoSplineVoicesSumToTheirTotal) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioPolyToMonoNode> mixer = AudioPolyToMonoNode::New(patch);
  WeakPtr<AudioPolySplineNode> source = AudioPolySplineNode::New(patch);
  source->SetSpline(0, Knots({{0, 1}}));
  source->SetSpline(1, Knots({{0, 2.5f}}));
  source->SetSpline(2, Knots({{0, -0.25f}}));
  mixer->in.Connect(WeakPtr<AudioOutput>(&source->y));
  RunPatch(patch, 8);
  EXPECT_EQ(mixer->out.GetValue(), 3.25f);
  EXPECT_FALSE(mixer->out.IsPolyphonic());
}

// Scripts hand a node an event through "HandleMidiEvent"; the node finds it
// in its ring.
TEST(AudioNodeLuaTest, HandleMidiEventQueuesTheScriptsEvent) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNode> node = patch->NewNode("Thru");
  Lua lua;
  const char* resources = getenv("VELBRIN_RESOURCES");
  PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
  lua.Push(node);
  lua_setglobal(lua.GetState(), "node");
  ASSERT_EQ(lua.EvalString(R"(
    local e = NewMidiEvent()
    e:SetType("NoteOn")
    e:SetNoteNumber(64)
    e:SetVelocity(0.5)
    e:SetChannel(2)
    node:HandleMidiEvent(e)
    assert(not pcall(node.HandleMidiEvent, node, 5))
  )"), 0);
  MidiEvent event;
  ASSERT_TRUE(node->_GetNextMidiEvent(&event));
  EXPECT_EQ(event.type, MidiEvent::NoteOn);
  EXPECT_EQ(event.number, 64);
  EXPECT_EQ(event.velocity, 0.5);
  EXPECT_EQ(event.channel, 2);
  EXPECT_FALSE(node->_GetNextMidiEvent(&event));
}

}  // namespace
