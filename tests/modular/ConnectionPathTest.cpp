#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GLTestKit.h"
#include "audio/Output.h"
#include "audio/Patch.h"
#include "gl/GLRenderer.h"
#include "modular/ConnectionPath.h"
#include "sg/Group.h"

namespace {

// A node whose one output's published level and voice count a test sets.
class LevelNode : public AudioNode {
public:
  explicit LevelNode(const RefPtr<AudioPatch>& patch) : AudioNode(patch), out(AudioNodePtr(this), "out") {}
  void Process(const StreamInfo&) override {}
  void SetLevel(float rms) { out._published.Get().rms.store(rms); }
  AudioOutput out;
};

// Two nodes, each a group holding one port. The input node sits at (200, 0)
// with its port at its origin; the output node at (110, 40) with its port at
// its origin: the far end is (-90, 40).
struct Cable {
  Cable() {
    inputNode->SetTranslate2(Vec2(200, 0));
    outputNode->SetTranslate2(Vec2(110, 40));
    inputNode->Insert(input);
    outputNode->Insert(output);
    cable->SetInputDrawable(input);
    cable->SetOutputDrawable(output);
    cable->SetInputNodeDrawable(inputNode);
    cable->SetOutputNodeDrawable(outputNode);
  }
  const Array<Vec2>& Points() const { return cable->GetPoints(); }
  const Array<Vec2>& Controls() const { return cable->GetControlPoints(); }

  std::shared_ptr<SgGroup> inputNode = SgGroup::New(), outputNode = SgGroup::New();
  std::shared_ptr<SgDrawable> input = SgPath::New(), output = SgPath::New();
  std::shared_ptr<ConnectionPath> cable = ConnectionPath::New();
};

TEST(ConnectionPath, StaysEmptyUntilActiveWithFourLiveDrawables) {
  std::shared_ptr<ConnectionPath> fresh = ConnectionPath::New();
  EXPECT_EQ(fresh->_lastEnd, Vec2(0, 0));
  EXPECT_FALSE(fresh->_active);
  fresh->Update();
  EXPECT_TRUE(fresh->GetPoints().empty());
  EXPECT_EQ(fresh->GetStrokeColor(), Black);

  Cable inactive;
  inactive.cable->Update();
  EXPECT_TRUE(inactive.Points().empty());

  // Active, but one drawable never set.
  std::shared_ptr<ConnectionPath> partial = ConnectionPath::New();
  partial->SetInputDrawable(inactive.input);
  partial->SetActive(true);
  partial->Update();
  EXPECT_TRUE(partial->GetPoints().empty());
}

TEST(ConnectionPath, BuildsOneCubicTowardTheFarEnd) {
  Cable c;
  c.cable->SetActive(true);
  c.cable->Update();
  ASSERT_EQ(c.Points().size(), 101u);
  EXPECT_EQ(c.Points()[0], Vec2(0, 0));
  EXPECT_EQ(c.Points()[100], Vec2(-90, 40));
  ASSERT_EQ(c.cable->GetSegments().size(), 2u);
  EXPECT_EQ(c.cable->GetSegments()[0], (SgPath::Segment{SgPath::Segment::Polyline, 1}));
  EXPECT_EQ(c.cable->GetSegments()[1], (SgPath::Segment{SgPath::Segment::Cubic, 3}));
  // The start's own point, then the curve's two handles and its end.
  ASSERT_EQ(c.Controls().size(), 4u);
  EXPECT_EQ(c.Controls()[0], Vec2(0, 0));
  EXPECT_EQ(c.Controls()[1], Vec2(-29.7f, 0));
  EXPECT_EQ(c.Controls()[2], Vec2(-90.0f + 29.7f, 40));
  EXPECT_NEAR(c.Controls()[2].x, -60.3, 1e-5);
  EXPECT_EQ(c.Controls()[3], Vec2(-90, 40));
  EXPECT_EQ(c.cable->_lastEnd, Vec2(-90, 40));
  EXPECT_EQ(c.cable->GetStrokeWidth(), 2.0);
}

// The far end goes through the output node's whole transform and into the
// input node's space; the input port's own place is taken off.
TEST(ConnectionPath, FarEndFollowsBothNodesTransforms) {
  Cable c;
  c.outputNode->SetUniformScale(2);
  c.output->SetTranslate2(Vec2(5, -5));   // (110 + 10, 40 - 10)
  c.inputNode->SetUniformScale(0.5);      // into the input node: (-80, 30) * 2
  c.input->SetTranslate2(Vec2(-10, 20));
  c.cable->SetActive(true);
  c.cable->Update();
  EXPECT_EQ(c.cable->_ComputeEnd(), Vec2(-150, 40));
  EXPECT_EQ(c.Points().back(), Vec2(-150, 40));
}

TEST(ConnectionPath, RebuildsOnlyWhenTheEndMovedFarEnough) {
  struct Case {
    float dx;
    bool rebuilds;
  };
  const Case cases[] = {{0.0f, false}, {0.02f, false}, {-0.03f, false}, {0.05f, true}, {-0.05f, true}};
  for (const Case& k : cases) {
    Cable c;
    c.cable->SetActive(true);
    c.cable->Update();
    const int points = c.cable->GetPointsVersion();
    const unsigned long version = c.cable->GetVersion();
    c.outputNode->Translate2(Vec2(k.dx, 0));
    c.cable->Update();
    const Vec2 moved(-90 + k.dx, 40);
    EXPECT_EQ(c.cable->GetPointsVersion() != points, k.rebuilds) << k.dx;
    EXPECT_EQ(c.cable->_lastEnd, k.rebuilds ? moved : Vec2(-90, 40)) << k.dx;
    EXPECT_EQ(c.Points().back(), k.rebuilds ? moved : Vec2(-90, 40)) << k.dx;
    if (!k.rebuilds) { EXPECT_EQ(c.cable->GetVersion(), version) << k.dx; }
  }
}

TEST(ConnectionPath, DegenerateEndStillBuilds) {
  Cable c;
  c.outputNode->SetTranslate2(Vec2(200, 0));
  c.cable->SetActive(true);
  c.cable->Update();
  ASSERT_EQ(c.Points().size(), 101u);
  for (const Vec2& p : c.Points()) EXPECT_EQ(p, Vec2(0, 0));
  for (const Vec2& p : c.Controls()) EXPECT_EQ(p, Vec2(0, 0));
  EXPECT_EQ(c.cable->_lastEnd, Vec2(0, 0));
}

// A cable whose drawable died is emptied, and any new drawable (even one at
// the old place) or a new activation builds it again; so does a path a
// script emptied.
TEST(ConnectionPath, EmptiesAndRebuildsAroundLostDrawables) {
  Cable c;
  c.cable->SetActive(true);
  c.cable->Update();
  c.outputNode->Remove(c.output);
  c.output.reset();
  c.cable->Update();
  EXPECT_TRUE(c.Points().empty());
  EXPECT_EQ(c.cable->_lastEnd.x, ConnectionPath::kUnbuilt);

  std::shared_ptr<SgDrawable> again = SgPath::New();
  c.outputNode->Insert(again);
  c.cable->SetOutputDrawable(again);
  c.cable->Update();
  EXPECT_EQ(c.Points().size(), 101u);
  EXPECT_EQ(c.Points().back(), Vec2(-90, 40));

  c.cable->SetActive(false);
  c.cable->Update();
  EXPECT_TRUE(c.Points().empty());
  c.cable->SetActive(true);
  c.cable->Update();
  EXPECT_EQ(c.Points().size(), 101u);

  c.cable->Clear();
  c.cable->Update();
  EXPECT_EQ(c.Points().size(), 101u);
}

TEST(ConnectionPath, ColourFollowsTheLevel) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<LevelNode> node(new LevelNode(patch));
  struct Case {
    float rms;
    Color color;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{0.25f, Color(0.25f, 0.25f, 0.25f)},
                        {3.0f, White},
                        {1.0f, White},
                        {0.0f, Black},
                        {-2.0f, Black},
                        {nan, Black},
                        {std::numeric_limits<float>::infinity(), White}};
  Cable c;
  c.cable->SetActive(true);
  c.cable->SetMaxColor(White);
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  for (const Case& k : cases) {
    node->SetLevel(k.rms);
    c.cable->Update();
    EXPECT_EQ(c.cable->GetStrokeColor(), k.color) << k.rms;
  }
  // Blended channel by channel between two colours.
  c.cable->SetMinColor(Color(0.5f, 0, 1));
  c.cable->SetMaxColor(Color(1, 1, 0));
  node->SetLevel(0.5f);
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeColor(), Color(0.75f, 0.5f, 0.5f));

  c.cable->ClearAudioOutput();
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeColor(), Color(0.5f, 0, 1));

  // A dead output counts as none.
  c.cable->SetMinColor(Black);
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  node->SetLevel(1);
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeColor(), Color(1, 1, 0));
  node = RefPtr<LevelNode>();
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeColor(), Black);
}

TEST(ConnectionPath, WidthFollowsPolyphonyWithoutARebuild) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<LevelNode> node(new LevelNode(patch));
  Cable c;
  c.cable->SetActive(true);
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeWidth(), 2.0);
  const Array<Vec2> controls = c.Controls();
  node->_SetActiveVoices(3);
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeWidth(), 4.0);
  EXPECT_EQ(c.Controls(), controls);
  c.cable->ClearAudioOutput();
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeWidth(), 2.0);
  // An inactive cable keeps its width while empty.
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  c.cable->Update();
  c.cable->SetActive(false);
  node->_SetActiveVoices(1);
  c.cable->Update();
  EXPECT_EQ(c.cable->GetStrokeWidth(), 4.0);
}

// A resting cable (same colours set again, same level, same ends) changes
// no version, so nothing above it is committed or redrawn.
TEST(ConnectionPath, RestingCableChangesNoVersion) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<LevelNode> node(new LevelNode(patch));
  node->SetLevel(0.4f);
  Cable c;
  c.cable->SetActive(true);
  c.cable->SetMinColor(Gray20);
  c.cable->SetMaxColor(Orange);
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  c.cable->Update();
  const unsigned long version = c.cable->GetVersion(), parent = c.inputNode->GetVersion();
  for (int i = 0; i < 3; ++i) {
    c.cable->SetMinColor(Gray20);
    c.cable->SetMaxColor(Orange);
    c.cable->Update();
  }
  EXPECT_EQ(c.cable->GetVersion(), version);
  EXPECT_EQ(c.inputNode->GetVersion(), parent);
  node->SetLevel(0.5f);
  c.cable->Update();
  EXPECT_GT(c.cable->GetVersion(), version);
}

// Drawn: the curve's pixels in the level's colour, at its width, where the
// Bezier runs; nothing away from it. A cable made inactive leaves nothing.
TEST(ConnectionPath, DrawsTheCurveInTheLevelsColour) {
  HeadlessGL& gl = gl_test::Context();
  gl_test::UseResources();
  std::shared_ptr<GLRenderer> renderer = GLRenderer::New(0, 0, float(gl.Width()), float(gl.Height()));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<LevelNode> node(new LevelNode(patch));
  node->SetLevel(1);
  // Window pixel at renderer point (x, y): the origin is the centre.
  auto at = [&](int x, int y) { return gl.ReadPixel(gl.Width() / 2 + x, gl.Height() / 2 + y); };

  Cable c;  // far end (-90, 40) from the input port, which sits at (200, 0)
  std::shared_ptr<SgGroup> root = SgGroup::New();
  root->SetTranslate2(Vec2(-155, -20));  // the cable's mid point, (155, 20), at the centre
  root->Insert(c.inputNode);
  root->Insert(c.outputNode);
  c.inputNode->Insert(c.cable);
  c.cable->SetMinColor(Color(0, 0, 1));
  c.cable->SetMaxColor(Color(1, 1, 0));
  c.cable->SetAudioOutput(WeakPtr<AudioOutput>(&node->out));
  c.cable->SetActive(true);
  auto frame = [&] {
    c.cable->Update();
    root->Commit();
    renderer->Clear(Black);
    renderer->Draw(root);
  };
  frame();
  // The curve's point at t = 1/2: (3 * -29.7 + 3 * -60.3 - 90) / 8 in x and
  // (3 * 40 + 40) / 8 in y, from the input port at (200, 0), less the shift.
  // Antialiased edges: a pixel inside the stroke is near the colour.
  auto near = [&](int x, int y, Color color) {
    const HeadlessGL::Pixel p = at(x, y);
    return std::abs(p.r - 255 * color.r) < 80 && std::abs(p.g - 255 * color.g) < 80 &&
           std::abs(p.b - 255 * color.b) < 80;
  };
  const Color yellow(1, 1, 0), blue(0, 0, 1);
  EXPECT_TRUE(near(0, 0, yellow));
  EXPECT_TRUE(near(0, -1, yellow));  // 2 units wide about y = 0
  EXPECT_TRUE(near(0, 4, Black));
  EXPECT_TRUE(near(0, -5, Black));
  EXPECT_TRUE(near(-60, 0, Black));
  EXPECT_TRUE(near(42, -21, yellow));  // by the input port's end, (45, -20)

  node->SetLevel(0);
  frame();
  EXPECT_TRUE(near(0, 0, blue));
  c.cable->SetActive(false);
  frame();
  EXPECT_TRUE(near(0, 0, Black));
  SgReleaseQueue::Drain();
}

}  // namespace
