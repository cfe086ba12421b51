#include "util/FileIO.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "util/Error.h"
#include "util/Outputs.h"
#include "util/Thread.h"

namespace {

// Why a bounded read failed.
enum class ReadFailure { kNone, kOpen, kNotRegular, kTooLarge, kRead };

// Storage for bytes as they arrive, never zeroed first. A block of 2 MiB or
// more is mapped on a huge page's boundary and asks for huge pages: filling
// it then takes a few page faults instead of one for every 4 KiB, which is
// what reading an endless device to its bound mostly costs.
class ReadBlock {
public:
  static constexpr size_t kHugePage = size_t(2) << 20;

  explicit ReadBlock(size_t size) : _size(size) {
    if (size < kHugePage) {
      _data = new (std::nothrow) char[size];
      return;
    }
    _mappedSize = (size + 4095) & ~size_t(4095);
    const size_t mapped = _mappedSize + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    const uintptr_t start = (uintptr_t(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const size_t head = size_t(start - uintptr_t(p));
    if (head > 0) munmap(p, head);
    if (head < kHugePage) munmap(reinterpret_cast<char*>(start) + _mappedSize, kHugePage - head);
    _data = reinterpret_cast<char*>(start);
    madvise(_data, _mappedSize, MADV_HUGEPAGE);
  }
  ~ReadBlock() {
    if (_mappedSize > 0) {
      if (_data) munmap(_data, _mappedSize);
    } else {
      delete[] _data;
    }
  }
  ReadBlock(const ReadBlock&) = delete;
  ReadBlock& operator=(const ReadBlock&) = delete;

  char* Data() const { return _data; }
  size_t Size() const { return _size; }
  size_t used = 0;

private:
  char* _data = nullptr;
  size_t _size;
  size_t _mappedSize = 0;  // when mapped
};

// Reads the descriptor to its end into *bytes, holding at most maxBytes: a
// regular file whose size says more is refused unread, and any other read
// stops at maxBytes + 1 bytes. A regular file must give at least as many
// bytes as its size said (a shorter read is an error). On failure the
// buffer is left empty and errno tells why a read failed.
//
// The bytes arrive in blocks (one of a regular file's size, else 64 KiB,
// then 2 MiB at a time) that are never copied while more come, and are
// copied once into *bytes when all of them have come.
template <typename Bytes>
ReadFailure ReadBounded(int fd, size_t maxBytes, Bytes* bytes) {
  bytes->clear();
  struct stat st;
  if (fstat(fd, &st) != 0) return ReadFailure::kRead;
  // The size is a hint for regular files and the least we must get; other
  // files (pipes, devices) are read until their end or the bound.
  const size_t expected = S_ISREG(st.st_mode) && st.st_size > 0 ? size_t(st.st_size) : 0;
  if (expected > maxBytes) return ReadFailure::kTooLarge;
  // One byte more than the bound tells a larger file.
  const size_t most = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  std::vector<std::unique_ptr<ReadBlock>> blocks;
  size_t got = 0;
  // A pipe or a device may keep the read waiting for its other end: an
  // ending signal gives it up.
  const bool mayWait = !S_ISREG(st.st_mode);
  EndingSignalWait ticking(mayWait);
  for (;;) {
    if (blocks.empty() || blocks.back()->used == blocks.back()->Size()) {
      if (got >= most) break;
      const size_t next = blocks.empty() ? (expected > 0 ? expected + 1 : size_t(65536))
                                         : ReadBlock::kHugePage;
      blocks.push_back(std::make_unique<ReadBlock>(std::min(next, most - got)));
      if (!blocks.back()->Data()) {
        errno = ENOMEM;
        return ReadFailure::kRead;
      }
    }
    ReadBlock& block = *blocks.back();
    if (mayWait && EndingSignal() != 0) {
      errno = EINTR;
      return ReadFailure::kRead;
    }
    ssize_t n = read(fd, block.Data() + block.used, block.Size() - block.used);
    if (n < 0) {
      if (errno == EINTR && EndingSignal() == 0) continue;
      return ReadFailure::kRead;
    }
    if (n == 0) break;
    block.used += size_t(n);
    got += size_t(n);
  }
  if (got > maxBytes) return ReadFailure::kTooLarge;
  if (got < expected) {
    errno = EIO;
    return ReadFailure::kRead;
  }
  bytes->reserve(got);
  for (const auto& block : blocks) bytes->insert(bytes->end(), block->Data(), block->Data() + block->used);
  return ReadFailure::kNone;
}

// Opens the file, waiting for a FIFO's writer only when asked to (and
// never for a read of regular files only), and reads it with ReadBounded.
template <typename Bytes>
ReadFailure ReadPathBounded(const std::string& path, size_t maxBytes, FileKinds kinds,
                            FifoOpen fifo, Bytes* bytes) {
  bytes->clear();
  const int fd = OpenForOtherEnd(path, O_RDONLY, kinds == FileKinds::kAny ? fifo : FifoOpen::kNoWait);
  if (fd < 0) return ReadFailure::kOpen;
  struct stat st;
  if (kinds == FileKinds::kRegular && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return ReadFailure::kNotRegular;
  }
  const ReadFailure failure = ReadBounded(fd, maxBytes, bytes);
  const int error = errno;
  close(fd);
  errno = error;
  return failure;
}

// Why a read failed, in words (errno as the failure left it).
std::string FailureReason(ReadFailure failure, size_t maxBytes) {
  switch (failure) {
    case ReadFailure::kNone: break;
    case ReadFailure::kOpen:
    case ReadFailure::kRead: return std::strerror(errno);
    case ReadFailure::kNotRegular: return "not a regular file";
    case ReadFailure::kTooLarge: return LargerThan(maxBytes);
  }
  return std::string();
}

template <typename Bytes>
bool ReadAtMost(const std::string& path, size_t maxBytes, Bytes* contents, std::string* error,
                FileKinds kinds, FifoOpen fifo) {
  const ReadFailure failure = ReadPathBounded(path, maxBytes, kinds, fifo, contents);
  if (failure == ReadFailure::kNone) return true;
  if (error) *error = FailureReason(failure, maxBytes);
  return false;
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

std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

int OpenForOtherEnd(const std::string& path, int access, FifoOpen fifo) {
  const bool wait = fifo == FifoOpen::kWait;
  int fd;
  {
    EndingSignalWait ticking(wait);
    do {
      if (wait && EndingSignal() != 0) {
        errno = EINTR;
        return -1;
      }
      fd = open(path.c_str(), access | (wait ? 0 : O_NONBLOCK) | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string ReadFile(const std::string& path, size_t maxBytes) {
  VB_TRACE();
  std::string text;
  switch (ReadPathBounded(path, maxBytes, FileKinds::kAny, FifoOpen::kNoWait, &text)) {
    case ReadFailure::kNone: break;
    case ReadFailure::kOpen: ErrorLine("error opening file: ", path); return std::string();
    case ReadFailure::kTooLarge:
      ErrorLine("error reading file: ", path + " (" + LargerThan(maxBytes) + ")");
      return std::string();
    default: ErrorLine("error reading file: ", path); return std::string();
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
  return ReadPathBounded(path, kReadFileMaxBytes, FileKinds::kAny, FifoOpen::kNoWait, contents) ==
         ReadFailure::kNone;
}

bool ReadFileAtMost(const std::string& path, size_t maxBytes, std::string* contents,
                    std::string* error, FileKinds kinds, FifoOpen fifo) {
  return ReadAtMost(path, maxBytes, contents, error, kinds, fifo);
}

bool ReadFileAtMost(const std::string& path, size_t maxBytes, Array<char>* contents,
                    std::string* error, FileKinds kinds, FifoOpen fifo) {
  return ReadAtMost(path, maxBytes, contents, error, kinds, fifo);
}

bool ReadDescriptorAtMost(int fd, size_t maxBytes, std::string* contents, std::string* error) {
  const ReadFailure failure = ReadBounded(fd, maxBytes, contents);
  if (failure == ReadFailure::kNone) return true;
  if (error) *error = FailureReason(failure, maxBytes);
  return false;
}

std::string LargerThan(size_t maxBytes) {
  return "larger than " + std::to_string(maxBytes) + " bytes";
}

bool WriteFile(const std::string& path, const Array<char>& contents) {
  VB_TRACE();
  bool openFailed;
  return WriteBytes(path, contents.data(), contents.size(), &openFailed);
}

namespace {

// A file read a block at a time for a comparison; one that cannot be opened
// reads as empty.
class BlockReader {
public:
  explicit BlockReader(const std::string& path)
      : _fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    const int flags = _fd >= 0 ? fcntl(_fd, F_GETFL) : -1;
    if (flags != -1) fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  ~BlockReader() {
    if (_fd >= 0) close(_fd);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  bool Stat(struct stat* st) const { return _fd >= 0 && fstat(_fd, st) == 0; }
  // Fills the buffer as far as the file goes: the bytes read (fewer only
  // at its end), or -1 when a read failed.
  ssize_t Fill(char* buffer, size_t size) {
    size_t got = 0;
    while (_fd >= 0 && got < size) {
      const ssize_t n = read(_fd, buffer + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += size_t(n);
    }
    return ssize_t(got);
  }

private:
  int _fd;
};

}  // namespace

bool FilesAreIdentical(const std::string& a, const std::string& b) {
  VB_TRACE();
  BlockReader first(a), second(b);
  struct stat sa, sb;
  if (first.Stat(&sa) && second.Stat(&sb)) {
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size != sb.st_size) return false;
  }
  constexpr size_t kBlock = size_t(1) << 16;
  std::unique_ptr<char[]> blocks(new char[2 * kBlock]);
  char* const x = blocks.get();
  char* const y = x + kBlock;
  for (;;) {
    const ssize_t n = first.Fill(x, kBlock);
    const ssize_t m = second.Fill(y, kBlock);
    if (n < 0 || m < 0 || n != m || std::memcmp(x, y, size_t(n)) != 0) return false;
    if (size_t(n) < kBlock) return true;
  }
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

bool CloseWritten(FILE* file, bool written, std::string* reason, const char* otherwise) {
  int error = written || !std::ferror(file) ? 0 : errno;
  if (std::fclose(file) != 0) {
    if (written || error == 0) error = errno;
    written = false;
  }
  if (!written) *reason = error != 0 ? std::strerror(error) : otherwise;
  return written;
}

int32_t swapLongEndian(int32_t value) {
  return int32_t(__builtin_bswap32(uint32_t(value)));
}

int16_t swapShortEndian(int16_t value) {
  return int16_t(__builtin_bswap16(uint16_t(value)));
}
