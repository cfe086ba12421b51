/*
 * Runs a node whose signal work is done by C callbacks. The constructor turns the two name lists
 * into ports and asserts the limit that sizes the stack arrays in Process. Process then finds the
 * current voice's record, gathers the port buffers and stream fields, and calls the process
 * callback.
 */
#include "audio/kernels/PluginNode.h"

#include "util/Error.h"

namespace {

// Ports a plug-in node may have on each side; entries live on the stack.
constexpr size_t kMaxPorts = 64;

}  // namespace

AudioPluginNode::AudioPluginNode(const RefPtr<AudioPatch>& patch, CreateFunction create, DestroyFunction destroy,
                                 ProcessFunction process, const char* const* inputNames,
                                 const char* const* outputNames)
    : AudioNode(patch), _create(create), _destroy(destroy), _process(process) {
  for (const char* const* name = inputNames; name && *name; name++)
    _inputPorts.push_back(std::make_shared<AudioInput>(AudioNodePtr(this), *name, 0.0f));
  for (const char* const* name = outputNames; name && *name; name++)
    _outputPorts.push_back(std::make_shared<AudioOutput>(AudioNodePtr(this), *name));
  VB_ASSERT(_inputPorts.size() <= kMaxPorts && _outputPorts.size() <= kMaxPorts);
}

void AudioPluginNode::Process(const StreamInfo& info) {
  std::shared_ptr<_PluginKernelInfo>& record = _kernels.Get();
  if (!record) record = std::make_shared<_PluginKernelInfo>();
  if (!record->kernel) {
    record->kernel = _create();
    // The record frees the kernel from its own destructor, without the node at hand, so it carries
    // its own copy of the function.
    record->destroy = _destroy;
  }
  PortEntry inputs[kMaxPorts];
  PortEntry outputs[kMaxPorts];
  for (size_t i = 0; i < _inputPorts.size(); i++) inputs[i] = {_inputPorts[i]->GetBuffer(), 0};
  for (size_t i = 0; i < _outputPorts.size(); i++) outputs[i] = {_outputPorts[i]->GetBuffer(), 0};
  StreamRecord stream = {info.frames, info.sampleRate, info.reserved};
  _process(record->kernel, inputs, outputs, &stream);
}
