// MIDI ports on Linux: a manager that is one client of the ALSA sequencer,
// "Velbrin", with a readable port that carries what SendMidiEvent sends to
// every subscriber, and a writable port whose events a reader thread turns
// into MidiEvents for the listeners (on that thread, under the manager's
// mutex). Events cross the sequencer as raw MIDI bytes, made and read by
// EncodeMIDIBytes and ParseMIDIMessages.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "midi/MidiManager.h"

typedef struct _snd_seq snd_seq_t;
typedef struct snd_midi_event snd_midi_event_t;

class AlsaMidiManager : public MidiManager {
public:
  // Opens the sequencer `device` ("default" is the system's). Without a
  // sequencer (no /dev/snd/seq, as in containers) gives no manager, writes
  // one line saying why to the log and, when `error` is given, stores it
  // there. ALSA's own diagnostics go to the log too.
  static std::unique_ptr<AlsaMidiManager> Open(const std::string& device = "default",
                                               std::string* error = nullptr);
  // Stops the reader thread and closes the client.
  ~AlsaMidiManager() override;

  // Sends a note, controller, program change, all-notes-off,
  // reset-controllers, start, continue or stop to every subscriber of the
  // readable port, without waiting: an event that does not fit is dropped
  // and counted. Events of type None are not sent.
  void SendMidiEvent(const MidiEvent& event) override;
  // Events dropped by SendMidiEvent so far.
  long GetDroppedCount() const { return _dropped.load(std::memory_order_relaxed); }

  int GetClientId() const { return _client; }
  int GetReadablePort() const { return _readablePort; }
  int GetWritablePort() const { return _writablePort; }
  // Subscribes (client, port) to the readable port: it then receives what
  // SendMidiEvent sends. False, with the reason in `error`, when refused.
  bool ConnectOutputTo(int client, int port, std::string* error = nullptr);
  // Subscribes the writable port to (client, port): what that port sends
  // reaches the listeners.
  bool ConnectInputFrom(int client, int port, std::string* error = nullptr);

private:
  AlsaMidiManager() = default;
  void _ReadEvents();

  snd_seq_t* _seq = nullptr;
  snd_midi_event_t* _encoder = nullptr;  // used under _seqMutex
  snd_midi_event_t* _decoder = nullptr;  // reader thread only
  int _client = -1;
  int _readablePort = -1;
  int _writablePort = -1;
  std::mutex _seqMutex;  // one thread in the sequencer handle at a time, never long
  std::atomic<bool> _stop{false};
  std::atomic<long> _dropped{0};
  std::thread _reader;
};
