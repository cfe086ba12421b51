#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <string>

#include "support/StreamedSounds.h"
#include "tools/common/InputSound.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// The frames an input holds, as the renderers take its length: what the
// header says, or none (-1, read until it ends) for a FLAC whose header
// holds no total, whose library's count is then the largest there is.
TEST(InputSound, KnownFramesAreNoneWithoutATotal) {
  using namespace streamed_sounds;
  const std::string flac = SoundFileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, Tones(1, 3000));
  ASSERT_FALSE(flac.empty()) << "the sound library wrote no file";
  const struct {
    const char* what;
    std::string bytes;
    long long frames;
  } cases[] = {
      {"FLAC", flac, 3000},
      {"FLAC without its total", WithoutFlacTotal(flac), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("in.flac", c.bytes);
    render_common::InputSound input;
    std::string error;
    ASSERT_TRUE(input.Open("in.flac", {}, &error)) << error;
    EXPECT_EQ(input.KnownFrames(), c.frames);
  }
}
