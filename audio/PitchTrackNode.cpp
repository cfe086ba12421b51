#include "audio/PitchTrackNode.h"

#include <algorithm>
#include <cstring>

#include "audio/NodeFactory.h"

AudioPitchTrackNode::AudioPitchTrackNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      confidence(AudioNodePtr(this), "confidence") {}

AudioPitchTrackNode::~AudioPitchTrackNode() {}

void AudioPitchTrackNode::Process(const StreamInfo& info) {
  PitchTracker& t = _tracker;
  t.SetSampleRate(int(info.sampleRate));
  const float* x = in.GetBuffer();
  float* pitch = out.GetBuffer();
  float* conf = confidence.GetBuffer();
  const uint32_t n = info.frames;
  // In runs up to the end of the block or of the frame: the samples before
  // a frame completes show the estimate so far, the one that completes it
  // shows the new one.
  for (uint32_t i = 0; i < n;) {
    const uint32_t take = std::min(uint32_t(t.frameSize - t.inputCount), n - i);
    std::memcpy(t.inputBuffer + t.inputCount, x + i, sizeof(float) * take);
    t.inputCount += int32_t(take);
    uint32_t end = i + take;
    if (t.inputCount >= t.frameSize) {
      end--;
      std::fill(pitch + i, pitch + end, t.pitch);
      std::fill(conf + i, conf + end, t.confidence);
      t._DoAnalysis();
      t._Analyze();
      pitch[end] = t.pitch;
      conf[end] = t.confidence;
      end++;
    } else {
      std::fill(pitch + i, pitch + end, t.pitch);
      std::fill(conf + i, conf + end, t.confidence);
    }
    i = end;
  }
}

static AudioNodeRegistration<AudioPitchTrackNode> __audio_register_node__("PitchTrack");
