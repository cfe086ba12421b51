// Reading a whole 60-second stereo AIFF file into floats: our reader against
// libsndfile on the same files (16- and 24-bit), written once by libsndfile
// into a temporary folder. Each iteration opens, reads and closes the file
// (from the page cache); items are samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/FileReader.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60 * kRate;

// The folder holding the two files, made on first use and removed at exit.
class BenchFiles {
public:
  BenchFiles() {
    char dir[] = "/tmp/velbrin-bench-aiff-XXXXXX";
    if (mkdtemp(dir)) _dir = dir;
    std::vector<float> samples(size_t(kFrames) * 2);
    for (int i = 0; i < kFrames; i++) {
      samples[2 * i] = 0.8f * std::sin(float(i) * 0.0627f);
      samples[2 * i + 1] = 0.5f * std::sin(float(i) * 0.0123f);
    }
    for (int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
      SF_INFO info{};
      info.channels = 2;
      info.samplerate = kRate;
      info.format = SF_FORMAT_AIFF | format;
      if (SNDFILE* f = sf_open(Path(format).c_str(), SFM_WRITE, &info)) {
        sf_writef_float(f, samples.data(), kFrames);
        sf_close(f);
      }
    }
  }
  ~BenchFiles() {
    std::error_code ec;
    if (!_dir.empty()) std::filesystem::remove_all(_dir, ec);
  }
  std::string Path(int format) const {
    return _dir + (format == SF_FORMAT_PCM_16 ? "/stereo16.aiff" : "/stereo24.aiff");
  }

private:
  std::string _dir;
};

const BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

// Standard output goes to /dev/null for a scope: the reader prints two lines
// per file, which would bury the benchmark's own table.
class QuietStdout {
public:
  QuietStdout() {
    fflush(stdout);
    _saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStdout() {
    fflush(stdout);
    if (_saved >= 0) {
      dup2(_saved, 1);
      close(_saved);
    }
  }

private:
  int _saved = -1;
};

void ReadOurs(benchmark::State& state) {
  const std::string path = Files().Path(int(state.range(0)));
  QuietStdout quiet;
  AudioFileReader reader;
  for (auto _ : state) {
    Array<float> samples;
    unsigned channels = 0;
    if (!reader.ReadAIFF(path, &samples, &channels) || samples.size() != size_t(kFrames) * 2) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * 2);
}

void ReadLibsndfile(benchmark::State& state) {
  const std::string path = Files().Path(int(state.range(0)));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
      state.SkipWithError("open failed");
      break;
    }
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_count_t got = sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    if (got != kFrames) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kFrames) * 2);
}

}  // namespace

BENCHMARK(ReadOurs)->ArgName("pcm16")->Arg(SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibsndfile)->ArgName("pcm16")->Arg(SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOurs)->ArgName("pcm24")->Arg(SF_FORMAT_PCM_24)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibsndfile)->ArgName("pcm24")->Arg(SF_FORMAT_PCM_24)->Unit(benchmark::kMillisecond);
