// The user's settings: named strings and booleans read by the editor window
// (its theme, whether drawing effects run on the graphics card, ...). Stands
// in for the platform's user defaults. Every change of a stored value posts
// notifications::kSettingsDidChange on the default NotificationCenter, on
// the changing thread, after the store's lock is released.
//
// Settings::Shared() is the process's store. Until a file-backed store is
// installed with SetShared it is an in-memory one that starts empty.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class Settings {
public:
  virtual ~Settings() = default;

  // The value under key when it is present and of that kind; a string
  // "true"/"false" is not a boolean, nor a boolean a string.
  virtual std::optional<std::string> GetString(const std::string& key) = 0;
  virtual std::optional<bool> GetBool(const std::string& key) = 0;
  // Store a value (replacing one of either kind) or remove it; a store that
  // changes nothing posts nothing.
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual void SetBool(const std::string& key, bool value) = 0;
  virtual void Remove(const std::string& key) = 0;

  // The process's store; never destroyed.
  static Settings& Shared();
  // Installs another store as the process's one; the old one is kept alive
  // (readers may still hold it). Posts a change.
  static void SetShared(std::shared_ptr<Settings> settings);
};

// A store of named values under a lock: the reads, the two kinds of value
// and the writes through one hook shared by the stores below.
class ValueSettings : public Settings {
public:
  std::optional<std::string> GetString(const std::string& key) override;
  std::optional<bool> GetBool(const std::string& key) override;
  void SetString(const std::string& key, const std::string& value) override;
  void SetBool(const std::string& key, bool value) override;
  void Remove(const std::string& key) override;

protected:
  struct Value {
    bool isBool = false;
    std::string text;
    bool flag = false;
    bool operator==(const Value&) const = default;
  };
  using Values = std::map<std::string, Value>;
  // Called before each read, without the lock.
  virtual void _BeforeRead() {}
  // Stores the value (none: removes it) and posts when that changed it.
  virtual void _Store(const std::string& key, std::optional<Value> value) = 0;

  std::mutex _lock;
  Values _values;  // under _lock
};

// Values kept in memory.
class MemorySettings : public ValueSettings {
private:
  void _Store(const std::string& key, std::optional<Value> value) override;
};
