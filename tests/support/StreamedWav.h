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
#include <thread>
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
//
// Once the first `unneededFrom` bytes are sent, the reader needs no more:
// the writer waits there (one that repeats sends on) until the reader has
// gone, for kWriterCap at most; its pauses, hold and repeats after that
// last no longer. A writer whose reader outlived that goes on as it would
// and ends with kWentOn: the reader needed it to go on.
struct Writer {
  int pieces = 1;
  std::chrono::milliseconds pause{0};
  size_t repeatFrom = 0;
  bool repeats = false;
  size_t firstPiece = 20;
  std::chrono::milliseconds repeatPause{0};
  std::chrono::milliseconds hold{0};
  size_t unneededFrom = SIZE_MAX;
};

constexpr std::chrono::seconds kWriterCap{60};
// How a writer ends: all sent, its reader gone, or its reader outlived
// what it did not need.
enum WriterEnd { kAllSent = 0, kReaderGone = 1, kWentOn = 3 };

// Waits `pause`, or until the reader of `fd` goes away (true), or until
// `until`.
inline bool PauseWriting(int fd, std::chrono::milliseconds pause,
                         std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
  const auto end = std::min(until, std::chrono::steady_clock::now() + pause);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Asked for nothing, a pipe's or socket's end still tells that its
    // reader has gone (POLLERR, POLLHUP).
    pollfd gone{fd, 0, 0};
    const int n = poll(&gone, 1, int(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;
  }
}

// Writes the bytes into `fd` as the writer sends them, and tells how it
// ended.
inline WriterEnd WriteInPieces(int fd, const std::string& bytes, const Writer& writer) {
  using Clock = std::chrono::steady_clock;
  // Once the reader needs no more, when it has outlived the writer's wait.
  Clock::time_point cap = Clock::time_point::max();
  bool wentOn = false;
  size_t sent = 0;
  // Sends bytes[from, to), stopping where the reader needs no more to
  // wait for it to go; false when the reader went away.
  const auto send = [&](size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      const size_t stop = sent < writer.unneededFrom && sent + (to - at) > writer.unneededFrom
                              ? at + (writer.unneededFrom - sent)
                              : to;
      const ssize_t n = write(fd, bytes.data() + at, stop - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += size_t(n);
      sent += size_t(n);
      if (sent == writer.unneededFrom) {
        // A writer that sends without end goes on until the cap; any
        // other waits there.
        cap = Clock::now() + kWriterCap;
        if (writer.repeats) continue;
        if (PauseWriting(fd, kWriterCap, cap)) return false;
        wentOn = true;
      }
    }
    return true;
  };
  // A wait: false when the reader went away during it; one it outlived
  // the writer's cap in goes on no more.
  const auto wait = [&](std::chrono::milliseconds pause) {
    if (pause.count() <= 0) return true;
    if (PauseWriting(fd, pause, cap)) return false;
    if (Clock::now() >= cap) wentOn = true;
    return true;
  };
  const auto ended = [&wentOn](bool goneAway) { return wentOn ? kWentOn : goneAway ? kReaderGone : kAllSent; };
  size_t at = 0;
  for (int piece = 0; piece < writer.pieces && at < bytes.size(); ++piece) {
    const size_t end = piece + 1 == writer.pieces ? bytes.size()
                       : piece == 0                ? std::min<size_t>(writer.firstPiece, bytes.size())
                                                   : at + (bytes.size() - at) / size_t(writer.pieces - piece);
    if (!send(at, end)) return ended(true);
    at = end;
    if (piece + 1 < writer.pieces && !wait(writer.pause)) return ended(true);
  }
  while (writer.repeats && writer.repeatFrom < bytes.size() && Clock::now() < cap) {
    if (!send(writer.repeatFrom, bytes.size())) return ended(true);
    if (!wait(writer.repeatPause)) return ended(true);
  }
  if (writer.repeats && Clock::now() >= cap) wentOn = true;
  if (!wait(writer.hold)) return ended(true);
  return ended(false);
}

// How long a run with streamed input may take, and how large a file it may
// write: a render of a header's placeholder length (hours of sound) then
// fails within the bound instead of filling the disk.
constexpr std::chrono::seconds kRunLimit{120};
constexpr rlim_t kFileSizeLimit = rlim_t(64) << 20;

// Runs the program with its arguments as RunInChild runs a child, its
// standard input `input` (when not -1), each file it writes bounded by
// `fileSizeLimit`. It is started with vfork: this program's pages, many
// in a sanitized build, are not copied for each of the hundreds of
// programs a sweep starts.
inline ChildResult SpawnProgram(const std::string& program, std::vector<std::string> args, int input,
                                rlim_t fileSizeLimit, std::chrono::milliseconds limit) {
  ChildOutputs outputs;
  std::vector<char*> argv;
  std::string path = program;
  argv.push_back(path.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const rlimit size{fileSizeLimit, fileSizeLimit};
  fflush(stdout);
  fflush(stderr);
  // Only calls of the kernel's between vfork and exec.
  const pid_t pid = vfork();
  if (pid == 0) {
    setpgid(0, 0);
    if ((input >= 0 && dup2(input, 0) < 0) || dup2(outputs.out, 1) < 0 || dup2(outputs.err, 2) < 0) _exit(127);
    setrlimit(RLIMIT_FSIZE, &size);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return outputs.WaitFor(pid, limit);
}

// Runs the program with its arguments, the bytes arriving as `feed` says
// (through a named pipe or a regular file at `fifo`), each file it writes
// bounded by `fileSizeLimit` and the run by `runLimit`; *writerEnd, when
// asked for, is how the writer ended (kWentOn: the program needed more
// of it than the bytes it said the program needs).
inline ChildResult RunStreamed(const std::string& program, std::vector<std::string> args,
                               const std::string& bytes, Feed feed, const Writer& writer = {},
                               const std::string& fifo = "stream.fifo",
                               rlim_t fileSizeLimit = kFileSizeLimit,
                               std::chrono::milliseconds runLimit = kRunLimit,
                               WriterEnd* writerEnd = nullptr) {
  const rlimit size{fileSizeLimit, fileSizeLimit};
  if (feed == Feed::kRegularFile || feed == Feed::kFileOnStandardInput) {
    const int fd = open(fifo.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && WriteInPieces(fd, bytes, Writer{}) == kAllSent && lseek(fd, 0, SEEK_SET) == 0;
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
  // The writer is a thread of this program's: a write to a pipe whose
  // reader has gone fails (this program takes SIGPIPE), and every wait of
  // its ends once the reader has gone. Its end of the pipe is closed on
  // exec, so that another run's program never holds it.
  WriterEnd wrote = kAllSent;
  std::thread writing([&] {
    const int fd = onInput ? ends[1] : open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    wrote = fd < 0 ? kReaderGone : WriteInPieces(fd, bytes, writer);
    if (fd >= 0) close(fd);
  });
  ChildResult r = SpawnProgram(program, std::move(args), onInput ? ends[0] : -1, fileSizeLimit, runLimit);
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
  writing.join();
  if (writerEnd) *writerEnd = wrote;
  if (feed == Feed::kNamedPipe) unlink(fifo.c_str());
  return r;
}

}  // namespace streamed_wav
