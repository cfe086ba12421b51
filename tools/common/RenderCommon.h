// What the offline renderers share: their common options (length, rate,
// block, channels, input file, output format, transport, resources), sound
// files, and outputs written beside their place and renamed into it only
// when everything succeeded.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/common/InputSound.h"
#include "tools/common/RunInputs.h"
#include "util/Outputs.h"

namespace render_common {

constexpr long long kMaxChannels = 256;
constexpr long long kMaxBlock = 1 << 20;

struct RenderOptions {
  std::string input;
  double seconds = -1.0;
  long long frames = -1;
  long long rate = 0;  // 0: not given
  long long block = 512;
  long long channels = 2;
  int format = SF_FORMAT_FLOAT;
  bool play = false;
  bool quiet = false;
  std::string resources;
  // Every --input file and --resources folder named, those a later
  // occurrence overrode too: no output lands on one.
  run_inputs::Inputs named;
};

// The options' lines of a usage text.
constexpr const char* kRenderOptionsUsage =
    "[--seconds S | --frames N] [--rate R] [--block B] [--channels C]\n"
    "  [--input FILE] [--format float|pcm16|pcm24] [--play] [--quiet] [--resources DIR]";

inline bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

inline bool ParseNumber(const std::string& text, double low, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v) || v < low || v > high) return false;
  *value = v;
  return true;
}

// Reads the render option at argv[*i] (taking its value from the next
// argument). Returns 1 when it was one (*i then at its last argument), 0
// when it is not a render option, and -1 with *error on a bad value.
inline int ParseRenderOption(int argc, char** argv, int* i, RenderOptions* o, std::string* error) {
  const std::string option = argv[*i];
  std::string v;
  auto value = [&]() {
    if (*i + 1 >= argc) return false;
    v = argv[++*i];
    return true;
  };
  auto fail = [&](const std::string& message) {
    *error = message;
    return -1;
  };
  if (option == "--seconds") {
    if (!value() || !ParseNumber(v, 0.0, 1e7, &o->seconds))
      return fail("--seconds needs a length from 0 to 10000000");
  } else if (option == "--frames") {
    if (!value() || !ParseInteger(v, 0, 1LL << 40, &o->frames))
      return fail("--frames needs a count of frames");
  } else if (option == "--rate") {
    if (!value() || !ParseInteger(v, 1, 4294967295LL, &o->rate))
      return fail("--rate needs a whole sample rate from 1 to 4294967295");
  } else if (option == "--block") {
    if (!value() || !ParseInteger(v, 1, kMaxBlock, &o->block))
      return fail("--block needs a block size from 1 to 1048576");
  } else if (option == "--channels") {
    if (!value() || !ParseInteger(v, 1, kMaxChannels, &o->channels))
      return fail("--channels needs a channel count from 1 to 256");
  } else if (option == "--input") {
    if (!value()) return fail("--input needs a file");
    o->input = v;
    o->named.AddFile(v == "-" ? "/dev/stdin" : v);
  } else if (option == "--format") {
    if (!value()) return fail("--format needs float, pcm16 or pcm24");
    if (v == "float") o->format = SF_FORMAT_FLOAT;
    else if (v == "pcm16") o->format = SF_FORMAT_PCM_16;
    else if (v == "pcm24") o->format = SF_FORMAT_PCM_24;
    else return fail("unknown format '" + v + "'");
  } else if (option == "--play") {
    o->play = true;
  } else if (option == "--quiet") {
    o->quiet = true;
  } else if (option == "--resources") {
    if (!value()) return fail("--resources needs a folder");
    o->resources = v;
    o->named.AddFolder(v);
  } else {
    return 0;
  }
  return 1;
}

// A sound file written (the inputs are InputSound's).
class SoundFile {
public:
  SoundFile() = default;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile() {
    if (_file) sf_close(_file);
  }
  // Writes into a file descriptor, which the sound file then owns (the
  // library closes it when the open fails too).
  bool OpenWrite(int fd, SF_INFO* info) {
    _file = sf_open_fd(fd, SFM_WRITE, info, SF_TRUE);
    return _file != nullptr;
  }
  // Closes the file; false when the last writes failed.
  bool Close() {
    int status = _file ? sf_close(_file) : 0;
    _file = nullptr;
    return status == 0;
  }
  SNDFILE* get() const { return _file; }
  // Why the last write or the close failed: the system's words when the
  // system refused it (a full disk, the file-size limit), else the sound
  // library's. Read it straight after the failure.
  std::string WriteError() const {
    const int error = errno;
    if (error != 0) return std::strerror(error);
    return sf_strerror(_file);
  }

private:
  SNDFILE* _file = nullptr;
};

}  // namespace render_common
