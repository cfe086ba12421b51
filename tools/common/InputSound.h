// The sound file an offline renderer's --input names, opened for reading.
//
// A regular file is read where it is. Any other input (a pipe, a named
// pipe, a device) is first kept in a temporary file in TemporaryFolder(),
// unlinked as soon as it is made, so that nothing of it outlives the
// program however it ends, and is read from there. The sound library then
// reads the stream's bytes exactly as it reads the same bytes from a file,
// in every format and codec it knows: a header's placeholder length (what a
// writer into a pipe leaves, as it cannot go back to fill it in) stops
// where the bytes stop, one that claims less than arrives stops at its
// claim, and formats the library cannot decode from a stream at all
// (FLAC, CAF, GSM 6.10, mono IMA ADPCM) play as their files play.
//
// With a length the run needs, the stream is read only until what arrived
// already holds it, so an endless or live writer is read no further than
// the length given.
#pragma once

#include <sndfile.h>

#include <string>

namespace render_common {

// How much of the input the run needs: `frames` when given, else `seconds`
// at the input's own rate, else (both negative) all of it.
struct InputNeed {
  long long frames = -1;
  double seconds = -1.0;
};

class InputSound {
public:
  InputSound() = default;
  InputSound(const InputSound&) = delete;
  InputSound& operator=(const InputSound&) = delete;
  ~InputSound();

  // Opens the input; false with *error, a sentence naming the input ("cannot
  // read input 'x.wav': ..."), when it cannot be read.
  bool Open(const std::string& path, const InputNeed& need, std::string* error);

  SNDFILE* get() const { return _file; }
  const SF_INFO& Info() const { return _info; }
  // Whether the input came through a pipe or a device, its length unknown
  // until it ended.
  bool Streamed() const { return _streamed; }
  // The frames the input holds, as its header and size tell them, or -1
  // when the library cannot know them ahead (a FLAC whose header holds no
  // total): such an input is read until a read comes up short.
  long long KnownFrames() const;

private:
  bool _Spool(const std::string& path, const InputNeed& need, std::string* error);
  bool _OpenDescriptor(int fd);

  SNDFILE* _file = nullptr;
  SF_INFO _info{};
  bool _streamed = false;
};

}  // namespace render_common
