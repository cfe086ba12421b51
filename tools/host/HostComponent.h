// The component as velbrin-host hosts it: opened through the component
// registry over a resources folder, its stream formats set, its input fed by
// a render callback (and the transport answered when playing), initialised;
// a patch file's bytes restored as its saved document; slices rendered.
// velbrin-host and the patch-file fuzz target both go through here, so the
// fuzzer walks the very load path of the command-line host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/GravelwispAU.h"

class HostComponent {
public:
  HostComponent() = default;
  ~HostComponent();
  HostComponent(const HostComponent&) = delete;
  HostComponent& operator=(const HostComponent&) = delete;

  // What a failed step means for the caller: the component or the host's
  // files refused (velbrin-host exits 1), or options it cannot serve (2).
  enum Outcome { kOpened = 0, kRefused = 1, kUnusable = 2 };

  // Opens and initialises the component for `channels` channels at `rate`,
  // rendering at most `slice` frames at a time; `play` answers the
  // transport as playing from the position of the frames rendered so far.
  // Anything but kOpened comes with the reason in *error.
  Outcome Open(const std::string& resources, double rate, uint32_t channels, uint32_t slice,
               bool play, std::string* error);
  // Restores the bytes as the component's saved document (the component's
  // own class information with the bytes under its state key). noErr, or
  // the refusal's status with the reason in *error ("refused (...)"); a
  // refused document
  // leaves the component's document as it was.
  OSStatus LoadDocument(const char* bytes, size_t size, std::string* error);
  // Renders `frames` (at most the slice) with Input() as the input; the
  // output is Output(channel). The transport then moves on by `frames`
  // unless `advance` is false (a pre-roll).
  OSStatus Render(uint32_t frames, bool advance = true);
  // Offline: the document's patch plays at full level from the next block.
  void FinishFades() { _component->FinishFades(); }

  // The input of the next slice: channel c's frames at Input(c).
  float* Input(uint32_t channel) { return _input.data() + size_t(channel) * _slice; }
  const float* Output(uint32_t channel) const { return _output.data() + size_t(channel) * _slice; }
  uint32_t Channels() const { return _channels; }
  uint32_t Slice() const { return _slice; }
  AudioUnit Unit() const { return _unit; }
  GravelwispAU* Component() const { return _component; }

private:
  static OSStatus Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                       uint32_t bus, uint32_t frames, AudioBufferList* data);
  static OSStatus TransportState(void* user, bool* playing, bool* changed, double* sample,
                                 bool* cycling, double* start, double* end);

  AudioUnit _unit = nullptr;
  GravelwispAU* _component = nullptr;
  uint32_t _channels = 0, _slice = 0;
  std::vector<float> _input, _output;  // channels × slice, channel after channel
  AudioBufferListStorage _list;
  double _position = 0.0;
};
