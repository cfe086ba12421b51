// velbrin-bench's entry: Google Benchmark's flags, with --help and -h
// answered on standard output (exit 0) and an argument it does not take
// answered on standard error (exit 2), as every program of ours answers
// them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: velbrin-bench [--benchmark_list_tests] [--benchmark_filter=REGEX]\n"
    "                     [--benchmark_min_time=S] [GOOGLE-BENCHMARK-FLAG...]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs("\nGoogle Benchmark's flags:\n", stdout);
      benchmark::PrintDefaultHelp();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  // Google Benchmark names what it did not take ("unrecognized
  // command-line flag").
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
