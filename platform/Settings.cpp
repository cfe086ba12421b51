/*
 * Holds the process-wide store and the in-memory one. Reads look a key up under the store's lock
 * and return a copy, and the three writing calls all become one _Store call, where no value means
 * removal. Notifications wait for the unlock because observers run on the posting thread and may
 * read the settings, which would deadlock on the non-recursive mutex.
 */
#include "platform/Settings.h"

#include <vector>

#include "platform/NotificationCenter.h"

namespace {

struct SharedStore {
  std::mutex lock;
  std::shared_ptr<Settings> current = std::make_shared<MemorySettings>();
  std::vector<std::shared_ptr<Settings>> retired;  // kept alive for readers
};

SharedStore& Store() {
  static SharedStore* store = new SharedStore();
  return *store;
}

}  // namespace

Settings& Settings::Shared() {
  SharedStore& s = Store();
  std::lock_guard<std::mutex> lock(s.lock);
  return *s.current;
}

void Settings::SetShared(std::shared_ptr<Settings> settings) {
  if (!settings) return;
  {
    SharedStore& s = Store();
    std::lock_guard<std::mutex> lock(s.lock);
    // Shared hands out a bare reference, so the replaced store must outlive the swap. The list is
    // never trimmed: each swap keeps one more store for the life of the process.
    s.retired.push_back(s.current);
    s.current = std::move(settings);
  }
  NotificationCenter::Default().Post(notifications::kSettingsDidChange);
}

std::optional<std::string> ValueSettings::GetString(const std::string& key) {
  _BeforeRead();
  std::lock_guard<std::mutex> lock(_lock);
  auto it = _values.find(key);
  if (it == _values.end() || it->second.isBool) return std::nullopt;
  return it->second.text;
}

std::optional<bool> ValueSettings::GetBool(const std::string& key) {
  _BeforeRead();
  std::lock_guard<std::mutex> lock(_lock);
  auto it = _values.find(key);
  if (it == _values.end() || !it->second.isBool) return std::nullopt;
  return it->second.flag;
}

void ValueSettings::SetString(const std::string& key, const std::string& value) {
  // The other kind's field keeps its default, so _Store can compare whole values.
  _Store(key, Value{false, value, false});
}

void ValueSettings::SetBool(const std::string& key, bool value) {
  _Store(key, Value{true, std::string(), value});
}

void ValueSettings::Remove(const std::string& key) { _Store(key, std::nullopt); }

void MemorySettings::_Store(const std::string& key, std::optional<Value> value) {
  {
    std::lock_guard<std::mutex> lock(_lock);
    auto it = _values.find(key);
    if (!value) {
      if (it == _values.end()) return;
      _values.erase(it);
    } else {
      // The kind counts too: the string "true" over the boolean true is a change and posts, while
      // true over true returns here.
      if (it != _values.end() && it->second == *value) return;
      _values[key] = *value;
    }
  }
  NotificationCenter::Default().Post(notifications::kSettingsDidChange);
}
