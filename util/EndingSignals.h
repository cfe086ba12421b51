// The ending signals (SIGINT, SIGTERM, SIGHUP) in the programs that take
// them: ended at once with their temporaries removed, or noted for a loop
// of their own to end; waits for a pipe's other end that give up for them;
// and a write past the file-size limit met as an error.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include <string>

// What SIGINT, SIGTERM and SIGHUP (the ending signals) do in a program
// that takes them (TakeEndingSignals).
enum class OnEndingSignal {
  // A command-line program: it ends at once, by the signal, as the shell
  // expects (status 128 + the signal's number), with every temporary of
  // its outputs removed and every output as it was. While MoveAll moves
  // outputs into place, the end waits until they are back as they were.
  // An exit that runs no destructor (a script's os.exit) removes the files
  // noted (RemoveFileOnEndingSignal) as the signal would, unless outputs
  // are being moved then.
  kEndAtOnce,
  // A program with a loop of its own (the editor's window): the signal is
  // noted (EndingSignal), the program ends its loop and tears down, then
  // ends by the signal (EndBySignal).
  kNote,
};

// Installs the handler of the ending signals, on the calling thread's
// behalf (a program's main thread: a signal that reaches another thread is
// passed on to it). In either case a wait for the other end of a named
// pipe (TemporaryOutput's Create, its copy through, a read with
// FifoOpen::kWait) and a copy through that is held by its reader end with
// EINTR once an ending signal came. Call it first thing in main, before
// any thread starts. A signal the program was started with ignored (nohup)
// stays ignored.
void TakeEndingSignals(OnEndingSignal how);
// In a program that took the ending signals with kEndAtOnce: from here on
// they are noted, as with kNote, for the program's loop to end (the
// editor, once its window takes input: until then it has nothing to save,
// and a signal ends it at once wherever it waits, as in the open of a
// display whose server does not answer). Main thread.
void NoteEndingSignalsFromHereOn();
// The first ending signal received since TakeEndingSignals, else 0.
int EndingSignal();
// Whether the program takes the ending signals (TakeEndingSignals ran).
bool EndingSignalsTaken();
// Ends the process by the signal, as its default action does: the status
// the shell expects for it. Returns only when the signal's default action
// does not end a process.
void EndBySignal(int signal);
// A folder the program made for its run (velbrin-lua --temp-dir), removed
// with everything in it when an ending signal ends the program at once, as
// RemoveFolder removes it but within bounds a signal handler keeps: in
// static memory, down to 512 levels, for half a second at most (a file
// system that removes folders slowly never keeps the program from ending).
// What is left then is named as RemoveFolder names it. An empty path
// forgets it.
void RemoveFolderOnEndingSignal(const std::string& folder);
// Removes the folder and everything in it, as `rm -r` removes it: every
// folder in it is entered, however deep, also one inside a read-only
// folder (its own entries go, though it stays), and each is read once and
// each entry tried once, so the work is bounded by what it holds. A folder
// that cannot be read or entered (modes 000, 100, 300, 400), the folder
// itself too, goes where it is empty, whatever its mode. What cannot be
// removed (the entries of a read-only folder, what a folder that cannot be
// read or entered holds) is left, and standard error says so: "PROGRAM:
// left the folder FOLDER: not everything in it could be removed". Whether
// the folder is gone.
bool RemoveFolder(const std::string& folder);
// A file the program made for its own use (the editor's transcript),
// removed as a temporary of an output is when an ending signal ends the
// program at once, or when it exits with the file still noted (in a
// program that takes the signals with kEndAtOnce; a plug-in inside a host
// never does), however many files are noted. The slot to forget it
// by, or -1 when the path is too long for a path (PATH_MAX) or no memory
// is left for a slot (the file is then left).
int RemoveFileOnEndingSignal(const std::string& path);
void ForgetFileOnEndingSignal(int slot);

// A command the program started with a pipe to it (a script's io.popen),
// `fd` the program's end of that pipe: when SIGINT ends the program (at
// once, or when one held for a command that ran is acted on), the end is
// closed (if it still names the same pipe; a pipe's end that nothing
// writes to takes its number, so that no other file does) and the command
// waited for, before anything is removed, as a shell waits for every
// command of its foreground pipeline. A command that reads sees the end of its input, one
// that writes a broken pipe, and one that the Ctrl+C ended does not hold
// the program. SIGTERM and SIGHUP still end the program at once, also
// while it waits. `input`, for a command the program writes to, is the
// program's stream over `fd`: where the end writes out what the C library
// holds (ScriptWait, CommandWait), what the stream holds is written to the
// command before its input ends, within a moment as the other streams are.
// Note it with the ending signals held, in the same step as the start.
// The slot to forget it by once the command is reaped, or -1 when no
// memory is left for a slot (the command is then not waited for).
int WaitForCommandOnInterrupt(pid_t pid, int fd, FILE* input = nullptr);
// The command's input stream is being closed (from here on it may be gone):
// it is no longer written out, and a SIGINT that interrupts a wait stops
// its end at once (ScriptWait), since closing the stream may wait on it.
void CommandInputClosing(int slot);
void ForgetCommandOnInterrupt(int slot);

// While one lives on the main thread of a program that ends at once
// (kEndAtOnce), the thread waits at a point of ours and does nothing else
// until the wait returns: a script opening a file (a named pipe waits for
// its other end), reading a file (its standard input, a pipe, a command's
// output), or closing a piped command's pipe, which waits for the command.
// A SIGINT that ends the program meanwhile lets the wait return (it
// interrupts it, and stops the program's ends of the pipes of the piped
// commands it reads from and of the one it closes: a read ends, a write
// fails), and the program ends when it does (EndIfInterrupted, or at the
// latest when this ends, also by an error), from this thread: what the C
// library holds for the piped commands' input is written to them, the
// piped commands are waited for as at any other point, what it holds for
// the other streams (what the script printed, wrote, and wrote to files it
// opened) is written out, and the program ends by SIGINT. Each step is
// bounded: a wait that does not return within a moment, or a stream whose
// file does not take what it holds (a pipe nobody reads), leaves the
// program ending as it would have at once, without the rest (a command
// that does not take its input in time only loses that input). SIGTERM
// and SIGHUP still end the program at once, and a SIGINT that finds the
// program anywhere else ends it at once as before. Nothing in other
// programs, or on other threads.
class ScriptWait {
public:
  ScriptWait();
  ~ScriptWait();
  ScriptWait(const ScriptWait&) = delete;
  ScriptWait& operator=(const ScriptWait&) = delete;
  // For a wait that goes on after an interruption (EINTR): the program ends
  // here when a SIGINT came meanwhile.
  void EndIfInterrupted();

private:
  sig_atomic_t _outer;
  bool _ours = false;
};

// While it lives, a call of this thread that waits for the other end of a
// pipe (opening a named pipe, reading, writing) is interrupted with EINTR
// every 50 ms, in a program that takes the ending signals: its loop looks
// at EndingSignal() before each call, and this lets it see one that came
// after that look but before the call blocked (one that comes while the
// call is blocked interrupts it itself). Nothing in other programs, or
// with `wait` false.
class EndingSignalWait {
public:
  explicit EndingSignalWait(bool wait = true);
  ~EndingSignalWait();
  EndingSignalWait(const EndingSignalWait&) = delete;
  EndingSignalWait& operator=(const EndingSignalWait&) = delete;

private:
  timer_t _timer{};
  bool _ticking = false;
};

// While it lives, the program waits for a command it runs (os.execute) as
// a shell waits for a foreground job, and as the C library's system()
// does: SIGQUIT (Ctrl+\) is ignored, and SIGINT (Ctrl+C) is held, to be
// acted on when the command returns (Returned), never before, so that a
// command that takes Ctrl+C itself (a pager, an editor, a shell's trap)
// is never left running when the program ends. Once it returns, a SIGINT
// that came meanwhile is taken as at any other point (kEndAtOnce: the
// program ends by it, on the main thread after writing out what the C
// library holds for the streams, as ScriptWait's end does; kNote: noted)
// when the command ended by SIGINT too (the terminal's Ctrl+C reached
// both), or when a process sent it to the program (kill, which the
// command never saw); one from the terminal that the command took, ending
// otherwise, is dropped, and the program goes on, as a shell script does.
// SIGTERM and SIGHUP are not held. For a program that takes the ending
// signals. Any thread may wait so; while commands overlap, the last to
// return takes what came.
class CommandWait {
public:
  CommandWait();
  ~CommandWait();
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;
  // The signals the command is to start with at their defaults
  // (posix_spawnattr_setsigdefault): SIGQUIT, unless the program was
  // started with it ignored (a background job's).
  const sigset_t& Defaults() const { return _defaults; }
  // The command returned, with its wait status (or none, -1).
  void Returned(int status);

private:
  enum Held { kNone, kFromTerminal, kSentByProcess };
  Held _End();
  void _Act(bool act);
  sigset_t _defaults;
  bool _ended = false;
};

// Makes a write past the process's file-size limit (ulimit -f) fail with
// EFBIG, like a full disk, instead of ending the process with SIGXFSZ: the
// signal gets a handler that does nothing (a program it starts gets the
// default action back).
void MeetFileSizeLimitAsAnError();

// Holds the ending signals back on this thread while it lives, so that a
// step and the note an ending signal's clean-up reads (a temporary made
// and noted, removed and forgotten) are one. errno is kept across the end.
class EndingSignalsHeld {
public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
  sigset_t _before;
};

// While one lives, an ending signal that would end the program at once
// (kEndAtOnce) waits: it is noted, and a wait it interrupts gives up, so
// that the work under way (outputs moved into place) is finished or undone
// first. The last to end ends the program by a signal that came meanwhile.
class EndingDeferred {
public:
  EndingDeferred();
  ~EndingDeferred();
  EndingDeferred(const EndingDeferred&) = delete;
  EndingDeferred& operator=(const EndingDeferred&) = delete;

private:
  sig_atomic_t _outer;
};
