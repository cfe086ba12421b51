// How long a host's quit takes while the editor window replays a
// transcript, against the same quit without a replay: jalv -s ended with
// Ctrl+C (SIGINT; the first one closes the editor's window: timed until the
// window is gone) and jalv.gtk3 ended by closing its window (the window
// manager's delete request: timed until the process has ended). Each run
// starts the host on a JACK server of its own (dummy driver) on a virtual X
// server of its own, waits for the editor, and for a replay types Ctrl+T,
// the transcript's path and Return into it with xdotool; the quit comes once
// the replay has run for a second. The transcript counts in a loop for about
// --replay-seconds of processor time (its bound raised by a comment, as the
// replay's budget grows with the file).
//
//   velbrin-replay-hosts-bench [--runs N] [--replay-seconds S] LABEL=BUNDLE...
//
// Each LABEL=BUNDLE is a velbrin.lv2 bundle to run (a build's product
// bundle); with two, the runs interleave them run by run. Prints each run
// and, per bundle, host and case, the median and the range in seconds.
#include <X11/Xlib.h>
#include <jack/jack.h>
#include <lv2/core/lv2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/XServer.h"
#include "tools/common/HostTools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using host_tools::ChildProcess;
using host_tools::Which;

namespace {

const char* const kUri = "urn:quillmore:velbrin";

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A window of the display's tree whose name ends with "Velbrin"; with
// `inner`, one inside another window (an editor a host embeds), else a
// top-level one. 0 when there is none.
Window FindEditor(Display* d, bool inner) {
  const Window root = DefaultRootWindow(d);
  std::vector<std::pair<Window, Window>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [w, parent] = pending.back();
    pending.pop_back();
    if (parent) {
      char* name = nullptr;
      XWindowAttributes a;
      const bool viewable = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
      if (viewable && XFetchName(d, w, &name) && name) {
        const std::string text = name;
        XFree(name);
        const bool named = text.size() >= 7 && text.compare(text.size() - 7, 7, "Velbrin") == 0;
        if (named && (parent != root) == inner) return w;
      }
    }
    Window r = 0, p = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &r, &p, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) pending.push_back({children[i], w});
      if (children) XFree(children);
    }
  }
  return 0;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The process's processor time, seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool XDoTool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{Which("xdotool")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p;
  if (!p.Start(argv, {{"DISPLAY", display}}, "/dev/null")) return false;
  return p.Wait(30) == 0;
}

struct Bundle {
  std::string label, lv2Path;
};

// One run: the seconds from the quit to the window gone (jalv) or the host
// ended (jalv.gtk3); negative when the run did not get there.
double Run(const std::string& display, const std::string& server, const Bundle& bundle, bool gtk,
           bool replay, const std::string& transcript, std::string* note) {
  std::map<std::string, std::string> env{{"LV2_PATH", bundle.lv2Path},
                                         {"JACK_DEFAULT_SERVER", server},
                                         {"JACK_NO_AUDIO_RESERVATION", "1"},
                                         {"DISPLAY", display},
                                         {"XDG_CONFIG_HOME", fs::current_path().string()}};
  ChildProcess host;
  const std::string log = std::string(gtk ? "jalv.gtk3" : "jalv") + ".log";
  if (gtk) host.Start({Which("jalv.gtk3"), kUri}, env, log);
  else host.Start({Which("jalv"), "-s", kUri}, env, log);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return -1;
  XSetErrorHandler(IgnoreErrors);
  Window editor = 0;
  for (int i = 0; i < 600 && !editor; ++i) {
    editor = FindEditor(d, gtk);
    if (!editor) Sleep(0.1);
  }
  double seconds = -1;
  if (!editor) {
    *note = "no editor window: " + host_tools::ReadFile(log);
  } else {
    Sleep(2.0);  // settled
    const std::string id = std::to_string(editor);
    if (replay) {
      XDoTool(display, {"windowfocus", "--sync", id});
      XDoTool(display, {"key", "ctrl+t"});
      XDoTool(display, {"type", transcript});
      XDoTool(display, {"key", "Return"});
      // Replaying: the host's processor time grows about a second a second.
      const double cpu = CpuSeconds(host.pid);
      Sleep(1.0);
      const double used = CpuSeconds(host.pid) - cpu;
      if (used < 0.5) *note = "the replay did not seem to run (" + std::to_string(used) + " s a second)";
    }
    const Window top = x_test::TopLevelOf(d, editor);
    const auto start = Clock::now();
    int status = 0;
    if (!gtk) {
      kill(host.pid, SIGINT);
      while (Viewable(d, editor) && Since(start) < 300) Sleep(0.005);
      seconds = Since(start);
      kill(host.pid, SIGINT);
    } else {
      x_test::CloseLikeAUser(std::to_string(top), display);
      while (!host.Ended(&status) && Since(start) < 300) Sleep(0.005);
      seconds = Since(start);
    }
  }
  XCloseDisplay(d);
  host.Wait(120);
  return seconds;
}

struct JackServer {
  std::string name;
  ChildProcess process;
  bool Start() {
    name = "velbrin-bench-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    process.Start({Which("jackd"), "-n", name, "-r", "-t", "30000", "-d", "dummy", "-r", "44100", "-p", "256"},
                  {{"JACK_DEFAULT_SERVER", name}}, "jackd.log");
    for (int i = 0; i < 1500; ++i) {
      if (jack_client_t* probe = jack_client_open("velbrin-probe", JackNoStartServer, nullptr)) {
        jack_client_close(probe);
        return true;
      }
      Sleep(0.04);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: velbrin-replay-hosts-bench [--runs N] [--replay-seconds S] LABEL=BUNDLE...\n";
  int runs = 3;
  double replaySeconds = 20;
  std::vector<Bundle> bundles;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--replay-seconds" && i + 1 < argc) replaySeconds = std::atof(argv[++i]);
    else if (a.find('=') != std::string::npos) bundles.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (bundles.empty()) {
    std::fprintf(stderr, "no bundle given\n%s", kUsage);
    return 2;
  }
  for (const char* tool : {"jalv", "jalv.gtk3", "jackd", "xdotool", "Xvfb"})
    if (Which(tool).empty()) {
      std::fprintf(stderr, "'%s' is not installed\n", tool);
      return 1;
    }
  // A folder of our own: each bundle alone on an LV2 path of its own, the
  // transcript, the hosts' logs and settings.
  for (Bundle& b : bundles) b.lv2Path = fs::absolute(b.lv2Path).string();
  const char* tmp = getenv("TMPDIR");
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/velbrin-replay-hosts-XXXXXX";
  char* folder = made.data();
  if (!mkdtemp(folder)) return 1;
  fs::current_path(folder);
  for (Bundle& b : bundles) {
    const std::string path = std::string(folder) + "/lv2-" + b.label;
    fs::create_directories(path);
    fs::create_symlink(b.lv2Path, path + "/velbrin.lv2");
    b.lv2Path = path;
  }
  // About 7 ns an iteration (two instructions) as the replay runs; each
  // byte of the file allows 1,000 more instructions.
  const double iterations = replaySeconds / 7e-9;
  const std::string transcript = std::string(folder) + "/long-replay.lua";
  {
    std::ofstream out(transcript);
    const size_t padding = size_t(iterations * 2 / 1000) + 1;
    out << "--" << std::string(padding, 'x') << "\n";
    out << "local n = 0\nfor i = 1, " << uint64_t(iterations) << " do n = n + 1 end\n";
  }
  x_test::VirtualDisplay x;
  if (x.display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  JackServer jack;
  if (!jack.Start()) {
    std::fprintf(stderr, "the JACK server did not start\n");
    return 1;
  }
  std::map<std::string, std::vector<double>> times;
  for (int run = 1; run <= runs; ++run) {
    for (const bool gtk : {false, true}) {
      for (const bool replay : {false, true}) {
        for (const Bundle& b : bundles) {
          std::string note;
          const double s = Run(x.display, jack.name, b, gtk, replay, transcript, &note);
          const std::string key = b.label + " " + (gtk ? "jalv.gtk3 window closed" : "jalv Ctrl+C") +
                                  (replay ? " during a replay" : " without a replay");
          std::printf("run %d  %-52s %8.3f s%s%s\n", run, key.c_str(), s, note.empty() ? "" : "  ",
                      note.c_str());
          std::fflush(stdout);
          if (s >= 0) times[key].push_back(s);
        }
      }
    }
  }
  std::printf("\nmedian (min-max) over %d runs:\n", runs);
  for (auto& [key, list] : times) {
    std::sort(list.begin(), list.end());
    std::printf("  %-56s %8.3f s (%.3f-%.3f)\n", key.c_str(), list[list.size() / 2], list.front(),
                list.back());
  }
  fs::current_path("/");
  fs::remove_all(folder);
  return 0;
}
