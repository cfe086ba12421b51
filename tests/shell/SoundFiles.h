// Sound files for the plug-in's tests: a stereo sine written as a float WAV
// file, and one channel of a file read back.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace shell_test {

// Two equal channels of amplitude × sin(2π frequency t).
inline bool WriteSine(const std::string& path, double frequency, double amplitude, int frames,
                      int rate = 44100) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> data(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i)
    data[2 * i] = data[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * frequency * i / rate));
  bool ok = sf_writef_float(f, data.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// One channel of a sound file; empty when it cannot be read.
inline std::vector<float> ReadChannel(const std::string& path, int channel) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> all(size_t(info.frames) * info.channels);
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> out;
  if (channel >= info.channels) return out;
  for (sf_count_t i = 0; i < info.frames; ++i) out.push_back(all[size_t(i) * info.channels + channel]);
  return out;
}

}  // namespace shell_test
