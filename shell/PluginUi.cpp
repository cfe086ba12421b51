/*
 * Shows a plug-in's own UI through suil and keeps it in step with the unit's controls.
 * PluginUiSupported picks the UI type and the kind of window; Make checks that choice, then builds
 * the features, the suil host and the UI instance in that order. Tick sends changed values to the
 * UI and lets it run, while the UI's writes, touches and size requests come back through the
 * static callbacks. _sent remembers what the UI last showed for each port, which keeps values from
 * echoing between the two sides.
 */
#include "shell/PluginUi.h"

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ToolkitWindow.h"
#include "util/Error.h"

// Last: Xlib's macros (Status, None, Bool) would clash with our headers.
#include <X11/Xlib.h>

namespace {

// Features a UI may require that we give (suil adds the port map, port
// subscription and touch features itself, from the host's functions).
bool GivenFeature(const std::string& uri) {
  // Must agree with what Features lists and suil adds: a required feature missing here makes
  // PluginUiSupported turn the UI down.
  static const char* const kGiven[] = {
      LV2_URID__map,     LV2_URID__unmap,       LV2_UI__parent,    LV2_UI__resize,
      LV2_UI__idleInterface, LV2_UI__portMap,   LV2_UI__portSubscribe, LV2_UI__touch,
      LV2_OPTIONS__options, LV2_LOG__log,       LV2_UI__noUserResize, LV2_UI__fixedSize,
      // Libraries of UIs are never unloaded (see Make).
      LV2_UI_PREFIX "makeResident",
  };
  for (const char* g : kGiven)
    if (uri == g) return true;
  return false;
}

// The handles of both functions go unused, as the catalog's URID map is reached through static
// calls.
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) { return uri ? Lv2Catalog::Map(uri) : 0; }
const char* UnmapUri(LV2_URID_Unmap_Handle, LV2_URID id) { return Lv2Catalog::Unmap(id); }

int LogV(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
  char line[1024];
  // Returns the full length even when the line is cut: a message of 2000 characters prints its
  // first 1023 and answers 2000.
  int n = std::vsnprintf(line, sizeof line, format, args);
  size_t len = std::strlen(line);
  while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
  Println("%: %", *static_cast<const std::string*>(handle), line);
  return n;
}

int LogF(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = LogV(handle, type, format, args);
  va_end(args);
  return n;
}

void WriteCallback(SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  // The controller is the PluginUiHost that Make hands to suil_instance_new, as in the other suil
  // callbacks.
  static_cast<PluginUiHost*>(controller)->_Write(port, size, protocol, buffer);
}

uint32_t IndexCallback(SuilController controller, const char* symbol) {
  return static_cast<PluginUiHost*>(controller)->_Index(symbol);
}

uint32_t SubscribeCallback(SuilController, uint32_t, uint32_t, const LV2_Feature* const*) {
  // Every control port's changes are sent anyway.
  return 0;
}

uint32_t UnsubscribeCallback(SuilController, uint32_t, uint32_t, const LV2_Feature* const*) { return 0; }

void TouchCallback(SuilController controller, uint32_t port, bool grabbed) {
  static_cast<PluginUiHost*>(controller)->_Touch(port, grabbed);
}

int ResizeCallback(LV2UI_Feature_Handle handle, int width, int height) {
  return static_cast<PluginUiHost*>(handle)->_RequestSize(width, height);
}

// NaN counts as equal to NaN; otherwise a port that stays at NaN would be sent on every tick.
bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether suil has the module that wraps a `ui` UI for a `host` window:
// <folder>/libsuil_<ui>_in_<host>.so, where the folder is SUIL_MODULE_DIR
// or suil-0 beside suil's own library.
bool HaveWrapper(const char* ui, const char* host) {
  std::string folder;
  if (const char* dir = std::getenv("SUIL_MODULE_DIR"); dir && *dir) {
    folder = dir;
  } else {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&suil_instance_new), &info) || !info.dli_fname) return false;
    folder = info.dli_fname;
    // With suil at /usr/lib/libsuil-0.so.0 this gives /usr/lib/suil-0. Without a slash, rfind's
    // npos + 1 wraps to 0 and the folder is the relative suil-0.
    folder = folder.substr(0, folder.rfind('/') + 1) + "suil-0";
  }
  const std::string module = folder + "/libsuil_" + ui + "_in_" + host + ".so";
  // Tells that the file can be read, not that it will load.
  return access(module.c_str(), R_OK) == 0;
}

}  // namespace

bool PluginUiSupported(const Lv2UiInfo& ui, std::string* type, PluginUiContainer* container) {
  for (const std::string& feature : ui.requiredFeatures)
    if (!GivenFeature(feature)) return false;
  // Writes the outputs only on success; a false result leaves the caller's values alone.
  auto take = [&](const std::string& t, PluginUiContainer c) {
    if (type) *type = t;
    if (container) *container = c;
    return true;
  };
  // Tries X11 for the whole list before GTK 3, so a UI offering a GTK 3 type first and an X11 type
  // second still gets the X11 window.
  for (const std::string& t : ui.types)
    if (suil_ui_supported(LV2_UI__X11UI, t.c_str()) > 0) return take(t, PluginUiContainer::kX11);
  for (const std::string& t : ui.types) {
    // suil answers 0 for unsupported, 1 for a direct embedding and more when a wrapper module is
    // needed.
    const unsigned wrapping = suil_ui_supported(LV2_UI__Gtk3UI, t.c_str());
    if (wrapping == 0) continue;
    // Wrapped: suil's module for the UI's toolkit (only Qt 5 UIs wrap
    // into GTK 3 here; an X11 UI took our X11 window above).
    if (wrapping > 1 && !(t == LV2_UI__Qt5UI && HaveWrapper("qt5", "gtk3"))) continue;
    if (ToolkitWindow::Available()) return take(t, PluginUiContainer::kGtk3);
  }
  return false;
}

// Holds pointers to its own members (the features to their data, the list to the features, the
// options to the floats), so it must not be copied or moved. It has to outlive the UI instance,
// which may keep these pointers.
struct PluginUiHost::Features {
  LV2_URID_Map map{nullptr, MapUri};
  LV2_URID_Unmap unmap{nullptr, UnmapUri};
  LV2_Log_Log log{nullptr, LogF, LogV};
  LV2UI_Resize resize{nullptr, ResizeCallback};
  float updateRate = 30.0f;
  float scaleFactor = 1.0f;
  LV2_Options_Option options[3];
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
  LV2_Feature logFeature{LV2_LOG__log, &log};
  LV2_Feature parentFeature{LV2_UI__parent, nullptr};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
  // The constructor relies on the parent feature being at index 3 and on the closing null.
  const LV2_Feature* list[8] = {&mapFeature,  &unmapFeature,   &logFeature,     &parentFeature,
                                &resizeFeature, &idleFeature, &optionsFeature, nullptr};

  // Without a parent window (0) there is no ui:parent feature.
  Features(PluginUiHost* owner, const std::string* name, unsigned long parent) {
    // Resize, idle and options move to indexes 3 to 5 and the null follows to index 6, so the list
    // stays terminated.
    if (!parent) {
      // Drops the parent feature from the list.
      for (size_t i = 3; list[i]; i++) list[i] = list[i + 1];
    }
    // The cast only fits the handle's type; LogV reads the string as const. The string must live
    // as long as the UI can log.
    log.handle = const_cast<std::string*>(name);
    resize.handle = owner;
    parentFeature.data = reinterpret_cast<void*>(static_cast<uintptr_t>(parent));
    const uint32_t atomFloat = Lv2Catalog::Map(LV2_ATOM__Float);
    options[0] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_UI__updateRate), sizeof(float), atomFloat,
                  &updateRate};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, Lv2Catalog::Map(LV2_UI__scaleFactor), sizeof(float), atomFloat,
                  &scaleFactor};
    // An entry with key 0 and no value ends the options array.
    options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
  }
};

PluginUiHost::PluginUiHost(const UnitViewSpec& spec) : _spec(spec), _controls(spec.controls) {}

std::unique_ptr<PluginUiHost> PluginUiHost::Make(const UnitViewSpec& spec, PluginUiContainer container,
                                                 unsigned long parent, std::function<void(int, int)> resize,
                                                 std::string* error) {
  // Returning through here destroys whatever was built so far; the destructor frees just the parts
  // that exist.
  auto fail = [&](const std::string& why) -> std::unique_ptr<PluginUiHost> {
    if (error) *error = why;
    return nullptr;
  };
  std::string type;
  PluginUiContainer supported = PluginUiContainer::kX11;
  // The window kind the caller made must be the one PluginUiSupported chooses for this UI.
  if (!PluginUiSupported(spec.ui, &type, &supported) || supported != container)
    return fail("its UI cannot be shown in a window of ours");
  if (!spec.controls) return fail("no controls");
  // The UI's library (and what it brought in) stays loaded for good: toolkits
  // leave thread-local objects behind whose destructors run in it when the
  // window thread ends, long after the UI was freed.
  if (!dlopen(spec.ui.binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    const char* why = dlerror();
    return fail(std::string("its library does not load: ") + (why ? why : "unknown"));
  }
  std::unique_ptr<PluginUiHost> ui(new PluginUiHost(spec));
  ui->_resize = std::move(resize);
  // NaN differs from any real value, so the first Tick sends every port that has one. Both arrays
  // are sized before the UI exists because it may write or touch while it is being instantiated.
  ui->_sent.assign(spec.ports.size(), std::numeric_limits<float>::quiet_NaN());
  ui->_grabbed.assign(spec.ports.size(), 0);
  const bool x11 = container == PluginUiContainer::kX11;
  // A widget added to a toolkit window has no X11 parent of ours.
  ui->_features = std::make_unique<Features>(ui.get(), &ui->_spec.title, x11 ? parent : 0);
  // May be null without failing Make; GetSize then answers the last asked size.
  ui->_display = XOpenDisplay(nullptr);
  if (type == LV2_UI__Qt5UI) {
    std::string why;
    // Comes before the instance, since Qt widgets cannot be created without an application object.
    if (!ToolkitWindow::EnsureQt5Application(&why)) return fail(why);
    ui->_qt = true;
  }
  ui->_host = reinterpret_cast<SuilHostImpl*>(
      suil_host_new(WriteCallback, IndexCallback, SubscribeCallback, UnsubscribeCallback));
  if (!ui->_host) return fail("suil could not start");
  // Set before the instance is made, so touches are passed on from the start.
  suil_host_set_touch_func(reinterpret_cast<SuilHost*>(ui->_host), TouchCallback);
  ui->_instance = reinterpret_cast<SuilInstanceImpl*>(
      suil_instance_new(reinterpret_cast<SuilHost*>(ui->_host), ui.get(), x11 ? LV2_UI__X11UI : LV2_UI__Gtk3UI,
                        spec.pluginUri.c_str(),
                        spec.ui.uri.c_str(), type.c_str(), spec.ui.bundlePath.c_str(), spec.ui.binaryPath.c_str(),
                        ui->_features->list));
  if (!ui->_instance) return fail("the UI did not instantiate");
  auto* instance = reinterpret_cast<SuilInstance*>(ui->_instance);
  ui->_widgetPointer = suil_instance_get_widget(instance);
  // For an X11 UI the widget pointer is itself the window id, not an address to follow.
  if (x11) ui->_widget = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ui->_widgetPointer));
  // Either extension may be null; Tick and Resized test for that.
  ui->_idle = suil_instance_extension_data(instance, LV2_UI__idleInterface);
  ui->_uiResize = suil_instance_extension_data(instance, LV2_UI__resize);
  return ui;
}

PluginUiHost::~PluginUiHost() {
  // The order matters: focus is cleared while the Qt widgets still exist, and the instance goes
  // before the host it was made with. Members are destroyed after this body, so the features
  // outlive the UI.
  if (_qt) ToolkitWindow::ClearQt5Focus();
  if (_instance) suil_instance_free(reinterpret_cast<SuilInstance*>(_instance));
  if (_host) suil_host_free(reinterpret_cast<SuilHost*>(_host));
  if (_display) XCloseDisplay(_display);
}

void PluginUiHost::GetSize(int* width, int* height) const {
  *width = _askedWidth;
  *height = _askedHeight;
  // An asked size wins; the X server is consulted only for an X11 widget with no such size. If
  // that fails too, the outputs keep the asked values.
  if ((*width > 0 && *height > 0) || !_display || !_widget) return;
  ::Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  XSync(_display, False);
  if (XGetGeometry(_display, ::Window(_widget), &root, &x, &y, &w, &h, &border, &depth)) {
    *width = int(w);
    *height = int(h);
  }
}

bool PluginUiHost::Tick() {
  auto* instance = reinterpret_cast<SuilInstance*>(_instance);
  auto send = [&](uint32_t port, float value) {
    // A port the user is holding is skipped without touching _sent, so once it is let go the next
    // tick sends its value if it differs. The range test must stay first, as it guards both
    // arrays.
    if (port >= _sent.size() || _grabbed[port] || SameValue(_sent[port], value)) return;
    _sent[port] = value;
    // Protocol 0 means a plain float.
    suil_instance_port_event(instance, port, sizeof value, 0, &value);
  };
  // A negative port marks a parameter without a port and must be skipped before the cast to
  // unsigned.
  for (size_t k = 0; k < _controls->Count(); k++)
    if (_controls->Parameter(k).port >= 0) send(uint32_t(_controls->Parameter(k).port), _controls->Get(k));
  for (size_t j = 0; j < _controls->OutputCount(); j++) send(_controls->OutputPort(j), _controls->Output(j));
  if (_idle) {
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(_idle);
    // A nonzero answer means the UI was closed, and Tick passes that on as false. Idle runs after
    // the sends, so the UI works with the new values.
    if (idle->idle && idle->idle(suil_instance_get_handle(instance)) != 0) return false;
  }
  return true;
}

void PluginUiHost::Resized(int width, int height) {
  if (width <= 0 || height <= 0) return;
  // Stops the echo of the UI's own request: after _RequestSize(800, 600) the window reports 800 by
  // 600, which is already stored. The new size is likewise stored before the UI is called, in case
  // it asks back at once.
  if (width == _askedWidth && height == _askedHeight) return;
  _askedWidth = width;
  _askedHeight = height;
  if (_uiResize) {
    auto* resize = static_cast<const LV2UI_Resize*>(_uiResize);
    if (resize->ui_resize)
      resize->ui_resize(suil_instance_get_handle(reinterpret_cast<SuilInstance*>(_instance)), width, height);
  }
}

void PluginUiHost::_Write(uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  int k = _controls->FindPort(port);
  // Takes a single float for a known control port; other writes, such as atom events, are counted
  // and dropped.
  if (protocol != 0 || size != sizeof(float) || !buffer || k < 0) {
    _ignoredWrites++;
    return;
  }
  float value;
  std::memcpy(&value, buffer, sizeof value);
  // If the UI writes 2 and the unit clamps it to 1, _sent holds 2, so the next Tick finds 1 and
  // sends it.
  if (!_controls->Set(size_t(k), value)) return;
  // The UI shows what it wrote; it hears back only when the unit took
  // another value (a clamped one).
  if (port < _sent.size()) _sent[port] = value;
}

uint32_t PluginUiHost::_Index(const char* symbol) const {
  if (!symbol) return LV2UI_INVALID_PORT_INDEX;
  // The position in the ports list serves as the port index, as it does for _sent and _grabbed.
  for (size_t i = 0; i < _spec.ports.size(); i++)
    if (_spec.ports[i].symbol == symbol) return uint32_t(i);
  return LV2UI_INVALID_PORT_INDEX;
}

void PluginUiHost::_Touch(uint32_t port, bool grabbed) {
  // An index beyond the ports is ignored.
  if (port < _grabbed.size()) _grabbed[port] = grabbed ? 1 : 0;
}

int PluginUiHost::_RequestSize(int width, int height) {
  // Accepts 1 to 16384 either way; a nonzero answer tells the UI its request was refused.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 1;
  // Stored before the window is told, so a Resized call arising from it finds nothing new.
  _askedWidth = width;
  _askedHeight = height;
  if (_resize) _resize(width, height);
  return 0;
}
