// A small node and a block runner for the engine core's tests: the runner
// applies queued connections and sizes and processes nodes in the order
// given, as the patch's own block does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/Patch.h"

// Copies "in" to "out" (times `gain`) for each voice and passes the input's
// constancy on; records every call's voice key.
class CopyNode : public AudioNode {
public:
  explicit CopyNode(const RefPtr<AudioPatch>& patch, float fallback = 0.0f)
      : AudioNode(patch), in(AudioNodePtr(this), "in", fallback), out(AudioNodePtr(this), "out") {}

  void Process(const StreamInfo& info) override {
    calls++;
    if (record) keys.push_back(AudioStateBase::GetCurrentKey());
    lastInfo = info;
    const float* src = in.GetBuffer();
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = src[i] * gain;
    out.SetConstant(in.IsConstant());
  }

  unsigned GetActiveVoices() const override {
    return fixedVoices >= 0 ? unsigned(fixedVoices) : AudioNode::GetActiveVoices();
  }

  AudioInput in;
  AudioOutput out;
  float gain = 1.0f;
  int fixedVoices = -1;
  int calls = 0;
  bool record = true;  // keep the voice keys of every call
  std::vector<AudioStateKey*> keys;
  StreamInfo lastInfo;
};

// Writes one value per voice: value + voice number.
class ConstNode : public AudioNode {
public:
  ConstNode(const RefPtr<AudioPatch>& patch, float value, unsigned voices)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), value(value) {
    _SetActiveVoices(voices);
  }
  void Process(const StreamInfo& info) override {
    AudioStateKey* key = AudioStateBase::GetCurrentKey();
    float v = value + (GetActiveVoices() > 1 ? float(key->voice) : 0.0f);
    float* dst = out.GetBuffer();
    for (uint32_t i = 0; i < info.frames; i++) dst[i] = v;
    out.SetConstant(true);
  }

  AudioOutput out;
  float value;
};

// A polyphonic test source: sample t of voice v is signal(v, t), counted
// from the voice's first block; flagged constant only when `flagConstant`
// says.
class SourceNode : public AudioNode {
public:
  SourceNode(const RefPtr<AudioPatch>& patch, std::function<float(int, long)> signal, unsigned voices = 1)
      : AudioNode(patch), out(AudioNodePtr(this), "out"), signal(std::move(signal)) {
    _SetActiveVoices(voices);
  }
  void Process(const StreamInfo& info) override {
    const int voice = GetActiveVoices() > 1 ? AudioStateBase::GetCurrentKey()->voice : 0;
    long& t = time.Get();
    float* dst = out.GetBuffer();
    bool same = true;
    for (uint32_t i = 0; i < info.frames; i++) {
      dst[i] = signal(voice, t++);
      same = same && dst[i] == dst[0];
    }
    out.SetConstant(flagConstant && same);
  }
  AudioOutput out;
  std::function<float(int, long)> signal;
  AudioState<long> time{0};
  bool flagConstant = false;  // flag blocks whose samples are all equal
};

inline void ApplyEdits(AudioPatch* patch) {
  AudioPatch::_Event event;
  while (patch->_TakeEvent(&event))
    if (event.type == AudioPatch::kConnect)
      if (AudioInput* input = event.input.Get()) input->_MakeConnection(event.output);
}

inline AudioNode::StreamInfo Block(uint32_t frames) {
  AudioNode::StreamInfo info;
  info.frames = frames;
  info.sampleRate = 44100;
  return info;
}

// One block over `nodes` in order; nodes not sized for it are resized.
inline void RunBlock(AudioPatch* patch, const std::vector<AudioNode*>& nodes, const AudioNode::StreamInfo& info) {
  ApplyEdits(patch);
  if (info.frames != patch->GetBufferSize()) patch->_SetBufferSizeField(info.frames);
  for (AudioNode* node : nodes)
    if (!node->_IsSizedFor(info.frames)) node->_SetBufferSize(info.frames);
  patch->_TakeScheduleRequest();
  for (AudioNode* node : nodes) {
    for (const WeakPtr<AudioOutput>& out : node->_outputs) out->SetVoices(node->GetActiveVoices());
    node->ProcessPolyphonicWithProfiling(info, false);
  }
}
inline void RunBlock(AudioPatch* patch, const std::vector<AudioNode*>& nodes, uint32_t frames) {
  RunBlock(patch, nodes, Block(frames));
}

// The samples an input hands its node for voice `voice` (-1: no voice).
inline std::vector<float> ReadOutput(AudioOutput& out, unsigned frames, int voice = -1) {
  if (voice >= 0) AudioStateBase::PushVoice(voice);
  const float* p = out.GetReadBuffer();
  std::vector<float> v(p, p + frames);
  if (voice >= 0) AudioStateBase::PopVoice();
  return v;
}

// Expects `got` to equal `want` sample for sample, or within `tolerance`
// (NaN matches NaN).
inline void ExpectSamples(const std::vector<float>& got, const std::vector<float>& want, const std::string& what,
                          float tolerance = 0.0f) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << what << " sample " << i;
    else if (tolerance > 0.0f)
      EXPECT_NEAR(got[i], want[i], tolerance) << what << " sample " << i;
    else
      EXPECT_EQ(got[i], want[i]) << what << " sample " << i;
  }
}

// A node made by type name in `patch` whose inputs, in list order, are fed
// one value each (a fallback) or several (a source repeating them, flagged
// not constant); `order` runs the sources, then the node.
struct FedNode {
  WeakPtr<AudioNode> node;
  std::vector<RefPtr<SourceNode> > sources;
  std::vector<AudioNode*> order;
};
inline FedNode FeedNode(const RefPtr<AudioPatch>& patch, const std::string& type,
                        const std::vector<std::vector<float> >& inputs) {
  FedNode fed;
  fed.node = patch->NewNode(type);
  if (!fed.node) return fed;
  for (size_t i = 0; i < inputs.size() && i < fed.node->_inputs.size(); i++) {
    AudioInput* input = fed.node->_inputs[i].Get();
    const std::vector<float> values = inputs[i];
    if (values.size() == 1) {
      input->SetFallback(values[0]);
    } else {
      RefPtr<SourceNode> source(
          new SourceNode(patch, [values](int, long t) { return values[size_t(t) % values.size()]; }));
      input->Connect(&source->out);
      fed.sources.push_back(source);
      fed.order.push_back(source.get());
    }
  }
  fed.order.push_back(fed.node.Get());
  return fed;
}

// A fixture for node tests: a patch, the calling thread at the root voice,
// nodes made with a voice count and polyphonic test sources.
class NodeFixture : public testing::Test {
protected:
  void SetUp() override { AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey()); }

  template <typename T>
  RefPtr<T> Make(unsigned voices = 1) {
    RefPtr<T> node(new T(patch));
    node->_SetActiveVoices(voices);
    return node;
  }
  RefPtr<SourceNode> Source(std::function<float(int, long)> signal, unsigned voices = 1) {
    return RefPtr<SourceNode>(new SourceNode(patch, std::move(signal), voices));
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
};

// What a render gives: for each output of the last node, each voice's
// samples.
typedef std::vector<std::vector<std::vector<float> > > NodeOutputs;

// Runs `nodes` in order over `frames` samples in blocks of `block` at
// `rate`, as the patch would (queued connections applied, ports sized), and
// returns every output of the last node.
inline NodeOutputs RenderNodes(AudioPatch* patch, const std::vector<AudioNode*>& nodes, uint32_t frames,
                            uint32_t block = 64, uint32_t rate = 44100) {
  ApplyEdits(patch);
  patch->_SetBufferSizeField(block);
  for (AudioNode* n : nodes)
    if (!n->_IsSizedFor(block)) n->_SetBufferSize(block);
  AudioNode::StreamInfo info = Block(block);
  info.sampleRate = rate;
  AudioNode& last = *nodes.back();
  const unsigned voices = last.GetActiveVoices();
  NodeOutputs all(last._outputs.size(), std::vector<std::vector<float> >(voices));
  for (uint32_t done = 0; done < frames; done += block) {
    for (AudioNode* n : nodes) {
      for (const WeakPtr<AudioOutput>& o : n->_outputs) o->SetVoices(n->GetActiveVoices());
      n->ProcessPolyphonicWithProfiling(info, false);
    }
    for (size_t o = 0; o < last._outputs.size(); o++)
      for (unsigned v = 0; v < voices; v++) {
        std::vector<float> part = ReadOutput(*last._outputs[o], block, voices > 1 ? int(v) : -1);
        all[o][v].insert(all[o][v].end(), part.begin(), part.end());
      }
  }
  for (auto& output : all)
    for (auto& v : output) v.resize(frames);
  return all;
}
