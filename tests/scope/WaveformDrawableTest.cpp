#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/AudioTestUtil.h"
#include "scope/WaveformNode.h"
#include "sg/Group.h"
#include "sg/Path.h"

namespace {

// The scope's picture, fed by a source of one value per block.
class WaveformDrawableTest : public NodeFixture {
protected:
  void SetUp() override {
    NodeFixture::SetUp();
    node->in.Connect(&source->out);
  }
  // Blocks of `frames` samples of `value` at 44100 Hz.
  void Play(float v, uint32_t frames) {
    value = v;
    RunBlock(patch.get(), {source.get(), node.get()}, frames);
  }
  std::shared_ptr<SgPath> Path(int i) {
    auto group = std::dynamic_pointer_cast<SgGroup>(node->GetDrawable());
    return std::dynamic_pointer_cast<SgPath>(group->_children.Get()[size_t(i)]);
  }

  RefPtr<AudioWaveformNode> node = Make<AudioWaveformNode>();
  float value = 0;
  RefPtr<SourceNode> source = Source([this](int, long) { return value; });
};

TEST_F(WaveformDrawableTest, TheGroupAndItsTwoHairlines) {
  Play(0.5f, 735);
  node->UpdateDrawable();  // before GetDrawable: nothing recorded
  EXPECT_TRUE(node->_GetMinEnvelope().empty());

  const std::shared_ptr<SgDrawable> group = node->GetDrawable();
  ASSERT_TRUE(std::dynamic_pointer_cast<SgGroup>(group));
  EXPECT_EQ(node->GetDrawable(), group);
  const auto& children = std::dynamic_pointer_cast<SgGroup>(group)->_children.Get();
  ASSERT_EQ(children.size(), 2u);
  for (int i : {0, 1}) {
    const std::shared_ptr<SgPath> path = Path(i);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->GetHairline());
    EXPECT_EQ(path->GetStrokeColor(), Color(1, 1, 1));
    EXPECT_FALSE(path->GetFilled());
    EXPECT_EQ(path->GetStrokeWidth(), 1.0);
    EXPECT_TRUE(path->GetPoints().empty());
  }

  // The first update: one point at x = 0 in each path.
  node->SetHeight(4);
  Play(-0.25f, 100);
  node->UpdateDrawable();
  for (int i : {0, 1}) {
    const Array<Vec2>& points = Path(i)->GetPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].x, 0.0f);
    EXPECT_EQ(points[0].y, i == 0 ? 2 * -0.25f : 2 * 0.5f);
  }
}

// A point recorded 2.5 seconds of the node's clock before the previous
// update sits at x = width / 2; the newest sits just left of 0.
TEST_F(WaveformDrawableTest, PointsAgeTowardsPlusX) {
  node->GetDrawable();
  node->SetWidth(200);
  node->UpdateDrawable();  // at clock 0, over a ring of zeros
  const uint32_t kHalfSecond = 22050;
  for (int i = 0; i < 6; i++) {
    Play(i % 2 ? 1.5f : -3.0f, kHalfSecond);  // clamped into [-1, 1]
    node->UpdateDrawable();
  }
  // Entries at 0, 0.5, ... 3.0 s; the reference is 2.5 s.
  const Array<Vec2>& low = Path(0)->GetPoints();
  const Array<Vec2>& high = Path(1)->GetPoints();
  ASSERT_EQ(low.size(), 7u);
  ASSERT_EQ(high.size(), 7u);
  EXPECT_EQ(low[0].x, 100);  // 2.5 seconds before the reference
  EXPECT_EQ(low[1].x, 80);
  EXPECT_EQ(low[6].x, -20);  // the newest: half a second after it
  EXPECT_EQ(low[0].y, 0.0f);
  EXPECT_EQ(low[1].y, -0.5f);
  EXPECT_EQ(high[1].y, -0.5f);
  EXPECT_EQ(high[2].y, 0.5f);
  // Entries older than five seconds go.
  for (int i = 0; i < 10; i++) {
    Play(0, kHalfSecond);
    node->UpdateDrawable();
  }
  ASSERT_EQ(Path(0)->GetPoints().size(), 11u);  // 3.0 .. 8.0 s
  EXPECT_EQ(Path(0)->GetPoints()[0].x, 180);
}

// Only finite points reach the paths, and they stay few while no block
// runs.
TEST_F(WaveformDrawableTest, FinitePointsBoundedWhileTheClockStandsStill) {
  node->GetDrawable();
  node->SetHeight(2);
  Play(NAN, 1000);
  for (int i = 0; i < 500; i++) node->UpdateDrawable();
  for (int i : {0, 1}) {
    const Array<Vec2>& points = Path(i)->GetPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].y, 0.0f);  // no number in the window
  }
  Play(INFINITY, 10);
  node->UpdateDrawable();
  ASSERT_EQ(Path(1)->GetPoints().size(), 2u);
  EXPECT_EQ(Path(1)->GetPoints()[1].y, 1.0f);
  EXPECT_EQ(Path(0)->GetPoints()[1].y, 1.0f);  // infinity is a number, NaN none
  for (int i : {0, 1})
    for (const Vec2& p : Path(i)->GetPoints()) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

}  // namespace
