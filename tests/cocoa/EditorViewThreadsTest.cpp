// The view's threads together: the drawing thread drawing the scene through
// the OpenGL renderer (headless), the Editor's update thread ticking, and
// this thread sending events and switching the drawing mode, while the
// scripts change the scene on events and ticks. Run under ThreadSanitizer
// by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "GLTestKit.h"
#include "gl/GL.h"
#include "cocoa/EditorOpenGLView.h"
#include "modular/EditorTestUtil.h"
#include "platform/HeadlessGL.h"

namespace {

// A surface over a headless context: made on this thread, then current only
// on the drawing thread.
class HeadlessSurface : public ViewSurface {
public:
  explicit HeadlessSurface(HeadlessGL& gl) : _gl(gl) {}
  bool IsVisible() const override { return true; }
  double RefreshRate() const override { return 240.0; }
  bool MakeCurrent() override { return _gl.IsCurrent() || _gl.MakeCurrent(); }
  void ReleaseCurrent() override { _gl.ReleaseCurrent(); }
  void SetSwapInterval(int) override {}
  void Finish() override { glFinish(); }
  void Present() override {}

private:
  HeadlessGL& _gl;
};

}  // namespace

TEST(EditorViewThreads, EventsTicksAndFramesTogether) {
  setenv("LP_NUM_THREADS", "0", 0);
  gl_test::UseResources();
  std::string error;
  std::unique_ptr<HeadlessGL> gl = HeadlessGL::Create(160, 120, &error);
  ASSERT_TRUE(gl) << error;
  gl->ReleaseCurrent();
  HeadlessSurface surface(*gl);

  RefPtr<Editor> editor = editor_test::NewEditor();
  // The scripts move the scene on every event and rebuild part of it on
  // every tick, while the drawing thread draws it.
  editor->EvalLua(R"(
    local process = Editor.ProcessEvent
    function Editor:ProcessEvent(event)
      process(self, event)
      local root = self:GetDrawable()
      root:SetTranslate(Vec3(event.position.x % 7, event.position.y % 5, 0))
    end
    local rect = NewShaderRect()
    rect:SetShaderText("#version 330 compatibility\nout vec4 c;\nvoid main() { c = vec4(1); }\n")
    local timer = Editor.Timer
    function Editor:Timer()
      timer(self)
      local root = self:GetDrawable()
      rect:SetScale(Vec3(10 + self.ticks % 20, 10, 1))
      if self.ticks % 2 == 0 then root:Insert(rect) else root:Remove(rect) end
    end
  )");
  {
    EditorOpenGLView view(surface);
    ViewGeometry g;
    g.width = 80;
    g.height = 60;
    g.backingWidth = 160;
    g.backingHeight = 120;
    g.backingScale = 2;
    view.SetFrameSize(g);
    view.AwakeFromNib();
    view.SetEditor(editor);
    editor->_HoldTicks(false);
    MenuItem mode;
    mode.state = MenuItem::kOn;
    // Until 60 frames are drawn (a sanitizer slows the drawing down), at most
    // half a minute.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; view.Link().Frames() < 60 && std::chrono::steady_clock::now() < end; ++i) {
      InputRecord r;
      r.kind = i % 3 == 0 ? InputRecord::kPress : (i % 3 == 1 ? InputRecord::kMove : InputRecord::kRelease);
      r.button = InputRecord::kLeft;
      r.buttonsHeld = r.kind == InputRecord::kMove ? InputRecord::ButtonBit(InputRecord::kLeft) : 0;
      r.x = i % 80;
      r.y = i % 60;
      r.clickCount = 1;
      view.HandleInput(r);
      if (i % 50 == 49) view.SgMultithread(mode);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(view.Link().Frames(), 60u);
    editor->_HoldTicks(true);
  }
  EXPECT_GT(editor_test::Calls(*editor).size(), 100u);
}
