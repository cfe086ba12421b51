// A node whose per-voice kernels come from C callbacks instead of a kernel
// class: the same scheme as AudioKernelNode for code that only exposes a C
// interface. Not registered under a type name.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "util/Array.h"

class AudioPluginNode : public AudioNode {
public:
  // One entry per port as handed to the process callback.
  struct PortEntry {
    const float* samples;  // an input's samples or an output's buffer
    uint32_t zero;         // always 0
  };
  // The first three fields of the block description.
  struct StreamRecord {
    uint32_t frames;
    uint32_t sampleRate;
    uint64_t reserved;
  };
  static_assert(sizeof(StreamRecord) == 16, "the callbacks expect 16 bytes");

  typedef void* (*CreateFunction)();
  typedef void (*DestroyFunction)(void* kernel);
  typedef void (*ProcessFunction)(void* kernel, const PortEntry* inputs, const PortEntry* outputs,
                                  const StreamRecord* stream);

  // A voice's kernel and the function that frees it; freeing happens when the
  // record ends (the node drops its per-voice records).
  struct _PluginKernelInfo {
    _PluginKernelInfo() = default;
    _PluginKernelInfo(const _PluginKernelInfo& other) = delete;
    _PluginKernelInfo& operator=(const _PluginKernelInfo& other) = delete;
    ~_PluginKernelInfo() {
      if (kernel && destroy) destroy(kernel);
    }
    void* kernel = nullptr;
    DestroyFunction destroy = nullptr;
  };

  // Ports are made from the null-terminated name lists (inputs with
  // fallback 0).
  AudioPluginNode(const RefPtr<AudioPatch>& patch, CreateFunction create, DestroyFunction destroy,
                  ProcessFunction process, const char* const* inputNames, const char* const* outputNames);

  // Makes the voice's kernel on its first block, then hands the block to
  // the process callback. Sets no constant flags.
  void Process(const StreamInfo& info) override;

  AudioState<std::shared_ptr<_PluginKernelInfo> > _kernels;
  CreateFunction _create;
  DestroyFunction _destroy;
  ProcessFunction _process;
  Array<std::shared_ptr<AudioInput> > _inputPorts;
  Array<std::shared_ptr<AudioOutput> > _outputPorts;
};
