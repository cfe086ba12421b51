/*
 * Lets a host drive the engine with separate channel buffers. SetStreamFormat must succeed first:
 * it fixes the rate and channel counts and sizes the interleaved staging buffers.
 * ProcessBufferLists then applies the transport and calls _Render, which interleaves the input,
 * runs ProcessSamples and splits the result back into the host's buffers, piece by piece. An
 * exception thrown while rendering ends there as silence and a false return.
 */
#include "audio/HostEngine.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "audio/Metronome.h"
#include "util/Error.h"
#include "util/Format.h"

HostEngine::HostEngine() = default;
HostEngine::~HostEngine() = default;

bool HostEngine::SetStreamFormat(double sampleRate, unsigned inputChannels,
                                 unsigned outputChannels, std::string* error) {
  VB_TRACE();
  // The comparisons are negated so that NaN, which fails both, is refused too. The upper bound of
  // 2^32 keeps the later conversion to uint32_t in range.
  if (!(sampleRate >= 1.0) || !(sampleRate < 4294967296.0)) {
    if (error) *error = Format("invalid sample rate %", sampleRate);
    return false;
  }
  _streamRate = sampleRate;
  _inputChannels = inputChannels;
  _outputChannels = outputChannels;
  _interleavedIn.assign(size_t(kMaxBlockSize) * inputChannels, 0.0f);
  _interleavedOut.assign(size_t(kMaxBlockSize) * outputChannels, 0.0f);
  _hasFormat = true;
  // The ghosts' mixing buffer follows the channel count; the nodes get
  // ready for the rate (the blocks' rate: the stream's, truncated).
  SetMaxBlockSize(GetMaxBlockSize());
  PrepareSampleRate(uint32_t(sampleRate));
  return true;
}

void HostEngine::Sleep(unsigned) {}
bool HostEngine::IsProcessing() const { return true; }
double HostEngine::GetCpuLoad() const { return 0.0; }
Array<std::string> HostEngine::GetInputDeviceNames() { return {}; }
Array<std::string> HostEngine::GetOutputDeviceNames() { return {}; }
std::string HostEngine::GetInputDeviceName() const { return {}; }
std::string HostEngine::GetOutputDeviceName() const { return {}; }
void HostEngine::SetDevices(std::string, std::string) {}

unsigned HostEngine::GetInputChannels() {
  // _Render asks for both counts before it touches a buffer, so rendering without a format ends in
  // ProcessBufferLists' handler.
  if (!_hasFormat) throw std::runtime_error("no stream format");
  return _inputChannels;
}

unsigned HostEngine::GetOutputChannels() {
  if (!_hasFormat) throw std::runtime_error("no stream format");
  return _outputChannels;
}

bool HostEngine::ProcessBufferLists(unsigned frames, const float* const* inputs,
                                    unsigned inputCount, float* const* outputs,
                                    unsigned outputCount, const HostTransport* transport) {
  if (transport) {
    _SetPlaying(transport->playing);
    double position = transport->samplePosition;
    // Converting a double outside the int64_t range is undefined, so such positions, and NaN or
    // infinite ones, become 0.
    int64_t whole = std::isfinite(position) && std::fabs(position) < 9.2e18 ? int64_t(position) : 0;
    // The playhead wraps modulo 2^32: position -1 becomes 4294967295 and 4294967297 becomes 1.
    _SetPlayheadSamples(uint32_t(uint64_t(whole)));
    const double tempo = transport->tempo;
    // A NaN tempo fails the first comparison, and an unchanged one is not set again.
    if (tempo > 0.0 && tempo <= kMaxTempo && tempo != Metronome::GetBPM()) Metronome::SetBPM(tempo);
  } else {
    // Without a transport only the playing flag changes here; the playhead and the tempo stay as
    // they were.
    _SetPlaying(false);
  }
  try {
    _Render(frames, inputs, inputCount, outputs, outputCount);
    return true;
  } catch (...) {
    // Whatever went wrong, the host hears silence for this block.
    for (unsigned c = 0; c < outputCount; ++c)
      if (outputs && outputs[c]) std::memset(outputs[c], 0, size_t(frames) * sizeof(float));
    return false;
  }
}

void HostEngine::_Render(unsigned frames, const float* const* inputs, unsigned inputCount,
                         float* const* outputs, unsigned outputCount) {
  const unsigned inChannels = GetInputChannels();
  const unsigned outChannels = GetOutputChannels();
  AudioNode::StreamInfo info;
  info.sampleRate = uint32_t(_streamRate);
  info.reserved = 0;
  const unsigned longest = GetMaxBlockSize();
  unsigned done = 0;
  // A block of 0 frames still goes through the engine once: time and
  // transport see every render call.
  do {
    // With 1000 frames and a longest block of 512, the pieces are 512 and 488 frames. The staging
    // buffers hold kMaxBlockSize frames, so a piece must not be longer than that.
    const unsigned n = std::min(frames - done, longest);
    for (unsigned c = 0; c < inChannels; ++c) {
      const float* from = c < inputCount && inputs ? inputs[c] : nullptr;
      float* to = _interleavedIn.data() + c;
      // Sample f of channel c lands at f * inChannels + c: in stereo, frame 3 of channel 1 is
      // element 7.
      for (unsigned f = 0; f < n; ++f) to[size_t(f) * inChannels] = from ? from[done + f] : 0.0f;
    }
    info.frames = n;
    ProcessSamples(_interleavedIn.data(), _interleavedOut.data(), info);
    for (unsigned c = 0; c < outputCount; ++c) {
      float* to = outputs ? outputs[c] : nullptr;
      if (!to) continue;
      if (c < outChannels) {
        const float* from = _interleavedOut.data() + c;
        for (unsigned f = 0; f < n; ++f) to[done + f] = from[size_t(f) * outChannels];
      } else {
        std::memset(to + done, 0, size_t(n) * sizeof(float));
      }
    }
    done += n;
  } while (done < frames);
}
