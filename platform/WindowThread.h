// Which thread is the window thread: the one that makes, polls and
// destroys windows (platform/GLWindow.h) and runs the run loop's tasks
// (platform/RunLoop.h). The first thread to make a window or poll for
// events claims the role for the life of the process: the editor's main
// thread, or the host's UI thread in the plug-in.
//
// A program with no window of its own (the script runner, a test) that
// comes to need one asks EnsureRunning: a thread of ours takes the role,
// polling windows and running the loop's tasks until StopOwn.
#pragma once

#include <functional>

class WindowThread {
public:
  // The calling thread becomes the window thread unless one already is.
  static void Claim();
  static bool IsClaimed();
  static bool OnWindowThread();
  // Starts our own window thread when no thread has the role yet; whether
  // one has it afterwards.
  static bool EnsureRunning();
  // Whether the window thread is the one EnsureRunning started.
  static bool OwnRunning();
  // Ends our own window thread: `last` runs on it after the tasks already
  // due, then it is joined (and the role is free again). Nothing happens
  // when EnsureRunning started none; then `last` is not run.
  static void StopOwn(const std::function<void()>& last = nullptr);
};
