#include "audio/PitchTrackNode.h"

#include <algorithm>
#include <cstring>

#include "audio/NodeFactory.h"

AudioPitchTrackNode::AudioPitchTrackNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      confidence(AudioNodePtr(this), "confidence") {}

AudioPitchTrackNode::~AudioPitchTrackNode() {}

namespace {

// Feeds one voice's block to the tracker. In runs up to the end of the
// block or of the frame: the samples before a frame completes show the
// estimate so far, the one that completes it shows the new one.
void Track(PitchTracker& t, const float* x, float* pitch, float* conf, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    const uint32_t take = std::min(uint32_t(t.frameSize - t.inputCount), n - i);
    std::memcpy(t.inputBuffer + t.inputCount, x + i, sizeof(float) * take);
    t.inputCount += int32_t(take);
    const bool full = t.inputCount >= t.frameSize;
    const uint32_t end = i + take - (full ? 1 : 0);
    std::fill(pitch + i, pitch + end, t.pitch);
    std::fill(conf + i, conf + end, t.confidence);
    if (full) {
      t._DoAnalysis();
      t._Analyze();
      pitch[end] = t.pitch;
      conf[end] = t.confidence;
    }
    i += take;
  }
}

}  // namespace

void AudioPitchTrackNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  _tracker.SetSampleRate(int(info.sampleRate));
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceOutput pitch = voices.Out(out);
  const AudioVoiceOutput conf = voices.Out(confidence);
  // The voices' blocks pass through the one tracker in voice order.
  for (unsigned v = 0; v < voices.Count(); v++)
    Track(_tracker, x.Buffer(v), pitch.Buffer(v), conf.Buffer(v), info.frames);
}

static AudioNodeRegistration<AudioPitchTrackNode> __audio_register_node__("PitchTrack",
    "The pitch of its input in hertz, with how sure it is");
