/*
 * Keeps named observers and calls them on the posting thread. Observe adds an entry to the shared
 * list, Post calls the matching ones, and the Registration takes its entry out again. The list
 * lock is never held during a call, so observers may themselves observe, post or reset.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

struct NotificationCenter::Entry {
  std::string name;
  std::function<void()> observer;
  std::recursive_mutex calling;  // held around each call and by removal
  bool alive = true;             // under calling
  // Weak, so a registration that outlives its center does not keep the list alive.
  std::weak_ptr<Impl> center;
};

struct NotificationCenter::Impl {
  std::mutex lock;
  std::vector<std::shared_ptr<Entry>> entries;  // under lock
};

std::shared_ptr<NotificationCenter::Impl> NotificationCenter::_MakeImpl() {
  return std::make_shared<Impl>();
}

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Registration NotificationCenter::Observe(const std::string& name,
                                                             std::function<void()> observer) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->observer = std::move(observer);
  entry->center = _impl;
  {
    std::lock_guard<std::mutex> lock(_impl->lock);
    _impl->entries.push_back(entry);
  }
  Registration r;
  r._entry = std::move(entry);
  return r;
}

void NotificationCenter::Post(const std::string& name) {
  // The copied pointers keep entries valid while observers change the list.
  std::vector<std::shared_ptr<Entry>> called;
  {
    std::lock_guard<std::mutex> lock(_impl->lock);
    for (const auto& e : _impl->entries)
      if (e->name == name) called.push_back(e);
  }
  for (const auto& e : called) {
    std::lock_guard<std::recursive_mutex> calling(e->calling);
    if (e->alive) e->observer();
  }
}

NotificationCenter::Registration& NotificationCenter::Registration::operator=(
    Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    _entry = std::move(o._entry);
  }
  return *this;
}

void NotificationCenter::Registration::Reset() {
  // Declared before the guard below, so the entry's mutex outlives its unlocking.
  std::shared_ptr<Entry> entry = std::move(_entry);
  _entry.reset();
  if (!entry) return;
  if (auto center = entry->center.lock()) {
    std::lock_guard<std::mutex> lock(center->lock);
    auto& v = center->entries;
    v.erase(std::remove(v.begin(), v.end(), entry), v.end());
  }
  // Waits for a call running on another thread; afterwards the observer is not called again. The
  // mutex is recursive, so an observer can reset its own registration.
  std::lock_guard<std::recursive_mutex> calling(entry->calling);
  entry->alive = false;
}
