// velbrin-pitch-check: whether a sound file rendered by another system from
// the standard patch (bench/StandardPatch.h) sounds the pitch it should,
// by the same check our engine's and the floor's renders pass
// (bench/StandardPatchPitch.h). bench/engine-compare.sh runs it on every
// peer's output before timing that peer.
//
//   velbrin-pitch-check [--from S] [--seconds S] [--raw] FILE
//
// Reads the first channel of FILE (any format libsndfile reads; with --raw,
// headerless 32-bit floats at 48 kHz), checks the stretch from --from
// seconds (1 by default) for --seconds (1), prints what it found and exits 0
// when the lowest voice's pitch is there, 1 when not, 2 on a usage or read error.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../StandardPatchPitch.h"

namespace {

constexpr const char* kUsage = "usage: velbrin-pitch-check [--from S] [--seconds S] [--raw] FILE\n";

int Usage(const char* why) {
  std::fprintf(stderr, "velbrin-pitch-check: %s\n%s", why, kUsage);
  return 2;
}

bool ReadNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && *value >= 0 && *value < 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace StandardPatch;
  double from = 1, seconds = 1;
  bool raw = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if ((a == "--from" || a == "--seconds") && i + 1 < argc) {
      double* into = a == "--from" ? &from : &seconds;
      if (!ReadNumber(argv[++i], into)) return Usage(("bad number after " + a).c_str());
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!path && a.size() && a[0] != '-') {
      path = argv[i];
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }
  if (!path) return Usage("no file named");
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  if (raw) {
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
  }
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "velbrin-pitch-check: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return 2;
  }
  if (info.samplerate != kSampleRate) {
    std::fprintf(stderr, "velbrin-pitch-check: %s is at %d Hz, not %d\n", path, info.samplerate, kSampleRate);
    sf_close(file);
    return 1;
  }
  const sf_count_t first = sf_count_t(from * kSampleRate), count = sf_count_t(seconds * kSampleRate);
  std::vector<float> frames(size_t(count) * size_t(info.channels));
  if (count < kSampleRate / 10 || sf_seek(file, first, SEEK_SET) < 0 ||
      sf_readf_float(file, frames.data(), count) != count) {
    std::fprintf(stderr, "velbrin-pitch-check: %s holds fewer than %.3f s from %.3f s\n", path, seconds, from);
    sf_close(file);
    return 1;
  }
  sf_close(file);
  std::vector<float> samples(static_cast<size_t>(count));
  for (size_t i = 0; i < samples.size(); i++) samples[i] = frames[i * size_t(info.channels)];
  const PitchReport report = CheckPitches(samples);
  std::printf("%s\n", report.text.c_str());
  return report.ok ? 0 : 1;
}
