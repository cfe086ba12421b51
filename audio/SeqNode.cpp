#include <cmath>

#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"

void generator_kernels::Seq(const float* table, size_t count, const float* time, float* out, float* step,
                            size_t n) {
  if (count == 0) {
    for (size_t i = 0; i < n; i++) out[i] = step[i] = 0.0f;
    return;
  }
  const float length = float(count);
  for (size_t i = 0; i < n; i++) {
    const float s = fmodf(time[i], length);
    step[i] = s;
    // Truncation toward zero: steps above -1 read entry 0 and up. A NaN
    // step fails the comparison. The length may round up in single
    // precision, so the index is checked against the table itself.
    if (s > -1.0f) {
      const size_t index = size_t(long(s));
      out[i] = index < count ? table[index] : 0.0f;
    } else {
      out[i] = 0.0f;  // NaN, infinite, or at or below -1
    }
  }
}

AudioSeqNode::AudioSeqNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      time(AudioNodePtr(this), "time", 0.0f),
      out(AudioNodePtr(this), "out"),
      step(AudioNodePtr(this), "step") {}

AudioSeqNode::~AudioSeqNode() {
  delete _current;
  delete _pending.exchange(nullptr, std::memory_order_acquire);
  _FreeRetired();
}

void AudioSeqNode::SetTable(const Array<float>& values) {
  Table* table = new Table;
  table->values = values;
  // A table the audio thread has not taken up yet is replaced; it never
  // reached that thread, so it is freed here.
  delete _pending.exchange(table, std::memory_order_acq_rel);
  _FreeRetired();
}

void AudioSeqNode::_FreeRetired() {
  Table* table = _retired.exchange(nullptr, std::memory_order_acquire);
  while (table) {
    Table* next = table->next;
    delete table;
    table = next;
  }
}

void AudioSeqNode::_TakePendingTable() {
  if (!_pending.load(std::memory_order_relaxed)) return;
  Table* table = _pending.exchange(nullptr, std::memory_order_acquire);
  if (!table) return;
  if (Table* old = _current) {
    // Hand the old table back for the editing side to free. Only this
    // thread pushes; the editing side only takes the whole list.
    old->next = _retired.load(std::memory_order_relaxed);
    while (!_retired.compare_exchange_weak(old->next, old, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  _current = table;
}

void AudioSeqNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  _TakePendingTable();
  const float* table = _current ? _current->values.data() : nullptr;
  const size_t count = _current ? _current->values.size() : 0;
  const AudioVoiceInput t = voices.In(time);
  const AudioVoiceOutput values = voices.Out(out);
  const AudioVoiceOutput steps = voices.Out(step);
  for (unsigned v = 0; v < voices.Count(); v++)
    generator_kernels::Seq(table, count, t.Buffer(v), values.Buffer(v), steps.Buffer(v), info.frames);
}

static AudioNodeRegistration<AudioSeqNode> __audio_register_node__("Seq",
    "Steps through a table of values as time goes by");
