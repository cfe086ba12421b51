#include "platform/HeadlessGL.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// The software rasterizer's worker threads, still alive at exit, crash
// LeakSanitizer's thread suspension when the program runs under ctest; these
// tests draw a few pixels and need no worker threads.
const bool singleThreadedRasterizer = setenv("LP_NUM_THREADS", "0", 0) == 0;

using Pixel = HeadlessGL::Pixel;
const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// Clears to blue, then fills the lower-left quarter of clip space red and
// the upper-right quarter green with immediate-mode quads.
void DrawQuarters() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBegin(GL_QUADS);
  glColor3f(1, 0, 0);
  glVertex2f(-1, -1), glVertex2f(0, -1), glVertex2f(0, 0), glVertex2f(-1, 0);
  glColor3f(0, 1, 0);
  glVertex2f(0, 0), glVertex2f(1, 0), glVertex2f(1, 1), glVertex2f(0, 1);
  glEnd();
}

void ExpectQuarters(HeadlessGL& gl) {
  int w = gl.Width(), h = gl.Height();
  EXPECT_EQ(gl.ReadPixel(1, 1), kRed);
  EXPECT_EQ(gl.ReadPixel(w - 2, h - 2), kGreen);
  EXPECT_EQ(gl.ReadPixel(w - 2, 1), kBlue);
  EXPECT_EQ(gl.ReadPixel(1, h - 2), kBlue);
}

}  // namespace

TEST(HeadlessGL, DrawsIntoItsFramebufferAndReadsBack) {
  std::string error;
  auto gl = HeadlessGL::Create(64, 48, &error);
  ASSERT_TRUE(gl) << error;
  EXPECT_TRUE(gl->IsCurrent());
  EXPECT_FALSE(gl->Renderer().empty());

  // A compatibility profile of at least 3.3, so "#version 330 compatibility"
  // shaders and the fixed-function pipeline both work.
  GLint profile = 0, major = 0, minor = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << gl->Version();
  EXPECT_GE(major * 10 + minor, 33) << gl->Version();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 64);
  EXPECT_EQ(viewport[3], 48);

  DrawQuarters();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  ExpectQuarters(*gl);

  // The whole picture comes back row by row from the bottom.
  std::vector<uint8_t> pixels = gl->ReadPixels();
  ASSERT_EQ(pixels.size(), size_t(64 * 48 * 4));
  auto at = [&](int x, int y) {
    const uint8_t* p = &pixels[(size_t(y) * 64 + x) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), kRed);
  EXPECT_EQ(at(63, 47), kGreen);
  EXPECT_EQ(at(0, 47), kBlue);
  EXPECT_EQ(gl->ReadPixel(64, 0), Pixel{});  // outside the picture
}

TEST(HeadlessGL, RefusesABadSize) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}}) {
    std::string error;
    EXPECT_FALSE(HeadlessGL::Create(w, h, &error));
    EXPECT_NE(error.find("invalid framebuffer size"), std::string::npos) << error;
  }
}

// A context moves between threads but is current on one at a time; several
// contexts live side by side, and ending one leaves the others working.
TEST(HeadlessGL, ContextsAreCurrentOnOneThreadAtATime) {
  auto first = HeadlessGL::Create(16, 16);
  ASSERT_TRUE(first);
  auto second = HeadlessGL::Create(32, 8);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->IsCurrent());
  EXPECT_FALSE(first->IsCurrent());
  second->ReleaseCurrent();
  EXPECT_FALSE(second->IsCurrent());
  EXPECT_TRUE(second->ReadPixels().empty());  // not current here

  bool otherThreadOk = false, refusedHere = false;
  std::thread drawer([&] {
    otherThreadOk = second->MakeCurrent() && second->IsCurrent();
    if (!otherThreadOk) return;
    DrawQuarters();
    glFinish();
    // While it is current on the drawing thread, this thread cannot take it.
    std::thread([&] { refusedHere = !second->MakeCurrent(); }).join();
    ExpectQuarters(*second);
    second->ReleaseCurrent();
  });
  drawer.join();
  EXPECT_TRUE(otherThreadOk);
  EXPECT_TRUE(refusedHere);

  second.reset();  // made current here only to free its framebuffer
  ASSERT_TRUE(first->MakeCurrent());
  DrawQuarters();
  ExpectQuarters(*first);
}
