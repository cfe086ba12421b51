/*
 * Drives a view that draws an Editor through a renderer onto a surface, with fakes recording the
 * renderer's calls as strings and the surface's as counters. Most tests work on the calling
 * thread: they attach an Editor, call the view directly, then compare what the renderer log and
 * the Editor's own record gained. Both records are consumed as they are read, so the order of
 * reads decides which step a list belongs to. The set-up test instead lets AwakeFromNib start
 * frames on a drawing thread, and so has to wait on conditions and take the log's lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/ViewTestKit.h"
#include "modular/EditorTestUtil.h"
#include "platform/NotificationCenter.h"
#include "sg/State.h"

using namespace view_test;
using editor_test::Calls;
using editor_test::NewEditor;
using Strings = std::vector<std::string>;

namespace {

// The fixture's calls since the mark, reads and ticks left out.
struct CallsSince {
  // The mark starts at the record's present length, so where this object is constructed decides
  // which calls count. Built after SetEditor it hides the calls made by attaching; built before,
  // it shows them.
  explicit CallsSince(Editor& e) : editor(e), mark(Calls(e).size()) {}
  Strings operator()() {
    Strings all = Calls(editor);
    Strings out;
    for (size_t i = mark; i < all.size(); ++i)
      if (all[i].rfind("Timer", 0) != 0 && all[i].rfind("PrintLuaGraph", 0) != 0)
        out.push_back(all[i]);
    // Moves past everything seen, filtered entries included, so the next read starts with calls
    // made after this one.
    mark = all.size();
    return out;
  }
  Editor& editor;
  size_t mark;
};

// Matches from the start of the call, so "SetTheme(" finds the call whatever its arguments are. An
// empty list gives false.
bool Contains(const Strings& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The committed scale of the root, as the drawing side sees it.
Vec3 CommittedScale(const std::shared_ptr<SgDrawable>& root) {
  // Has to stay alive until the return, so that ToGlobal is evaluated inside the render scope.
  SgStateBase::RenderScope rendering;
  return root->ToGlobal(Vec3(1, 1, 1));
}

// Polls on the calling thread about every 2 ms and returns as soon as the condition holds. The
// condition is tested before the deadline, so it runs at least once even with a limit of zero.
template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

// Pixels are truncated after scaling, not before: 300.7 * 2 = 601.4 gives 601, and 200.9 * 2 =
// 401.8 gives 401, where scaling the truncated points would give 600 and 400. The Editor is still
// told 300 by 200 points, and the root's scale makes up the difference.
TEST(EditorOpenGLView, AFrameSizesInPixelsAndPointsAndScalesTheRoot) {
  struct Case {
    const char* what;
    ViewGeometry geometry;
    Strings renderer;
    const char* resize;
    Vec3 scale;
  } cases[] = {
      {"scale 2", Geometry(300.7, 200.9, 2.0),
       {"New(300, 200)", "SetSize(601, 401)", "Clear(0.000000, 0.000000, 0.000000)", "Draw"},
       "Resize(300, 200)", Vec3(2, 2, 2)},
      {"no backing conversion", Geometry(300.7, 200.9),
       {"New(300, 200)", "SetSize(300, 200)", "Clear(0.000000, 0.000000, 0.000000)", "Draw"},
       "Resize(300, 200)", Vec3(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurface surface;
    auto log = std::make_shared<FakeRenderer::Log>();
    RefPtr<Editor> editor = NewEditor();
    {
      EditorOpenGLView view(surface, FakeRenderer::Drawing(log));
      // The size comes before the Editor so that attaching can pass it on. That Resize falls
      // before the mark below, which is why the last check searches the Editor's whole record.
      view.SetFrameSize(c.geometry);
      view.SetEditor(editor);
      CallsSince calls(*editor);
      view.DrawView();
      EXPECT_EQ(log->Take(), c.renderer);
      // Attaching told the Editor its size already; the frame does not
      // repeat it, and fetches the root.
      EXPECT_EQ(calls(), Strings{"GetDrawable()"});
      EXPECT_EQ(surface.swapInterval, 1);
      EXPECT_EQ(surface.finishes, 1);
      EXPECT_EQ(surface.presents, 1);
      // Fatal, because the next check dereferences the root.
      ASSERT_TRUE(log->root);
      EXPECT_EQ(CommittedScale(log->root), c.scale);
      // The log outlives this block, so its hold on the root is dropped while the view still
      // exists.
      log->root = nullptr;
    }
    EXPECT_TRUE(Contains(Calls(*editor), c.resize));
  }
}

TEST(EditorOpenGLView, WithoutAnEditorAFrameIsPresentedEmpty) {
  FakeSurface surface;
  auto log = std::make_shared<FakeRenderer::Log>();
  EditorOpenGLView view(surface, FakeRenderer::Drawing(log));
  view.SetFrameSize(Geometry(100, 80));
  view.DrawView();
  view.DrawView();
  EXPECT_EQ(log->Take(), Strings{"New(100, 80)"});  // made once, never drawn with
  EXPECT_EQ(surface.finishes, 0);
  EXPECT_EQ(surface.presents, 2);

  // A window that cannot be seen gets nothing at all.
  surface.visible = false;
  // Earlier frames may already have raised this counter, so the check compares with its present
  // value instead of zero.
  const int current = surface.makeCurrent;
  view.DrawView();
  EXPECT_EQ(surface.makeCurrent, current);
  EXPECT_EQ(surface.presents, 2);
}

TEST(EditorOpenGLView, TheDrawingModeSwitchesAtTheNextFrame) {
  FakeSurface surface;
  auto log = std::make_shared<FakeRenderer::Log>();
  RefPtr<Editor> editor = NewEditor();
  EditorOpenGLView view(surface, FakeRenderer::Drawing(log));
  view.SetFrameSize(Geometry(64, 48));
  view.SetEditor(editor);
  view.DrawView();
  // Discards the first frame's entries, including the renderer's creation. The lists below then
  // also show that switching modes creates no second renderer.
  log->Take();
  CallsSince calls(*editor);

  MenuItem item;
  // The action flips the item's own state and copies the result to the flag, so the item has to
  // start on for this call to turn multithreaded drawing off.
  item.state = MenuItem::kOn;
  view.SgMultithread(item);
  EXPECT_EQ(item.state, MenuItem::kOff);
  view.DrawView();
  // The scripts draw through the renderer under the Editor's mutex; the
  // renderer is told not to mark the thread.
  EXPECT_EQ(log->Take(), Strings{"SetSize(64, 48)"});
  Strings c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].substr(0, 5), "Draw(");
  EXPECT_FALSE(log->flags.sgMultithread);

  // The same item is now off, so this second flip turns the mode on again and the root is fetched
  // anew.
  view.SgMultithread(item);
  view.DrawView();
  EXPECT_EQ(log->Take(), (Strings{"SetSize(64, 48)", "Clear(0.000000, 0.000000, 0.000000)", "Draw"}));
  EXPECT_EQ(calls(), Strings{"GetDrawable()"});
  EXPECT_TRUE(log->flags.sgMultithread);
}

TEST(EditorOpenGLView, FlagActionsFlipTheCheckMarkAndCopyIt) {
  struct Action {
    const char* name;
    void (EditorOpenGLView::*action)(MenuItem&);
    bool EditorOpenGLView::RendererFlags::*flag;
  } actions[] = {
      {"debugRedraw", &EditorOpenGLView::DebugRedraw, &EditorOpenGLView::RendererFlags::debugRedraw},
      {"conservativeRedraw", &EditorOpenGLView::ConservativeRedraw,
       &EditorOpenGLView::RendererFlags::conservativeRedraw},
      {"sgMultithread", &EditorOpenGLView::SgMultithread,
       &EditorOpenGLView::RendererFlags::sgMultithread},
  };
  // A mixed mark counts as not on, so flipping it gives on.
  const std::pair<MenuItem::State, MenuItem::State> flips[] = {
      {MenuItem::kOff, MenuItem::kOn}, {MenuItem::kOn, MenuItem::kOff},
      {MenuItem::kMixed, MenuItem::kOn}};
  FakeSurface surface;
  // An empty Drawing is enough here because no frame is drawn.
  EditorOpenGLView view(surface, EditorOpenGLView::Drawing{});
  for (const Action& a : actions) {
    for (auto [before, after] : flips) {
      SCOPED_TRACE(std::string(a.name) + " from state " + std::to_string(before));
      MenuItem item;
      item.state = before;
      (view.*a.action)(item);
      EXPECT_EQ(item.state, after);
      EXPECT_EQ(view.Flags().*a.flag, after == MenuItem::kOn);
    }
  }
  // One view serves the whole table, and each action's last flip is mixed to on, so sgMultithread
  // is left true here.
  EXPECT_TRUE(view.DrawsMultithreaded());
}

TEST(EditorOpenGLView, SettingsGiveTheThemeAndTheEffectsFlag) {
  FakeSurface surface;
  MemorySettings settings;
  RefPtr<Editor> editor = NewEditor();
  EditorOpenGLView view(surface, EditorOpenGLView::Drawing{}, &settings);
  // Absent: no theme applied, effects off.
  CallsSince calls(*editor);
  view.SetEditor(editor);
  // This read also moves the mark, so the SetTheme looked for below must come from
  // DefaultsChanged.
  EXPECT_FALSE(Contains(calls(), "SetTheme("));
  EXPECT_FALSE(view.Flags().gpuEffects);

  settings.SetString("theme", "Night");
  settings.SetBool("gpuEffects", true);
  view.DefaultsChanged();
  EXPECT_TRUE(Contains(calls(), "SetTheme(\"Night\")"));
  EXPECT_TRUE(view.Flags().gpuEffects);

  // A theme that is not a string is not applied.
  settings.SetBool("theme", true);
  view.DefaultsChanged();
  // Applying a theme asks the Editor for its current name, as the next test counts, so the absence
  // of that query shows the value was dropped before any comparison.
  EXPECT_FALSE(Contains(calls(), "GetThemeName("));
}

TEST(EditorOpenGLView, SetUpHappensOnceAndResizingStopsTheTicks) {
  FakeSurface surface;
  auto log = std::make_shared<FakeRenderer::Log>();
  MemorySettings settings;
  RefPtr<Editor> editor = NewEditor();
  {
    EditorOpenGLView view(surface, FakeRenderer::Drawing(log), &settings);
    view.SetFrameSize(Geometry(40, 30));
    view.AwakeFromNib();
    view.SetEditor(editor);
    // Makes sure frames are already running before the second AwakeFromNib, which has to leave
    // them and the observers as they are.
    ASSERT_TRUE(WaitFor([&] { return view.Link().Frames() >= 3; }));
    view.AwakeFromNib();
    EXPECT_TRUE(view.IsInitialized());
    EXPECT_TRUE(view.IsAnimating());
    EXPECT_EQ(view.Link().Rate(), DisplayLink::kFallbackRate);

    // One observer of each notification: a settings change reaches the
    // Editor once.
    settings.SetString("theme", "Dusk");
    CallsSince calls(*editor);
    NotificationCenter::Default().Post(notifications::kSettingsDidChange);
    // Read straight after the post, so this relies on the notification being delivered before Post
    // returns. A second registration would make the count 2.
    Strings c = calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "GetThemeName()"), 1);

    // Stopping without a start starts the ticks; starting stops them.
    view.StopResizing();
    EXPECT_TRUE(view.IsAnimating());
    NotificationCenter::Default().Post(notifications::kResizeStart);
    EXPECT_FALSE(view.IsAnimating());
    // Stopped, a redraw request is still served.
    const uint64_t frames = view.Link().Frames();
    view.Redisplay();
    EXPECT_TRUE(WaitFor([&] { return view.Link().Frames() > frames; }));
    NotificationCenter::Default().Post(notifications::kResizeStop);
    EXPECT_TRUE(view.IsAnimating());
    // The redraw request alone could account for one frame. With frames at 10, this waits for 14,
    // which takes renewed ticks.
    EXPECT_TRUE(WaitFor([&] { return view.Link().Frames() > frames + 3; }));
  }
  // One renderer, made and torn down on the drawing thread, whose context
  // was released there.
  std::lock_guard<std::mutex> l(log->lock);
  // Read after the block because the view's destruction is what tears the renderer down. The count
  // stays 1 despite the repeated set-up and the stopped and restarted ticks.
  EXPECT_EQ(log->made, 1);
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(pthread_equal(log->madeOn, log->destroyedOn));
  EXPECT_FALSE(pthread_equal(log->madeOn, pthread_self()));
  EXPECT_TRUE(pthread_equal(surface.releasedOn, log->madeOn));
  // No notification reaches the view once it is gone.
  NotificationCenter::Default().Post(notifications::kResizeStart);
  // Nothing is checked after these posts: an observer left registered would be called on a
  // destroyed view.
  NotificationCenter::Default().Post(notifications::kSettingsDidChange);
}

TEST(EditorOpenGLView, InputReachesTheEditorOnlyWhenAttached) {
  FakeSurface surface;
  RefPtr<Editor> editor = NewEditor();
  EditorOpenGLView view(surface, EditorOpenGLView::Drawing{});
  int hides = 0;
  Strings commands;
  view.SetHideHelpHook([&] { ++hides; });
  view.SetCommandHook([&](const InputRecord& r) { commands.push_back(std::string(1, char(r.character))); });

  InputRecord press;
  press.kind = InputRecord::kPress;
  press.button = InputRecord::kLeft;
  press.x = 12;
  press.y = 34;
  press.clickCount = 1;
  view.HandleInput(press);  // no Editor: help hidden, nothing sent
  EXPECT_EQ(hides, 1);
  // The event is remembered even though there was no Editor to send it to.
  EXPECT_EQ(view.LastMouseEvent().x, 12);

  view.SetEditor(editor);
  CallsSince calls(*editor);
  InputRecord move;
  move.kind = InputRecord::kMove;
  move.x = 5;
  move.y = 6;
  view.BecomeFirstResponder();
  view.HandleInput(move);  // the window without the focus, the pointer outside: not tracked
  InputRecord r;
  r.kind = InputRecord::kFocus;
  view.HandleInput(r);
  r.kind = InputRecord::kEnter;
  view.HandleInput(r);
  view.HandleInput(move);  // tracked now
  view.HandleInput(press);
  InputRecord key;
  key.kind = InputRecord::kKey;
  key.character = 'a';
  // The key goes to the command hook and adds nothing to the Editor's events, so the key event
  // expected last comes from Rewind.
  view.HandleInput(key);
  view.Rewind();
  r.kind = InputRecord::kUnfocus;
  // The presses have already hidden the help, so only the increase caused by losing focus is
  // checked.
  const int before = hides;
  view.HandleInput(r);
  EXPECT_EQ(hides, before + 1);
  view.HandleInput(move);  // focus gone: untracked again

  Strings c = calls();
  Strings events;
  for (const std::string& s : c)
    if (s.rfind("ProcessEvent(", 0) == 0 || s.rfind("Activate(", 0) == 0) events.push_back(s);
  // Four events remain: one activation, the tracked move, the press and Rewind's key. The moves
  // before focus and after its loss would raise the count. Fatal, because the lines below index
  // the list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "Activate()");
  EXPECT_NE(events[1].find("type=\"MouseMove\""), std::string::npos) << events[1];
  EXPECT_NE(events[2].find("type=\"MouseDown\""), std::string::npos) << events[2];
  EXPECT_NE(events[3].find("key=13"), std::string::npos) << events[3];
  EXPECT_EQ(commands, Strings{"a"});
}
