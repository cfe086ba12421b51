#include "util/FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "util/Error.h"

namespace {

// Reads the whole file. A regular file must give at least as many bytes as
// its size said (a shorter read is an error); other files (pipes, devices)
// are read until their end. On failure the buffer is left empty.
template <typename Bytes>
bool ReadBytes(const std::string& path, Bytes* bytes, bool* openFailed) {
  bytes->clear();
  *openFailed = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *openFailed = true;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // The size is a hint for regular files and the least we must get; other
  // files (pipes, devices) are read until their end.
  size_t expected = S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
  Bytes data;
  data.resize(expected > 0 ? expected : 4096);
  size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (!ok || got < expected) return false;
  data.resize(got);
  bytes->swap(data);
  return true;
}

bool WriteBytes(const std::string& path, const char* data, size_t n, bool* openFailed) {
  *openFailed = false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *openFailed = true;
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(w);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

void ErrorLine(const char* what, const std::string& path) {
  std::cerr << what << path << std::endl;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  VB_TRACE();
  std::string text;
  bool openFailed;
  if (!ReadBytes(path, &text, &openFailed)) {
    ErrorLine(openFailed ? "error opening file: " : "error reading file: ", path);
    return std::string();
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  VB_TRACE();
  bool openFailed;
  if (WriteBytes(path, text.data(), text.size(), &openFailed)) return true;
  ErrorLine(openFailed ? "WriteFile: error opening file: " : "WriteFile: error writing file: ",
            path);
  return false;
}

bool ReadFile(const std::string& path, Array<char>* contents) {
  VB_TRACE();
  VB_ASSERT(contents);
  bool openFailed;
  return ReadBytes(path, contents, &openFailed);
}

bool WriteFile(const std::string& path, const Array<char>& contents) {
  VB_TRACE();
  bool openFailed;
  return WriteBytes(path, contents.data(), contents.size(), &openFailed);
}

bool FilesAreIdentical(const std::string& a, const std::string& b) {
  VB_TRACE();
  Array<char> first, second;
  ReadFile(a, &first);
  ReadFile(b, &second);
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin());
}

FILE* OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

int32_t swapLongEndian(int32_t value) {
  return int32_t(__builtin_bswap32(uint32_t(value)));
}

int16_t swapShortEndian(int16_t value) {
  return int16_t(__builtin_bswap16(uint16_t(value)));
}

TemporaryOutput::~TemporaryOutput() {
  if (!_path.empty()) unlink(_path.c_str());
}

int TemporaryOutput::Create(const std::string& output) {
  const std::filesystem::path dir = std::filesystem::path(output).parent_path();
  std::string pattern = (dir.empty() ? std::string(".") : dir.string()) + "/." + _prefix + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) _path = pattern;
  return fd;
}

bool TemporaryOutput::MoveTo(const std::string& output) {
  const mode_t mask = umask(0);
  umask(mask);
  if (chmod(_path.c_str(), 0666 & ~mask) != 0) return false;
  if (rename(_path.c_str(), output.c_str()) != 0) return false;
  _path.clear();
  return true;
}
