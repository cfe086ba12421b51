// The user's settings kept in a text file: the stand-in for the platform's
// user defaults (platform/Settings.h). The file is
// $XDG_CONFIG_HOME/velbrin/settings ($HOME/.config when XDG_CONFIG_HOME is
// unset or empty), one setting a line:
//
//   key = value
//
// key and value both trimmed of blanks and tabs; a value "true" or "false"
// is a boolean, any other value a string (so a string reading "true" comes
// back as a boolean). Blank lines are skipped; a line without "=" or with
// an empty key is malformed: logged once (the same line is not logged
// again by this store) and ignored. Of two lines with one key the later
// holds. A file that is missing is an empty store; so is one that cannot be
// read or holds more than kMaxBytes (a device, a file named by mistake),
// with a logged line each time it changes.
//
// Keys and string values are stored trimmed, as the file gives them back;
// a key that is blank or holds "=" or a line break, or a value holding a
// line break, is refused with a logged line (the file could not hold it:
// a line break would start another setting).
//
// Every change writes the file whole: to a temporary file in its folder
// (made when missing), renamed over the old one, so a reader never sees a
// half-written file. Before a change is applied the file is read again when
// it changed since the store last read or wrote it, so the change lands on
// what another process wrote. A failed write is logged; the value is still
// kept in memory.
//
// Another process's changes: a watching thread looks at the file every
// quarter second and reads it again when it changed (another identity,
// modification time or size); when that changes any value, the store posts
// notifications::kSettingsDidChange on the watching thread (the editor view
// then runs its DefaultsChanged). A store without the thread (for code in
// a library a host may unload, which must leave no thread behind) looks at
// the file when a value is read a quarter second or more after the last
// look, and whenever its owner calls Reload; it posts on that thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/Settings.h"

class FileSettings : public ValueSettings {
public:
  // $XDG_CONFIG_HOME/velbrin/settings, else $HOME/.config/velbrin/settings
  // (the password database's home when HOME is unset).
  static std::string DefaultPath();
  // The most bytes a settings file is read for.
  static constexpr size_t kMaxBytes = size_t(1) << 20;

  // The store over the file at path, read now. watch: start the watching
  // thread (else reads and Reload look at the file).
  explicit FileSettings(std::string path, bool watch = true);
  // Stops and joins the watching thread.
  ~FileSettings() override;
  FileSettings(const FileSettings&) = delete;
  FileSettings& operator=(const FileSettings&) = delete;

  // Reads the file again when it changed since the last read or write;
  // posts a change (and answers true) when that changed a value. The
  // watching thread calls it; callers without one may too.
  bool Reload();
  const std::string& GetPath() const { return _path; }

private:
  // What identifies one version of the file.
  struct Stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };

  static Stamp _StampOf(const std::string& path);
  static Stamp _StampOf(const struct stat& st);
  // Under _lock: reads the file into _values when its stamp differs from
  // _stamp; whether a value changed.
  bool _RefreshLocked();
  Values _Parse(const std::string& text);
  // Under _lock: writes _values out whole.
  void _WriteLocked();
  void _Store(const std::string& key, std::optional<Value> value) override;
  void _Watch();
  // Without the watching thread: looks at the file when a look is due.
  void _BeforeRead() override;

  const std::string _path;
  const bool _watching;
  std::chrono::steady_clock::time_point _lastCheck;  // under _lock
  Stamp _stamp;                      // under _lock: the version _values holds
  std::set<std::string> _malformed;  // under _lock: lines already logged

  std::mutex _watchLock;
  std::condition_variable _wake;
  bool _stopping = false;  // under _watchLock
  std::thread _watcher;
};

// Makes a FileSettings over DefaultPath the process's store (Settings::
// SetShared), once per process; later calls do nothing. Programs call it
// before they read settings, with the watching thread; the plug-in without.
void InstallUserSettings(bool watch = true);
