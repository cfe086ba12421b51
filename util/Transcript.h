// Records the script chunks the editor evaluates in a file that is itself a
// Lua script, so replaying it re-enacts the session. Every record is written
// and flushed at once, so after a crash the file holds everything up to the
// crash; a transcript destroyed normally removes its file, and so does an
// ending signal that ends a program at once (util/EndingSignals.h). A write
// that fails (a full disk, the file-size limit) ends the recording at the
// last whole record, with a warning, and the editor goes on without it
// until the next restart records afresh; a write past the size limit never
// ends the process.
//
// Records nest: Begin opens a level and End closes it, writing its text only
// when no level was opened inside it. So when a chunk runs script code that
// records a step of its own, the inner step is written and the enclosing
// chunk is not.
//
// A transcript stays bounded: its owner starts it afresh (Restart) from a
// point that nothing before it shapes, such as a document load, so the file
// holds the session since then. While the transcript lives its file is
// locked (flock), so a later run can tell the leftover of a run that ended
// abnormally from the transcript of one still running.
//
// No lock of its own: its owner serialises every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/Array.h"
#include "util/RefPtr.h"

class Transcript : public PtrBase {
public:
  // Creates the file exclusively, readable and writable by the user only. A
  // path ending in "XXXXXX" is a pattern: the X's are replaced to make a
  // fresh name (GetPath tells it). A file that cannot be created prints a
  // warning; the transcript then records nothing but stays usable.
  static RefPtr<Transcript> New(const std::string& path);
  // A fresh transcript in the log directory. The first one a process makes
  // there removes the leftovers of earlier runs first (RemoveLeftovers with
  // kLeftoverAge).
  static RefPtr<Transcript> NewInLogDir();
  // One that keeps levels as any does but has no file and records nothing
  // (for scripts that run where nothing is to be recorded).
  static RefPtr<Transcript> NewUnrecorded();

  // Removes, from the folder, the transcripts of our own earlier runs that
  // ended without removing theirs: files named exactly "Transcript.lua."
  // and six letters or digits, regular, with one link, mode 0600, owned by
  // this user, unchanged for at least minAgeSeconds and held by no live
  // transcript (their lock is free). Returns how many it removed.
  static int RemoveLeftovers(const std::string& dir, int minAgeSeconds);
  static constexpr int kLeftoverAge = 3600;

  ~Transcript() override;
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void Begin();
  // Closes the innermost level, writing the text and a newline when no level
  // was opened inside it. Without an open level it does nothing and returns
  // false.
  bool End(const std::string& text);

  // Empties the file and writes `lines` (whole lines, each ending in a
  // newline) as its new start. Only between records (no level open): false
  // otherwise, and nothing changes.
  bool Restart(const std::string& lines);
  // The same, the new start given as pieces written one after the other (a
  // large one is written from where it is, not copied).
  bool Restart(const std::vector<std::string_view>& pieces);
  // Bytes recorded since the last restart (the new start not counted).
  size_t GetBytesSinceRestart() const { return _sinceRestart; }

  bool IsOpen() const { return _fd >= 0; }
  int GetDepth() const { return int(_marks.size()); }
  const std::string& GetPath() const { return _path; }

private:
  explicit Transcript(const std::string& path);
  Transcript() = default;

  std::string _path;
  void _Write(std::string_view text);

  int _fd = -1;         // the file we created, or -1
  int _slot = -1;       // where an ending signal's clean-up finds it
  Array<bool> _marks;   // per open level, innermost last: nothing nested yet
  size_t _sinceRestart = 0;
  bool _lost = false;   // a write failed: nothing more is recorded
  bool _warned = false; // and the user was told, once
};
