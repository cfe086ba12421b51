// Kernels: small per-voice processing objects behind node types.
//
// A kernel holds the state of one voice, reads named input slots and writes
// named output slots. AudioKernelNode<K> turns a kernel type into a patch
// node: it builds the node's ports from K's static, null-terminated name
// lists (K::inputNames, K::outputNames), keeps one K per voice, binds the
// n-th Input member of a new kernel to the port of the n-th input name (and
// likewise for outputs) and hands every block to the current voice's kernel.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "util/Array.h"

class AudioKernel {
public:
  // An input slot: reads the bound port's samples for the current voice.
  class Input {
  public:
    explicit Input(AudioKernel* kernel) { kernel->_inputs.push_back(this); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const float* GetBuffer() const { return _input->GetBuffer(); }
    bool IsConstant() const { return _input->IsConstant(); }
    float GetValue() const { return _input->GetValue(); }
    void Bind(AudioInput* input) { _input = input; }
    AudioInput* GetPort() const { return _input; }

  private:
    AudioInput* _input = nullptr;  // not owned
  };

  // An output slot: the bound port's buffer for the current voice.
  class Output {
  public:
    explicit Output(AudioKernel* kernel) { kernel->_outputs.push_back(this); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    float* GetBuffer() { return _output->GetBuffer(); }
    Array<float>& GetBufferArray() { return _output->GetBufferArray(); }
    void SetConstant(bool constant) { _output->SetConstant(constant); }
    void Bind(AudioOutput* output) { _output = output; }
    AudioOutput* GetPort() const { return _output; }

  private:
    AudioOutput* _output = nullptr;  // not owned
  };

  AudioKernel() = default;
  AudioKernel(const AudioKernel&) = delete;
  AudioKernel& operator=(const AudioKernel&) = delete;

  virtual void Process(const AudioNode::StreamInfo& info) = 0;

  Array<Input*> _inputs;
  Array<Output*> _outputs;

protected:
  // Kernels are always destroyed as their own type.
  ~AudioKernel() = default;
};
