#include "audio/SampleNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"

namespace {

// One second of 440 Hz at 44100 Hz, amplitude 0.5: the factor is
// 2 pi 440 / 44100 as a double, the product and sine in double precision.
Array<float>* NewDefaultTone() {
  auto* tone = new Array<float>(44100);
  for (size_t i = 0; i < tone->size(); i++)
    (*tone)[i] = float(0.5 * std::sin(double(float(i)) * 0.06268937721449021));
  return tone;
}

// The first rising edge (a value above 0 after one of 0 or below) in
// t[from, n), `before` being the value ahead of t[from]; n when there is
// none. The values above 0 are counted first, in a loop that vectorises:
// when none or all of them are, nothing rises after t[from] (a steady
// trigger, the usual case), and only a block with a change is searched
// frame by frame. A NaN is neither above 0 nor at or below it.
uint32_t NextRisingEdge(const float* t, uint32_t from, uint32_t n, float before) {
  if (from >= n) return n;
  if (t[from] > 0 && before <= 0) return from;
  uint32_t positive = 0;
  for (uint32_t i = from; i < n; i++) positive += t[i] > 0;
  if (positive == 0 || positive == n - from) return n;
  for (uint32_t i = from + 1; i < n; i++)
    if (t[i] > 0 && t[i - 1] <= 0) return i;
  return n;
}

}  // namespace

AudioSampleNode::AudioSampleNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      trigger(AudioNodePtr(this), "trigger", 0.0f),
      out(AudioNodePtr(this), "out"),
      _sample(NewDefaultTone()) {}

AudioSampleNode::~AudioSampleNode() {
  _reader.Cancel();
  _reader.Join();
  // Nothing else uses the hand-over now.
  _Sample* s = nullptr;
  while (_toAudio.Pop(&s)) delete s;
  while (_fromAudio.Pop(&s)) delete s;
  delete _waiting;
  delete _sample;
}

WeakPtr<AudioSampleNode> AudioSampleNode::New(const RefPtr<AudioPatch>& patch) {
  AudioSampleNode* node = new AudioSampleNode(patch);
  WeakPtr<AudioSampleNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioSampleNode::LoadSample(const Array<float>& sample) {
  VB_TRACE();
  _HandOver(new _Sample(sample));
}

void AudioSampleNode::LoadFile(const std::string& path) {
  VB_TRACE();
  _reader.Cancel();
  _reader.Join();
  Println("AudioSampleNode::LoadFile %", _path);
  _path = path;
  MutexLock lock(_mutex);
  _reader.ReadAIFFAsync(_path);
}

void AudioSampleNode::WaitForFile() { _reader.Join(); }

void AudioSampleNode::_Reader::_Finished(bool ok) {
  if (!ok) return;  // the node keeps its sample
  Println("Finished loading sample.");
  auto* mono = new _Sample;
  const size_t channels = size_t(_channels);
  if (channels == 1) {
    mono->swap(_samples);
  } else {
    mono->resize(_samples.size() / channels);
    for (size_t i = 0; i < mono->size(); i++) (*mono)[i] = _samples[i * channels];
  }
  // The interleaved copy is not needed again.
  Array<float>().swap(_samples);
  _node->_HandOver(mono);
}

void AudioSampleNode::_FreeReturned() {
  _Sample* s = nullptr;
  while (_fromAudio.Pop(&s)) delete s;
}

void AudioSampleNode::_HandOver(_Sample* sample) {
  const size_t length = sample->size();
  {
    MutexLock lock(_handOverMutex);
    _FreeReturned();
    if (_waiting) {
      // Older than the new one, and never seen by the audio thread: if it
      // still does not fit, the new one replaces it.
      if (_toAudio.Push(_waiting)) {
        _waiting = nullptr;
      } else {
        delete _waiting;
        _waiting = nullptr;
      }
    }
    if (!_waiting && !_toAudio.Push(sample)) _waiting = sample;
    _hasWaiting.store(_waiting != nullptr, std::memory_order_release);
  }
  Println("Sample length now %", length);
}

void AudioSampleNode::_Return(_Sample* sample) {
  // Room is certain: between two of the editing side's emptyings of the way
  // back, at most the playing sample, the samples in the pipe and the one
  // waiting beside it, and the one handed over right after the emptying,
  // can be replaced; that is kHandOverSlots + 1 samples, which the way back
  // holds.
  bool returned = _fromAudio.Push(sample);
  VB_ASSERT(returned);
}

void AudioSampleNode::_TakeNewSample() {
  _Sample* newest = nullptr;
  _Sample* s = nullptr;
  while (_toAudio.Pop(&s)) {
    if (newest) _Return(newest);
    newest = s;
  }
  // The sample that found the pipe full is newer than all in it; take it
  // unless a producer is busy with it right now.
  if (_hasWaiting.load(std::memory_order_acquire) && _handOverMutex.TryLock()) {
    if (_waiting) {
      if (newest) _Return(newest);
      newest = _waiting;
      _waiting = nullptr;
      _hasWaiting.store(false, std::memory_order_release);
    }
    _handOverMutex.Unlock();
  }
  if (!newest) return;
  _Return(_sample);
  _sample = newest;
  _position = newest->size();
}

void AudioSampleNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  _TakeNewSample();
  const AudioVoiceInput triggers = voices.In(trigger);
  const AudioVoiceOutput outs = voices.Out(out);
  const uint32_t n = info.frames;
  const float* values = _sample->data();
  const size_t length = _sample->size();
  // Shared by the voices: each goes on where the one before it stopped.
  size_t position = _position;
  float last = _lastTrigger;

  for (unsigned v = 0; v < voices.Count(); v++) {
    const float* t = triggers.Buffer(v);
    float* o = outs.Buffer(v);
    // Frames [from, to) hold no rising edge after `from`: the sample plays
    // on from `position` and silence follows its end.
    auto play = [&](uint32_t from, uint32_t to) {
      const size_t left = position < length ? length - position : 0;
      const size_t count = std::min<size_t>(to - from, left);
      if (count) std::memcpy(o + from, values + position, count * sizeof(float));
      position += count;
      std::fill(o + from + count, o + to, 0.0f);
    };
    if (n > 0 && triggers.IsConstant(v)) {
      // Only the first frame can be an edge.
      const float x = triggers.Value(v);
      if (x > 0 && last <= 0) position = 0;
      last = x;
      play(0, n);
    } else if (n > 0) {
      uint32_t start = 0;
      for (uint32_t edge = NextRisingEdge(t, 0, n, last); edge < n;
           edge = NextRisingEdge(t, edge + 1, n, t[edge])) {
        play(start, edge);
        position = 0;
        start = edge;
      }
      play(start, n);
      last = t[n - 1];
    }
    outs.SetConstant(v, false);
  }
  _position = position;
  _lastTrigger = last;
}

static AudioNodeRegistration<AudioSampleNode> __audio_register_node__("Sample",
    "Plays an AIFF sound from each trigger (double-click: the file)");
