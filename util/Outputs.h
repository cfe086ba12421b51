// Outputs written as command-line tools write them: whole into a temporary
// file first, then moved into place, so a run that fails changes no file;
// and the descriptors a program started with, through which a path such as
// /dev/stdout is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/EndingSignals.h"
#include "util/FileIO.h"

// The descriptors the process had open when it started. This library
// notes them before main runs (a static initialiser), before the program
// can open anything that takes a number a closed descriptor left free.
// Noting again takes the descriptors open now as the start's: for a child
// that was forked, not started anew, and arranged descriptors of its own.
void NoteDescriptorsOpenAtStart();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a
// program started with `2>&-` or `>&-`), so that no file the program opens
// later takes one of their numbers and gets what is printed, or is read as
// standard input. They still count as closed at start: an output naming
// one is refused. A program calls it first thing in main.
void FillClosedStandardDescriptors();

// Whether the path names one of the process's descriptors through /proc,
// directly or through links: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N. *fd is N, whether it is open or not.
bool NamesDescriptor(const std::string& path, int* fd);

// An input a program is named that is one of its descriptors: "-" for
// standard input, or a path NamesDescriptor takes (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N). It is read through that descriptor, never opened
// anew, so that what it holds reads as it does for the program: a pipe or
// a socket, another user's pipe, or a file at the position it is at. The
// descriptor duplicated (close-on-exec), for the caller to close;
// kNamesNoDescriptor when the path names none; -1 with the refusal in
// *why ("standard input is closed", "descriptor 3 is not open for
// reading") when it was not open when the program started, holds another
// file now, or is open for writing only.
constexpr int kNamesNoDescriptor = -2;
int DuplicateNamedInput(const std::string& path, std::string* why);

// Whether writing outputs to the two paths would write one file, however
// each is spelt: one existing file (through links, hard links, /proc), one
// descriptor (/dev/stdout, /dev/fd/1), or one name in one folder once the
// links are followed (`./new.wav` and `new.wav` for a file not made yet).
bool SameOutput(const std::string& a, const std::string& b);

// Keeps standard output, standard error or both, as they were at start, on
// descriptors of their own, through which a path naming them is written
// (TemporaryOutput), and points descriptors 1 and 2 where what the program
// prints from then on goes: to the standard stream that is not kept, else
// (both kept, or standard error closed) to /dev/null. Printed text never
// reaches what is kept. A stream that was closed at start, or holds
// another file than it did then, has nothing to keep (an output naming it
// is refused). Call it before anything is printed. False, with nothing
// changed, when a descriptor could not be made.
bool KeepStandardStreamsAside(bool output, bool error);
// KeepStandardStreamsAside for standard output alone; false also when
// descriptor 1 is not the one the program was started with (it was closed
// at start, or is held by a file opened since).
bool KeepStandardOutputAside();
// Keeps each standard stream aside that one of the outputs leads to: a
// path naming its descriptor (/dev/stdout), or the pipe or file it writes
// to (`out.wav > out.wav`). Empty paths are skipped.
bool KeepStandardStreamsFor(const std::vector<std::string>& outputs);

// Whether writing the output would land where the input is, compared as
// SameOutput compares two outputs: replacing it, or writing into it. A
// character device or a socket both name (/dev/null, a terminal, standard
// input and output one connection) is the exception: writing through it
// replaces nothing and takes nothing the input held.
bool LandsOnInput(const std::string& output, const std::string& input);

// A temporary file made beside an output (mode 0600, a dot-name from the
// prefix and six random characters), removed unless it was moved into
// place: a program writes the whole output there first, so a failed write
// never leaves a half-written file under the output's name.
//
// The output's target is the path with every symbolic link followed (a
// relative link read from the link's own folder): a link stays a link, and
// its target is replaced in the target's folder. A path that leads to a
// FIFO or a character device (a pipe, a terminal, /dev/null) is written
// through: Create opens it for writing (a FIFO without a reader is waited
// for with FifoOpen::kWait, else refused with ENXIO), the bytes go into a
// temporary file (made in $TMPDIR, else /tmp, and unlinked at once, so the
// writer may seek back: a WAV file's head is written last), and MoveTo
// copies them through. Any other kind of file (a directory, a block device,
// a socket) is refused, never replaced. A file that is replaced keeps its
// mode (and its owner and group where the process may give them); a new
// file gets the mode a new file gets under the process's umask, which is
// read, never changed.
//
// A path that names one of the process's descriptors (NamesDescriptor:
// /dev/stdout, /dev/fd/N) is written through that descriptor, never by
// replacing a file it leads to: the bytes go into a temporary file as for
// a pipe, and MoveTo copies them through a copy of the descriptor, appended
// where it is in append mode (`>> job.log`), from its position otherwise.
// A descriptor that was not open when the program started (closed then: a
// file the program opened since may hold its number), or that holds
// another file than it did then, is refused with EBADF and Reason
// "standard output is closed", "descriptor 3 is closed"; so is one open for
// reading only.
//
// Nothing reaches a target before MoveTo (or MoveAll), and a copy through
// that fails (a reader gone, a full disk) leaves a regular file behind a
// descriptor at the length and position it had, unless something else
// wrote to it meanwhile. A file replaced is exchanged with the temporary
// (renameat2's RENAME_EXCHANGE), so that until every output of MoveAll is
// in place the replaced file is still there, under the temporary's name,
// to be exchanged back if a later one fails; only then is it removed.
// Should that exchange back fail, the replaced file is never removed: it
// gets a name of its own beside the output, OUTPUT.velbrin-earlier-XXXXXX
// (whatever the output's name: where the whole would be longer than the
// folder takes a name, OUTPUT is cut short, at a UTF-8 character's start),
// which the clean-up of leftovers below never takes, keeping its own
// times, and standard error says where ("PROGRAM: the earlier take.wav
// could not be put back (...); it is kept as
// ./take.wav.velbrin-earlier-XXXXXX"). Only where the file system allows
// neither a link nor a move there does it stay under the temporary's name
// (and standard error says so), its time set to that moment, so that the
// clean-up leaves it for kLeftoverAge.
// Where the file system cannot exchange, the file is renamed over, and
// a later failure can no longer bring it back.
//
// While a program that takes the ending signals runs, its temporaries are
// removed by an ending signal that ends it at once (TakeEndingSignals).
//
// Leftovers of runs that ended before they could remove their temporary
// (a crash, a kill) are removed by the next Create in that folder, once per
// folder and process: files named exactly as this prefix's temporaries
// are, owned by this user and untouched for kLeftoverAge.
class TemporaryOutput {
public:
  static constexpr int kLeftoverAge = 3600;  // seconds

  explicit TemporaryOutput(const std::string& prefix, FifoOpen fifo = FifoOpen::kNoWait)
      : _prefix(prefix), _fifo(fifo) {}
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  // Makes the file beside the output's target, or opens a target that is
  // written through and makes the temporary its bytes wait in; the
  // descriptor to write (and seek) into, which the caller closes, or -1
  // with errno telling why.
  int Create(const std::string& output);
  // Copies the bytes through to a target written through (a reader that
  // went away is EPIPE, a file too large EFBIG, neither a signal), then
  // gives the file its mode and renames it onto the target found by
  // Create. False with errno when the copy or the rename fails (the
  // temporary is then still removed in time).
  bool MoveTo(const std::string& output);
  // Moves the outputs into place as one: first every copy through, the
  // part that fails for reasons outside the program, then the exchanges,
  // so that a failure at any step leaves every file as it was: the regular
  // files copied through are cut back as a failed copy is, and the files
  // replaced already are exchanged back. Null when all of them moved, else
  // the one that failed (its Reason tells why; an ending signal that came
  // meanwhile is EINTR).
  static TemporaryOutput* MoveAll(const std::vector<TemporaryOutput*>& outputs);
  // The temporary file's path; empty before Create, after MoveTo, and for
  // a target written through.
  const std::string& GetPath() const { return _path; }
  // Whether Create opened the target itself.
  bool WritesThrough() const { return _through; }
  // Why the last Create or MoveTo failed, in words: a descriptor's refusal
  // ("standard output is closed"), a temporary file that could not be made
  // in $TMPDIR for a target written through, which names the folder
  // ("cannot create a temporary file in '/var/tmp': No such file or
  // directory"), else the system's words for the error.
  std::string Reason() const;
  // Why a write into the file Create gave failed, from the words for it
  // (`why`): for a target written through, whose bytes wait in a temporary
  // file in $TMPDIR, they are said of that folder ("cannot write a
  // temporary file in '/var/tmp': No space left on device"); else as they
  // are.
  std::string WriteReason(const std::string& why) const;

private:
  // Opens the temporary whose bytes MoveTo copies through to `target`, a
  // descriptor this object then owns; its descriptor, or -1 with errno.
  int _Buffer(int target);
  // Create for a path that names descriptor n.
  int _CreateForDescriptor(int n);
  // The copy through to the target (true at once when there is none).
  bool _CopyOut();
  // Puts the temporary in the target's place (true at once for a target
  // written through): exchanged with the file there, or renamed onto a
  // name that holds none.
  bool _Place();
  // Undoes _Place: the replaced file back under the target's name, the
  // new one under the temporary's (which the destructor removes).
  void _Unplace();
  // Removes the replaced file, now under the temporary's name, once every
  // output is in place.
  void _Settle();
  // The temporary's name, noted for an ending signal's clean-up, and
  // forgotten.
  void _NotePath(std::string path);
  void _ForgetPath();
  // Cuts a regular file the copy wrote into back to what it was.
  void _TakeBack();
  int _Fail(int error);

  std::string _prefix;
  FifoOpen _fifo;
  std::string _path;
  int _slot = -1;       // where an ending signal finds _path
  std::string _target;
  // How _Place put the temporary in place.
  enum class Placed { kNot, kExchanged, kRenamed, kOver };
  Placed _placed = Placed::kNot;
  bool _through = false;
  int _throughFd = -1;  // the target written through, when MoveTo copies
  int _copyFd = -1;     // the unlinked temporary whose bytes go there
  std::string _copyFolder;  // the folder it was made in
  // A regular file behind a descriptor, as the copy found it, and what the
  // copy wrote into it.
  off_t _foundSize = -1;
  off_t _foundAt = 0;
  bool _appends = false;
  off_t _copied = 0;
  int _error = 0;       // errno of the last failure
  std::string _refusal; // a descriptor's refusal, in words
};
