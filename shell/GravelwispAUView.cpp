#include "shell/GravelwispAUView.h"

#include "shell/GravelwispAU.h"
#include "util/Error.h"

GravelwispAUView::GravelwispAUView(std::unique_ptr<GLWindow> window)
    : _window(std::move(window)), _gravelwispView(std::make_unique<EditorOpenGLView>(*_window)) {
  // A panel's nested loop runs inside the host's idle call: a window the
  // user closes meanwhile cancels the panel, so idle can report it closed.
  // A replay is not waited for there: the host's later idle calls follow
  // it, and the view going (a close, hide or cleanup) cancels it.
  GLWindow* w = _window.get();
  _gravelwispView->SetModalPump([w] {
    GLWindow::WaitEvents(0.05);
    return !w->ShouldClose() && !w->IsLost();
  });
  _gravelwispView->SetHostLoop(true);
  _gravelwispView->AwakeFromNib();
  _window->SetSink(_gravelwispView.get());
}

GravelwispAUView::~GravelwispAUView() {
  _window->SetSink(nullptr);
  _gravelwispView.reset();
  _window.reset();
}

void GravelwispAUView::SetAU(GravelwispAU* au) {
  mAU = au;
  RefPtr<Editor> editor = au ? au->GetEditor() : RefPtr<Editor>();
  _gravelwispView->SetEditor(editor);
}

std::unique_ptr<GravelwispAUView> GravelwispAUViewFactory::UiViewForAudioUnit(GravelwispAU* au, int,
                                                                               int, bool visible,
                                                                               uintptr_t parent) {
  Println("uiViewForAudioUnit");
  GLWindow::Options options;
  options.width = kWidth;
  options.height = kHeight;
  options.title = "Velbrin";
  options.visible = visible;
  options.parent = parent;
  _error.clear();
  std::unique_ptr<GLWindow> window = GLWindow::Create(options, &_error);
  if (!window) {
    Println("Unable to load nib for view.");
    return nullptr;
  }
  auto view = std::make_unique<GravelwispAUView>(std::move(window));
  view->SetAU(au);
  return view;
}
