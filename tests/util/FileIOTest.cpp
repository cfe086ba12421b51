#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "util/FileIO.h"
#include "util/Resources.h"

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

TEST(Resources, LogDirDefaultsToVarTmp) {
  EXPECT_EQ(GetLogDir(), "/var/tmp");
  SetLogDir("logs");
  EXPECT_EQ(GetLogDir(), "logs");
  SetLogDir("/var/tmp");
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

}  // namespace
