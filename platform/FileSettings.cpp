/*
 * Keeps a map of settings in step with a text file, in both directions. Reload, the watching
 * thread, due reads and stores all pass through _RefreshLocked, which parses the file only when
 * its stamp differs from the one held; a store then edits the map and has _WriteLocked replace the
 * file. _lock guards the map and its stamp, _watchLock only the stop flag. Notifications are
 * posted after _lock is released, so an observer may come back into the store.
 */
#include "platform/FileSettings.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/NotificationCenter.h"
#include "util/Error.h"
#include "util/FileIO.h"
#include "util/Outputs.h"

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r";
  size_t from = s.find_first_not_of(blanks);
  if (from == std::string::npos) return std::string();
  size_t to = s.find_last_not_of(blanks);
  return s.substr(from, to - from + 1);
}

}  // namespace

std::string FileSettings::DefaultPath() {
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/velbrin/settings";
  std::string home;
  if (const char* h = getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  // With no home from either source this is "/.config/velbrin/settings", at the root.
  return home + "/.config/velbrin/settings";
}

FileSettings::FileSettings(std::string path, bool watch) : _path(std::move(path)), _watching(watch) {
  {
    std::lock_guard<std::mutex> lock(_lock);
    _RefreshLocked();
    _lastCheck = std::chrono::steady_clock::now();
  }
  // Started last, once the first read is done and the members the thread uses exist.
  if (watch) _watcher = std::thread([this] { _Watch(); });
}

FileSettings::~FileSettings() {
  {
    // Set under the lock, so the watcher cannot miss the wake between testing the flag and going
    // to sleep.
    std::lock_guard<std::mutex> lock(_watchLock);
    _stopping = true;
  }
  _wake.notify_all();
  if (_watcher.joinable()) _watcher.join();
}

FileSettings::Stamp FileSettings::_StampOf(const std::string& path) {
  struct stat st;
  // Any failure of stat reads as a missing file; two such stamps are equal, so a file that stays
  // missing is not looked into again.
  if (stat(path.c_str(), &st) != 0) return Stamp();
  return _StampOf(st);
}

FileSettings::Stamp FileSettings::_StampOf(const struct stat& st) {
  Stamp s;
  s.present = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

FileSettings::Values FileSettings::_Parse(const std::string& text) {
  Values values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (Trim(line).empty()) continue;
    // The first "=" splits the line, so "a = b=c" gives the key "a" and the value "b=c".
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (key.empty()) {
      if (_malformed.insert(line).second)
        LogError("settings: ignoring the malformed line \"%\" in %", line, _path);
      continue;
    }
    std::string value = Trim(line.substr(eq + 1));
    if (value == "true" || value == "false") values[key] = Value{true, std::string(), value == "true"};
    else values[key] = Value{false, value, false};
  }
  return values;
}

bool FileSettings::_RefreshLocked() {
  // The stamp is taken before the read: a rewrite between the two leaves an older stamp held, and
  // the next look reads again.
  Stamp now = _StampOf(_path);
  if (now == _stamp) return false;
  Values read;
  if (now.present) {
    std::string text, why;
    // An unreadable file reads as an empty store.
    if (ReadFileAtMost(_path, kMaxBytes, &text, &why)) read = _Parse(text);
    else LogError("settings: cannot read %: %", _path, why);
  }
  // Taken over even when the read failed, so one bad version is not read and logged at every look.
  _stamp = now;
  if (read == _values) return false;
  _values = std::move(read);
  return true;
}

// Only parsed values go out, so blank and malformed lines of the old file are gone after a write.
void FileSettings::_WriteLocked() {
  std::string text;
  for (const auto& [key, value] : _values)
    text += key + " = " + (value.isBool ? (value.flag ? "true" : "false") : value.text) + "\n";
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(_path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  TemporaryOutput out("settings");
  int fd = out.Create(_path);
  if (fd < 0) {
    LogError("settings: cannot write %", _path);
    return;
  }
  size_t done = 0;
  // One write may take only part of the text; stopping short counts as failure below.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  struct stat st;
  bool ok = done == text.size() && fstat(fd, &st) == 0;
  // close comes first in the condition, so the descriptor is closed even after a failed write, and
  // its own error counts too.
  ok = close(fd) == 0 && ok;
  if (!ok || !out.MoveTo(_path)) {
    LogError("settings: cannot write %", _path);
    return;
  }
  // The version just written (its identity and time taken before the
  // rename, so that a rewrite by another program right after it still
  // counts as a change) is the one held: the watcher leaves it be.
  _stamp = _StampOf(st);
}

void FileSettings::_BeforeRead() {
  if (_watching) return;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(_lock);
    auto now = std::chrono::steady_clock::now();
    if (now - _lastCheck < kWatchPeriod) return;
    _lastCheck = now;
    changed = _RefreshLocked();
  }
  if (changed) NotificationCenter::Default().Post(notifications::kSettingsDidChange);
}

void FileSettings::_Store(const std::string& rawKey, std::optional<Value> value) {
  // What a line cannot hold is refused.
  const std::string key = Trim(rawKey);
  if (value && !value->isBool) value->text = Trim(value->text);
  if (key.empty() || key.find_first_of("=\n\r") != std::string::npos ||
      (value && value->text.find_first_of("\n\r") != std::string::npos)) {
    LogError("settings: refusing to store the setting \"%\": a key must be a nonblank name "
             "without \"=\", and neither may hold a line break", rawKey);
    return;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(_lock);
    // Another program's change found here is announced even when the store itself alters nothing.
    changed = _RefreshLocked();
    auto it = _values.find(key);
    // Removing an absent key counts as no change, so erase below always has a valid iterator.
    bool same = value ? it != _values.end() && it->second == *value : it == _values.end();
    if (!same) {
      if (value) _values[key] = *value;
      else _values.erase(it);
      _WriteLocked();
      changed = true;
    }
  }
  if (changed) NotificationCenter::Default().Post(notifications::kSettingsDidChange);
}

bool FileSettings::Reload() {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(_lock);
    changed = _RefreshLocked();
  }
  if (changed) NotificationCenter::Default().Post(notifications::kSettingsDidChange);
  return changed;
}

void FileSettings::_Watch() {
  std::unique_lock<std::mutex> lock(_watchLock);
  while (!_wake.wait_for(lock, kWatchPeriod, [this] { return _stopping; })) {
    // Released during the reload, so the destructor can set the flag meanwhile; the wait tests it
    // before sleeping.
    lock.unlock();
    Reload();
    lock.lock();
  }
}

void InstallUserSettings(bool watch) {
  static std::once_flag once;
  // The first call's watch decides for the whole process.
  std::call_once(once, [watch] {
    Settings::SetShared(std::make_shared<FileSettings>(FileSettings::DefaultPath(), watch));
  });
}
