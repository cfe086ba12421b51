// The Editor's listener for an editor view: every request of the scripts
// (text, help, a file, a file path, a unit) goes to the view that made it,
// on the window thread: a request made on another thread is queued there
// and answered as an operation of its own. The view owns the listener and
// takes it back from the Editor before deleting it.
#pragma once

#include <string>
#include <vector>

#include "modular/Editor.h"

class EditorOpenGLView;

class CocoaEditorListener : public Editor::Listener {
public:
  explicit CocoaEditorListener(EditorOpenGLView& view) : _view(view) {}
  void GetText(std::string caption, std::string initial) override;
  void GetTextWithChoices(std::string caption, std::string initial,
                          std::vector<Editor::Choice> choices) override;
  void ShowHelp(const std::string& name, int level) override;
  void GetFile(std::string type) override;
  void GetFilePath(const std::string& type) override;
  void ChoosePlugin() override;

private:
  template <typename F>
  void _OnWindowThread(F&& request);

  EditorOpenGLView& _view;
};
