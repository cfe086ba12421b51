/*
 * Records each voice's input in a ring and condenses the newest stretch of it into envelope
 * entries. ProcessVoices writes ring, index and clock for a whole block under the mutex, and
 * GetInterval reads the three back under the same mutex, so it never sees half a block.
 * _RecordWindow takes that result and works on the envelope lists alone, without the lock. The
 * test drives the node one frame at a time through the factory name registered at the end.
 */
#include "scope/WaveformNode.h"

#include <algorithm>
#include <cmath>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

AudioWaveformNode::AudioWaveformNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      _index(0),
      _history(Array<float>(kHistory, 0.0f)),
      _time(0.0) {
  _UseVoiceState(_index);
  _UseVoiceState(_history);
  _UseVoiceState(_time);
}

AudioWaveformNode::~AudioWaveformNode() {}

WeakPtr<AudioWaveformNode> AudioWaveformNode::New(const RefPtr<AudioPatch>& patch) {
  AudioWaveformNode* node = new AudioWaveformNode(patch);
  WeakPtr<AudioWaveformNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioWaveformNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const uint32_t n = info.frames;
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceState<unsigned long> index = voices.State(_index);
  const AudioVoiceState<Array<float>> history = voices.State(_history);
  const AudioVoiceState<double> time = voices.State(_time);
  MutexLock lock(_mutex);
  for (unsigned v = 0; v < voices.Count(); v++) {
    float* ring = history[v].data();
    // The reduced index stays below kHistory, so the runs below hold at least one sample and their
    // loops end.
    unsigned long at = index[v] % kHistory;
    if (x.IsConstant(v)) {
      const float value = x.Value(v);
      for (uint32_t done = 0; done < n;) {
        // A run stops at the end of the block or of the ring, whichever comes first. With at =
        // 44000 and n = 256 the runs are 100 and 156, and at ends at 156.
        const uint32_t run = uint32_t(std::min<unsigned long>(n - done, kHistory - at));
        std::fill(ring + at, ring + at + run, value);
        done += run;
        at = (at + run) % kHistory;
      }
    } else {
      const float* samples = x.Buffer(v);
      for (uint32_t done = 0; done < n;) {
        // Split as above, with the source offset kept in step. A block longer than the ring
        // overwrites its own oldest samples.
        const uint32_t run = uint32_t(std::min<unsigned long>(n - done, kHistory - at));
        std::copy(samples + done, samples + done + run, ring + at);
        done += run;
        at = (at + run) % kHistory;
      }
    }
    index[v] = at;
    // A rate of 0 leaves the clock standing instead of dividing by zero. 441 frames at 44100 add
    // 0.01 seconds.
    if (info.sampleRate) time[v] += double(n) / double(info.sampleRate);
  }
}

Interval AudioWaveformNode::GetInterval(float seconds, double* clock) const {
  VB_ASSERT(seconds >= 0.0f);
  MutexLock lock(_mutex);
  // The read-only lookups insert nothing: a voice never processed reads the
  // prototypes (a ring of zeros, index and clock 0).
  const AudioState<Array<float>>& historyState = _history;
  const AudioState<unsigned long>& indexState = _index;
  const AudioState<double>& timeState = _time;
  if (clock) *clock = timeState.Get();
  const float count = seconds * float(kHistory);
  // Past the ring's length every sample is visited again: the same result.
  const unsigned long n = count >= float(kHistory) ? kHistory : (unsigned long)count;
  const float* ring = historyState.Get().data();
  unsigned long at = indexState.Get() % kHistory;
  Interval window;  // empty
  for (unsigned long i = 0; i < n; i++) {
    // The index names the next place to write, so the step back comes before the read. From 0 it
    // wraps to 44099.
    at = at == 0 ? kHistory - 1 : at - 1;
    const float s = ring[at];
    // A NaN fails both comparisons and so takes no part.
    if (s < window.a) window.a = s;
    // Not an else branch: the first number met has to become both bounds.
    if (s > window.b) window.b = s;
  }
  return window;
}

float AudioWaveformNode::_RecordWindow(double clock, Interval window) {
  float low, high;
  // Written as a negation so that a NaN bound lands here along with the empty interval.
  if (!(window.a <= window.b)) {
    low = high = 0.0f;  // no number in the window
  } else {
    low = std::clamp(window.a, -1.0f, 1.0f);
    high = std::clamp(window.b, -1.0f, 1.0f);
  }
  const float now = float(clock);
  // Read before the lists change, so R is the previous newest entry even if that one is dropped
  // below. With R = 3.00 and a clock of 3.02 the new point lies at x = width * -0.02 / 5, just
  // left of 0.
  const float reference = _minEnvelope.empty() ? now : _minEnvelope.back().time;
  auto old = [&](const Entry& e) { return double(e.time) < clock - kSpan; };
  // At a clock of 12, entries before 7 go and one at exactly 7 stays.
  _minEnvelope.erase(std::remove_if(_minEnvelope.begin(), _minEnvelope.end(), old), _minEnvelope.end());
  _maxEnvelope.erase(std::remove_if(_maxEnvelope.begin(), _maxEnvelope.end(), old), _maxEnvelope.end());
  // Both lists receive the same times and drops, so testing one serves for both. The comparison is
  // in float: a clock step too small to change the float counts as standing still.
  if (!_minEnvelope.empty() && now <= _minEnvelope.back().time) {
    // The clock has not moved on: this update stands in for the newest.
    _minEnvelope.back() = Entry{now, low};
    _maxEnvelope.back() = Entry{now, high};
  } else {
    _minEnvelope.push_back(Entry{now, low});
    _maxEnvelope.push_back(Entry{now, high});
  }
  return reference;
}

void AudioWaveformNode::SetWidth(float width) {
  VB_ASSERT(std::isfinite(width));
  _width = width;
}

void AudioWaveformNode::SetHeight(float height) {
  VB_ASSERT(std::isfinite(height));
  _height = height;
}

namespace {

void testAudioWaveformNode() {
  VB_TRACE();
  VB_STATUS("Testing AudioWaveformNode");
  RefPtr<AudioPatch> patch = AudioPatch::New();
  AudioNodePtr node = AudioNodeFactory::MakeNode(patch, "Waveform");
  VB_ASSERT(node);
  patch->AddNode(RefPtr<AudioNode>(node.Get()));
  WeakPtr<AudioInput> input = node->GetInput("in");
  VB_ASSERT(input);
  const AudioNode::StreamInfo info = AudioNode::StreamInfo::OneFrame(44100);
  // Buffers of one frame match the one-frame stream info, so a pass of the loop below records one
  // sample.
  patch->_SetBufferSizeField(1);
  node->_SetBufferSize(1);
  for (float value : {-0.2f, 0.0f, 0.2f, 0.4f}) {
    input->SetFallback(value);
    node->ProcessPolyphonicWithProfiling(info, false);
  }
  // In single precision 9.0702946e-5 * 44100 comes to 4, just the four samples recorded. A count
  // of 3 would miss -0.2 and give a minimum of 0.
  const Interval window =
      static_cast<AudioWaveformNode*>(node.Get())->GetInterval(9.0702946e-5f);
  VB_ASSERT_EQ(window.a, -0.2f);
  VB_ASSERT_EQ(window.b, 0.4f);
}

TestRegistration waveformRegistration("testAudioWaveformNode", testAudioWaveformNode);

}  // namespace

static AudioNodeRegistration<AudioWaveformNode> __audio_register_node__("Waveform",
    "Scope: draws the last five seconds of its input inside the node");
