// "Sample": plays a mono sample once from each rising edge of "trigger".
//
// The sample comes from the scripts (LoadSample) or from the first channel of
// an AIFF or AIFF-C file read on the node's own reader thread (LoadFile).
// Either way the new sample travels to the audio thread through a lock-free
// hand-over and is swapped in at the start of a block, silent until the
// next rising edge; the sample it replaces travels back and is freed by the
// editing side or the reader, never by the audio thread. A new node plays
// one second of a 440 Hz tone from its first block.
//
// A sample plays one value per output frame, from its first value at the
// frame of the rising edge (trigger above 0 after a value of 0 or below),
// without interpolation, rate conversion, gain or looping, then stays at 0;
// a rising edge during playback restarts it at once. The play position and
// the last trigger value are shared by all voices: each voice continues
// where the voice processed before it stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/FileReader.h"
#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "util/Array.h"
#include "util/LightPipe.h"
#include "util/RefPtr.h"
#include "util/Thread.h"
#include "util/WeakPtr.h"

class AudioSampleNode : public AudioVoiceNode {
public:
  explicit AudioSampleNode(const RefPtr<AudioPatch>& patch);
  // Cancels and joins a running file read, then frees every sample.
  ~AudioSampleNode() override;
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioSampleNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: the sample played from the next block on; nothing plays
  // until the next rising edge. Prints "Sample length now %".
  void LoadSample(const Array<float>& sample);
  // Editing side: cancels and joins a running read, then starts reading the
  // file's first channel on the reader's thread. A read that succeeds hands
  // its sample over as LoadSample does; one that fails changes nothing.
  void LoadFile(const std::string& path);
  // Editing side: waits until the file read started last has ended (its
  // sample, if any, is then on its way to the audio thread).
  void WaitForFile();

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput trigger;
  AudioOutput out;

  // Samples of the hand-over in each direction; the way back holds two more,
  // so the audio thread always finds room there (see _TakeNewSample).
  static constexpr int kHandOverSlots = 8;

private:
  typedef Array<float> _Sample;

  // The node's reader: on its own thread it picks out the first channel of
  // a successful read and hands it over.
  class _Reader : public AudioFileReader {
  public:
    explicit _Reader(AudioSampleNode* node) : _node(node) {}

  protected:
    void _Finished(bool ok) override;

  private:
    AudioSampleNode* _node;
  };

  // Any thread but the audio thread: queues the sample (taking ownership)
  // for the audio thread and frees the samples that came back.
  void _HandOver(_Sample* sample);
  // Under _handOverMutex: frees what the audio thread gave back.
  void _FreeReturned();
  // Audio thread, at the start of a block: swaps in the newest sample
  // waiting, if any.
  void _TakeNewSample();
  // Audio thread: gives a replaced sample back.
  void _Return(_Sample* sample);

  // Producers of the hand-over (the editing side, the reader thread) and
  // consumers of the way back take turns under this lock; the audio thread
  // only ever try-locks it.
  Mutex _handOverMutex;
  LightPipe<_Sample*> _toAudio{kHandOverSlots};
  LightPipe<_Sample*> _fromAudio{kHandOverSlots + 2};
  // The newest sample, when it found the pipe full (under _handOverMutex);
  // it replaces any sample waiting there before it.
  _Sample* _waiting = nullptr;
  std::atomic<bool> _hasWaiting{false};

  // Audio thread.
  _Sample* _sample = nullptr;
  size_t _position = 0;  // next value to play; the sample's length when idle
  float _lastTrigger = 0.0f;

  // Editing side.
  Mutex _mutex;       // one LoadFile at a time
  std::string _path;  // the file named by the last LoadFile
  _Reader _reader{this};  // last, so it ends before the members it uses
};
