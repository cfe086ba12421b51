// A mixed scene drawn by the GL renderer against Cairo's drawing of the same
// scene (tests/support/CairoScene.h): the renderer's coordinates, depth
// order, nested group opacities and every drawable kind in one picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

  // Paths: a filled and outlined rounded body in the outer group, a thick
  // open stroke at the inner group's opacity, a hairline on pixel centres,
  // and a body drawn farther (smaller z) than the shader rectangle.
  auto body = SgPath::RoundRect(90, 50, 10);
  body->SetFilled(true);
  body->SetFillColor(Color(0.3f, 0.35f, 0.45f));
  body->SetStrokeColor(Color(0.9f, 0.9f, 0.95f));
  body->SetStrokeWidth(2);
  body->SetTranslate2(Vec2(0, 60));
  outer->Insert(body);
  auto zigzag = SgPath::New();
  for (int i = 0; i < 5; ++i) zigzag->LineTo(Vec2(10.0f + 20 * i, i % 2 ? 70.0f : 40.0f));
  zigzag->SetStrokeColor(Color(0.95f, 0.8f, 0.2f));
  zigzag->SetStrokeWidth(5);
  inner->Insert(zigzag);
  auto hairline = SgPath::New();
  hairline->LineTo(Vec2(-120, -100.5f));
  hairline->LineTo(Vec2(120, -100.5f));
  hairline->SetHairline(true);
  hairline->SetStrokeColor(Color(1, 1, 1));
  root->Insert(hairline);
  auto under = SgPath::Rect(Vec2(0, 0), Vec2(40, 40));
  under->SetFilled(true);
  under->SetFillColor(Color(0.8f, 0.2f, 0.2f));
  under->SetStrokeColor(Color(0.8f, 0.2f, 0.2f));
  under->SetTranslate(Vec3(50, 40, -1));
  root->Insert(under);

  // Text, compared apart (the two sides rasterise glyphs differently).
  auto text = SgText::New(Vec2(-60, 100), "Mixed scene");
  text->SetColor(Color(1, 1, 1));
  root->Insert(text);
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
  drawer.drawText = false;  // the text is compared apart
  // Cairo's user space of the kit runs from the bottom left: the drawer
  // works in device space, so start from the identity.
  cairo_identity_matrix(*reference);
  drawer.Draw(*reference, w, h, scene);
  gl_test::Picture expected = reference.ToPicture();
  gl_test::WritePictures("mixed-scene", actual, expected);

  // The text's box in window pixels (it lies in the root), with a margin:
  // ink there, and the box left out of the comparison.
  std::shared_ptr<SgDrawable> text = std::as_const(scene->_children).Get().back();
  const Box box = text->GetBounds();
  const int x0 = int(box.min.x) + w / 2 - 3, x1 = int(box.max.x) + w / 2 + 3;
  const int y0 = int(box.min.y) + h / 2 - 3, y1 = int(box.max.y) + h / 2 + 3;
  ASSERT_TRUE(x0 > 0 && y0 > 0 && x1 < w && y1 < h && x1 - x0 > 20);
  int ink = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (actual.At(x, y)[0] > 0.6f) ++ink;
      std::copy(actual.At(x, y), actual.At(x, y) + 4, expected.At(x, y));
    }
  EXPECT_GT(ink, 20);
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
