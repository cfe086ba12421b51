// Helpers for tests that need an X display of their own: a private virtual
// X server (Xvfb) started for the test, and a window closed the way a user
// closes it (the window manager's delete request, WM_DELETE_WINDOW, which
// is what a close button sends; no window manager runs under Xvfb).
// Header only: test programs that do not link the system's library use it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/common/StartedChildren.h"

namespace x_test {

// A virtual X server on a free display; its name (":N") in `display`, empty
// when it did not start. It never resets: by default an X server resets
// whenever its last client leaves and turns away whoever connects during
// the reset, so a program started while a test's own short connection
// closed would find no display. It listens on the abstract local socket
// only (-nolisten unix), so that it makes no /tmp/.X11-unix, which an X
// server never removes. Its clients end before it when an ending signal
// ends the test program (StartedChildren.h): it leads a process group of its
// own, which the terminal's Ctrl+C does not reach.
class VirtualDisplay {
public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    _pid = fork();
    if (_pid == 0) {
      setpgid(0, 0);
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-nolisten", "unix", "-noreset", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    setpgid(_pid, _pid);
    started_children::Note(_pid, started_children::kServer);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~VirtualDisplay() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
    started_children::Forget(_pid);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  std::string display;
  pid_t Pid() const { return _pid; }

private:
  pid_t _pid = -1;
};

// Sends the window (an id as xdotool prints it) the delete request on the
// display (the current $DISPLAY when empty); whether it was sent.
inline bool CloseLikeAUser(const std::string& windowId, const std::string& display = "") {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return false;
  Window w = Window(std::strtoul(windowId.c_str(), nullptr, 10));
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, w, False, NoEventMask, &e) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

// The top-level window (a child of the root) that holds the window.
inline Window TopLevelOf(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  while (XQueryTree(d, w, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    children = nullptr;
    if (!parent || parent == root) break;
    w = parent;
  }
  return w;
}

}  // namespace x_test
