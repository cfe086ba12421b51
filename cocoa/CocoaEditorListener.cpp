#include "cocoa/CocoaEditorListener.h"

#include "cocoa/EditorOpenGLView.h"

void CocoaEditorListener::GetText(std::string caption, std::string initial) {
  _view.GetTextWithCaption(caption, initial);
}

void CocoaEditorListener::ShowHelp(const std::string& name, int level) {
  _view.ShowHelpAfterDelay(name, level);
}

void CocoaEditorListener::GetFile(std::string type) { _view.GetFileOfType(type); }

void CocoaEditorListener::GetFilePath(const std::string& type) { _view.GetFilePathOfType(type); }

void CocoaEditorListener::ChoosePlugin() { _view.ChoosePlugin(); }
