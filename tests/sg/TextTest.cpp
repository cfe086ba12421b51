/*
 * Checks SgText on both sides of the scene's double-buffered state. Setters change the owning
 * side's value, a commit carries it over, and code inside a RenderScope reads the committed value.
 * The tests follow one text through its defaults, its measured bounds, its version number and its
 * ray test on the plane z = 0. The version counts invalidations, and the cached bounds are
 * computed again after one, so the order of setters, bounds reads and commits matters throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestLeaf.h"
#include "platform/TextLayout.h"
#include "sg/Group.h"
#include "sg/Text.h"

namespace {

TEST(SgText, NewTextDefaults) {
  std::shared_ptr<SgText> t = SgText::New(Vec2(3, -4), "label");
  EXPECT_EQ(t->GetColor(), Black);
  EXPECT_EQ(t->GetAlign(), SgText::Left);
  EXPECT_EQ(t->GetTranslate(), Vec3(3, -4, 0));
  EXPECT_EQ(t->GetDebugName(), "Untitled Text");
  EXPECT_EQ(t->GetString(), "label");
  {
    // Before any commit, the drawing side already reads the string.
    SgStateBase::RenderScope scope;
    EXPECT_EQ(t->GetString(), "label");
    EXPECT_EQ(t->GetColor(), Black);
  }
  // At the origin, New invalidates nothing.
  EXPECT_EQ(SgText::New(Vec2(0, 0), "x")->GetVersion(), 1u);
}

// The bounds against the measured line, left-aligned and centred: a quarter
// of the size, with the vertical offsets -3 and 2.
TEST(SgText, BoundsAreAQuarterOfTheMeasuredLine) {
  // The last string is built with an explicit length, because construction from a bare literal
  // would stop at its zero byte.
  const std::string strings[] = {"", "Velbrin", "caf\x8e \xa5", std::string("ab\0cd", 5)};
  for (const std::string& s : strings) {
    SCOPED_TRACE(s);
    const TextLineSize size = MeasureTextLine(s);
    const float w = size.width, h = size.height;
    std::shared_ptr<SgText> t = SgText::New(Vec2(0, 0), s);
    Box left = t->GetUntransformedBounds();
    EXPECT_FLOAT_EQ(left.min.x, 0);
    EXPECT_FLOAT_EQ(left.min.y, -3);
    EXPECT_FLOAT_EQ(left.max.x, w / 4);
    EXPECT_FLOAT_EQ(left.max.y, h / 4 - 3);
    EXPECT_EQ(left.min.z, 0);
    EXPECT_EQ(left.max.z, 0);

    t->SetAlign(SgText::Center);
    t->SetColor(Color(1, 0, 0));  // invalidates, so the bounds are computed again
    Box centred = t->GetUntransformedBounds();
    EXPECT_FLOAT_EQ(centred.min.x, -w / 8);
    EXPECT_FLOAT_EQ(centred.max.x, w / 8);
    EXPECT_FLOAT_EQ(centred.min.y, 2 - h / 8);
    EXPECT_FLOAT_EQ(centred.max.y, 2 + h / 8);
  }
  // The empty string keeps the padding; bytes above 127 are glyphs of their
  // own; the line ends at a zero byte.
  const float empty = MeasureTextLine("").width;
  EXPECT_FLOAT_EQ(SgText::New(Vec2(0, 0), "")->GetUntransformedBounds().max.x, empty / 4);
  EXPECT_GT(MeasureTextLine("\xa5").width, empty);
  // Different widths show that the two bytes reach separate glyphs and do not share one
  // replacement.
  EXPECT_NE(MeasureTextLine("\xa5").width, MeasureTextLine("\xa6").width);
  EXPECT_EQ(SgText::New(Vec2(0, 0), std::string("ab\0cd", 5))->GetUntransformedBounds(),
            SgText::New(Vec2(0, 0), "ab")->GetUntransformedBounds());
}

// The alignment raises no version and the cached bounds keep the old
// alignment until the next invalidation; the drawing side sees it after the
// root's commit.
TEST(SgText, AlignmentReachesTheDrawingSideAtTheRootsCommit) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::shared_ptr<SgGroup> inner = SgGroup::New();
  std::shared_ptr<SgText> t = SgText::New(Vec2(0, 0), "abc");
  root->Insert(inner);
  inner->Insert(t);
  root->Commit();
  // This read fills the bounds cache while the text is still left-aligned. Without it, the read
  // after SetAlign would compute centred bounds and the comparison would fail.
  const Box leftBounds = t->GetUntransformedBounds();
  const unsigned long version = t->GetVersion(), rootVersion = root->GetVersion();

  t->SetAlign(SgText::Center);
  EXPECT_EQ(t->GetVersion(), version);
  EXPECT_EQ(root->GetVersion(), rootVersion);
  EXPECT_EQ(t->GetUntransformedBounds(), leftBounds);
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(t->GetAlign(), SgText::Left);
  }
  root->Commit();
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(t->GetAlign(), SgText::Center);
  }
  t->SetString("abcd");
  EXPECT_LT(t->GetUntransformedBounds().min.x, 0);  // centred now
}

// An equal value returns without invalidating. Negative zero compares equal to zero, so that
// colour leaves the version at 1, where a bitwise comparison would raise it.
TEST(SgText, EqualValuesKeepTheVersion) {
  std::shared_ptr<SgText> t = SgText::New(Vec2(0, 0), "abc");
  t->SetString("abc");
  t->SetColor(Black);
  t->SetColor(Color(-0.0f, 0, 0));
  EXPECT_EQ(t->GetVersion(), 1u);
  t->SetString("abd");
  EXPECT_EQ(t->GetVersion(), 2u);
  t->SetString(std::string("abd\0", 4));  // differs in length
  EXPECT_EQ(t->GetVersion(), 3u);
  t->SetColor(Color(0, 0, 1));
  EXPECT_EQ(t->GetVersion(), 4u);
  EXPECT_EQ(t->GetColor(), Color(0, 0, 1));
  t->Commit();
  SgStateBase::RenderScope scope;
  EXPECT_EQ(t->GetString(), std::string("abd\0", 4));
}

// The parameter is measured in lengths of the ray's direction, which is not normalised: from z = 1
// with direction -0.5 the plane lies at 2. A plane behind the origin still counts as a hit, with a
// negative parameter. The rays at (1, 0) need a line at least 4 wide and 12 high to fall inside
// the box.
TEST(SgText, RayCastOnThePlaneZ0) {
  const double inf = std::numeric_limits<double>::infinity();
  std::shared_ptr<SgText> t = SgText::New(Vec2(0, 0), "Velbrin");
  const Box b = t->GetUntransformedBounds();
  std::shared_ptr<SgGroup> g = SgGroup::New();
  g->Insert(t);
  struct Case {
    const char* name;
    Ray ray;
    bool hit;
    double t;
  };
  const Case cases[] = {
      {"down through the middle", Ray(Vec3(1, 0, 2), Vec3(0, 0, -1)), true, 2},
      {"the plane behind the origin", Ray(Vec3(1, 0, 2), Vec3(0, 0, 1)), true, -2},
      {"onto the corner", Ray(Vec3(b.max.x, b.max.y, 1), Vec3(0, 0, -0.5)), true, 2},
      {"onto the lower edge", Ray(Vec3(b.min.x, b.min.y, 1), Vec3(0, 0, -1)), true, 1},
      {"beside the text", Ray(Vec3(b.max.x + 1, 0, 1), Vec3(0, 0, -1)), false, 1},
      {"parallel to the plane", Ray(Vec3(1, 0, 1), Vec3(1, 0, 0)), false, inf},
  };
  for (const Case& c : cases) {
    // Starting from 0 shows that a miss writes the parameter too: the ray beside the text expects
    // 1.
    double param = 0;
    std::shared_ptr<SgDrawable> hit = t->RayCast(c.ray, &param);
    EXPECT_EQ(hit == t, c.hit) << c.name;
    EXPECT_EQ(param, c.t) << c.name;
  }
  double param = 0;
  // The group hands back the child that was hit, not itself.
  EXPECT_EQ(g->RayCast(Ray(Vec3(1, 0, 2), Vec3(0, 0, -1)), &param), t);

  // The border belongs to the text, and a NaN in either coordinate counts as outside.
  EXPECT_TRUE(t->Inside(Vec2(b.min.x, b.max.y)));
  EXPECT_FALSE(t->Inside(Vec2(std::nanf(""), 0)));
  EXPECT_FALSE(t->Inside(Vec2(0, std::nanf(""))));
}

// EXPECT_DEATH runs its statement in a child process, so neither the scope nor the abort touches
// the rest of the run. The equal string shows that the side is checked before the values are
// compared.
TEST(SgTextDeathTest, WritesOnTheDrawingSideAreFatal) {
  std::shared_ptr<SgText> t = SgText::New(Vec2(0, 0), "abc");
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        t->SetString("abc");  // even an equal string
      },
      "not GetRendering");
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        t->SetAlign(SgText::Center);
      },
      "not GetRendering");
}

}  // namespace
