// The group texture cache: when a hinted group is drawn from its texture,
// that the texture shows what direct drawing shows, the children's order,
// the records of dead groups and the cases drawn directly instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLRenderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/ShaderRect.h"
#include "sg/TextureCard.h"
#include "support/PngWriter.h"

namespace {

using gl_calls::Get;

const Color kBackground(0.2f, 0.3f, 0.6f);

// An opaque card of one colour, side x side units, its lower-left corner at
// (x, y) and its own opacity.
std::shared_ptr<SgTextureCard> Card(const Color& c, float x, float y, float side,
                                    double opacity = 1) {
  char name[64];
  snprintf(name, sizeof name, "card-%d-%d-%d.png", int(c.r * 255), int(c.g * 255), int(c.b * 255));
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 16; ++i)
    for (float v : {c.r, c.g, c.b, 1.0f}) rgba.push_back(uint8_t(v * 255 + 0.5f));
  EXPECT_TRUE(test_png::WriteRgba(name, 4, 4, rgba));
  auto card = SgTextureCard::New(name);
  card->SetTranslate(Vec3(x, y, 0));
  card->SetScale(Vec3(side / 4, side / 4, 1));
  card->SetOpacity(opacity);
  return card;
}

std::shared_ptr<SgShaderRect> Square(const Color& c, float x, float y, float side) {
  auto rect = SgShaderRect::New();
  rect->SetShaderText("#version 330 compatibility\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" +
                      std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
                      std::to_string(c.b) + ", 1.0); }\n");
  rect->SetTranslate(Vec3(x, y, 0));
  rect->SetScale(Vec3(side, side, 1));
  return rect;
}

std::shared_ptr<SgGroup> Hinted(double opacity = 1) {
  auto g = SgGroup::New();
  g->SetTextureCacheHint(true);
  g->SetOpacity(opacity);
  return g;
}

class GroupCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    gl->BindFramebuffer();
    glUseProgram(0);
    renderer = GLRenderer::New(0, 0, float(gl->Width()), float(gl->Height()));
    gl_calls::Reset();
  }
  void TearDown() override {
    gl_calls::Reset();
    gl_calls::SetMaxTextureSize(0);
    SgReleaseQueue::Drain();
  }
  void Frame(const std::shared_ptr<SgDrawable>& root) {
    root->Commit();
    renderer->Clear(kBackground);
    renderer->Draw(root);
  }
  int Counter(const std::shared_ptr<SgGroup>& g) {
    return renderer->_groupInfo.Get(WeakPtr<SgGroup>(g.get()), renderer->_context)->changeCounter;
  }
  // Texture renders so far: each one ends with a mipmap rebuild.
  int Renders() { return Get().Count("glGenerateMipmap"); }
  HeadlessGL* gl = nullptr;
  std::shared_ptr<GLRenderer> renderer;
};

TEST_F(GroupCacheTest, CounterSequence) {
  auto root = SgGroup::New();
  auto plain = SgGroup::New();
  auto group = Hinted();
  auto card = Card(Color(1, 0, 0), 0, 0, 20);
  group->Insert(card);
  root->Insert(plain);
  plain->Insert(group);

  // First sight gives 6; six still frames bring it to 0, and the seventh
  // frame renders the texture, once.
  const int firstFrames[] = {6, 5, 4, 3, 2, 1, 0, 0, 0};
  for (int i = 0; i < 9; ++i) {
    Frame(root);
    EXPECT_EQ(Counter(group), firstFrames[i]) << "frame " << i + 1;
    EXPECT_EQ(Renders(), i < 6 ? 0 : 1) << "frame " << i + 1;
  }
  EXPECT_EQ(renderer->_groupInfo.GetSize(), 1u);  // the plain groups have none

  // One change: direct for that frame and four more, re-rendered on the
  // fifth still frame.
  card->SetTranslate(Vec3(1, 0, 0));
  const int afterChange[] = {5, 4, 3, 2, 1, 0, 0};
  for (int i = 0; i < 7; ++i) {
    Frame(root);
    EXPECT_EQ(Counter(group), afterChange[i]) << "frame " << i + 1;
    EXPECT_EQ(Renders(), i < 5 ? 1 : 2) << "frame " << i + 1;
  }

  // Frequent changes climb to 30 and no further; 30 still frames return.
  for (int i = 0; i < 8; ++i) {
    card->SetTranslate(Vec3(float(i + 2), 0, 0));
    Frame(root);
    EXPECT_EQ(Counter(group), std::min(5 * (i + 1), 30)) << "change " << i + 1;
  }
  for (int i = 0; i < 30; ++i) Frame(root);
  EXPECT_EQ(Counter(group), 0);
  EXPECT_EQ(Renders(), 3);

  // A frame that does not draw the group leaves its counter alone.
  plain->SetOpacity(0);
  card->SetTranslate(Vec3(0, 0, 0));
  Frame(root);
  EXPECT_EQ(Counter(group), 0);
  plain->SetOpacity(1);
  Frame(root);
  EXPECT_EQ(Counter(group), 5);
}

TEST_F(GroupCacheTest, ACachedFrameCostsOneQuad) {
  auto group = Hinted();
  group->Insert(Card(Color(1, 0, 0), 0, 0, 20));
  group->Insert(Card(Color(0, 1, 0), 30, 0, 20));
  for (int i = 0; i < 8; ++i) Frame(group);
  gl_calls::Reset();
  Frame(group);
  for (const char* call : {"glGenFramebuffers", "glTexImage2D", "glGenerateMipmap",
                           "glLinkProgram", "glUseProgram"})
    EXPECT_EQ(Get().Count(call), 0) << call;
  EXPECT_EQ(Get().Count("glDrawArrays"), 1);
  EXPECT_EQ(Get().Count("glClear"), 1);  // the frame's own
}

TEST_F(GroupCacheTest, PointsAddedBelowTheGroupCountAsAChange) {
  auto group = Hinted();
  auto inner = SgGroup::New();
  auto path = SgPath::New();
  path->LineTo(Vec2(0, 0));
  path->LineTo(Vec2(30, 10));
  inner->Insert(path);
  group->Insert(inner);
  group->Insert(Card(Color(0, 1, 0), 0, 0, 20));
  for (int i = 0; i < 7; ++i) Frame(group);
  ASSERT_EQ(Counter(group), 0);
  ASSERT_EQ(Renders(), 1);
  const unsigned long version = group->GetVersion();
  path->LineTo(Vec2(40, 40));  // no drawable version
  ASSERT_EQ(group->GetVersion(), version);
  Frame(group);
  EXPECT_EQ(Counter(group), 5);
  for (int i = 0; i < 5; ++i) Frame(group);
  EXPECT_EQ(Counter(group), 0);
  EXPECT_EQ(Renders(), 2);  // the texture shows the new points
}

// Background, then src (straight colour, alpha) over it.
void Over(float* px, const Color& c, double alpha) {
  px[0] = float(c.r * alpha + px[0] * (1 - alpha));
  px[1] = float(c.g * alpha + px[1] * (1 - alpha));
  px[2] = float(c.b * alpha + px[2] * (1 - alpha));
}

bool In(int x, int y, int x0, int y0, int side) {
  return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
}

TEST_F(GroupCacheTest, CachedPictureEqualsDirectAndTheArithmetic) {
  // Direct drawing multiplies the opacities down to each drawable, the
  // cache applies a group's opacity to its whole picture: the two agree
  // where a translucent group's children do not overlap, so overlaps sit in
  // groups of opacity 1. Renderer coordinates: the origin is the centre.
  const Color red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1), yellow(1, 1, 0);
  auto root = SgGroup::New();
  // Opaque: a translucent card half over an opaque one.
  auto opaque = Hinted();
  opaque->Insert(Card(red, -100, 40, 40));
  opaque->Insert(Card(green, -80, 60, 40, 0.5));
  // Translucent: a translucent card.
  auto translucent = Hinted(0.5);
  translucent->Insert(Card(green, -20, 40, 40, 0.8));
  // A translucent group holding a card and a translucent hinted group.
  auto outer = Hinted(0.7);
  outer->SetTranslate(Vec3(-100, -100, 0));
  outer->Insert(Card(blue, 0, 0, 50));
  auto nested = Hinted(0.6);
  nested->SetTranslate(Vec3(60, 0, 0));
  nested->Insert(Card(yellow, 0, 0, 40, 0.5));
  outer->Insert(nested);
  // An opaque group holding a card and a translucent hinted group over it.
  auto outer2 = Hinted();
  outer2->SetTranslate(Vec3(40, -100, 0));
  outer2->Insert(Card(blue, 0, 0, 50));
  auto nested2 = Hinted(0.6);
  nested2->SetTranslate(Vec3(25, 25, 0));
  nested2->Insert(Card(yellow, 0, 0, 50, 0.5));
  outer2->Insert(nested2);
  for (auto& g : {opaque, translucent, outer, outer2}) root->Insert(g);

  // The test's own arithmetic: each card's colour at its accumulated
  // opacity over what lies below, in drawing order.
  struct Layer {
    Color colour;
    int x, y, side;
    double alpha;
  } const layers[] = {
      {red, -100, 40, 40, 1},     {green, -80, 60, 40, 0.5},  {green, -20, 40, 40, 0.4},
      {blue, -100, -100, 50, 0.7}, {yellow, -40, -100, 40, 0.21}, {blue, 40, -100, 50, 1},
      {yellow, 65, -75, 50, 0.3},
  };
  gl_test::Picture expected(gl->Width(), gl->Height());
  const int cx = gl->Width() / 2, cy = gl->Height() / 2;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      float* px = expected.At(x, y);
      px[0] = kBackground.r, px[1] = kBackground.g, px[2] = kBackground.b, px[3] = 1;
      for (const Layer& l : layers)
        if (In(x - cx, y - cy, l.x, l.y, l.side)) Over(px, l.colour, l.alpha);
    }

  Frame(root);  // first sight: drawn directly
  EXPECT_GT(Counter(outer), 0);
  gl_test::ExpectPicture("cache-direct", gl_test::ReadBack(*gl), expected, 2, 255, 2);
  for (int i = 0; i < 6; ++i) Frame(root);
  ASSERT_EQ(Counter(opaque), 0);
  ASSERT_EQ(Counter(outer), 0);
  // The four still groups enter the cache a frame's share at a time; a
  // nested group is drawn into its outer group's texture, directly when its
  // own turn has not come. Every frame shows the same picture.
  for (int i = 0; i < 4; ++i) {
    Frame(root);
    gl_test::ExpectPicture("cache-cached", gl_test::ReadBack(*gl), expected, 2, 255, 2);
  }
  const int renders = Renders();
  EXPECT_GE(renders, 4);
  Frame(root);  // from the textures alone
  EXPECT_EQ(Renders(), renders);
  gl_test::ExpectPicture("cache-cached-again", gl_test::ReadBack(*gl), expected, 2, 255, 2);
}

TEST_F(GroupCacheTest, ChildrenAreTraversedOneByOne) {
  // A (a plain group holding A1 and A2) and B, all at one depth: each child
  // is traversed alone, so the order is A, B, A1, A2 and A1 lies over B.
  // Without the hint the order is A, A1, A2, B.
  for (bool hint : {true, false}) {
    SCOPED_TRACE(hint);
    auto group = SgGroup::New();
    group->SetTextureCacheHint(hint);
    auto a = SgGroup::New();
    a->Insert(Square(Color(1, 0, 0), 0, 0, 20));
    a->Insert(Square(Color(0, 0, 1), 40, 0, 20));
    group->Insert(a);
    group->Insert(Square(Color(0, 1, 0), 10, 0, 40));
    for (int i = 0; i < 8; ++i) {  // directly, then from the texture
      Frame(group);
      const HeadlessGL::Pixel p = gl->ReadPixel(gl->Width() / 2 + 15, gl->Height() / 2 + 10);
      const HeadlessGL::Pixel q = gl->ReadPixel(gl->Width() / 2 + 45, gl->Height() / 2 + 10);
      EXPECT_EQ(p.r, hint ? 255 : 0) << "frame " << i;
      EXPECT_EQ(p.g, hint ? 0 : 255) << "frame " << i;
      EXPECT_EQ(q.b, hint ? 255 : 0) << "frame " << i;
    }
  }
}

TEST_F(GroupCacheTest, DeadGroupsLoseTheirFramebufferAtTheNextHintedDraw) {
  auto root = SgGroup::New();
  auto doomed = Hinted();
  doomed->Insert(Card(Color(1, 0, 0), 0, 0, 20));
  auto other = Hinted();
  other->Insert(Card(Color(0, 1, 0), 40, 0, 20));
  root->Insert(doomed);
  for (int i = 0; i < 7; ++i) Frame(root);
  RefPtr<GLRenderer::GroupInfo> info =
      renderer->_groupInfo.Get(WeakPtr<SgGroup>(doomed.get()), renderer->_context);
  const GLuint fbo = info->framebuffer.GetFBO();
  ASSERT_NE(fbo, 0u);
  ASSERT_TRUE(glIsFramebuffer(fbo));

  root->Remove(doomed);
  doomed.reset();
  Frame(root);  // the group died at the commit; no hinted group drawn
  EXPECT_TRUE(glIsFramebuffer(fbo));
  EXPECT_EQ(renderer->_groupInfo.GetSize(), 1u);
  root->Insert(other);
  Frame(root);
  EXPECT_FALSE(glIsFramebuffer(fbo));
  EXPECT_EQ(info->framebuffer.GetFBO(), 0u);
  EXPECT_EQ(renderer->_groupInfo.GetSize(), 1u);  // only the other group's
}

TEST_F(GroupCacheTest, GroupsWithoutAUsableTextureAreDrawnDirectly) {
  // Each case reaches the cached state and must still show its card.
  struct Case {
    const char* name;
    int maxTexture;  // 0: the GL's own
    GLenum forcedStatus;
    bool empty;
  } cases[] = {
      {"texture too large", 100, 0, false},  // 56 units need 112 texels
      {"incomplete framebuffer", 0, GL_FRAMEBUFFER_UNSUPPORTED, false},
      {"empty bounds", 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gl_calls::Reset();
    gl_calls::SetMaxTextureSize(k.maxTexture);
    auto root = SgGroup::New();
    auto group = Hinted();
    root->Insert(group);
    if (!k.empty) group->Insert(Card(Color(1, 0, 0), 0, 0, 40));
    root->Insert(Square(Color(0, 1, 0), -50, -50, 10));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 9; ++i) {
      if (k.forcedStatus) gl_calls::ForceFramebufferStatus(k.forcedStatus);
      Frame(root);
      EXPECT_EQ(Counter(group), std::max(0, 6 - i)) << "frame " << i + 1;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl->ReadPixel(gl->Width() / 2 + 20, gl->Height() / 2 + 20).r, k.empty ? 51 : 255);
    EXPECT_EQ(gl->ReadPixel(gl->Width() / 2 - 45, gl->Height() / 2 - 45).g, 255);
    if (k.forcedStatus) {
      EXPECT_EQ(out, "Error setting up FBO: GL_FRAMEBUFFER_UNSUPPORTED\n");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(Get().Count("glGenFramebuffers"), 0);
    }
    gl_calls::SetMaxTextureSize(0);
    renderer->_groupInfo.Get(WeakPtr<SgGroup>(group.get()), renderer->_context)->framebuffer.DeleteFBO();
  }
}

}  // namespace

// Paths in a cached group are drawn for the texture's pixels, not the
// view's: a stroke comes out of the cache with the ink it has when drawn
// directly (the texture here is far larger than the view). A hairline is one
// texel wide in the texture, half a unit: it is left out.
TEST_F(GroupCacheTest, CachedStrokesKeepTheirWidth) {
  auto root = SgGroup::New();
  auto group = Hinted();
  auto stroke = SgPath::New();
  stroke->LineTo(Vec2(-90, -60));
  stroke->LineTo(Vec2(70, 50));
  stroke->SetStrokeWidth(2);
  stroke->SetStrokeColor(Color(1, 1, 1));
  // A far corner makes the texture larger than the view on both sides.
  auto corner = Square(kBackground, 500, 500, 1);
  for (const std::shared_ptr<SgDrawable>& d :
       std::initializer_list<std::shared_ptr<SgDrawable>>{stroke, corner})
    group->Insert(d);
  root->Insert(group);
  auto ink = [&] {
    gl_test::Picture p = gl_test::ReadBack(*gl);
    double sum = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) sum += p.At(x, y)[0] - kBackground.r;
    return sum;
  };
  Frame(root);
  ASSERT_GT(Counter(group), 0);
  const double direct = ink();
  ASSERT_GT(direct, 100);
  for (int i = 0; i < 7; ++i) Frame(root);
  ASSERT_EQ(Counter(group), 0);
  EXPECT_NEAR(ink(), direct, 0.1 * direct);
}

// A path inside a cached group that becomes a hairline is drawn as one: the
// switch counts as a change of the group, and the texture made again shows
// the thin line, not the old wide stroke.
TEST_F(GroupCacheTest, AHairlineSwitchShowsInTheCachedPicture) {
  auto root = SgGroup::New();
  auto group = Hinted();
  auto path = SgPath::New();
  path->LineTo(Vec2(-90, -20));
  path->LineTo(Vec2(90, 20));
  path->SetStrokeWidth(12);
  path->SetStrokeColor(Color(1, 1, 1));
  group->Insert(path);
  root->Insert(group);
  auto ink = [&] {
    gl_test::Picture p = gl_test::ReadBack(*gl);
    double sum = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) sum += p.At(x, y)[0] - kBackground.r;
    return sum;
  };
  for (int i = 0; i < 7; ++i) Frame(root);
  ASSERT_EQ(Counter(group), 0);
  const double wide = ink();
  path->SetHairline(true);
  Frame(root);
  EXPECT_EQ(Counter(group), 5);
  const double direct = ink();
  EXPECT_LT(direct, wide / 5);
  for (int i = 0; i < 5; ++i) Frame(root);
  ASSERT_EQ(Counter(group), 0);
  // A hairline is one texel wide in the texture, half a pixel here.
  EXPECT_LT(ink(), wide / 5);
  EXPECT_GT(ink(), direct / 4);
}

// Groups that fall still on the same frame enter the cache over the next
// frames, a frame's share at a time, each drawn directly until its turn:
// the picture never changes and no frame renders more than its share.
TEST_F(GroupCacheTest, GroupsFallingStillTogetherEnterTheCacheInTurn) {
  auto root = SgGroup::New();
  std::vector<std::shared_ptr<SgGroup>> groups;
  for (int i = 0; i < 10; ++i) {
    auto g = Hinted();
    g->Insert(Card(Color(0.1f * i, 1 - 0.1f * i, 0.5f), -200 + 40 * i, -20, 30));
    root->Insert(g);
    groups.push_back(g);
  }
  for (int i = 0; i < 6; ++i) Frame(root);
  const gl_test::Picture direct = gl_test::ReadBack(*gl);
  int previous = Renders(), frames = 0;
  while (Renders() < 10 && frames < 50) {
    Frame(root);
    ++frames;
    EXPECT_LE(Renders() - previous, renderer->maxTextureRendersPerFrame) << "frame " << frames;
    previous = Renders();
    const gl_test::Picture now = gl_test::ReadBack(*gl);
    EXPECT_LE(gl_test::Compare(now, direct, 1).interiorMax, 2) << "frame " << frames;
  }
  EXPECT_EQ(Renders(), 10);
  EXPECT_EQ(frames, (10 + renderer->maxTextureRendersPerFrame - 1) / renderer->maxTextureRendersPerFrame);
  for (const auto& g : groups) EXPECT_EQ(Counter(g), 0);
}
