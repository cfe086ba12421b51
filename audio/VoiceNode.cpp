#include "audio/VoiceNode.h"

const float* AudioVoiceInput::_FadeBuffer(unsigned v) const {
  // Crossfades are rare and short: their buffers are looked up per block.
  return _input->_SizedFadeBuffer(_input->_fadeBuffers[_voices->Key(v)]).data();
}

void AudioVoiceNode::Process(const StreamInfo& info) {
  // Outside a block (a node run by hand) the fallbacks set so far apply
  // at once, as a port read there applies them.
  if (!AudioBlockScope::InBlock()) _TakeInputFallbacks();
  ProcessVoices(info, _GetVoices(_Shape(false)));
}

void AudioVoiceNode::ProcessPolyphonic(const StreamInfo& info) {
  if (const AudioVoices* t = _Planned()) {
    ProcessVoices(info, *t);
    return;
  }
  if (!AudioBlockScope::InBlock()) _TakeInputFallbacks();
  ProcessVoices(info, _GetVoices(_Shape(true)));
}
