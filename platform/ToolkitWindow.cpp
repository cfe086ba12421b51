/*
 * Wraps a top-level GTK 3 window without linking to GTK: the library and its functions are looked
 * up once, on the first call that needs them, and the result is kept for the process. Create
 * initialises GTK if needed and makes a hidden window, Raise shows it, and Pump must be called
 * regularly for its events to be handled unless a GTK main loop is already running. Two further
 * functions reach Qt 5 the same way, through its mangled C++ symbols, to clear its keyboard focus
 * or make sure an application object exists on the calling thread.
 */
#include "platform/ToolkitWindow.h"

#include <dlfcn.h>

#include <string>

namespace {

// The few GTK 3 calls the window needs, found in the library at run time.
// Widgets and windows are opaque pointers here.
struct Gtk {
  int (*init_check)(int*, char***) = nullptr;
  void* (*window_new)(int) = nullptr;
  void (*window_set_title)(void*, const char*) = nullptr;
  void (*window_present)(void*) = nullptr;
  void (*window_resize)(void*, int, int) = nullptr;
  void (*window_get_size)(void*, int*, int*) = nullptr;
  void (*container_add)(void*, void*) = nullptr;
  void (*widget_show_all)(void*) = nullptr;
  void (*widget_hide)(void*) = nullptr;
  void (*widget_destroy)(void*) = nullptr;
  int (*widget_get_visible)(void*) = nullptr;
  void* (*widget_get_window)(void*) = nullptr;
  unsigned long (*x11_window_get_xid)(void*) = nullptr;
  unsigned (*main_level)() = nullptr;
  int (*events_pending)() = nullptr;
  int (*main_iteration_do)(int) = nullptr;
  unsigned long (*signal_connect_data)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int) = nullptr;
  bool loaded = false;  // every call found
  // The -1 is final: a display that could not be opened is not tried again, and error keeps the
  // reason for later Create calls.
  int started = 0;       // window thread: 0 not tried, 1 set up, -1 cannot be
  std::string error;
};

// The function type comes from the field passed in, so a field's signature must match the C
// function exactly; nothing checks it.
template <typename F>
bool Find(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

Gtk& TheGtk() {
  static Gtk* gtk = [] {
    auto* g = new Gtk;
    // GTK 2 and GTK 3 share their symbols' names: one process holds one.
    // A GTK that is not 3 (the host's) shows by its version variable.
    const bool gtk3Loaded = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    // RTLD_NOLOAD only reports a library that is already in the process. The version symbol is
    // tested only when libgtk-3 is not loaded, since otherwise it could be GTK 3's own.
    if (dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_NOLOAD) ||
        (!gtk3Loaded && dlsym(RTLD_DEFAULT, "gtk_major_version"))) {
      g->error = "another GTK runs in this process";
      return g;
    }
    // RTLD_LOCAL keeps GTK's symbols from resolving references in libraries loaded later, and
    // RTLD_NODELETE keeps the stored function pointers valid even if the handle were closed.
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
      g->error = "GTK 3 is not installed";
      return g;
    }
    // The chain stops at the first missing name and leaves the later pointers null, so no call may
    // be made through the table unless loaded is set.
    const bool found =
        Find(library, "gtk_init_check", &g->init_check) && Find(library, "gtk_window_new", &g->window_new) &&
        Find(library, "gtk_window_set_title", &g->window_set_title) &&
        Find(library, "gtk_window_present", &g->window_present) &&
        Find(library, "gtk_window_resize", &g->window_resize) &&
        Find(library, "gtk_window_get_size", &g->window_get_size) &&
        Find(library, "gtk_container_add", &g->container_add) &&
        Find(library, "gtk_widget_show_all", &g->widget_show_all) &&
        Find(library, "gtk_widget_hide", &g->widget_hide) &&
        Find(library, "gtk_widget_destroy", &g->widget_destroy) &&
        Find(library, "gtk_widget_get_visible", &g->widget_get_visible) &&
        Find(library, "gtk_widget_get_window", &g->widget_get_window) &&
        Find(library, "gdk_x11_window_get_xid", &g->x11_window_get_xid) &&
        Find(library, "gtk_main_level", &g->main_level) &&
        Find(library, "gtk_events_pending", &g->events_pending) &&
        Find(library, "gtk_main_iteration_do", &g->main_iteration_do) &&
        Find(library, "g_signal_connect_data", &g->signal_connect_data);
    if (!found) {
      g->error = "GTK 3 lacks a call we need";
      return g;
    }
    g->loaded = true;
    return g;
  }();
  return *gtk;
}

// GTK passes the widget, the event and the pointer given at connection. Returning 0 would let
// GTK's default handling destroy the widget while the ToolkitWindow still points to it.
int OnDelete(void*, void*, void* window) {
  static_cast<ToolkitWindow*>(window)->_CloseRequested();
  return 1;  // handled: the window stays
}

// GTK is set up on the window thread, by the first window.
bool Start(Gtk& gtk) {
  if (!gtk.loaded) return false;
  if (gtk.started == 0) {
    // Unlike gtk_init, gtk_init_check returns false instead of ending the process when the display
    // cannot be opened.
    gtk.started = gtk.init_check(nullptr, nullptr) ? 1 : -1;
    if (gtk.started < 0) gtk.error = "GTK 3 cannot open the display";
  }
  return gtk.started > 0;
}

}  // namespace

bool ToolkitWindow::Available() { return TheGtk().loaded; }

void ToolkitWindow::ClearQt5Focus() {
  // Qt is not loaded for this: when the process does not already have it, there is no focus to
  // clear.
  void* widgets = dlopen("libQt5Widgets.so.5", RTLD_NOW | RTLD_NOLOAD);
  if (!widgets) return;
  // QApplication::focusWidget() and QWidget::clearFocus().
  auto focusWidget = reinterpret_cast<void* (*)()>(dlsym(widgets, "_ZN12QApplication11focusWidgetEv"));
  auto clearFocus = reinterpret_cast<void (*)(void*)>(dlsym(widgets, "_ZN7QWidget10clearFocusEv"));
  if (!focusWidget || !clearFocus) return;
  if (void* focused = focusWidget()) clearFocus(focused);
}

bool ToolkitWindow::EnsureQt5Application(std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  void* core = dlopen("libQt5Core.so.5", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Each lookup is guarded by its handle because on Linux a null handle is RTLD_DEFAULT, and dlsym
  // would then search the whole process.
  void* widgets = core ? dlopen("libQt5Widgets.so.5", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) : nullptr;
  // QCoreApplication::self, QApplication(int& argc, char** argv, int
  // flags), QThread::currentThread() and QObject::thread().
  auto* self = core ? static_cast<void**>(dlsym(core, "_ZN16QCoreApplication4selfE")) : nullptr;
  using Constructor = void (*)(void*, int&, char**, int);
  auto construct = widgets ? reinterpret_cast<Constructor>(dlsym(widgets, "_ZN12QApplicationC1ERiPPci")) : nullptr;
  auto currentThread = core ? reinterpret_cast<void* (*)()>(dlsym(core, "_ZN7QThread13currentThreadEv")) : nullptr;
  auto threadOf = core ? reinterpret_cast<void* (*)(const void*)>(dlsym(core, "_ZNK7QObject6threadEv")) : nullptr;
  if (!self || !construct || !currentThread || !threadOf) return fail("Qt 5 is not installed");
  // self is the address of Qt's own static pointer, so it shows an application made by anyone in
  // the process, and that one is used as it is.
  if (!*self) {
    // Made once and kept for the life of the process, as Qt wants its
    // application object (its arguments too).
    static int argc = 1;
    static char name[] = "velbrin";
    static char* argv[] = {name, nullptr};
    alignas(16) static unsigned char object[256];
    // The constructor is called directly on the static storage and sets *self as it runs, which
    // the next line checks. No destructor is called for it.
    construct(object, argc, argv, 0x050f00);
    if (!*self) return fail("Qt 5 made no application");
  }
  // Qt's widgets live on the thread of its application object, and only
  // there (a window thread of ours that ended and started again is
  // another thread).
  if (threadOf(*self) != currentThread()) return fail("Qt 5 runs on another thread");
  return true;
}

void ToolkitWindow::Pump() {
  Gtk& gtk = TheGtk();
  // A main level above zero means a gtk_main loop is running further up the stack and handles the
  // events itself.
  if (gtk.started <= 0 || gtk.main_level() > 0) return;
  // The argument 0 makes an iteration return rather than wait. The limit keeps a steady stream of
  // events from holding the caller; what is left waits for the next Pump.
  for (int n = 0; n < 200 && gtk.events_pending(); n++) gtk.main_iteration_do(0);
}

std::unique_ptr<ToolkitWindow> ToolkitWindow::Create(const std::string& title, std::string* error) {
  Gtk& gtk = TheGtk();
  if (!Start(gtk)) {
    if (error) *error = gtk.error;
    return nullptr;
  }
  std::unique_ptr<ToolkitWindow> window(new ToolkitWindow);
  window->_window = gtk.window_new(0);  // a top-level window
  if (!window->_window) {
    if (error) *error = "GTK 3 made no window";
    // The destructor runs on this return too, which is why it tests _window.
    return nullptr;
  }
  gtk.window_set_title(window->_window, title.c_str());
  // The handler keeps the bare object address. Moving the unique_ptr does not change it, and the
  // destructor destroys the widget before the object is gone.
  gtk.signal_connect_data(window->_window, "delete-event", reinterpret_cast<void (*)()>(OnDelete), window.get(),
                          nullptr, 0);
  return window;
}

ToolkitWindow::~ToolkitWindow() {
  if (_window) TheGtk().widget_destroy(_window);
  // Handles what the destroy left pending now, as no later Pump is certain to come.
  Pump();
}

void ToolkitWindow::Add(void* child) {
  if (child) TheGtk().container_add(_window, child);
}

void ToolkitWindow::Raise() {
  Gtk& gtk = TheGtk();
  // Shows the children added so far as well; a child added later stays hidden until it is shown
  // itself or Raise is called again.
  gtk.widget_show_all(_window);
  gtk.window_present(_window);
}

void ToolkitWindow::Hide() { TheGtk().widget_hide(_window); }

bool ToolkitWindow::IsVisible() const { return TheGtk().widget_get_visible(_window) != 0; }

void ToolkitWindow::SetSize(int width, int height) {
  // GTK accepts only positive sizes, so a request such as 0 by 300 is ignored and the size stays.
  if (width > 0 && height > 0) TheGtk().window_resize(_window, width, height);
}

void ToolkitWindow::GetSize(int* width, int* height) const { TheGtk().window_get_size(_window, width, height); }

unsigned long ToolkitWindow::NativeWindow() const {
  Gtk& gtk = TheGtk();
  void* gdk = gtk.widget_get_window(_window);
  // The widget has no GDK window until it is realised, which showing it does, so before the first
  // Raise this normally gives 0.
  return gdk ? gtk.x11_window_get_xid(gdk) : 0;
}
