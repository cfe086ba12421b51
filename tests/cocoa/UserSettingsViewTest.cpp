// The user's settings file and the editor view together: another program's
// change reaches the Editor through the view's DefaultsChanged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/ViewTestKit.h"
#include "modular/EditorTestUtil.h"
#include "platform/FileSettings.h"

TEST(EditorOpenGLView, AnotherProgramsSettingsChangeIsApplied) {
  std::filesystem::create_directories("cfg/velbrin");
  FileSettings settings("cfg/velbrin/settings");  // watched
  view_test::FakeSurface surface;
  RefPtr<Editor> editor = editor_test::NewEditor();
  EditorOpenGLView view(surface, EditorOpenGLView::Drawing{}, &settings);
  view.AwakeFromNib();
  view.SetEditor(editor);
  EXPECT_FALSE(view.Flags().gpuEffects);

  ASSERT_EQ(system("printf 'theme = Night\\ngpuEffects = true\\n' > cfg/velbrin/settings"), 0);
  auto applied = [&] {
    std::vector<std::string> calls = editor_test::Calls(*editor);
    return std::count(calls.begin(), calls.end(), "SetTheme(\"Night\")") == 1 &&
           view.Flags().gpuEffects;
  };
  // Within a second on a quiet machine; the wait leaves room for a busy one.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!applied() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(applied()) << ::testing::PrintToString(editor_test::Calls(*editor));
}
