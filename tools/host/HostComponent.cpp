/*
 * Drives one audio unit as a host: Open finds and configures it, LoadDocument swaps its saved
 * state, and Render pulls one slice of sound through it. The buffers, the channel count and the
 * slice size are shared with two static callbacks, which get the object back through the pointer
 * registered in Open. Open must therefore have returned kOpened before the other calls, and the
 * caller fills the input before each Render, because Pull copies it from there.
 */
#include "tools/host/HostComponent.h"

#include <cstring>
#include <filesystem>

HostComponent::~HostComponent() {
  // Also covers an Open that failed after the instance was made, since the handle is kept on those
  // paths.
  if (_unit) {
    AudioUnitUninitialize(_unit);
    AudioComponentInstanceDispose(_unit);
  }
}

HostComponent::Outcome HostComponent::Open(const std::string& resources, double rate,
                                           uint32_t channels, uint32_t slice, bool play,
                                           std::string* error) {
  std::error_code pathError;
  GravelwispAU::SetResourcesPath(std::filesystem::absolute(resources, pathError).string());
  AudioComponentDescription description = GravelwispAU::Description();
  AudioComponent component = AudioComponentFindNext(nullptr, &description);
  // With no matching component registered, -1 stands in as the status, so both failures take the
  // branch below.
  OSStatus status = component ? AudioComponentInstanceNew(component, &_unit) : -1;
  if (status != noErr) {
    _unit = nullptr;
    *error = "the component could not be opened (" + AudioStatusName(status) + ")";
    return kRefused;
  }
  _component = static_cast<GravelwispAU*>(_unit->storage);
  AudioStreamFormat format;
  format.sampleRate = rate;
  format.channelsPerFrame = channels;
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
    if ((status = AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                       sizeof format)) != noErr) {
      *error = "the component takes no stream of this format (" + AudioStatusName(status) + ")";
      return kUnusable;
    }
  AudioUnitSetProperty(_unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                       &slice, sizeof slice);
  _channels = channels;
  _slice = slice;
  // Channels lie one after another with a stride of the full slice: with 2 channels and a slice of
  // 512, channel 1 starts at index 512 even when fewer frames are rendered.
  _input.assign(size_t(channels) * slice, 0.0f);
  _output.assign(size_t(channels) * slice, 0.0f);
  _list.Reserve(channels);
  AURenderCallbackStruct callback{&Pull, this};
  AudioUnitSetProperty(_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                       &callback, sizeof callback);
  if (play) {
    HostCallbackInfo host{this, &TransportState};
    AudioUnitSetProperty(_unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &host,
                         sizeof host);
  }
  if ((status = AudioUnitInitialize(_unit)) != noErr) {
    *error = "the component could not be initialised (" + AudioStatusName(status) + ")";
    return kRefused;
  }
  return kOpened;
}

OSStatus HostComponent::LoadDocument(const char* bytes, size_t size, std::string* error) {
  ClassInfo info;
  OSStatus status = AudioUnitGetClassInfo(_unit, &info);
  if (status != noErr) {
    *error = "refused: the component gave no state (" + AudioStatusName(status) + ")";
    return status;
  }
  // Starting from the component's own class information keeps its other entries; only the state
  // key changes.
  info.SetBytes(GravelwispAU::kStateKey, ClassInfo::Bytes(bytes, bytes + size));
  if ((status = AudioUnitSetClassInfo(_unit, info)) != noErr)
    *error = "refused (" + AudioStatusName(status) + ")";
  return status;
}

OSStatus HostComponent::Render(uint32_t frames, bool advance) {
  for (uint32_t c = 0; c < _channels; ++c) {
    _list->buffers[c].data = _output.data() + size_t(c) * _slice;
    // Four bytes per float sample, so 512 frames make 2048 bytes.
    _list->buffers[c].dataByteSize = frames * 4;
  }
  AudioTimeStamp ts;
  ts.flags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  OSStatus status = AudioUnitRender(_unit, &flags, &ts, 0, frames, &_list.List());
  if (advance) _position += frames;
  return status;
}

OSStatus HostComponent::Pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                             uint32_t bus, uint32_t frames, AudioBufferList* data) {
  auto* self = static_cast<HostComponent*>(refCon);
  // More frames than the slice would read past a channel's part of the input.
  if (bus != 0 || frames > self->_slice) return kAudioUnitErr_TooManyFramesToProcess;
  for (uint32_t c = 0; c < data->numberBuffers; ++c) {
    if (!data->Channel(c) || c >= self->_channels) return -1;
    std::memcpy(data->Channel(c), self->Input(c), size_t(frames) * 4);
  }
  return noErr;
}

OSStatus HostComponent::TransportState(void* user, bool* playing, bool* changed, double* sample,
                                       bool* cycling, double* start, double* end) {
  auto* self = static_cast<HostComponent*>(user);
  // Each out pointer may be null when the caller does not want that value.
  if (playing) *playing = true;
  if (changed) *changed = false;
  // Render advances the position only after the unit returns, so this is the slice's first frame:
  // 0, then 512 after one advancing render of 512.
  if (sample) *sample = self->_position;
  if (cycling) *cycling = false;
  if (start) *start = 0.0;
  if (end) *end = 0.0;
  return noErr;
}
