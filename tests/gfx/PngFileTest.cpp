// Pictures read back from OpenGL written as PNG files (the editor's
// screenshot): written as every output is, so standard output named as
// the file (/dev/stdout) is written through, never replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/Image.h"
#include "gfx/PngFile.h"
#include "support/StartedChild.h"

namespace {

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A picture to /dev/stdout is appended to a log standard output appends to;
// with standard output closed at start (a file opened since took its
// number) it is refused, and that file is kept.
TEST(PngFile, StandardOutputIsWrittenThroughNeverReplaced) {
  const std::vector<uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255};  // 2x1
  const std::string log = "earlier line\n", other = "another file";
  struct Case {
    const char* what;
    int openFlags;  // the file put on descriptor 1 before or after the start
    bool atStart;
    bool written;
  } cases[] = {
      {"appended", O_WRONLY | O_APPEND, true, true},
      {"closed at start", O_RDWR, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("log", log);
    Put("other", other);
    auto onto = [&](const char* path) {
      const int fd = open(path, c.openFlags);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(90);
      if (fd != 1) close(fd);
    };
    const int status = test_started::Run(
        [&] {
          if (c.atStart) onto("log");
          else close(1);
        },
        [&] {
          if (!c.atStart) onto("other");
          return WriteReadBackPng("/dev/stdout", 2, 1, rgba) ? 0 : 1;
        });
    EXPECT_EQ(status, c.written ? 0 : 1);
    EXPECT_EQ(Get("other"), other);
    const std::string written = Get("log");
    ASSERT_EQ(written.substr(0, log.size()), log);
    if (!c.written) {
      EXPECT_EQ(written, log);
      continue;
    }
    Put("tail.png", written.substr(log.size()));
    const Image picture("tail.png");
    EXPECT_EQ(picture.GetWidth(), 2);
    EXPECT_EQ(picture.GetHeight(), 1);
  }
}

// A picture written through (here into /dev/null) waits in a temporary
// file in $TMPDIR: where that names a folder that is not there, the
// reason names the folder.
TEST(PngFile, ATemporaryFolderThatIsNotThereIsNamed) {
  const std::vector<uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255};  // 2x1
  const char* previous = getenv("TMPDIR");
  const std::string kept = previous ? previous : "";
  setenv("TMPDIR", "no-such-folder", 1);
  std::string why;
  EXPECT_FALSE(WriteReadBackPng("/dev/null", 2, 1, rgba, true, &why));
  if (previous) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(why, "cannot create a temporary file in 'no-such-folder': No such file or directory");
}

}  // namespace
