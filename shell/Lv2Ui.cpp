#include "shell/Lv2Ui.h"

#include <lv2/instance-access/instance-access.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/FileSettings.h"
#include "shell/GravelwispAU.h"
#include "shell/GravelwispAUView.h"
#include "shell/Lv2Adapter.h"
#include "util/Error.h"
#include "util/Thread.h"

namespace {

struct Ui {
  GravelwispAU* component = nullptr;
  GravelwispAUViewFactory factory;
  std::unique_ptr<GravelwispAUView> view;
  uintptr_t parent = 0;  // the host's window the editor lives in; 0: a window of its own
  bool closed = false;   // the user closed the window; idle answers 1 until shown again
};

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function,
                         LV2UI_Controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
  WriteSignalsHeld held;  // a killed X connection is met as an error
  try {
    if (widget) *widget = nullptr;
    LV2_Handle plugin = nullptr;
    uintptr_t parent = 0;
    const LV2UI_Resize* resize = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
      const char* uri = (*f)->URI;
      if (std::strcmp(uri, LV2_INSTANCE_ACCESS_URI) == 0) plugin = (*f)->data;
      else if (std::strcmp(uri, LV2_UI__parent) == 0) parent = reinterpret_cast<uintptr_t>((*f)->data);
      else if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>((*f)->data);
    }
    GravelwispAU* component = VelbrinLv2Component(plugin);
    if (!component) {
      Println("Velbrin: the editor needs the host's instance access to the plug-in");
      return nullptr;
    }
    InstallUserSettings(false);
    auto ui = std::make_unique<Ui>();
    ui->component = component;
    ui->parent = parent;
    // Inside the host's window it is shown at once; on its own, when the
    // host asks (show).
    ui->view = ui->factory.UiViewForAudioUnit(component, 0, 0, parent != 0, parent);
    if (!ui->view) return nullptr;
    GLWindow& window = ui->view->Window();
    if (widget) *widget = reinterpret_cast<LV2UI_Widget>(window.NativeWindow());
    if (parent && resize && resize->ui_resize) {
      const ViewGeometry g = window.Geometry();
      resize->ui_resize(resize->handle, int(g.width), int(g.height));
    }
    return ui.release();
  } catch (const std::exception& e) {
    Println("Velbrin: the editor could not open: %", e.what());
  } catch (...) {
    Println("Velbrin: the editor could not open");
  }
  return nullptr;
}

void Cleanup(LV2UI_Handle handle) {
  WriteSignalsHeld held;  // a killed X connection is met as an error
  try {
    delete static_cast<Ui*>(handle);
  } catch (...) {
  }
}

void PortEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int Show(LV2UI_Handle handle) {
  WriteSignalsHeld held;  // a killed X connection is met as an error
  try {
    auto* ui = static_cast<Ui*>(handle);
    if (ui->parent) {
      // The host holds the window's id: the window stays, mapped or not.
      if (ui->view) ui->view->Window().Show();
      return ui->view && !ui->view->Window().IsLost() ? 0 : 1;
    }
    if (!ui->view) ui->view = ui->factory.UiViewForAudioUnit(ui->component);
    if (!ui->view) return 1;
    ui->closed = false;
    ui->view->Window().Show();
    return 0;
  } catch (...) {
    return 1;
  }
}

int Hide(LV2UI_Handle handle) {
  WriteSignalsHeld held;  // a killed X connection is met as an error
  try {
    auto* ui = static_cast<Ui*>(handle);
    if (ui->parent) {
      if (ui->view) ui->view->Window().Hide();
    } else {
      ui->view.reset();
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

int Idle(LV2UI_Handle handle) {
  WriteSignalsHeld held;  // a killed X connection is met as an error
  try {
    auto* ui = static_cast<Ui*>(handle);
    if (auto* settings = dynamic_cast<FileSettings*>(&Settings::Shared())) settings->Reload();
    if (!ui->view) return ui->closed ? 1 : 0;
    GLWindow::WaitEvents(0.0);
    GLWindow& window = ui->view->Window();
    // Inside the host's window only the host closes it; a window that went
    // with the host's is kept (nothing draws into it) until cleanup.
    if (ui->parent) return window.IsLost() ? 1 : 0;
    // Closed by the user, or lost with the connection to the X server.
    if (window.ShouldClose() || window.IsLost()) {
      ui->view.reset();
      ui->closed = true;
    }
    return ui->closed ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

const void* ExtensionData(const char* uri) {
  static const LV2UI_Show_Interface show = {Show, Hide};
  static const LV2UI_Idle_Interface idle = {Idle};
  if (!uri) return nullptr;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &show;
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kVelbrinLv2UiUri, Instantiate, Cleanup, PortEvent,
                                      ExtensionData};

}  // namespace

const LV2UI_Descriptor* VelbrinLv2UiDescriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
