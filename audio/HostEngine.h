// A host's engine: the device operations a host supplies, a stream format
// set up once, and rendering of non-interleaved channel buffers with the
// host's transport. Host shells (a plug-in, the offline renderer) use it as
// it is or derive from it.
#pragma once

#include <cstdint>
#include <string>

#include "audio/Engine.h"
#include "util/Array.h"

// The host's transport at the start of a block.
struct HostTransport {
  bool playing = false;
  double samplePosition = 0.0;  // the first frame's position, in samples
  double tempo = 0.0;           // beats per minute; 0 when the host tells none
};

class HostEngine : public AudioEngine {
public:
  // The fastest tempo a host may set, in beats per minute.
  static constexpr double kMaxTempo = 10000.0;

  HostEngine();
  ~HostEngine() override;

  // Sets the stream up (while the engine renders nothing), with room for
  // blocks of GetMaxBlockSize() at the new channel counts and the nodes
  // ready for the rate (PrepareSampleRate); host blocks
  // longer than that are rendered in pieces. A sample rate that is not a
  // positive finite number below 2^32 is refused (false, with a message in
  // *error).
  bool SetStreamFormat(double sampleRate, unsigned inputChannels, unsigned outputChannels,
                       std::string* error = nullptr);
  bool HasStreamFormat() const { return _hasFormat; }
  double GetStreamSampleRate() const { return _streamRate; }

  void Sleep(unsigned count) override;
  bool IsProcessing() const override;
  double GetCpuLoad() const override;
  Array<std::string> GetInputDeviceNames() override;
  Array<std::string> GetOutputDeviceNames() override;
  std::string GetInputDeviceName() const override;
  std::string GetOutputDeviceName() const override;
  void SetDevices(std::string input, std::string output) override;
  // The stream's channel counts; throw std::runtime_error before the stream
  // is set up.
  unsigned GetInputChannels() override;
  unsigned GetOutputChannels() override;

  // The render entry: `inputs` holds inputCount channel buffers of `frames`
  // samples, `outputs` outputCount. The transport (null when the host has
  // none) sets the playing flag and the playhead first, and a tempo it
  // gives (above 0, at most kMaxTempo) becomes the scripts' shared tempo
  // (Metronome). Input channels the
  // host does not give are silent; output buffers beyond the stream's
  // channels are zeroed. Never throws: any failure outputs a silent block.
  // Returns false when the block failed.
  bool ProcessBufferLists(unsigned frames, const float* const* inputs, unsigned inputCount,
                          float* const* outputs, unsigned outputCount,
                          const HostTransport* transport);

private:
  void _Render(unsigned frames, const float* const* inputs, unsigned inputCount,
               float* const* outputs, unsigned outputCount);

  bool _hasFormat = false;
  double _streamRate = 0.0;
  unsigned _inputChannels = 0;
  unsigned _outputChannels = 0;
  Array<float> _interleavedIn;   // kMaxBlockSize frames of the input channels
  Array<float> _interleavedOut;  // kMaxBlockSize frames of the output channels
};
