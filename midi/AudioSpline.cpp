/*
 * Stores a curve as two parallel arrays sorted by x and evaluates it by binary search. Insert and
 * Erase change both arrays at the same positions and empty the cached segment, which EvalArray
 * reads at its start and writes back at its end; Eval is a call of it for one sample. Plotting
 * writes the knots and a command script to files, runs an external program on them and waits for
 * it. The program's path is shared by all splines and guarded by a mutex.
 */
#include "midi/AudioSpline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "util/Error.h"
#include "util/FileIO.h"
#include "util/TestRegistry.h"

extern char** environ;

namespace {

// Indexed by the Mode values, so the order must match the enum.
const char* const kModeNames[] = {"Constant", "Held", "Linear"};

std::mutex& PlotMutex() {
  // Allocated once and not freed, so it stays usable while other static objects are being
  // destroyed. The path below is kept the same way.
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string& PlotProgram() {
  static std::string* path = new std::string("/opt/local/bin/gnuplot");
  return *path;
}

// The title as a double-quoted plotter string: quotes and backslashes are
// escaped and line ends become blanks, so the title stays one string of one
// command whatever it holds.
std::string QuoteForPlotter(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // For example, the title a"b is written as "a\"b".
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n' || c == '\r') {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

AudioSpline::AudioSpline() : _mode(Linear), _constant(0.0f) { _EmptyCache(); }

void AudioSpline::_EmptyCache() {
  // With the bounds reversed no x satisfies x0 <= x <= x1, so the next sample between the end
  // knots has to search.
  _x0 = FLT_MAX;
  _x1 = -FLT_MAX;
  _y0 = 0.0f;
  _y1 = 0.0f;
}

void AudioSpline::Insert(float x, float y) {
  VB_TRACE();
  if (std::isnan(x)) {
    VB_STATUS("Ignored a knot whose x is not a number");
    return;
  }
  // The first position whose knot is not below x, so a knot with an equal x ends up behind the new
  // one. Into 0, 0.5, 1 another 0.5 goes at index 1.
  size_t at = size_t(std::lower_bound(_xVals.begin(), _xVals.end(), x) - _xVals.begin());
  _xVals.insert(_xVals.begin() + at, x);
  _yVals.insert(_yVals.begin() + at, y);
  // The new knot may split the cached segment, which would then give values of the old curve.
  _EmptyCache();
}

void AudioSpline::Erase(Interval range) {
  VB_TRACE();
  _EmptyCache();
  // Written as a negation so that a NaN bound, which fails every comparison, also returns here.
  if (!(range.a <= range.b)) return;
  // The two searches make both ends inclusive. For knots 0, 0.5, 1 and the range 0.25 to 0.75 they
  // give positions 1 and 2, so only 0.5 goes.
  auto first = std::lower_bound(_xVals.begin(), _xVals.end(), range.a);
  auto last = std::upper_bound(_xVals.begin(), _xVals.end(), range.b);
  // Kept as indices because the same positions must be removed from _yVals, and erasing
  // invalidates the iterators.
  size_t from = size_t(first - _xVals.begin()), to = size_t(last - _xVals.begin());
  _xVals.erase(_xVals.begin() + from, _xVals.begin() + to);
  _yVals.erase(_yVals.begin() + from, _yVals.begin() + to);
}

float AudioSpline::Eval(float x) const {
  float y;
  EvalArray(&x, &y, 1);
  return y;
}

void AudioSpline::EvalArray(const float* xs, float* out, int count) const {
  if (count <= 0) return;
  if (_mode == Constant) {
    std::fill(out, out + count, _constant);
    return;
  }
  if (_xVals.empty()) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  // The knots and the cached segment are read into locals once: the
  // outputs cannot then be taken to alias them, and each sample in the
  // cached segment costs two comparisons and the interpolation.
  const float* kx = _xVals.data();
  const float* ky = _yVals.data();
  const size_t n = _xVals.size();
  const float first = kx[0], last = kx[n - 1];
  const float firstY = ky[0], lastY = ky[n - 1];
  const bool held = _mode == Held;
  float x0 = _x0, x1 = _x1, y0 = _y0, y1 = _y1;
  for (int i = 0; i < count; i++) {
    const float x = xs[i];
    // Outside the knots the curve stays flat at the end values. Past these two tests x lies
    // strictly between the first and last knot or is NaN; a single knot answers every other x
    // here.
    if (x <= first) {
      out[i] = firstY;
      continue;
    }
    if (x >= last) {
      out[i] = lastY;
      continue;
    }
    if (!(x0 <= x && x <= x1)) {
      // NaN fails every comparison and lies in no segment: it reads as the
      // start of the curve.
      if (std::isnan(x)) {
        out[i] = firstY;
        continue;
      }
      // The first knot above x, so kx[k - 1] <= x < kx[k]. The width is therefore above zero even
      // when knots share an x, and the division below is sound. For knots 0, 0.5, 1 and x = 0.5, k
      // is 2.
      const size_t k = size_t(std::upper_bound(kx, kx + n, x) - kx);  // 1 <= k <= n - 1
      x0 = kx[k - 1];
      x1 = kx[k];
      y0 = ky[k - 1];
      y1 = ky[k];
    }
    if (held) {
      out[i] = y0;
    } else {
      // Between (0.5, 3) and (1, 2), x = 0.75 gives t = 0.5 and the value 2.5.
      const double t = double(x - x0) / double(x1 - x0);
      out[i] = float(double(y0) * (1.0 - t) + double(y1) * t);
    }
  }
  // Kept for the next call, which often goes on in the same segment.
  _x0 = x0;
  _x1 = x1;
  _y0 = y0;
  _y1 = y1;
}

void AudioSpline::SetConstant(float c) {
  _constant = c;
  _mode = Constant;
}

void AudioSpline::SetModeByName(std::string name) {
  VB_TRACE();
  for (int m = 0; m < 3; m++) {
    if (name == kModeNames[m]) {
      _mode = m;
      return;
    }
  }
  VB_STATUS("Unknown mode name %", name);
}

std::string AudioSpline::GetModeName() const {
  VB_ASSERT(_mode >= 0 && _mode < 3);
  return kModeNames[_mode];
}

// A negative i turns into a huge index in the cast, past the end like any other bad one.
Vec2 AudioSpline::GetKnot(int i) const { return Vec2(_xVals[size_t(i)], _yVals[size_t(i)]); }

void AudioSpline::Swap(AudioSpline& other) {
  std::swap(_mode, other._mode);
  std::swap(_constant, other._constant);
  _xVals.swap(other._xVals);
  _yVals.swap(other._yVals);
  // The cached segment describes the knots, so it has to move with them.
  std::swap(_x0, other._x0);
  std::swap(_x1, other._x1);
  std::swap(_y0, other._y0);
  std::swap(_y1, other._y1);
}

void AudioSpline::Print() const {
  VB_TRACE();
  std::string knots;
  for (size_t i = 0; i < _xVals.size(); i++) knots += Format("[%] = %, ", _xVals[i], _yVals[i]);
  Println("AudioSpline{ % }", knots);
}

void AudioSpline::SetPlotProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(PlotMutex());
  PlotProgram() = path;
}

std::string AudioSpline::GetPlotProgram() {
  std::lock_guard<std::mutex> lock(PlotMutex());
  return PlotProgram();
}

void AudioSpline::Plot(std::string title) const {
  VB_TRACE();
  {
    // The block closes the file before the plotter is started. A failed open or write both show in
    // the stream's state afterwards.
    std::ofstream data("data.txt");
    for (size_t i = 0; i < _xVals.size(); i++) data << _xVals[i] << " " << _yVals[i] << std::endl;
    if (!data) {
      LogError("AudioSpline::Plot: cannot write data.txt");
      return;
    }
  }
  // The commands go to a private temporary file that the plotter reads as
  // its script; nothing passes through a shell.
  std::string scriptPath = TemporaryFolder() + "/velbrin-plot-XXXXXX";
  // mkstemp replaces the X's in place, so this points at the final name inside scriptPath, which
  // must stay unchanged until the unlink.
  char* script = scriptPath.data();
  int fd = mkstemp(script);
  if (fd < 0) {
    // Saved first, since the calls that build the message may change errno.
    const int error = errno;
    LogError("AudioSpline::Plot: cannot create a command file in '%': %", TemporaryFolder(), strerror(error));
    return;
  }
  std::string commands = "set title " + QuoteForPlotter(title) + "\n" +
                         "plot \"data.txt\" using 1:2 with lines\n";
  // A partial write counts as a failure too, so the plotter is not given half a script.
  bool written = write(fd, commands.data(), commands.size()) == ssize_t(commands.size());
  close(fd);
  if (written) {
    std::string program = GetPlotProgram();
    char persist[] = "-persist";
    char* argv[] = {program.data(), persist, script, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
      int status;
      // Waits for the plotter to end, since the script is deleted right after. A wait interrupted
      // by a signal is repeated.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      LogError("AudioSpline::Plot: cannot run %", program);
    }
  } else {
    LogError("AudioSpline::Plot: cannot write the command file");
  }
  unlink(script);
}

void testSpline() {
  VB_TRACE();
  AudioSpline s;
  s.Insert(0, 0);
  VB_ASSERT(std::fabs(s.Eval(0) - 0) < 1e-4);
  s.Insert(1, 2);
  VB_ASSERT(std::fabs(s.Eval(1) - 2) < 1e-4);
  s.Insert(0.5, 3);
  VB_ASSERT(std::fabs(s.Eval(0.5) - 3) < 1e-4);
  // Takes out the knot at 0.5 and leaves those at 0 and 1; the constant then hides them, also at x
  // = 42 beyond the last knot.
  s.Erase(Interval(0.25, 0.75));
  s.SetConstant(7);
  VB_ASSERT_EQ(s.Eval(0), 7);
  VB_ASSERT_EQ(s.Eval(1), 7);
  VB_ASSERT_EQ(s.Eval(42), 7);
}

namespace {
TestRegistration splineRegistration("testSpline", testSpline);
}  // namespace
