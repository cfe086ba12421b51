/*
 * Checks two drawables that take no part in picking: a card sized from a PNG file and a rectangle
 * that carries shader text. The card keeps the size found when it was made, while its texture is
 * read from the file at each request, so the two can come to differ. The shader text follows the
 * commit model, where a RenderScope sees an edit after the next commit. The image files are
 * written under relative names in the working directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sg/ShaderRect.h"
#include "sg/TextureCard.h"
#include "support/PngWriter.h"

namespace {

TEST(SgTextureCard, SizeAndBoundsFromTheImage) {
  ASSERT_TRUE(test_png::WriteGrey("card.png", 64, 32));
  std::shared_ptr<SgTextureCard> card = SgTextureCard::New("card.png");
  EXPECT_EQ(card->GetWidth(), 64);
  EXPECT_EQ(card->GetHeight(), 32);
  EXPECT_EQ(card->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(64, 32, 0)));
  EXPECT_EQ(card->GetDebugName(), "Untitled TextureCard");
  EXPECT_EQ(card->GetVersion(), 1u);

  // A card takes no part in picking, and leaves the parameter alone.
  double t = 7;
  // The ray goes through (1, 1), well inside the 64 by 32 card, so the null result is a refusal
  // and not a miss.
  EXPECT_EQ(card->RayCast(Ray(Vec3(1, 1, 1), Vec3(0, 0, -1)), &t), nullptr);
  EXPECT_EQ(t, 7);

  // Switching the background raises no version, which is still 1 at the end.
  card->SetBackground(true);
  EXPECT_TRUE(card->GetBackground());
  card->SetBackground(false);
  EXPECT_FALSE(card->GetBackground());
  EXPECT_EQ(card->GetVersion(), 1u);
}

TEST(SgTextureCard, GetTextureReadsTheFileAfresh) {
  // The first four bytes are the red top row and the next four the blue bottom row, so the pixels
  // come back in the opposite row order.
  ASSERT_TRUE(test_png::WriteRgba("live.png", 1, 2, {255, 0, 0, 255, 0, 0, 255, 255}));
  std::shared_ptr<SgTextureCard> card = SgTextureCard::New("live.png");
  Image first = card->GetTexture();
  ASSERT_EQ(first.GetPixels().size(), 2u);
  EXPECT_EQ(first.GetPixels()[0].color, Color(0, 0, 1));  // the bottom row first
  EXPECT_EQ(first.GetPixels()[1].color, Color(1, 0, 0));

  ASSERT_TRUE(test_png::WriteGrey("live.png", 3, 5, 255));
  Image second = card->GetTexture();
  EXPECT_EQ(second.GetWidth(), 3);
  EXPECT_EQ(second.GetHeight(), 5);
  // Index 14 is the last of the 3 * 5 pixels.
  EXPECT_EQ(second.GetPixels()[14].color, Color(1, 1, 1));
  // The size was read once, when the card was made.
  EXPECT_EQ(card->GetWidth(), 1);
  EXPECT_EQ(card->GetHeight(), 2);

  // With the file gone, the request yields an image of width 0 instead of failing.
  std::filesystem::remove("live.png");
  EXPECT_EQ(card->GetTexture().GetWidth(), 0);
}

TEST(SgTextureCard, AFileWithoutAPictureMakesAnEmptyCard) {
  ASSERT_TRUE(test_png::WriteHeaderOnly("big.png", 20000, 10));
  // The paths stand for a missing file, a file holding just a PNG header that claims 20000 by 10,
  // and a directory.
  for (const char* path : {"nothing-here.png", "big.png", "."}) {
    testing::internal::CaptureStdout();
    std::shared_ptr<SgTextureCard> card = SgTextureCard::New(path);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(card->GetWidth(), 0) << path;
    EXPECT_EQ(card->GetHeight(), 0) << path;
    EXPECT_EQ(card->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(0, 0, 0))) << path;
  }
}

TEST(SgShaderRect, TextAndBounds) {
  std::shared_ptr<SgShaderRect> r = SgShaderRect::New();
  EXPECT_EQ(r->GetShaderText(), "");
  EXPECT_EQ(r->GetUntransformedBounds(), Box(Vec3(0, 0, 0), Vec3(1, 1, 1)));
  EXPECT_EQ(r->GetDebugName(), "Unknown Drawable");
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(r->GetShaderText(), "");
  }
  // The text is already empty, so this set changes nothing and the version stays at 1.
  r->SetShaderText("");
  EXPECT_EQ(r->GetVersion(), 1u);
  r->SetShaderText("void main() {}");
  EXPECT_EQ(r->GetVersion(), 2u);
  r->SetShaderText("void main() {}");
  EXPECT_EQ(r->GetVersion(), 2u);
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(r->GetShaderText(), "");  // not committed yet
  }
  r->Commit();
  {
    SgStateBase::RenderScope scope;
    EXPECT_EQ(r->GetShaderText(), "void main() {}");
  }
  double t = 3;
  // The ray passes through the middle of the unit box, yet nothing is hit and the parameter keeps
  // its 3.
  EXPECT_EQ(r->RayCast(Ray(Vec3(0.5, 0.5, 2), Vec3(0, 0, -1)), &t), nullptr);
  EXPECT_EQ(t, 3);
}

// The text set here equals the current one, so the side must be checked before the comparison.
TEST(SgShaderRectDeathTest, SettingTextOnTheDrawingSideIsFatal) {
  std::shared_ptr<SgShaderRect> r = SgShaderRect::New();
  EXPECT_DEATH(
      {
        SgStateBase::RenderScope scope;
        r->SetShaderText("");
      },
      "not GetRendering");
}

}  // namespace
