// Named notifications within the process: a poster names what happened and
// every observer of that name is called, synchronously, on the posting
// thread. Stands in for the platform's notification centre (settings
// changed, a resize handle started or stopped dragging).
//
// An observer is held by its Registration: destroying (or Reset of) the
// registration removes it and waits for a call of it in flight on another
// thread to return, so an observer may point at an object that dies right
// after its registration. A call may post again, and may drop its own
// registration, on the same thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

class NotificationCenter {
public:
  struct Entry;

  class Registration {
  public:
    Registration() = default;
    ~Registration() { Reset(); }
    Registration(Registration&& o) noexcept : _entry(std::move(o._entry)) {}
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // Removes the observer; after it returns the observer is never called.
    void Reset();
    bool Active() const { return _entry != nullptr; }

  private:
    friend class NotificationCenter;
    std::shared_ptr<Entry> _entry;
  };

  // The process's centre; never destroyed.
  static NotificationCenter& Default();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  [[nodiscard]] Registration Observe(const std::string& name, std::function<void()> observer);
  // Calls every observer of the name registered when the post began.
  void Post(const std::string& name);

private:
  struct Impl;
  std::shared_ptr<Impl> _impl = _MakeImpl();
  static std::shared_ptr<Impl> _MakeImpl();
};

// The names posted by the system.
namespace notifications {
// Any setting of the process's settings store changed.
inline constexpr const char* kSettingsDidChange = "SettingsDidChangeNotification";
// The editor window's resize handle began and ended a drag.
inline constexpr const char* kResizeStart = "ResizeWidgetStartResizingNotification";
inline constexpr const char* kResizeStop = "ResizeWidgetStopResizingNotification";
}  // namespace notifications
