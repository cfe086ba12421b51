#include "cocoa/CocoaEditorListener.h"

#include "cocoa/EditorOpenGLView.h"

// A request made on another thread (the update or the drawing thread) goes
// to the window thread and is answered there as an operation of its own.
template <typename F>
void CocoaEditorListener::_OnWindowThread(F&& request) {
  if (_view.OnWindowThread()) request(_view);
  else _view.PostToWindowThread([&view = _view, request = std::forward<F>(request)] { request(view); });
}

void CocoaEditorListener::GetText(std::string caption, std::string initial) {
  _OnWindowThread([caption, initial](EditorOpenGLView& v) { v.GetTextWithCaption(caption, initial); });
}

void CocoaEditorListener::GetTextWithChoices(std::string caption, std::string initial,
                                             std::vector<Editor::Choice> choices) {
  _OnWindowThread([caption, initial, choices = std::move(choices)](EditorOpenGLView& v) {
    v.GetTextWithCaption(caption, initial, choices);
  });
}

void CocoaEditorListener::ShowHelp(const std::string& name, int level) {
  _OnWindowThread([name, level](EditorOpenGLView& v) { v.ShowHelpAfterDelay(name, level); });
}

void CocoaEditorListener::GetFile(std::string type) {
  _OnWindowThread([type](EditorOpenGLView& v) { v.GetFileOfType(type); });
}

void CocoaEditorListener::GetFilePath(const std::string& type) {
  _OnWindowThread([type](EditorOpenGLView& v) { v.GetFilePathOfType(type); });
}

void CocoaEditorListener::ChoosePlugin() {
  _OnWindowThread([](EditorOpenGLView& v) { v.ChoosePlugin(); });
}
