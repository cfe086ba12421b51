// The node type made from a kernel type K (see audio/kernels/Kernel.h).
#pragma once

#include <memory>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/kernels/Kernel.h"
#include "util/Array.h"

template <typename K>
class AudioKernelNode : public AudioVoiceNode {
public:
  explicit AudioKernelNode(const RefPtr<AudioPatch>& patch) : AudioVoiceNode(patch) {
    for (const char* const* name = K::inputNames; *name; name++)
      _inputPorts.push_back(std::make_shared<AudioInput>(AudioNodePtr(this), *name, 0.0f));
    for (const char* const* name = K::outputNames; *name; name++)
      _outputPorts.push_back(std::make_shared<AudioOutput>(AudioNodePtr(this), *name));
    _inputViews.resize(_inputPorts.size());
    _outputViews.resize(_outputPorts.size());
    _UseVoiceState(_kernels);
  }

  // The kernel of a voice is made on the voice's first block and bound once
  // (its slots read this node's views at its voice's index);
  // a kernel with fewer slots than names is a fatal index error.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override {
    for (size_t i = 0; i < _inputPorts.size(); i++) _inputViews[i] = voices.In(*_inputPorts[i], i);
    for (size_t i = 0; i < _outputPorts.size(); i++) _outputViews[i] = voices.Out(*_outputPorts[i]);
    const AudioVoiceState<std::shared_ptr<K> > kernels = voices.State(_kernels);
    for (unsigned v = 0; v < voices.Count(); v++) {
      std::shared_ptr<K>& kernel = kernels[v];
      if (!kernel) {
        kernel = std::make_shared<K>();
        for (size_t i = 0; i < _inputPorts.size(); i++) kernel->_inputs[i]->Bind(_inputPorts[i].get());
        for (size_t i = 0; i < _outputPorts.size(); i++) kernel->_outputs[i]->Bind(_outputPorts[i].get());
      }
      if (kernel->_boundVoice != v) {
        for (size_t i = 0; i < _inputPorts.size(); i++) kernel->_inputs.data()[i]->_Use(&_inputViews.data()[i], v);
        for (size_t i = 0; i < _outputPorts.size(); i++) kernel->_outputs.data()[i]->_Use(&_outputViews.data()[i], v);
        kernel->_boundVoice = v;
      }
      if constexpr (!kRunsVoicesTogether) kernel->Process(info);
    }
    // A kernel type that can run several voices side by side gets them all
    // at once, each kernel bound to its own voice.
    if constexpr (kRunsVoicesTogether) K::ProcessKernels(info, kernels, voices.Count());
  }

  // The kernel of the current voice, or null before its first block.
  K* GetKernel() const { return _kernels.Get().get(); }

  // The ports, owned here, in name-list order; they also join AudioNode's
  // weak port lists.
  Array<std::shared_ptr<AudioInput> > _inputPorts;
  Array<std::shared_ptr<AudioOutput> > _outputPorts;
  AudioState<std::shared_ptr<K> > _kernels;

private:
  static constexpr bool kRunsVoicesTogether =
      requires(const StreamInfo& info, const AudioVoiceState<std::shared_ptr<K> >& kernels) {
        K::ProcessKernels(info, kernels, 1u);
      };

  // The ports' views of the block being run, one per port.
  Array<AudioVoiceInput> _inputViews;
  Array<AudioVoiceOutput> _outputViews;
};
