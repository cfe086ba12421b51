#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/StreamedSounds.h"
#include "tools/common/InputSound.h"
#include "tools/common/KeptStream.h"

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

// A look at what came of a stream ends, however the library walks the
// file it is shown: an 8SVX file's open jumps to the end of the sound its
// header states and reads the chunks after it until the file's end, and
// read again and again where a read there came back empty. The files
// differ in the length of their NAME chunk (the library names it after
// the file), which moves what the library reads there; each is looked at
// whole and cut short, in a child whose look must end.
TEST(KeptStream, ALookAtAnySVXFileEnds) {
  std::vector<float> tones = streamed_sounds::Tones(1, 20000);
  for (const std::string name : {"a.8svx", "ab.8svx", "abc.8svx", "abcd.8svx"}) {
    for (const int width : {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16}) {
      SCOPED_TRACE(name + (width == SF_FORMAT_PCM_S8 ? ", 8-bit" : ", 16-bit"));
      SF_INFO info{};
      info.channels = 1;
      info.samplerate = 8000;
      info.format = SF_FORMAT_SVX | width;
      SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
      ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
      sf_writef_float(file, tones.data(), sf_count_t(tones.size()));
      sf_close(file);
      const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const off_t size = lseek(fd, 0, SEEK_END);
      const ChildResult r = RunInChild(
          [&] {
            for (const off_t kept : {size, size / 2}) {
              for (const long long frames : {-1LL, 1000LL}) {
                render_common::InputNeed need;
                need.frames = frames;
                const render_common::Look look = render_common::LookAtKept(fd, kept, need);
                if (!look.sound) _exit(2);
              }
            }
            _exit(0);
          },
          std::chrono::seconds(60));
      close(fd);
      EXPECT_TRUE(r.Exited(0)) << "status " << r.status << ": " << r.err;
    }
  }
}
