// An LV2 plug-in's own UI, made through suil inside a window of ours: an
// X11 UI in an X11 window (its ui:parent); a GTK 3 UI, or a UI of another
// toolkit that suil wraps for GTK 3 (Qt 5, when suil's wrapper module is
// installed), in a GTK 3 window (platform/ToolkitWindow.h). With the host
// side of the UI extension:
//   - urid map and unmap, log, options (sample rate, update rate);
//   - ui:portMap (a port's index by its symbol), ui:portSubscribe and
//     ui:touch (a grabbed control gets no port events of its own value
//     until it is let go), ui:idleInterface (the UI's idle runs at every
//     tick; an answer other than 0 asks for the window to close), and
//     ui:resize both ways (the UI sizes our window; our window's new size
//     is handed to the UI).
// Values the UI writes to control inputs become wanted values of the unit's
// controls (shell/UnitControls.h); at every tick the UI gets a port event
// for each control input and output whose value changed since it last saw
// it (all of them at the first tick). Events of other formats (atom
// transfers) are not carried: they are counted.
//
// Threads: the window thread only, like the window it lives in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/UnitViews.h"

struct SuilHostImpl;
struct SuilInstanceImpl;

// What holds a plug-in's UI.
enum class PluginUiContainer {
  kX11,   // an X11 window of ours, the UI's parent
  kGtk3,  // a GTK 3 window of ours, the UI's widget added to it
};

// Whether suil can put a UI of that type into a window of ours, with the
// features we give (each of `required`), and into which (an X11 window
// where it can). A toolkit UI needs GTK 3 in the process (none other) and
// suil's wrapper module for its toolkit.
bool PluginUiSupported(const Lv2UiInfo& ui, std::string* type = nullptr, PluginUiContainer* container = nullptr);

class PluginUiHost {
public:
  // The UI for `container`: with kX11 a child of `parent` (an X11 window);
  // with kGtk3 a widget to add to a window (Widget()). `resize` is how the
  // UI sizes our window. Null, with the reason in *error, when it cannot be
  // made.
  static std::unique_ptr<PluginUiHost> Make(const UnitViewSpec& spec, PluginUiContainer container,
                                            unsigned long parent, std::function<void(int, int)> resize,
                                            std::string* error);
  // The UI's widget: its X11 window, or its GtkWidget.
  void* Widget() const { return _widgetPointer; }
  ~PluginUiHost();
  PluginUiHost(const PluginUiHost&) = delete;
  PluginUiHost& operator=(const PluginUiHost&) = delete;

  // The size the UI asked for, else its window's; 0 when neither is known.
  void GetSize(int* width, int* height) const;
  // Port events for what changed, then the UI's idle; false when the UI
  // asks to be closed.
  bool Tick();
  // Our window's content has this size now.
  void Resized(int width, int height);
  // Writes the UI made that were not control values (for tests).
  uint64_t IgnoredWrites() const { return _ignoredWrites; }

  // suil's callbacks.
  void _Write(uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);
  uint32_t _Index(const char* symbol) const;
  void _Touch(uint32_t port, bool grabbed);
  int _RequestSize(int width, int height);

private:
  explicit PluginUiHost(const UnitViewSpec& spec);

  struct Features;
  const UnitViewSpec _spec;
  std::shared_ptr<UnitControls> _controls;
  std::function<void(int, int)> _resize;
  SuilHostImpl* _host = nullptr;
  SuilInstanceImpl* _instance = nullptr;
  std::unique_ptr<Features> _features;
  const void* _idle = nullptr;        // LV2UI_Idle_Interface of the UI
  const void* _uiResize = nullptr;    // LV2UI_Resize of the UI
  Array<float> _sent;                 // by port index: the value the UI last saw (NaN: none)
  Array<uint8_t> _grabbed;            // by port index
  int _askedWidth = 0, _askedHeight = 0;
  unsigned long _widget = 0;          // the UI's X11 window (kX11)
  void* _widgetPointer = nullptr;
  struct _XDisplay* _display = nullptr;  // our own connection, for the UI window's size
  uint64_t _ignoredWrites = 0;
  bool _qt = false;  // a Qt 5 UI
};
