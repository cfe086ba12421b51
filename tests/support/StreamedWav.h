// WAV input as a program meets it through a pipe: the file's bytes with the
// sizes a writer into a pipe leaves in its header (it cannot go back to
// fill them in), and a program run with those bytes arriving through its
// standard input or through a named pipe, in pieces with pauses between
// them as a slow writer sends them, or without end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace streamed_wav {

// The placeholders writers into a pipe leave for the RIFF and data sizes.
constexpr uint32_t kShortPlaceholder = 0x7ffff000;
constexpr uint32_t kLongPlaceholder = 0xffffffff;
// The true size of the file or of its sound.
constexpr uint64_t kTrueSize = uint64_t(1) << 32;

inline void PutLittleEndian(std::string* bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes->push_back(char((value >> (8 * i)) & 0xff));
}

// A 16-bit PCM WAV file of interleaved samples, its RIFF and data sizes as
// given (kTrueSize: the true ones).
inline std::string Pcm16Wav(int channels, int rate, const std::vector<int16_t>& samples,
                            uint64_t riffSize = kTrueSize, uint64_t dataSize = kTrueSize) {
  const uint32_t soundBytes = uint32_t(samples.size() * 2);
  std::string b = "RIFF";
  PutLittleEndian(&b, riffSize == kTrueSize ? 36 + soundBytes : uint32_t(riffSize), 4);
  b += "WAVEfmt ";
  PutLittleEndian(&b, 16, 4);
  PutLittleEndian(&b, 1, 2);  // integer PCM
  PutLittleEndian(&b, uint32_t(channels), 2);
  PutLittleEndian(&b, uint32_t(rate), 4);
  PutLittleEndian(&b, uint32_t(rate * channels * 2), 4);  // bytes a second
  PutLittleEndian(&b, uint32_t(channels * 2), 2);         // bytes a frame
  PutLittleEndian(&b, 16, 2);
  b += "data";
  PutLittleEndian(&b, dataSize == kTrueSize ? soundBytes : uint32_t(dataSize), 4);
  for (int16_t s : samples) PutLittleEndian(&b, uint16_t(s), 2);
  return b;
}

// A WAV file's bytes with the time its float samples' PEAK chunk was
// written blanked: two renders of the same sound then have the same bytes.
inline std::string WithoutPeakTime(std::string wav) {
  const size_t peak = wav.find("PEAK");
  if (peak != std::string::npos && peak + 16 <= wav.size() && peak < 256)
    wav.replace(peak + 12, 4, 4, '\0');
  return wav;
}

// How the bytes reach the program.
enum class Feed {
  kStandardInput,  // a pipe on its standard input (name it /dev/stdin or -)
  kNamedPipe,      // a named pipe, made at the path given and removed after
  kRegularFile,    // a regular file, written at the path given and removed after
  kSocket,         // a socket on its standard input (one of a pair)
  kFileOnStandardInput,  // a regular file at the path given, on its standard input
  kNonBlockingPipe,  // a pipe on its standard input that its parent left non-blocking
};

// How the writer sends them: in `pieces` about equal parts (the first
// ending inside the header, or `firstPiece` long), `pause` after each but
// the last. A writer that repeats sends the bytes from `repeatFrom` on
// again and again after them, without end, until the reader goes away,
// `repeatPause` after each time. One that holds keeps its end open that
// long after its last byte before it closes it. A pause ends early once
// the reader has gone.
struct Writer {
  int pieces = 1;
  std::chrono::milliseconds pause{0};
  size_t repeatFrom = 0;
  bool repeats = false;
  size_t firstPiece = 20;
  std::chrono::milliseconds repeatPause{0};
  std::chrono::milliseconds hold{0};
};

// Waits `pause`, or until the reader of `fd` goes away.
inline void PauseWriting(int fd, std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // Asked for nothing, a pipe's or socket's end still tells that its
    // reader has gone (POLLERR, POLLHUP).
    pollfd gone{fd, 0, 0};
    const int n = poll(&gone, 1, int(left.count()));
    if (n > 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

// Writes the bytes into `fd` as the writer sends them; false when a write
// failed (the reader went away).
inline bool WriteInPieces(int fd, const std::string& bytes, const Writer& writer) {
  size_t at = 0;
  for (int piece = 0; piece < writer.pieces && at < bytes.size(); ++piece) {
    size_t end = piece + 1 == writer.pieces ? bytes.size()
                 : piece == 0                ? std::min<size_t>(writer.firstPiece, bytes.size())
                                             : at + (bytes.size() - at) / size_t(writer.pieces - piece);
    while (at < end) {
      const ssize_t n = write(fd, bytes.data() + at, end - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += size_t(n);
    }
    if (piece + 1 < writer.pieces && writer.pause.count() > 0) PauseWriting(fd, writer.pause);
  }
  while (writer.repeats && writer.repeatFrom < bytes.size()) {
    for (size_t at = writer.repeatFrom; at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += size_t(n);
    }
    if (writer.repeatPause.count() > 0) PauseWriting(fd, writer.repeatPause);
  }
  if (writer.hold.count() > 0) PauseWriting(fd, writer.hold);
  return true;
}

// How long a run with streamed input may take, and how large a file it may
// write: a render of a header's placeholder length (hours of sound) then
// fails within the bound instead of filling the disk.
constexpr std::chrono::seconds kRunLimit{120};
constexpr rlim_t kFileSizeLimit = rlim_t(64) << 20;

// Runs the program with its arguments, the bytes arriving as `feed` says
// (through a named pipe or a regular file at `fifo`), each file it writes
// bounded by `fileSizeLimit` and the run by `runLimit`; *ran, when asked
// for, is when the program ended (the writer may go on a little longer).
inline ChildResult RunStreamed(const std::string& program, std::vector<std::string> args,
                               const std::string& bytes, Feed feed, const Writer& writer = {},
                               const std::string& fifo = "stream.fifo",
                               rlim_t fileSizeLimit = kFileSizeLimit,
                               std::chrono::milliseconds runLimit = kRunLimit,
                               std::chrono::steady_clock::time_point* ran = nullptr) {
  const rlimit size{fileSizeLimit, fileSizeLimit};
  if (feed == Feed::kRegularFile || feed == Feed::kFileOnStandardInput) {
    const int fd = open(fifo.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && WriteInPieces(fd, bytes, Writer{}) && lseek(fd, 0, SEEK_SET) == 0;
    ChildResult r;
    if (written) {
      r = RunInChild(
          [&] {
            if (feed == Feed::kFileOnStandardInput) dup2(fd, 0);
            setrlimit(RLIMIT_FSIZE, &size);
            ExecProgram(program, std::move(args));
          },
          runLimit);
    } else {
      r.status = -1;
      r.err = "cannot write the input file\n";
    }
    if (fd >= 0) close(fd);
    unlink(fifo.c_str());
    return r;
  }
  // A pipe or a socket reaches the program as standard input.
  const bool pipes = feed == Feed::kStandardInput || feed == Feed::kNonBlockingPipe;
  const bool onInput = pipes || feed == Feed::kSocket;
  int ends[2] = {-1, -1};
  if (feed == Feed::kSocket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0
      : pipes               ? pipe2(ends, O_CLOEXEC) != 0
                            : mkfifo(fifo.c_str(), 0600) != 0) {
    ChildResult failed;
    failed.status = -1;
    failed.err = "cannot make the pipe\n";
    return failed;
  }
  if (feed == Feed::kNonBlockingPipe) fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  fflush(stdout);
  fflush(stderr);
  const pid_t writing = fork();
  if (writing == 0) {
    signal(SIGPIPE, SIG_DFL);
    int fd = onInput ? ends[1] : open(fifo.c_str(), O_WRONLY);
    // The writer holds its own end alone: none of another run's pipes,
    // which a test running several at once has open, so that their
    // readers see them close.
    if (fd < 0 || dup2(fd, 3) < 0) _exit(1);
    close_range(4, ~0U, 0);
    _exit(WriteInPieces(3, bytes, writer) ? 0 : 1);
  }
  started_children::Note(writing);
  if (onInput) close(ends[1]);

  ChildResult r = RunInChild(
      [&] {
        if (onInput) {
          dup2(ends[0], 0);
          close(ends[0]);
        }
        setrlimit(RLIMIT_FSIZE, &size);
        ExecProgram(program, std::move(args));
      },
      runLimit);
  if (ran) *ran = std::chrono::steady_clock::now();
  // The program shares the pipe's description with its parent: it leaves
  // its flags as they were.
  if (feed == Feed::kNonBlockingPipe && !(fcntl(ends[0], F_GETFL) & O_NONBLOCK)) {
    r.status = -1;
    r.err += "(the program changed the flags of the pipe it shares)\n";
  }
  if (onInput) close(ends[0]);
  // A writer still waiting for its reader (the program never opened the
  // named pipe) meets one that goes at once, and ends on its first write.
  if (feed == Feed::kNamedPipe) {
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
  }
  int writerStatus = 0;
  if (writing < 0 || !WaitForChild(writing, &writerStatus, std::chrono::seconds(10)))
    r.err += "(the writer did not end in time and was killed)\n";
  if (feed == Feed::kNamedPipe) unlink(fifo.c_str());
  return r;
}

}  // namespace streamed_wav
