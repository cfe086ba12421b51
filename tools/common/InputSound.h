// The sound file an offline renderer's --input names, opened for reading.
//
// A regular file is read where it is; so is one behind a descriptor of the
// program's that the input names ("-" for standard input, /dev/stdin,
// /dev/fd/N), from the position the descriptor is at. Any other input (a
// pipe, a named pipe, a socket, a device) is read through the descriptor
// it names, or opened as a named pipe is, and first kept in a temporary
// file in TemporaryFolder(), unlinked as soon as it is made, so that
// nothing of it outlives the program however it ends, and is read from
// there. The sound library then reads the stream's bytes exactly as it
// reads the same bytes from a file, in every format and codec it knows: a
// header's placeholder length (what a writer into a pipe leaves, as it
// cannot go back to fill it in) stops where the bytes stop, one that
// claims less than arrives stops at its claim, and formats the library
// cannot decode from a stream at all (FLAC, CAF, GSM 6.10, mono IMA ADPCM)
// play as their files play.
//
// The stream is read only as far as the run needs: the frames of the
// length given, or of the header's own claim where it claims fewer (a
// claim is a length), every byte they are decoded from. Whether those
// bytes have come is read off the bytes themselves, never guessed from how
// the stream grows: the library reads what has come as a file as long as
// its header says, and frames count once what follows the bytes that came
// makes no difference to them. That is seen within a fraction of a second
// of their last byte arriving, however the writer goes on (pausing,
// trickling at a live rate, holding the pipe open, never closing). A
// stream whose sound has not begun in its first 16 MiB (256 MiB where the
// library knows its kind, or a tag before the sound says it is one: a WAV
// file's long chunk, an ID3v2 tag) is refused.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>

namespace render_common {

// How much of the input the run needs: `frames` when given, else `seconds`
// at the input's own rate, else (both negative) all of it.
struct InputNeed {
  long long frames = -1;
  double seconds = -1.0;
};

// The bytes kept of a stream as the sound library reads them.
struct KeptView;

class InputSound {
public:
  InputSound();
  InputSound(const InputSound&) = delete;
  InputSound& operator=(const InputSound&) = delete;
  ~InputSound();

  // Opens the input; false with *error, a sentence naming the input ("cannot
  // read input 'x.wav': ..."), when it cannot be read.
  bool Open(const std::string& path, const InputNeed& need, std::string* error);

  SNDFILE* get() const { return _file; }
  const SF_INFO& Info() const { return _info; }
  // Whether the input came through a pipe, a socket or a device, its
  // length unknown until it ended.
  bool Streamed() const { return _streamed; }
  // The frames the input holds, as its header and size tell them, or -1
  // when the library cannot know them ahead (a FLAC whose header holds no
  // total): such an input is read until a read comes up short.
  long long KnownFrames() const;

private:
  // Keeps the stream read from `in` and opens what was kept.
  bool _Keep(int in, const std::string& named, const InputNeed& need, std::string* error);

  SNDFILE* _file = nullptr;
  SF_INFO _info{};
  bool _streamed = false;
  // A stream read no further than the run needs is read through a view of
  // its kept bytes (`_kept`) that the library takes for the whole file.
  int _kept = -1;
  std::unique_ptr<KeptView> _view;
};

}  // namespace render_common
