// The replay driver: runs inputs through a fuzz target's entry without
// libFuzzer, so the ordinary build replays the corpus under ctest.
//
//   <target> [--seeds] [--write-seeds DIR] PATH...
//
// Each PATH is an input file or a folder of them (every regular file in it,
// in name order). --seeds runs the target's seeds too (made afresh from real
// saved documents); --write-seeds writes them into DIR and runs nothing.
// A broken rule aborts inside the target, naming the input first.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void Run(const std::string& what, const std::string& bytes) {
  std::cerr << "input " << what << " (" << bytes.size() << " bytes)" << std::endl;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

constexpr const char* kUsage = "usage: replay [--seeds] [--write-seeds DIR] PATH...\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool seeds = false;
  std::string writeSeeds;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--seeds") seeds = true;
    else if (a == "--write-seeds" && i + 1 < argc) writeSeeds = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else paths.push_back(a);
  }
  if (!writeSeeds.empty()) {
    std::error_code error;
    std::filesystem::create_directories(writeSeeds, error);
    for (const fuzz::Seed& seed : FuzzSeeds()) {
      std::ofstream out(std::filesystem::path(writeSeeds) / seed.name, std::ios::binary);
      out.write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
      if (!out) {
        std::cerr << "cannot write the seed " << seed.name << " into " << writeSeeds << "\n";
        FuzzFinish();
        return 1;
      }
    }
    FuzzFinish();
    return 0;
  }
  if (!seeds && paths.empty()) return Usage();
  size_t count = 0;
  if (seeds)
    for (const fuzz::Seed& seed : FuzzSeeds()) {
      Run("seed " + seed.name, seed.bytes);
      ++count;
    }
  for (const std::filesystem::path& path : paths) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(path);
    }
    if (error) {
      std::cerr << "cannot list " << path << ": " << error.message() << "\n";
      return 1;
    }
    for (const std::filesystem::path& file : files) {
      std::string bytes;
      if (!ReadFile(file, &bytes)) {
        std::cerr << "cannot read " << file << "\n";
        return 1;
      }
      Run(file.string(), bytes);
      ++count;
    }
  }
  FuzzFinish();
  std::cout << "replayed " << count << " inputs without a fault" << std::endl;
  return 0;
}
