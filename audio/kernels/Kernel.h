// Kernels: small per-voice processing objects behind node types.
//
// A kernel holds the state of one voice, reads named input slots and writes
// named output slots. AudioKernelNode<K> turns a kernel type into a patch
// node: it builds the node's ports from K's static, null-terminated name
// lists (K::inputNames, K::outputNames), keeps one K per voice, binds the
// n-th Input member of a new kernel to the port of the n-th input name (and
// likewise for outputs) and hands every voice's block to the voice's kernel,
// its slots reading the node's resolved voice tables (audio/VoiceNode.h).
// A kernel type may also define a static
//   ProcessKernels(info, const AudioVoiceState<std::shared_ptr<K> >& kernels, unsigned count)
// that processes all voices' kernels of a block at once (each one's slots
// already bound to its voice), to run several voices side by side; the node
// then calls it in place of each kernel's Process.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "platform/VectorMath.h"
#include "util/Array.h"

class AudioKernel {
public:
  // An input slot: reads the bound port's samples for the current voice.
  class Input {
  public:
    explicit Input(AudioKernel* kernel) { kernel->_inputs.push_back(this); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const float* GetBuffer() const { return _voices ? _voices->Buffer(_voice) : _input->GetBuffer(); }
    bool IsConstant() const { return _voices ? _voices->IsConstant(_voice) : _input->IsConstant(); }
    float GetValue() const { return _voices ? _voices->Value(_voice) : _input->GetValue(); }
    void Bind(AudioInput* input) { _input = input; }
    AudioInput* GetPort() const { return _input; }
    // The node hands each voice's block the port's resolved view (see
    // audio/VoiceNode.h); without one the slot reads the port itself.
    void _Use(const AudioVoiceInput* voices, unsigned voice) { _voices = voices, _voice = voice; }

  private:
    AudioInput* _input = nullptr;  // not owned
    const AudioVoiceInput* _voices = nullptr;
    unsigned _voice = 0;
  };

  // An output slot: the bound port's buffer for the current voice.
  class Output {
  public:
    explicit Output(AudioKernel* kernel) { kernel->_outputs.push_back(this); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    float* GetBuffer() { return _voices ? _voices->Buffer(_voice) : _output->GetBuffer(); }
    void SetConstant(bool constant) {
      if (_voices)
        _voices->SetConstant(_voice, constant);
      else
        _output->SetConstant(constant);
    }
    // Fills the voice's whole buffer with `value` and flags it constant.
    void FillConstant(float value) {
      if (_voices) {
        _voices->FillConstant(_voice, value);
        return;
      }
      Array<float>& buffer = _output->GetBufferArray();
      VecFill(value, buffer.data(), buffer.size());
      _output->SetConstant(true);
    }
    void Bind(AudioOutput* output) { _output = output; }
    AudioOutput* GetPort() const { return _output; }
    void _Use(const AudioVoiceOutput* voices, unsigned voice) { _voices = voices, _voice = voice; }

  private:
    AudioOutput* _output = nullptr;  // not owned
    const AudioVoiceOutput* _voices = nullptr;
    unsigned _voice = 0;
  };

  AudioKernel() = default;
  AudioKernel(const AudioKernel&) = delete;
  AudioKernel& operator=(const AudioKernel&) = delete;

  virtual void Process(const AudioNode::StreamInfo& info) = 0;

  Array<Input*> _inputs;
  Array<Output*> _outputs;
  // The voice its slots read in the node's views (a kernel's key is the
  // same voice of every table that reaches it, so they are set once).
  unsigned _boundVoice = ~0u;

protected:
  // Kernels are always destroyed as their own type.
  ~AudioKernel() = default;
};
