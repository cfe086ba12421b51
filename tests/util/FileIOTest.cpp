#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HugeFiles.h"
#include "support/StartedChild.h"
#include "util/FileIO.h"
#include "util/Outputs.h"
#include "util/Resources.h"

// Every change of the umask in this program is counted: the library must
// never make one (a file another thread creates meanwhile would get the
// changed mask). This definition stands in for the C library's.
std::atomic<int> umaskCalls{0};
extern "C" mode_t umask(mode_t mask) {
  ++umaskCalls;
  return mode_t(syscall(SYS_umask, mask));
}

namespace {

// Tests run in a fresh temporary directory, so relative names are private.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Resources, PathsJoinAsGiven) {
  struct Case {
    std::string dir, name, path;
  } cases[] = {
      {"/r", "path.vs", "/r/path.vs"},
      {"/r", "/path.vs", "/r//path.vs"},
      {"/r/", "path.vs", "/r//path.vs"},
      {"rel", "a/../b", "rel/a/../b"},
  };
  for (const Case& c : cases) {
    SetResourcesDir(c.dir);
    EXPECT_EQ(GetResourcesDirPath(), c.dir);
    EXPECT_EQ(GetResourcePath(c.name), c.path);
  }
}

TEST(Resources, ReadResourceReadsFromTheDirectory) {
  mkdir("res", 0700);
  Put("res/shader.fs", "void main() {}");
  SetResourcesDir("res");
  EXPECT_EQ(ReadResource("shader.fs"), "void main() {}\n");
}

TEST(ResourcesDeathTest, UnsetDirectoryIsFatal) {
  SetResourcesDir("");
  EXPECT_DEATH(GetResourcesDirPath(), "Assertion failed: _resourcesDir != \"\"");
  EXPECT_DEATH(GetResourcePath("x"), "Assertion failed: not _resourcesDir.empty\\(\\)");
}

// VELBRIN_LOG_DIR for as long as it lives (unset for an empty optional); the
// value it had after.
class LogDirVariable {
public:
  LogDirVariable() {
    if (const char* value = getenv("VELBRIN_LOG_DIR")) _kept = value;
  }
  ~LogDirVariable() {
    if (_kept) setenv("VELBRIN_LOG_DIR", _kept->c_str(), 1);
    else unsetenv("VELBRIN_LOG_DIR");
  }
  void Set(const std::optional<std::string>& value) {
    if (value) setenv("VELBRIN_LOG_DIR", value->c_str(), 1);
    else unsetenv("VELBRIN_LOG_DIR");
  }
  LogDirVariable(const LogDirVariable&) = delete;
  LogDirVariable& operator=(const LogDirVariable&) = delete;

private:
  std::optional<std::string> _kept;
};

TEST(Resources, LogDirDefaultsToVarTmp) {
  LogDirVariable variable;
  variable.Set(std::nullopt);
  EXPECT_EQ(GetLogDir(), "/var/tmp");
  SetLogDir("logs");
  EXPECT_EQ(GetLogDir(), "logs");
  SetLogDir("");
  EXPECT_EQ(GetLogDir(), "/var/tmp");
}

// Where no log folder is set, VELBRIN_LOG_DIR names it (a host's plug-in
// has no other way to be told), made absolute against the working folder of
// the moment; a value that names no folder this user can make files in is
// passed over for /var/tmp, with a warning once for each value, and never
// ends the process.
TEST(Resources, LogDirFromTheEnvironment) {
  LogDirVariable variable;
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(mkdir("logs", 0700), 0);
  ASSERT_EQ(mkdir("logs/inner", 0700), 0);
  std::ofstream("file") << "x";
  ASSERT_EQ(symlink("logs", "link"), 0);
  struct Case {
    std::optional<std::string> value;
    std::string dir;
    bool warned;
  } cases[] = {
      {std::nullopt, "/var/tmp", false},
      {"", "/var/tmp", false},
      {"logs", here + "/logs", false},
      {here + "/logs", here + "/logs", false},
      {"link", here + "/link", false},
      {"missing", "/var/tmp", true},
      {"file", "/var/tmp", true},
      {"file/below", "/var/tmp", true},
      {std::string(8192, 'x'), "/var/tmp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value->substr(0, 40) : "unset");
    variable.Set(c.value);
    for (int call : {1, 2}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(GetLogDir(), c.dir);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(said.find("Warning: the log folder VELBRIN_LOG_DIR names") != std::string::npos,
                c.warned && call == 1)
          << said;
    }
  }
  // A relative name follows the working folder; one that cannot be written
  // in is passed over too (root writes anywhere).
  variable.Set("inner");
  ASSERT_EQ(chdir("logs"), 0);
  EXPECT_EQ(GetLogDir(), here + "/logs/inner");
  ASSERT_EQ(chdir(here.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetLogDir(), "/var/tmp");
  testing::internal::GetCapturedStderr();
  if (geteuid() != 0) {
    ASSERT_EQ(chmod("logs/inner", 0500), 0);
    variable.Set("logs/inner");
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetLogDir(), "/var/tmp");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot make files in it"), std::string::npos);
    chmod("logs/inner", 0700);
  }
  // A folder set comes first.
  variable.Set("logs");
  SetLogDir("/set");
  EXPECT_EQ(GetLogDir(), "/set");
  SetLogDir("");
  EXPECT_EQ(GetLogDir(), here + "/logs");
}

TEST(FileIO, ReadTextEndsEveryLineWithANewline) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"a\nb", "a\nb\n"},
      {"a\n", "a\n"},
      {"", ""},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"\n\n", "\n\n"},
      {std::string("x\0y", 3), std::string("x\0y\n", 4)},
  };
  for (const Case& c : cases) {
    Put("text.txt", c.bytes);
    EXPECT_EQ(ReadFile("text.txt"), c.text);
  }
}

TEST(FileIO, ReadTextFailuresGiveEmptyTextAndOneLine) {
  mkdir("adir", 0700);
  struct Case {
    std::string path, line;
  } cases[] = {
      {"missing.txt", "error opening file: missing.txt\n"},
      {"adir", "error reading file: adir\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadFile(c.path), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(FileIO, WriteTextCreatesAndTruncates) {
  ASSERT_TRUE(WriteFile("out.txt", "first, longer text"));
  EXPECT_EQ(Get("out.txt"), "first, longer text");
  ASSERT_TRUE(WriteFile("out.txt", "b"));
  EXPECT_EQ(Get("out.txt"), "b");
  ASSERT_TRUE(WriteFile("out.txt", ""));
  EXPECT_EQ(Get("out.txt"), "");
}

TEST(FileIO, WriteTextFailuresReturnFalseWithoutEnding) {
  struct Case {
    std::string path, line;
  } cases[] = {
      {"no/such/dir/out.txt", "WriteFile: error opening file: no/such/dir/out.txt\n"},
      {"/dev/full", "WriteFile: error writing file: /dev/full\n"},  // no space left
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteFile(c.path, "some text"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(FileIO, ByteSwaps) {
  EXPECT_EQ(swapLongEndian(0x04030201), 0x01020304);
  EXPECT_EQ(swapLongEndian(int32_t(0x000000ff)), int32_t(0xff000000));
  EXPECT_EQ(swapShortEndian(0x1234), 0x3412);
  EXPECT_EQ(swapShortEndian(0x0080), -32768);
  EXPECT_EQ(swapShortEndian(swapShortEndian(-2)), -2);
}

}  // namespace

namespace {

Array<char> Bytes(const std::string& s) { return Array<char>(s.begin(), s.end()); }

TEST(FileIO, ReadBytesReplacesTheWholeArray) {
  struct Case {
    std::string file;
    std::string before;
  } cases[] = {
      {std::string("a\0b\r\n", 5), "much longer old contents"},  // shrinks
      {"0123456789", "x"},                                        // grows
      {"", "old"},                                                // empties
  };
  for (const Case& c : cases) {
    Put("bytes.bin", c.file);
    Array<char> a = Bytes(c.before);
    EXPECT_TRUE(ReadFile("bytes.bin", &a));
    EXPECT_EQ(std::string(a.begin(), a.end()), c.file);
  }
}

TEST(FileIO, ReadBytesFailureClearsTheArray) {
  mkdir("bdir", 0700);
  for (const char* path : {"missing.bin", "bdir"}) {
    Array<char> a = Bytes("old");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadFile(path, &a)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(a.empty()) << path;
  }
}

TEST(FileIO, ReadBytesOfANonRegularFileReadsToItsEnd) {
  Array<char> a;
  EXPECT_TRUE(ReadFile("/proc/self/stat", &a));  // its size says 0
  EXPECT_FALSE(a.empty());
}

// A read holds no more than its bound: a larger regular file is refused
// unread, a device or a pipe that never ends is read one byte past the
// bound, and a FIFO without a writer reads as empty at once.
TEST(FileIO, BoundedReadsStopOneBytePastTheBound) {
  constexpr size_t kBound = 1000;
  Put("exact", std::string(kBound, 'x'));
  Put("over", std::string(kBound + 1, 'x'));
  ASSERT_TRUE(test_huge::MakeSparse("sparse"));
  ASSERT_TRUE(test_huge::LinkToZero("zero"));
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  // A pipe a writer fills until its reader is gone.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto oldPipeSignal = signal(SIGPIPE, SIG_IGN);
  std::thread writer([fd = ends[1]] {
    const std::string block(4096, 'p');
    while (write(fd, block.data(), block.size()) > 0) {}
    close(fd);
  });
  const std::string piped = "/proc/self/fd/" + std::to_string(ends[0]);
  struct Case {
    std::string path;
    FileKinds kinds;
    size_t bytes;        // read, when why is empty
    std::string why;
  } cases[] = {
      {"exact", FileKinds::kAny, kBound, ""},
      {"exact", FileKinds::kRegular, kBound, ""},
      {"over", FileKinds::kAny, 0, "larger than 1000 bytes"},
      {"sparse", FileKinds::kAny, 0, "larger than 1000 bytes"},
      {"zero", FileKinds::kAny, 0, "larger than 1000 bytes"},
      {piped, FileKinds::kAny, 0, "larger than 1000 bytes"},
      {"fifo", FileKinds::kAny, 0, ""},
      {"zero", FileKinds::kRegular, 0, "not a regular file"},
      {"fifo", FileKinds::kRegular, 0, "not a regular file"},
      {"missing", FileKinds::kAny, 0, "No such file or directory"},
  };
  for (const Case& c : cases) {
    Array<char> bytes = Bytes("old");
    std::string why;
    bool read = false;
    const double seconds =
        test_huge::ProcessorSeconds([&] { read = ReadFileAtMost(c.path, kBound, &bytes, &why, c.kinds); });
    EXPECT_EQ(read, c.why.empty()) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_EQ(bytes.size(), c.bytes) << c.path;
    EXPECT_LT(seconds, 1.0) << c.path;
  }
  close(ends[0]);
  writer.join();
  signal(SIGPIPE, oldPipeSignal);
  // Standard input, or any open descriptor, the same way.
  const int zero = open("/dev/zero", O_RDONLY);
  std::string text, why;
  EXPECT_FALSE(ReadDescriptorAtMost(zero, kBound, &text, &why));
  EXPECT_EQ(why, "larger than 1000 bytes");
  close(zero);
}

// The whole-file reads without a bound of their caller's take at most
// kReadFileMaxBytes.
TEST(FileIO, WholeFileReadsHaveABoundOfTheirOwn) {
  ASSERT_TRUE(test_huge::MakeSparse("sparse", "text"));
  ASSERT_TRUE(test_huge::LinkToZero("zero"));
  const std::string larger = " (larger than " + std::to_string(kReadFileMaxBytes) + " bytes)\n";
  for (const std::string path : {"sparse", "zero"}) {
    Array<char> bytes = Bytes("old");
    const double seconds = test_huge::ProcessorSeconds([&] { EXPECT_FALSE(ReadFile(path, &bytes)); });
    EXPECT_TRUE(bytes.empty());
    EXPECT_LT(seconds, 1.0) << path;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error reading file: " + path + larger);
  }
  // A bound of the caller's own.
  Put("small", "0123456789");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadFile("small", 9), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error reading file: small (larger than 9 bytes)\n");
  EXPECT_EQ(ReadFile("small", 10), "0123456789\n");
}

TEST(FileIODeathTest, ReadBytesIntoNullIsFatal) {
  EXPECT_DEATH(ReadFile("x", static_cast<Array<char>*>(nullptr)), "Assertion failed: contents");
}

TEST(FileIO, WriteBytes) {
  std::string data("\0\1\2\xff", 4);
  ASSERT_TRUE(WriteFile("w.bin", Bytes(data)));
  EXPECT_EQ(Get("w.bin"), data);
  ASSERT_TRUE(WriteFile("w.bin", Array<char>()));  // truncates to nothing
  EXPECT_EQ(Get("w.bin"), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteFile("no/dir/w.bin", Bytes(data)));
  EXPECT_FALSE(WriteFile("/dev/full", Bytes(data)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FileIO, FilesAreIdentical) {
  Put("one", "same bytes");
  Put("two", "same bytes");
  Put("three", "same bytez");
  Put("four", "same");
  Put("empty", "");
  EXPECT_TRUE(FilesAreIdentical("one", "two"));
  EXPECT_FALSE(FilesAreIdentical("one", "three"));  // one byte differs
  EXPECT_FALSE(FilesAreIdentical("one", "four"));   // a prefix
  EXPECT_TRUE(FilesAreIdentical("missing1", "missing2"));
  EXPECT_TRUE(FilesAreIdentical("missing1", "empty"));  // unreadable counts as empty
}

// Files past the whole-file reads' bound are compared whole: 17 MiB files
// that differ only in their last byte differ, equal ones are identical.
TEST(FileIO, FilesAreIdenticalComparesWholeFilesPastTheReadBound) {
  std::string bytes(size_t(17) << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
  Put("big", bytes);
  Put("same", bytes);
  bytes.back() = char(bytes.back() + 1);
  Put("last", bytes);
  EXPECT_TRUE(FilesAreIdentical("big", "same"));
  EXPECT_FALSE(FilesAreIdentical("big", "last"));
  EXPECT_FALSE(FilesAreIdentical("last", "same"));
}

// Writes the bytes to `output` the way the programs write their outputs:
// into a temporary beside its target, then moved into place. errno, or 0.
int WriteOutput(const std::string& output, const std::string& bytes) {
  TemporaryOutput out("velbrin-test");
  const int fd = out.Create(output);
  if (fd < 0) return errno;
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ok = close(fd) == 0 && ok;
  if (!ok) return EIO;
  return out.MoveTo(output) ? 0 : errno;
}

// The folder's entries, with what kind each is.
std::string Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto kind = entry.symlink_status().type();
    const char* tag = kind == std::filesystem::file_type::symlink ? "@"
                      : kind == std::filesystem::file_type::fifo  ? "|"
                      : kind == std::filesystem::file_type::directory ? "/" : "";
    names.insert(entry.path().filename().string() + tag);
  }
  std::string out;
  for (const std::string& name : names) out += name + " ";
  return out;
}

// What a descriptor (blocking or not) brings until its end, `size` bytes,
// or ten seconds without a byte, whichever comes first.
std::string ReadUntil(int fd, size_t size = SIZE_MAX) {
  std::string got;
  char buffer[4096];
  pollfd wait{fd, POLLIN, 0};
  while (got.size() < size && poll(&wait, 1, 10000) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A symbolic link is followed: its target is replaced in its own folder and
// the link stays; a chain of links is followed to its end, a dangling link
// makes its target, a loop is refused. Nothing is left beside either.
TEST(TemporaryOutput, FollowsSymbolicLinks) {
  ASSERT_EQ(mkdir("real", 0700), 0);
  ASSERT_EQ(mkdir("sub", 0700), 0);
  Put("real/a.wav", "old a");
  Put("real/b.wav", "old b");
  const std::string absolute = std::filesystem::absolute("real/b.wav").string();
  ASSERT_EQ(symlink("real/a.wav", "relative"), 0);
  ASSERT_EQ(symlink(absolute.c_str(), "absolute"), 0);
  ASSERT_EQ(symlink("../relative", "sub/chain"), 0);  // sub/chain -> relative -> real/a.wav
  ASSERT_EQ(symlink("real/new.wav", "dangling"), 0);
  ASSERT_EQ(symlink("loop2", "loop1"), 0);
  ASSERT_EQ(symlink("loop1", "loop2"), 0);
  struct Case {
    const char* output;
    const char* target;  // what must hold the bytes
    int error;
  };
  const Case cases[] = {
      {"relative", "real/a.wav", 0},
      {"absolute", "real/b.wav", 0},
      {"sub/chain", "real/a.wav", 0},
      {"dangling", "real/new.wav", 0},
      {"loop1", nullptr, ELOOP},
  };
  const std::string links = Listing(".");
  for (const Case& c : cases) {
    const std::string bytes = std::string("new through ") + c.output;
    EXPECT_EQ(WriteOutput(c.output, bytes), c.error) << c.output;
    if (c.target) { EXPECT_EQ(Get(c.target), bytes) << c.output; }
    EXPECT_EQ(Listing("."), links) << c.output;  // every link still a link, nothing beside
  }
  EXPECT_EQ(Listing("real"), "a.wav b.wav new.wav ");
  EXPECT_EQ(Listing("sub"), "chain@ ");
}

// A path naming a FIFO is written through (a reader gets the bytes; with no
// reader it is refused at once, never waited for); a directory is refused.
// Neither is replaced.
TEST(TemporaryOutput, WritesThroughOrRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  // The reader opens without waiting for a writer, then waits for data at
  // most ten seconds (a FIFO replaced by a file never gets any).
  std::string got;
  std::atomic<bool> open{false};
  std::thread reader([&] {
    const int fd = ::open("pipe", O_RDONLY | O_NONBLOCK);
    open = true;
    got = ReadUntil(fd);
    close(fd);
  });
  while (!open) usleep(1000);
  EXPECT_EQ(WriteOutput("pipe", "through the pipe"), 0);
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  // No reader now.
  EXPECT_EQ(WriteOutput("pipe", "nobody reads"), ENXIO);
  EXPECT_EQ(WriteOutput("folder", "a directory"), EISDIR);
  EXPECT_EQ(Listing("."), "folder/ pipe| ");
  EXPECT_EQ(Listing("folder"), "");
}

// A path that names a descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, a link to one) is written through the descriptor the
// program started with, never by replacing the file it leads to: appended
// where it is in append mode (`>> log`), from its position otherwise. One
// that was closed at start (a file opened since took its number), that
// holds another file than then, or that is open for reading only is
// refused, and every file stays as it was.
TEST(TemporaryOutput, WritesThroughTheDescriptorAPathNames) {
  const std::string bytes = "RIFF, and the rest of the output";
  const std::string log = "earlier line 1\nearlier line 2\n", input = "the input recording";
  // The file opened on descriptor fd, whatever number open gives it: the
  // lowest free one may be fd itself (as when the test program started
  // with descriptors 3 and 4 open), which stays open then.
  auto onto = [](const char* path, int flags, int fd, off_t at = 0) {
    const int opened = open(path, flags);
    if (opened < 0 || lseek(opened, at, SEEK_SET) != at || dup2(opened, fd) != fd) _exit(90);
    if (opened != fd) close(opened);
  };
  // The number open gives next, here and in the child forked for a case.
  const int next = [] {
    const int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
  }();
  auto appendLog = [&] { onto("log", O_WRONLY | O_APPEND, 1); };
  auto nothing = [] {};
  struct Case {
    const char* what;
    std::function<void()> atStart, since;
    std::string output;
    bool seekable;
    std::string refusal;  // empty: written
    std::string logAfter, inputAfter, errorsAfter;
  } cases[] = {
      {"appended", appendLog, nothing, "/dev/stdout", false, "", log + bytes, input, ""},
      {"appended, seekable", appendLog, nothing, "/dev/stdout", true, "", log + bytes, input, ""},
      {"through a link", appendLog, nothing, "link", true, "", log + bytes, input, ""},
      {"standard error", [&] { onto("log", O_WRONLY | O_APPEND, 2); }, nothing, "/dev/stderr", false,
       "", log + bytes, input, ""},
      {"at its position", [&] { onto("log", O_WRONLY, 1, 15); }, nothing, "/dev/fd/1", true, "",
       log.substr(0, 15) + bytes, input, ""},
      {"closed at start", [] { close(1); }, [&] { if (open("in.wav", O_RDWR) != 1) _exit(91); },
       "/dev/stdout", true, "standard output is closed", log, input, ""},
      {"closed at start, by /proc", [] { close(1); },
       [&] { if (open("in.wav", O_RDWR) != 1) _exit(91); }, "/proc/self/fd/1", false,
       "standard output is closed", log, input, ""},
      {"opened since", nothing, [&] { onto("in.wav", O_RDWR, 7); }, "/dev/fd/7", false,
       "descriptor 7 is closed", log, input, ""},
      {"another file since", appendLog, [&] { onto("in.wav", O_RDWR, 1); }, "/dev/stdout", true,
       "standard output is closed", log, input, ""},
      {"read only", [&] { onto("in.wav", O_RDONLY, 5); }, nothing, "/dev/fd/5", false,
       "descriptor 5 is not open for writing", log, input, ""},
      {"read only, on the number open gives", [&] { onto("in.wav", O_RDONLY, next); }, nothing,
       "/dev/fd/" + std::to_string(next), false,
       "descriptor " + std::to_string(next) + " is not open for writing", log, input, ""},
      // Standard output kept aside: printing goes to standard error, the
      // output to the kept descriptor; that descriptor's own number is the
      // program's, not one it started with.
      {"kept aside",
       [&] {
         appendLog();
         onto("errors", O_WRONLY, 2);
       },
       [] {
         if (!KeepStandardOutputAside()) _exit(92);
         std::printf("printed\n");
         std::fflush(stdout);
       },
       "/dev/stdout", true, "", log + bytes, input, "printed\n"},
  };
  ASSERT_EQ(symlink("/dev/stdout", "link"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("log", log);
    Put("in.wav", input);
    Put("errors", "");
    const int status = test_started::Run(
        [&] {
          c.atStart();
        },
        [&] {
          c.since();
          TemporaryOutput out("velbrin-test");
          const int fd = out.Create(c.output);
          bool ok = fd >= 0;
          if (ok && c.seekable) {
            ok = write(fd, "????", 4) == 4 && write(fd, bytes.data() + 4, bytes.size() - 4) == ssize_t(bytes.size() - 4) &&
                 pwrite(fd, bytes.data(), 4, 0) == 4;
          } else if (ok) {
            ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
          }
          if (fd >= 0) ok = close(fd) == 0 && ok;
          ok = ok && out.MoveTo(c.output);
          if (!ok) Put("why", out.Reason());
          return ok ? 0 : 1;
        });
    EXPECT_EQ(status, c.refusal.empty() ? 0 : 1);
    if (!c.refusal.empty()) {
      EXPECT_EQ(Get("why"), c.refusal);
    }
    EXPECT_EQ(Get("log"), c.logAfter);
    EXPECT_EQ(Get("in.wav"), c.inputAfter);
    EXPECT_EQ(Get("errors"), c.errorsAfter);
    std::filesystem::remove("why");
    EXPECT_EQ(Listing("."), "errors in.wav link@ log ");
  }
  // The names, as the programs tell them.
  int fd = -1;
  for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link"}) {
    EXPECT_TRUE(NamesDescriptor(path, &fd) && fd == 1) << path;
  }
  EXPECT_TRUE(NamesDescriptor("/dev/stderr", &fd) && fd == 2);
  EXPECT_TRUE(NamesDescriptor("/dev/fd/99", &fd) && fd == 99);  // named, though not open
  // Another process's descriptors are not this one's.
  const std::string parents = "/proc/" + std::to_string(getppid()) + "/fd/1";
  for (const std::string& path : {std::string("log"), std::string("/dev/null"),
                                  std::string("/proc/self/status"), parents})
    EXPECT_FALSE(NamesDescriptor(path, &fd)) << path;
}

// Writes the bytes to `output` as a sound-file writer does: through
// Create, a placeholder where the head goes, the rest, then the head
// after a seek back. errno, or 0.
int WriteSeekable(const std::string& output, const std::string& bytes) {
  TemporaryOutput out("velbrin-test");
  const int fd = out.Create(output);
  if (fd < 0) return errno;
  const size_t head = 4;
  bool ok = write(fd, "????", head) == ssize_t(head) &&
            write(fd, bytes.data() + head, bytes.size() - head) == ssize_t(bytes.size() - head) &&
            lseek(fd, 0, SEEK_SET) == 0 && write(fd, bytes.data(), head) == ssize_t(head);
  ok = close(fd) == 0 && ok;
  if (!ok) return EIO;
  return out.MoveTo(output) ? 0 : errno;
}

// Reads `fd` on a thread of its own until `size` bytes came or none came
// for ten seconds.
struct Drain {
  Drain(int fd, size_t size) : thread([this, fd, size] { got = ReadUntil(fd, size); }) {}
  std::string Join() {
    thread.join();
    return got;
  }
  std::string got;
  std::thread thread;
};

// A writer that seeks back writes into a FIFO, an open pipe named through
// /proc (as /dev/stdout names one, directly and through a link) and a
// terminal: the finished bytes are copied through, head and all. The pipe
// is one the program started with (a child that takes it as such), also in
// non-blocking mode: one it opened itself is refused. A reader that goes away fails the copy with
// EPIPE and ends nothing. The temporary leaves nothing in $TMPDIR.
TEST(TemporaryOutput, CopiesWhatIsWrittenWithSeeksThroughPipesAndDevices) {
  ASSERT_EQ(mkdir("tmp", 0700), 0);
  const char* previous = getenv("TMPDIR");
  const std::string kept = previous ? previous : "";
  setenv("TMPDIR", std::filesystem::absolute("tmp").c_str(), 1);
  std::string bytes(200000, '\0');  // more than a pipe holds
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
  bytes.replace(0, 4, "RIFF");

  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const int fifo = open("fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string procPath = "/proc/self/fd/" + std::to_string(ends[1]);
  ASSERT_EQ(symlink(procPath.c_str(), "stdout"), 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  struct Case {
    std::string output;
    int reader;
    bool started;      // written by a child that started with the pipe
    bool nonBlocking;  // which it was given in non-blocking mode
  } cases[] = {{"fifo", fifo, false, false},
               {procPath, ends[0], true, false},
               {"stdout", ends[0], true, false},
               {procPath, ends[0], true, true},
               {terminal, master, false, false}};
  for (const Case& c : cases) {
    const pid_t child =
        c.started ? test_started::Start(
                        [&] {
                          if (c.nonBlocking) fcntl(ends[1], F_SETFL, O_NONBLOCK);
                        },
                        [&] { return WriteSeekable(c.output, bytes); })
                  : 0;
    Drain drain(c.reader, bytes.size());
    EXPECT_EQ(c.started ? test_started::Wait(child) : WriteSeekable(c.output, bytes), 0) << c.output;
    const std::string got = drain.Join();
    EXPECT_EQ(got.size(), bytes.size()) << c.output;
    EXPECT_TRUE(got == bytes) << c.output << ": the bytes differ";
    if (c.nonBlocking) fcntl(ends[1], F_SETFL, 0);
  }
  // The pipe this program opened itself (a few bytes, which the pipe
  // would hold).
  for (const std::string& output : {procPath, std::string("stdout")})
    EXPECT_EQ(WriteSeekable(output, bytes.substr(0, 100)), EBADF) << output;

  // The reader goes away before the copy.
  close(ends[0]);
  const int status = test_started::Run([] {}, [&] {
    TemporaryOutput out("velbrin-test");
    const int fd = out.Create("stdout");
    if (fd < 0) return 1;
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || close(fd) != 0) return 2;
    if (out.MoveTo("stdout") || errno != EPIPE) return 3;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) ? 4 : 0;
  });
  EXPECT_EQ(status, 0);

  EXPECT_EQ(Listing("tmp"), "");
  EXPECT_EQ(Listing("."), "fifo| stdout@ tmp/ ");
  for (int f : {fifo, ends[1], master, slave}) close(f);
  if (previous) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
}

// A file written over keeps its mode; a new one gets the mode a new file
// gets under the umask. The umask is only read, never changed.
TEST(TemporaryOutput, KeepsTheModeAndNeverChangesTheUmask) {
  const mode_t before = umask(022);
  struct Case {
    mode_t existing;  // 0: no file yet
    mode_t mask;
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0755, 077, 0755}, {0444, 022, 0444},
      {0, 022, 0644},    {0, 027, 0640},    {0, 077, 0600},    {0, 0, 0666},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "out" + std::to_string(n++);
    if (c.existing) {
      Put(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.existing), 0);
    }
    umask(c.mask);
    const int calls = umaskCalls;
    EXPECT_EQ(WriteOutput(path, "new"), 0) << path;
    EXPECT_EQ(umaskCalls, calls) << "the umask was changed writing " << path;
    EXPECT_EQ(ModeOf(path), c.expected) << path;
    EXPECT_EQ(Get(path), "new") << path;
  }
  umask(before);
}

// Leftovers of runs that ended early are removed by the next output made in
// their folder: only files named exactly as the prefix's temporaries,
// regular, with one link, owned by this user and untouched for an hour.
TEST(TemporaryOutput, RemovesOnlyItsOwnOldLeftovers) {
  ASSERT_EQ(mkdir("f", 0755), 0);
  const std::string dead = ".velbrin-test-Ab3dE9";
  const char* const kept[] = {
      ".velbrin-test-Ab3dE",     // five characters
      ".velbrin-test-Ab3dE9x",   // seven
      ".velbrin-test-Ab_dE9",    // not a letter or digit
      ".velbrin-other-Ab3dE9",   // another prefix
      "velbrin-test-Ab3dE9",     // no dot
      ".velbrin-test-Young1",    // touched now
      ".velbrin-test-Link01",    // a symbolic link
      ".velbrin-test-Dir001",    // a directory
      ".velbrin-test-Hard01",    // two links
      ".velbrin-test-Other1",    // another owner (as root only)
  };
  for (const std::string& name : {dead}) Put("f/" + name, "left");
  for (const char* name : kept) {
    const std::string path = std::string("f/") + name;
    if (std::string(name) == ".velbrin-test-Link01") {
      ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
    } else if (std::string(name) == ".velbrin-test-Dir001") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else {
      Put(path, "keep");
    }
  }
  ASSERT_EQ(link("f/.velbrin-test-Hard01", "f/hard"), 0);
  const bool root = geteuid() == 0;
  if (root) { ASSERT_EQ(chown("f/.velbrin-test-Other1", 65534, 65534), 0); }
  // Everything two hours old but the young one (and, without the right to
  // give a file away, the one that stands for another owner's).
  const timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  for (const auto& entry : std::filesystem::directory_iterator("f")) {
    const std::string name = entry.path().filename().string();
    if (name == ".velbrin-test-Young1" || (!root && name == ".velbrin-test-Other1")) continue;
    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  }

  ASSERT_EQ(WriteOutput("f/out", "new"), 0);
  std::string expected;
  std::set<std::string> names(std::begin(kept), std::end(kept));
  names.insert("hard");
  names.insert("out");
  for (const std::string& name : names)
    expected += name + (name == ".velbrin-test-Link01" ? "@" : name == ".velbrin-test-Dir001" ? "/" : "") + " ";
  EXPECT_EQ(Listing("f"), expected);
}


// Makes descriptor fd the file opened with the flags; in a started child
// (test_started), where a failure exits 90.
void OpenOnto(const char* path, int flags, int fd) {
  const int opened = open(path, flags | O_CREAT, 0600);
  if (opened < 0 || dup2(opened, fd) != fd) _exit(90);
  close(opened);
}

// Makes descriptor fd the write end of a pipe whose reader has gone.
void ReaderGoneOnto(int fd) {
  int ends[2];
  if (pipe(ends) != 0) _exit(90);
  // Away from fd first: either end may have its number.
  const int writeEnd = fcntl(ends[1], F_DUPFD, fd + 1);
  close(ends[0]);
  close(ends[1]);
  if (writeEnd < 0 || dup2(writeEnd, fd) != fd) _exit(90);
  close(writeEnd);
}

// Writes "[output]" to each output through a TemporaryOutput and moves
// them all as one (MoveAll); 0 when they moved, else the failing one's
// number from 1, with its Reason in the file "why". `beforeMove` runs
// between the writes and the move.
int WriteOutputs(const std::vector<std::string>& outputs,
                 const std::function<void()>& beforeMove = nullptr) {
  std::vector<std::unique_ptr<TemporaryOutput>> temporaries;
  std::vector<TemporaryOutput*> all;
  for (size_t i = 0; i < outputs.size(); ++i) {
    temporaries.push_back(std::make_unique<TemporaryOutput>("velbrin-test"));
    all.push_back(temporaries.back().get());
    const int fd = all.back()->Create(outputs[i]);
    const std::string bytes = "[" + outputs[i] + "]";
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) {
      Put("why", all.back()->Reason());
      return int(i + 1);
    }
  }
  if (beforeMove) beforeMove();
  TemporaryOutput* failed = TemporaryOutput::MoveAll(all);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == failed) {
      Put("why", failed->Reason());
      return int(i + 1);
    }
  return 0;
}

// What is printed never reaches an output, whatever descriptors the
// program started with. A standard descriptor closed at start is filled, so
// no file opened since takes its number (and gets what is printed), and
// still counts as closed; a standard stream an output leads to is kept
// aside, what is printed going to the other one, or nowhere when both are
// outputs or the other is closed.
TEST(TemporaryOutput, PrintedTextNeverReachesAnOutput) {
  auto out = [] { OpenOnto("out", O_WRONLY | O_TRUNC, 1); };
  auto err = [] { OpenOnto("err", O_WRONLY | O_TRUNC, 2); };
  struct Case {
    const char* what;
    std::function<void()> atStart;
    std::vector<std::string> outputs;
    int refused;  // the output refused, from 1; 0: none
    std::string outAfter, errAfter;
  } cases[] = {
      {"standard error closed", [&] { out(); close(2); }, {"/dev/stdout"}, 0, "[/dev/stdout]", ""},
      {"standard output closed", [&] { close(1); err(); }, {"/dev/stderr"}, 0, "", "[/dev/stderr]"},
      {"both closed", [] { close(1); close(2); }, {"/dev/stdout"}, 1, "", ""},
      {"standard error the output", [&] { out(); err(); }, {"/dev/stderr"}, 0,
       "printed\nerror line\n", "[/dev/stderr]"},
      {"both outputs", [&] { out(); err(); }, {"/dev/stdout", "/dev/stderr"}, 0, "[/dev/stdout]",
       "[/dev/stderr]"},
      {"neither an output", [&] { out(); err(); }, {"file"}, 0, "printed\n", "error line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("out", "");
    Put("err", "");
    const int status = test_started::Run(c.atStart, [&] {
      FillClosedStandardDescriptors();
      if (!KeepStandardStreamsFor(c.outputs)) return 91;
      // A file opened now never takes a standard descriptor's number.
      const int other = open("other", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (other <= 2) return 92;
      close(other);
      std::printf("printed\n");
      std::fflush(stdout);
      std::fprintf(stderr, "error line\n");
      return WriteOutputs(c.outputs);
    });
    EXPECT_EQ(status, c.refused);
    if (c.refused) { EXPECT_EQ(Get("why"), "standard output is closed"); }
    EXPECT_EQ(Get("out"), c.outAfter);
    EXPECT_EQ(Get("err"), c.errAfter);
    for (const char* name : {"why", "file", "other"}) std::filesystem::remove(name);
  }
}

// Two paths name one output however they are spelt, whether the file is
// there yet or not: through "." and "..", absolute or relative, through a
// link (dangling: the file it will make), a hard link, a descriptor's two
// names. Nothing is made or changed by asking.
TEST(TemporaryOutput, TheSameOutputHoweverSpelt) {
  ASSERT_EQ(mkdir("sub", 0700), 0);
  Put("old.wav", "old");
  ASSERT_EQ(link("old.wav", "hard.wav"), 0);
  ASSERT_EQ(symlink("new.wav", "dangling"), 0);
  ASSERT_EQ(symlink("sub", "folder"), 0);
  const std::string absolute = std::filesystem::absolute("new.wav").string();
  const std::string listing = Listing(".");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"new.wav", "new.wav", true},
      {"new.wav", "./new.wav", true},
      {"new.wav", "sub/../new.wav", true},
      {"new.wav", absolute, true},
      {"new.wav", "dangling", true},
      {"sub/new.wav", "folder/new.wav", true},
      {"old.wav", "hard.wav", true},
      {"/dev/stdout", "/dev/fd/1", true},
      {"new.wav", "sub/new.wav", false},
      {"new.wav", "other.wav", false},
      {"new.wav", "old.wav", false},
      {"new.wav", "/dev/stdout", false},
      {"no/such/folder/new.wav", "new.wav", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOutput(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SameOutput(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
  EXPECT_EQ(Listing("."), listing);
}

// A run's outputs move as one: every copy through a descriptor first, then
// the renames, so a copy that fails (a reader gone, a file past the size
// limit) replaces no file; a file a copy appended to, or wrote at its
// position, is cut back to the length (and position) it had, whether that
// copy failed itself or one after it did. Neither failure is a signal that
// ends the process.
TEST(TemporaryOutput, AFailedCopyThroughChangesNoFile) {
  const std::string log = "earlier line 1\nearlier line 2\n";
  auto appendLog = [] { OpenOnto("log", O_WRONLY | O_APPEND, 1); };
  // At the log's end, not in append mode: the copy writes at the position.
  auto logAtEnd = [] {
    OpenOnto("log", O_WRONLY, 1);
    if (lseek(1, 0, SEEK_END) < 0) _exit(90);
  };
  // Room for a temporary's bytes, not for the log's and an output's.
  auto limited = [&](size_t bytes) {
    const rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
  };
  struct Case {
    const char* what;
    std::function<void()> atStart;
    std::vector<std::string> outputs;
    int failed;  // from 1
    const char* why;
  } cases[] = {
      {"appended, then a reader gone", [&] { appendLog(); ReaderGoneOnto(3); },
       {"/dev/stdout", "file", "/dev/fd/3"}, 3, "Broken pipe"},
      {"at the end, then a reader gone", [&] { logAtEnd(); ReaderGoneOnto(3); },
       {"/dev/stdout", "/dev/fd/3", "file"}, 2, "Broken pipe"},
      {"a reader gone first", [&] { appendLog(); ReaderGoneOnto(3); },
       {"/dev/fd/3", "/dev/stdout", "file"}, 1, "Broken pipe"},
      {"past the size limit", [&] { appendLog(); limited(log.size() + 8); },
       {"file", "/dev/stdout"}, 2, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("log", log);
    Put("file", "the earlier file");
    const int status = test_started::Run(c.atStart, [&] {
      const int failed = WriteOutputs(c.outputs);
      // Later writes through the log's descriptor land where the run found it.
      return write(1, "later\n", 6) == 6 ? failed : 99;
    });
    EXPECT_EQ(status, c.failed);
    EXPECT_EQ(Get("why"), c.why);
    EXPECT_EQ(Get("log"), log + "later\n");
    EXPECT_EQ(Get("file"), "the earlier file");
    EXPECT_EQ(Listing("."), "file log why ");
    std::filesystem::remove("why");
  }
}

// A move that fails after an output is already in place takes it back: a
// file replaced comes back, a name that held none holds none again, and
// nothing is left beside them. When every output moves, no replaced file
// is left either.
TEST(TemporaryOutput, AFailedMoveChangesNoFile) {
  struct Case {
    const char* what;
    std::function<void()> beforeMove;
    int failed;  // from 1, or 0
    const char* why;
    std::string a, b, listing;  // what "a" and "sub/b" hold after, "-" for none
  } cases[] = {
      {"the second's folder gone", [] { std::filesystem::remove_all("sub"); }, 2,
       "No such file or directory", "old a", "-", "a "},
      {"the second's place a folder now",
       [] {
         std::filesystem::remove("sub/b");
         std::filesystem::create_directory("sub/b");
       },
       2, "Is a directory", "old a", "-", "a sub/ "},
      {"both moved", nullptr, 0, "", "[a]", "[sub/b]", "a sub/ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("sub");
    std::filesystem::remove("why");
    ASSERT_TRUE(std::filesystem::create_directory("sub"));
    Put("a", "old a");
    Put("sub/b", "old b");
    EXPECT_EQ(WriteOutputs({"a", "sub/b"}, c.beforeMove), c.failed);
    EXPECT_EQ(Get("why"), c.why);
    std::filesystem::remove("why");
    EXPECT_EQ(Get("a"), c.a);
    if (c.b != "-") {
      EXPECT_EQ(Get("sub/b"), c.b);
    }
    EXPECT_EQ(Listing("."), c.listing);
    if (std::filesystem::exists("sub")) {
      const std::string inside = Listing("sub");
      EXPECT_TRUE(inside == "b " || inside == "b/ ") << inside;
    }
  }
  // A first output whose name held no file: after a failed move it holds
  // none again.
  std::filesystem::remove_all("sub");
  std::filesystem::remove("a");
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  EXPECT_EQ(WriteOutputs({"a", "sub/b"}, [] { std::filesystem::remove_all("sub"); }), 2);
  std::filesystem::remove("why");
  EXPECT_EQ(Listing("."), "");
}

// With FifoOpen::kWait a named pipe is opened as other tools open it: a read
// waits for its writer, an output for its reader, each coming a moment
// later, and what the pipe brings is what is read and written. Without it
// nothing waits.
TEST(TemporaryOutput, NamedPipesWaitForTheOtherEndWhenAsked) {
  ASSERT_EQ(mkfifo("in", 0600), 0);
  ASSERT_EQ(mkfifo("out", 0600), 0);
  // The other end, 200 ms later; it gives up after ten seconds without
  // the program's end, never blocking.
  std::thread writer([] {
    usleep(200000);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
      fd = open("in", O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(10000);
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    if (write(fd, "the patch", 9) != 9) {}
    close(fd);
  });
  std::string text, why;
  EXPECT_TRUE(ReadFileAtMost("in", 1000, &text, &why, FileKinds::kAny, FifoOpen::kWait)) << why;
  writer.join();
  EXPECT_EQ(text, "the patch");

  std::string got;
  std::thread reader([&got] {
    usleep(200000);
    const int fd = open("out", O_RDONLY | O_NONBLOCK);
    got = ReadUntil(fd);
    close(fd);
  });
  {
    TemporaryOutput output("velbrin-test", FifoOpen::kWait);
    const int fd = output.Create("out");
    EXPECT_GE(fd, 0) << output.Reason();
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "the sound", 9), 9);
      close(fd);
      EXPECT_TRUE(output.MoveTo("out")) << output.Reason();
    }
  }
  reader.join();
  EXPECT_EQ(got, "the sound");

  // Without waiting: a pipe without its other end reads as empty, and is
  // refused as an output.
  EXPECT_TRUE(ReadFileAtMost("in", 1000, &text, &why));
  EXPECT_EQ(text, "");
  EXPECT_EQ(WriteOutput("out", "nobody reads"), ENXIO);
}

}  // namespace
