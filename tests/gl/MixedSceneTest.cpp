// A mixed scene drawn by the GL renderer against Cairo's drawing of the same
// scene (tests/support/CairoScene.h): the renderer's coordinates, depth
// order, nested group opacities and every drawable kind in one picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GLTestKit.h"
#include "gl/GLRenderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/ShaderRect.h"
#include "sg/Text.h"
#include "sg/TextureCard.h"
#include "support/CairoScene.h"
#include "support/PngWriter.h"

namespace {

// An 8 x 8 picture of four opaque quadrants and a half-transparent band.
void WriteCardPicture(const std::string& path) {
  std::vector<uint8_t> rgba;
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 8; ++x) {
      const bool top = row < 4, left = x < 4;
      rgba.push_back(top ? 230 : 20);
      rgba.push_back(left ? 200 : 40);
      rgba.push_back(top == left ? 60 : 220);
      rgba.push_back(row == 7 ? 128 : 255);
    }
  ASSERT_TRUE(test_png::WriteRgba(path, 8, 8, rgba));
}

std::shared_ptr<SgGroup> MixedScene(const std::string& card) {
  auto root = SgGroup::New();
  // Nested groups: 0.8 then 0.5 within it.
  auto outer = SgGroup::New();
  outer->SetOpacity(0.8);
  outer->SetTranslate2(Vec2(-100, -90));
  auto inner = SgGroup::New();
  inner->SetOpacity(0.5);
  inner->SetTranslate2(Vec2(60, 0));
  outer->Insert(inner);
  root->Insert(outer);

  auto picture = SgTextureCard::New(card);
  picture->SetScale(Vec3(6, 6, 1));  // 48 x 48
  outer->Insert(picture);
  auto faded = SgTextureCard::New(card);
  faded->SetScale(Vec3(5, 5, 1));
  inner->Insert(faded);

  // A shader rectangle (one flat colour, which Cairo paints too), rotated
  // and scaled, partly under a nearer card.
  auto rect = SgShaderRect::New();
  rect->SetShaderText(
      "#version 330 compatibility\nout vec4 c;\nvoid main() { c = vec4(0.2, 0.8, 0.4, 1.0); }\n");
  rect->SetTranslate(Vec3(20, 20, 0));
  rect->SetScale(Vec3(70, 40, 1));
  rect->SetRotateZ(0.5);
  root->Insert(rect);
  auto over = SgTextureCard::New(card);
  over->SetTranslate(Vec3(40, 30, 2));  // nearer: on top whatever the order
  over->SetScale(Vec3(3, 3, 1));
  inner->Insert(over);
  return root;
}

TEST(MixedSceneTest, MatchesCairo) {
  HeadlessGL& gl = gl_test::Context();
  gl_test::UseResources();
  const int w = gl.Width(), h = gl.Height();
  WriteCardPicture("card.png");
  std::shared_ptr<SgGroup> scene = MixedScene("card.png");
  scene->Commit();

  auto renderer = GLRenderer::New(0, 0, float(w), float(h));
  renderer->Clear(Color(0.1f, 0.1f, 0.15f));
  renderer->Draw(scene);
  const gl_test::Picture actual = gl_test::ReadBack(gl);

  gl_test::CairoReference reference(w, h);
  reference.Clear(0.1, 0.1, 0.15);
  cairo_scene::SceneDrawer drawer;
  drawer.shaderRectColor = Color(0.2f, 0.8f, 0.4f);
  // Cairo's user space of the kit runs from the bottom left: the drawer
  // works in device space, so start from the identity.
  cairo_identity_matrix(*reference);
  drawer.Draw(*reference, w, h, scene);
  const gl_test::Picture expected = reference.ToPicture();
  gl_test::WritePictures("mixed-scene", actual, expected);
  const gl_test::Comparison c = gl_test::Compare(actual, expected);
  EXPECT_GT(c.interiorPixels, 50000u) << c;
  EXPECT_LE(c.interiorMax, 2) << c;
  EXPECT_LE(c.edgeMean, 3) << c;
  // Triangle edges are not antialiased on either side, but the two decide
  // a pixel whose centre lies on an edge differently: a few such pixels.
  int flipped = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (gl_test::PixelDifference(actual.At(x, y), expected.At(x, y)) > 40) ++flipped;
  EXPECT_LE(flipped, 4) << c;
  SgReleaseQueue::Drain();
}

}  // namespace
