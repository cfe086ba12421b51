// The GL renderer's frame: size and projection, clearing, the depth order,
// groups and opacities, the render-thread mark and the release queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "GLCalls.h"
#include "GLTestKit.h"
#include "gl/GLPathRenderer.h"
#include "gl/GLRenderer.h"
#include "gl/GLTextRenderer.h"
#include "sg/Group.h"
#include "sg/ShaderRect.h"
#include "sg/Text.h"
#include "sg/TextureCard.h"
#include "sg/TriMesh.h"
#include "support/PngWriter.h"

namespace {

using gl_calls::Get;

std::string SolidShader(float r, float g, float b) {
  return "#version 330 compatibility\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" +
         std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", 1.0); }\n";
}

// A square of one colour: a shader rectangle of side `side` at (x, y, z).
std::shared_ptr<SgShaderRect> Square(float r, float g, float b, float x, float y, float z,
                                     float side = 20) {
  auto rect = SgShaderRect::New();
  rect->SetShaderText(SolidShader(r, g, b));
  rect->SetTranslate(Vec3(x, y, z));
  rect->SetScale(Vec3(side, side, 1));
  return rect;
}

class GLRendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    glUseProgram(0);
    renderer = GLRenderer::New(0, 0, float(gl->Width()), float(gl->Height()));
    gl_calls::Reset();
  }
  void TearDown() override { SgReleaseQueue::Drain(); }
  // Window pixel at renderer point (x, y): the origin is the centre.
  HeadlessGL::Pixel At(int x, int y) { return gl->ReadPixel(gl->Width() / 2 + x, gl->Height() / 2 + y); }
  void Frame(const std::shared_ptr<SgDrawable>& root) {
    root->Commit();
    renderer->Clear(Color(0, 0, 0));
    renderer->Draw(root);
  }
  HeadlessGL* gl = nullptr;
  std::shared_ptr<GLRenderer> renderer;
};

TEST_F(GLRendererTest, SetSizeRules) {
  // Zero or negative sizes give one pixel; the same size again makes no GL
  // call; fractions truncate the viewport but not the projection's scale.
  renderer->SetSize(0, -5);
  EXPECT_EQ(renderer->GetWidth(), 1);
  EXPECT_EQ(renderer->GetHeight(), 1);
  EXPECT_EQ(Get().Count("glViewport"), 1);
  renderer->SetSize(0.5f, 1);
  EXPECT_EQ(Get().Count("glViewport"), 1);

  renderer->SetSize(800.7f, 600.2f);
  EXPECT_EQ(Get().Count("glViewport"), 2);
  EXPECT_EQ(Get().viewport[2], 800);
  EXPECT_EQ(Get().viewport[3], 600);
  const Mat4& p = renderer->GetProjection();
  EXPECT_EQ(p(0, 0), 2.0f / 800.7f);
  EXPECT_EQ(p(1, 1), 2.0f / 600.2f);
  EXPECT_EQ(p(2, 2), -0.1f);
  EXPECT_EQ(p(3, 3), 1.0f);
  EXPECT_EQ(p(0, 3), 0.0f);
  EXPECT_EQ(p(1, 3), 0.0f);
  renderer->SetSize(800, 600);  // counts as unchanged
  EXPECT_EQ(Get().Count("glViewport"), 2);
  EXPECT_EQ(renderer->GetProjection()(0, 0), 2.0f / 800.7f);

  // Not-a-number gives one pixel; an infinite side is held to a finite one.
  renderer->SetSize(NAN, INFINITY);
  EXPECT_EQ(renderer->GetWidth(), 1);
  EXPECT_GT(renderer->GetHeight(), 1);
  renderer->SetSize(float(gl->Width()), float(gl->Height()));
}

TEST_F(GLRendererTest, PerKindRenderersAreMadeAtFirstUse) {
  // New sized the path renderer's target (SetSize makes it); nothing else.
  ASSERT_TRUE(renderer->_pathRenderer);
  EXPECT_EQ(renderer->_pathRenderer->_width, gl->Width());
  EXPECT_EQ(renderer->_pathRenderer->_height, gl->Height());
  EXPECT_FALSE(renderer->_textRenderer);
  EXPECT_FALSE(renderer->_textureCardRenderer);
  EXPECT_FALSE(renderer->_shaderRectRenderer);
  renderer->SetSize(100.5f, 60);
  EXPECT_EQ(renderer->_pathRenderer->_width, 100);
  EXPECT_EQ(renderer->_pathRenderer->_height, 60);
  renderer->SetSize(float(gl->Width()), float(gl->Height()));

  // A frame of a shader rectangle and a text makes those two, once.
  auto group = SgGroup::New();
  group->Insert(Square(1, 0, 0, 0, 0, 0));
  group->Insert(SgText::New(Vec2(0, -40), "text"));
  Frame(group);
  ASSERT_TRUE(renderer->_textRenderer);
  ASSERT_TRUE(renderer->_shaderRectRenderer);
  EXPECT_FALSE(renderer->_textureCardRenderer);
  const GLTextRenderer* text = renderer->_textRenderer.get();
  Frame(group);
  EXPECT_EQ(renderer->_textRenderer.get(), text);
  EXPECT_EQ(renderer->_GetTextRenderer().get(), text);
}

TEST_F(GLRendererTest, CentreOriginYUpAndClearing) {
  // A square from (0, 0) to (20, 20): its lower-left pixel is the one just
  // above and right of the window's centre.
  auto square = Square(1, 0, 0, 0, 0, 0);
  Frame(square);
  EXPECT_EQ(At(0, 0).r, 255);
  EXPECT_EQ(At(19, 19).r, 255);
  EXPECT_EQ(At(-1, 0).r, 0);
  EXPECT_EQ(At(0, -1).r, 0);
  EXPECT_EQ(At(20, 5).r, 0);
  EXPECT_EQ(At(5, 20).r, 0);

  // Cleared alpha is 0 whatever the colour.
  renderer->Clear(Color(0.2f, 0.4f, 0.6f));
  const HeadlessGL::Pixel cleared = At(-50, -50);
  EXPECT_EQ(cleared, (HeadlessGL::Pixel{51, 102, 153, 0}));

  // With conservativeRedraw, Clear leaves the picture alone.
  renderer->Draw(square);
  renderer->conservativeRedraw = true;
  gl_calls::Reset();
  renderer->Clear(Color(0, 0, 1));
  EXPECT_EQ(Get().Count("glClear"), 0);
  EXPECT_EQ(At(5, 5).r, 255);
  EXPECT_EQ(At(-50, -50), cleared);
}

TEST_F(GLRendererTest, DepthTiesKeepTraversalOrderAndDepthDecidesOtherwise) {
  struct Case {
    float firstZ, secondZ;
    bool secondOnTop;
  } const cases[] = {
      {0, 0.00005f, true},     // within 1e-4: traversal order
      {0.00005f, 0, true},     // either way round
      {0, 0.5f, true},         // the nearer (larger z) drawn later
      {0.5f, 0, false},        // whatever the traversal order
      {-3, -2.99995f, true},   // ties away from 0 too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstZ << " then " << c.secondZ);
    auto group = SgGroup::New();
    group->Insert(Square(1, 0, 0, 0, 0, c.firstZ));
    group->Insert(Square(0, 0, 1, 10, 10, c.secondZ));
    Frame(group);
    const HeadlessGL::Pixel overlap = At(15, 15);
    EXPECT_EQ(overlap.b == 255, c.secondOnTop);
    EXPECT_EQ(overlap.r == 255, !c.secondOnTop);
  }
}

TEST_F(GLRendererTest, CloselySpacedDepthsInScrambledOrderSortCleanly) {
  // Depths spaced a third of the tolerance apart, in scrambled order: the
  // relation "within 1e-4 by sequence, else by depth" is not transitive
  // here, and a sort relying on it may run off its range.
  std::mt19937 random(7);
  for (int n : {2, 17, 2000}) {
    SCOPED_TRACE(n);
    SgSceneTraverser::Traversal visits;
    std::vector<int> order{};
    order.resize(size_t(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (int i = 0; i < n; ++i) {
      Mat4 m = Mat4::Identity();
      m(2, 3) = float(order[size_t(i)]) * 3.3e-5f;
      visits.push_back(SgSceneTraverser::Visit{nullptr, 1.0, m, i});
    }
    GLRenderer::SortVisits(&visits);
    ASSERT_EQ(visits.size(), size_t(n));
    std::vector<bool> seen(size_t(n), false);
    for (const auto& v : visits) seen[size_t(v.index)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
    // No visit is drawn before one that is farther by the tolerance or more,
    // and within a tier the sequence numbers rise.
    double deepest = -1e9;
    for (size_t i = 0; i < visits.size(); ++i) {
      const double z = visits[i].modelview(2, 3);
      EXPECT_GT(z, deepest - 1e-4) << "visit " << i;
      deepest = std::max(deepest, z);
    }
  }
  // Equal sequence numbers (children traversed apart) keep the list order,
  // and NaN depths come last.
  SgSceneTraverser::Traversal visits;
  const float depths[] = {0, NAN, 0, 1, 0};
  const int indices[] = {0, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) {
    Mat4 m = Mat4::Identity();
    m(2, 3) = depths[i];
    m(0, 3) = float(i);  // remembers the list place
    visits.push_back(SgSceneTraverser::Visit{nullptr, 1.0, m, indices[i]});
  }
  GLRenderer::SortVisits(&visits);
  std::vector<int> places;
  for (const auto& v : visits) places.push_back(int(v.modelview(0, 3)));
  EXPECT_EQ(places, (std::vector<int>{0, 2, 4, 3, 1}));
}

TEST_F(GLRendererTest, GroupsOpacitiesAndKinds) {
  // Nested groups at half opacity each: a white square within them shows at
  // a quarter over black. A hinted group draws its children itself (the
  // traversal does not enter it), with the same result.
  for (bool hint : {false, true}) {
    SCOPED_TRACE(hint);
    auto outer = SgGroup::New(), inner = SgGroup::New();
    outer->SetOpacity(0.5);
    inner->SetOpacity(0.5);
    inner->SetTranslate(Vec3(10, 0, 0));
    inner->SetTextureCacheHint(hint);
    outer->Insert(inner);
    // A shader rectangle takes no opacity; a card does.
    test_png::WriteRgba("white.png", 4, 4, std::vector<uint8_t>(64, 255));
    auto card = SgTextureCard::New("white.png");
    card->SetScale(Vec3(5, 5, 1));
    inner->Insert(card);
    auto rect = Square(0, 1, 0, 30, 0, 0);
    inner->Insert(rect);
    // A kind the renderer does not draw.
    { FILE* f = fopen("mesh.bin", "wb"); fclose(f); }
    auto mesh = SgTriMesh::New("mesh.bin", "mesh.bin", SgTriMesh::Triangles);
    ASSERT_TRUE(mesh);
    inner->Insert(mesh);
    Frame(outer);
    EXPECT_NEAR(At(15, 5).r, 64, 1);
    EXPECT_EQ(At(45, 5).g, 255);
    EXPECT_EQ(At(5, 5).r, 0);
  }
}

// A card that notes, while the renderer reads its bounds, whether the
// thread is marked, and may switch the renderer's flag off mid-frame.
class SpyCard : public SgTextureCard {
public:
  explicit SpyCard(const std::string& path) : SgTextureCard(path) {}
  std::atomic<bool>* flag = nullptr;
  mutable int marked = -1;

protected:
  Box _GetBounds() const override {
    marked = SgStateBase::GetRendering();
    if (flag) *flag = false;
    return SgTextureCard::_GetBounds();
  }
};

TEST_F(GLRendererTest, RenderMarkAndReleaseQueue) {
  test_png::WriteRgba("white.png", 4, 4, std::vector<uint8_t>(64, 255));
  struct Case {
    bool multithread, switchOff;
  } const cases[] = {{true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.multithread << c.switchOff);
    auto group = SgGroup::New();
    auto card = std::make_shared<SpyCard>("white.png");
    group->Insert(card);
    if (c.switchOff) card->flag = &renderer->sgMultithread;
    renderer->sgMultithread = c.multithread;
    group->Commit();
    SgReleaseQueue::Drain();
    renderer->Draw(group);
    EXPECT_EQ(card->marked, c.multithread ? 1 : 0);
    EXPECT_FALSE(SgStateBase::GetRendering());
    // The frame's references went to the owning side when marked.
    EXPECT_EQ(SgReleaseQueue::Size(), c.multithread ? 2u : 0u);
    SgReleaseQueue::Drain();
  }
  renderer->sgMultithread = true;
}

TEST_F(GLRendererTest, MarkedFrameDrawsTheCommittedScene) {
  auto square = Square(1, 0, 0, 0, 0, 0);
  square->Commit();
  square->SetTranslate(Vec3(-50, -50, 0));  // not committed
  renderer->Clear(Color(0, 0, 0));
  renderer->Draw(square);
  EXPECT_EQ(At(5, 5).r, 255);
  EXPECT_EQ(At(-45, -45).r, 0);
  renderer->sgMultithread = false;  // the owning side's copy
  renderer->Clear(Color(0, 0, 0));
  renderer->Draw(square);
  EXPECT_EQ(At(-45, -45).r, 255);
}

TEST_F(GLRendererTest, CheckErrorsReportsOneQueuedError) {
  while (glGetError() != GL_NO_ERROR) {}
  testing::internal::CaptureStdout();
  renderer->CheckErrors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  glEnable(0xFFFF);  // not a capability: GL_INVALID_ENUM
  testing::internal::CaptureStdout();
  renderer->CheckErrors();
  renderer->CheckErrors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenGL error during rendering\n");
}

}  // namespace
