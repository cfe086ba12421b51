/*
 * Connects the program's MidiEvents to an ALSA sequencer client. Outgoing events become MIDI
 * bytes, then a sequencer event sent straight to the subscribers; incoming ones take the reverse
 * path on a reader thread, which polls, decodes, parses and then delivers. Both directions share
 * one sequencer handle, so calls on it after the opening take _seqMutex. Open finishes the ports
 * and codecs before it starts the thread, and the destructor joins the thread before it frees
 * them.
 */
#include "midi/AlsaMidiManager.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "midi/MidiMessages.h"
#include "util/Error.h"

namespace {

// ALSA's diagnostics as one log line each; while a thread opens a client
// they are kept instead, so a failed open says why in one message.
thread_local std::string* tHeldDiagnostics = nullptr;

// Called by ALSA in printf style. Text beyond the 511 characters that fit the buffer is cut off,
// and a nonzero err adds ALSA's description of it.
void AlsaDiagnostic(const char* file, int line, const char* function, int err, const char* format,
                    ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message = Format("ALSA (%:% %): %", file ? file : "", line, function ? function : "", text);
  if (err) message += Format(": %", snd_strerror(err));
  if (tHeldDiagnostics) {
    *tHeldDiagnostics += message + "\n";
    return;
  }
  LogError(message);
}

void RouteDiagnostics() {
  // The handler belongs to the whole process, not to one manager, so it is installed once however
  // many managers are opened.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&AlsaDiagnostic); });
}

// Keeps ALSA's diagnostics on this thread for a scope.
struct HoldDiagnostics {
  std::string held;
  // The pointer leads into this object, so it must be cleared before the string dies. The
  // destructor sets null rather than an earlier value, so one scope per thread at a time.
  HoldDiagnostics() { tHeldDiagnostics = &held; }
  ~HoldDiagnostics() { tHeldDiagnostics = nullptr; }
};

// ALSA reports failure as a negative code. Zero and positive results pass, which lets a call that
// returns a client or port number be stored and checked in one expression.
bool Failed(int result, const char* what, std::string* error) {
  if (result >= 0) return false;
  if (error) *error = Format("%: %", what, snd_strerror(result));
  return true;
}

}  // namespace

std::unique_ptr<AlsaMidiManager> AlsaMidiManager::Open(const std::string& device, std::string* error) {
  VB_TRACE();
  RouteDiagnostics();
  std::unique_ptr<AlsaMidiManager> manager(new AlsaMidiManager);
  std::string why;
  {
    HoldDiagnostics hold;
    AlsaMidiManager& m = *manager;
    int result = snd_seq_open(&m._seq, device.c_str(), SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    // A null handle tells the destructor that there is nothing to close.
    if (result < 0) m._seq = nullptr;
    // The chain stops at the first failure, so no later call runs on a handle that was not opened,
    // and `why` keeps the first reason. The port capabilities are seen from the other clients:
    // they read from "Velbrin out" and write to "Velbrin in".
    bool failed =
        Failed(result, "cannot open the sequencer", &why) ||
        Failed(snd_seq_set_client_name(m._seq, "Velbrin"), "cannot name the client", &why) ||
        Failed(m._client = snd_seq_client_id(m._seq), "no client number", &why) ||
        Failed(m._readablePort = snd_seq_create_simple_port(
                   m._seq, "Velbrin out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION),
               "cannot make the readable port", &why) ||
        Failed(m._writablePort = snd_seq_create_simple_port(
                   m._seq, "Velbrin in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION),
               "cannot make the writable port", &why) ||
        Failed(snd_midi_event_new(16, &m._encoder), "no MIDI encoder", &why) ||
        Failed(snd_midi_event_new(16, &m._decoder), "no MIDI decoder", &why);
    if (failed) {
      std::string message = Format("MIDI: no ALSA sequencer on '%' (%)", device, why);
      LogError(message);
      if (error) *error = message;
      return nullptr;  // the destructor closes what was opened
    }
    if (!hold.held.empty()) {
      // An open that succeeded may still have produced diagnostics. Holding ends before they are
      // logged, so a new diagnostic goes to the log and not into the string being read. The last
      // line end is cut off.
      tHeldDiagnostics = nullptr;
      LogError(hold.held.substr(0, hold.held.size() - 1));
    }
  }
  // Every event is decoded with its own status byte: the byte parser takes
  // no running status.
  snd_midi_event_no_status(manager->_decoder, 1);
  // The thread keeps a plain pointer: returning the unique_ptr moves ownership, not the object,
  // and the destructor joins the thread before the object goes.
  AlsaMidiManager* m = manager.get();
  manager->_reader = std::thread([m] { m->_ReadEvents(); });
  return manager;
}

AlsaMidiManager::~AlsaMidiManager() {
  VB_TRACE();
  // The order matters: the reader uses the handle and the decoder until it has been joined. If it
  // is waiting in poll, it sees the flag after at most about 50 ms. When Open failed, no thread
  // was started and joinable is false.
  _stop.store(true, std::memory_order_release);
  if (_reader.joinable()) _reader.join();
  if (_encoder) snd_midi_event_free(_encoder);
  if (_decoder) snd_midi_event_free(_decoder);
  if (_seq) snd_seq_close(_seq);
}

void AlsaMidiManager::SendMidiEvent(const MidiEvent& event) {
  unsigned char bytes[3];
  int length = EncodeMIDIBytes(event, bytes);
  // An event with no MIDI form is skipped without counting as dropped.
  if (length == 0) return;
  std::lock_guard<std::mutex> lock(_seqMutex);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  // Forgets anything left from an earlier message, so these bytes are encoded on their own.
  snd_midi_event_reset_encode(_encoder);
  long used = snd_midi_event_encode(_encoder, bytes, length, &ev);
  // One whole message must use up all its bytes and yield an event; anything else counts as
  // dropped.
  if (used != length || ev.type == SND_SEQ_EVENT_NONE) {
    _dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  snd_seq_ev_set_source(&ev, _readablePort);
  // Addressed to whoever subscribes to the port, and direct, so it passes through no sequencer
  // queue. The handle is non-blocking: a full output gives a negative result here instead of a
  // wait.
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  if (snd_seq_event_output_direct(_seq, &ev) < 0) _dropped.fetch_add(1, std::memory_order_relaxed);
}

bool AlsaMidiManager::ConnectOutputTo(int client, int port, std::string* error) {
  std::lock_guard<std::mutex> lock(_seqMutex);
  return !Failed(snd_seq_connect_to(_seq, _readablePort, client, port), "cannot connect", error);
}

bool AlsaMidiManager::ConnectInputFrom(int client, int port, std::string* error) {
  std::lock_guard<std::mutex> lock(_seqMutex);
  return !Failed(snd_seq_connect_from(_seq, _writablePort, client, port), "cannot connect", error);
}

void AlsaMidiManager::_ReadEvents() {
  std::vector<pollfd> fds;
  {
    std::lock_guard<std::mutex> lock(_seqMutex);
    fds.resize(snd_seq_poll_descriptors_count(_seq, POLLIN));
    snd_seq_poll_descriptors(_seq, fds.data(), fds.size(), POLLIN);
  }
  Array<MidiEvent> events;
  unsigned char bytes[16];
  while (!_stop.load(std::memory_order_acquire)) {
    poll(fds.data(), fds.size(), 50);  // wakes now and then to see _stop
    // One wakeup may stand for several events, so the input is drained before the next poll. The
    // lock is taken anew for each event and released before delivery, so a listener may call
    // SendMidiEvent without blocking on _seqMutex.
    for (;;) {
      long length = -1;
      int result;
      {
        std::lock_guard<std::mutex> lock(_seqMutex);
        snd_seq_event_t* ev = nullptr;
        result = snd_seq_event_input(_seq, &ev);
        // The event lies in the handle's own input buffer, so it is turned into bytes while the
        // lock is still held.
        if (result >= 0 && ev) length = snd_midi_event_decode(_decoder, bytes, sizeof bytes, ev);
      }
      if (result == -ENOSPC) continue;  // the input overran: go on with what is there
      if (result < 0) break;            // nothing more waiting
      if (length <= 0) continue;        // not a MIDI message (a subscription, a clock tick)
      events.clear();
      ParseMIDIMessages(bytes, int(length), &events);
      for (const MidiEvent& event : events) _DeliverToListeners(event);
    }
  }
}
