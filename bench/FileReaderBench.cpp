// Reading a whole 60-second stereo AIFF file into floats: our reader against
// libsndfile on the same files (16- and 24-bit), written once by libsndfile
// into a temporary folder. Each iteration opens, reads and closes the file
// (from the page cache); items are samples.
//
// And the walk through a file of the largest size read made of nothing but
// empty chunks (16 M headers of zeros), which our reader refuses, against a
// plain loop reading the same headers one by one through a stream's buffer:
// both in each iteration, timed apart in processor time (counters ours_ms,
// plain_ms and ours/plain).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/FileReader.h"
#include "util/FileIO.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60 * kRate;

// The folder holding the two files, made on first use and removed at exit.
class BenchFiles {
public:
  BenchFiles() {
    std::string dir = TemporaryFolder() + "/velbrin-bench-aiff-XXXXXX";
    if (mkdtemp(dir.data())) _dir = dir;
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
    // A form of the largest size read holding nothing but zeros past its
    // header (sparse: its blocks are never written), read through once so
    // that every iteration reads it from the page cache.
    if (FILE* f = std::fopen(EmptyChunksPath().c_str(), "wb")) {
      std::fwrite("FORM\x07\xff\xff\xf8" "AIFF", 1, 12, f);
      std::fclose(f);
      if (truncate(EmptyChunksPath().c_str(), off_t(AudioFileReader::kMaxFileBytes)) != 0)
        std::remove(EmptyChunksPath().c_str());
    }
    if (FILE* f = std::fopen(EmptyChunksPath().c_str(), "rb")) {
      std::vector<char> block(size_t(1) << 20);
      while (std::fread(block.data(), 1, block.size(), f) == block.size()) {}
      std::fclose(f);
    }
  }
  ~BenchFiles() {
    std::error_code ec;
    if (!_dir.empty()) std::filesystem::remove_all(_dir, ec);
  }
  std::string Path(int format) const {
    return _dir + (format == SF_FORMAT_PCM_16 ? "/stereo16.aiff" : "/stereo24.aiff");
  }
  std::string EmptyChunksPath() const { return _dir + "/empty-chunks.aiff"; }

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

// Milliseconds of this thread's processor time: both sides read from the
// page cache, so what another process does to the machine weighs less.
double ThreadMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void ReadEmptyChunks(benchmark::State& state) {
  const std::string path = Files().EmptyChunksPath();
  QuietStdout quiet;
  AudioFileReader reader;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    {
      const double start = ThreadMilliseconds();
      Array<float> samples;
      unsigned channels = 0;
      const bool read = reader.ReadAIFF(path, &samples, &channels);
      ours += ThreadMilliseconds() - start;
      if (read) {
        state.SkipWithError("a file of empty chunks was read");
        break;
      }
    }
    {
      const double start = ThreadMilliseconds();
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) {
        state.SkipWithError("open failed");
        break;
      }
      unsigned char head[8];
      uint64_t headers = 0;
      std::fseek(f, 12, SEEK_SET);
      while (std::fread(head, 1, 8, f) == 8) headers += 1 + (head[4] | head[5] | head[6] | head[7]);
      std::fclose(f);
      benchmark::DoNotOptimize(headers);
      plain += ThreadMilliseconds() - start;
    }
  }
  const double runs = double(state.iterations());
  state.counters["ours_ms"] = ours / runs;
  state.counters["plain_ms"] = plain / runs;
  state.counters["ours/plain"] = ours / plain;
}

}  // namespace

BENCHMARK(ReadEmptyChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOurs)->ArgName("pcm16")->Arg(SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibsndfile)->ArgName("pcm16")->Arg(SF_FORMAT_PCM_16)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOurs)->ArgName("pcm24")->Arg(SF_FORMAT_PCM_24)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLibsndfile)->ArgName("pcm24")->Arg(SF_FORMAT_PCM_24)->Unit(benchmark::kMillisecond);
