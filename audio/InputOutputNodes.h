// The patch's doors to the outside: an input node brings one channel of the
// block's input into the patch as the signal of its output "in"; an output
// node writes what arrives at its input "out" into one channel of the
// block's output. The patch (or a sub-patch node) points them at their
// buffers before every block.
#pragma once

#include <string>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"

class AudioInputNode : public AudioVoiceNode {
public:
  // Registers itself with the patch, which then holds it.
  AudioInputNode(WeakPtr<AudioPatch> patch, std::string name);
  ~AudioInputNode() override;

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // Editing side: stores the name and tells the patch's listeners.
  void SetName(std::string name);
  void SetChannel(unsigned long channel) { _channel.store(channel, std::memory_order_relaxed); }
  unsigned long GetChannel() const { return _channel.load(std::memory_order_relaxed); }
  const std::string& GetName() const { return _name; }

  AudioOutput in;
  std::atomic<unsigned long> _channel;
  const float* _buffer = nullptr;
  unsigned long _stride = 0;
  std::string _name;
  bool _isConstant = false;
};

class AudioOutputNode : public AudioVoiceNode {
public:
  AudioOutputNode(WeakPtr<AudioPatch> patch, std::string name);
  ~AudioOutputNode() override;

  // Each voice in turn is written to the channel (the last one stays), and
  // its constant flag and first value are kept for the patch.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  void SetName(std::string name);
  void SetChannel(unsigned long channel) { _channel.store(channel, std::memory_order_relaxed); }
  unsigned long GetChannel() const { return _channel.load(std::memory_order_relaxed); }
  const std::string& GetName() const { return _name; }

  AudioInput out;
  std::atomic<unsigned long> _channel;
  float* _buffer = nullptr;
  unsigned long _stride = 0;
  unsigned long _bufferSize = 0;
  std::string _name;
  bool _isConstant = false;
  float _value = 0.0f;
};
