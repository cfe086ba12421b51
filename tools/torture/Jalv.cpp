/*
 * Checks the plug-in inside a real host by running jalv on a JACK server started just for the run.
 * RunJalv saves a state folder through lilv, starts jackd and then jalv on that state, and opens a
 * Client joined to jalv's ports. From then on JACK calls Client::Process once a period to write
 * input and tally what comes back, while RunJalv steers it through the atomic flags feeding and
 * recording. The tallies are judged after the client is closed. Built without
 * VELBRIN_TORTURE_JACK, only a stub that reports a skip remains.
 */
#include "tools/torture/Jalv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/torture/Lv2World.h"

#ifdef VELBRIN_TORTURE_JACK
#include <jack/jack.h>
#include <jack/midiport.h>

#include "tools/common/JackTools.h"
#endif

namespace fs = std::filesystem;

namespace {

using host_tools::ChildProcess;
using host_tools::ReadFile;
using host_tools::Which;

bool Bad(float x) {
  return !std::isfinite(x) || std::fabs(x) > 1.0f || std::fpclassify(x) == FP_SUBNORMAL;
}

}  // namespace

#ifndef VELBRIN_TORTURE_JACK

// Answers 77, as a missing jalv or jackd does, so a caller sees a skip and not a failure.
int RunJalv(const JalvRun&) {
  std::printf("velbrin-torture --jalv: skipped: built without JACK\n");
  return 77;
}

#else

namespace {

// Our JACK client: plays a changing input (noise, NaN, infinities,
// subnormals, silence) into two ports, sends notes and all-notes-off, and
// records two ports, counting bad samples as it goes.
class Client {
public:
  // False when no server answers, since JackNoStartServer keeps JACK from launching one. The ports
  // and the callback are set before jack_activate because Process may run as soon as the client is
  // active.
  bool Open() {
    client = jack_client_open("velbrin-torture", JackNoStartServer, nullptr);
    if (!client) return false;
    for (int c = 0; c < 2; ++c) {
      out[c] = jack_port_register(client, ("out" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                  JackPortIsOutput, 0);
      in[c] = jack_port_register(client, ("in" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                 JackPortIsInput, 0);
    }
    midi = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &Process, this);
    return jack_activate(client) == 0;
  }
  ~Client() { Close(); }
  // May be called again, as the destructor does after an explicit call: the null client makes the
  // second call do nothing. Once it returns, Process no longer runs.
  void Close() {
    if (client) {
      jack_deactivate(client);
      jack_client_close(client);
    }
    client = nullptr;
  }
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Client*>(arg);
    // Cycles 0 to 15 give noise, 16 to 31 NaN, 32 to 47 infinities, 48 to 63 subnormals, 64 to 79
    // silence, and cycle 80 is noise again.
    const int kind = self->cycles / 16 % 5;  // the input changes every 16 periods
    for (int c = 0; c < 2; ++c) {
      auto* o = static_cast<float*>(jack_port_get_buffer(self->out[c], frames));
      for (jack_nframes_t f = 0; f < frames; ++f) {
        const uint32_t r = uint32_t(self->rng());
        float x = 0.0f;
        switch (kind) {
          // The unsigned subtraction wraps and the cast to int32_t brings the sign back: a
          // remainder of 0 becomes -1000000, so -1.0, and 2000000 becomes 1.0.
          case 0: x = float(int32_t(r % 2000001) - 1000000) * 1e-6f; break;
          case 1: x = NAN; break;
          case 2: x = (r & 1) ? INFINITY : -INFINITY; break;
          case 3: {
            // Bits 1 to 0x7fffff leave the exponent zero and the mantissa non-zero, which is a
            // positive subnormal. The + 1 keeps out plain zero.
            uint32_t bits = (r % 0x7fffff) + 1;
            std::memcpy(&x, &bits, 4);
            break;
          }
          default: break;
        }
        o[f] = self->feeding ? x : 0.0f;
      }
    }
    void* m = jack_port_get_buffer(self->midi, frames);
    // JACK wants the MIDI buffer cleared in every period, also when no event follows.
    jack_midi_clear_buffer(m);
    if (self->feeding && self->cycles % 8 == 0) {
      // Cycle 8 plays note 37 and cycle 72 note 45; cycle 64 sends controller 123 instead. No
      // note-off is ever sent, so that controller is what releases the notes.
      uint8_t msg[3] = {uint8_t((self->cycles % 64 == 0) ? 0xB0 : 0x90),
                        uint8_t((self->cycles % 64 == 0) ? 123 : 36 + self->cycles / 8 % 48), 100};
      jack_midi_event_write(m, 0, msg, 3);
    }
    if (self->recording) {
      for (int c = 0; c < 2; ++c) {
        auto* i = static_cast<const float*>(jack_port_get_buffer(self->in[c], frames));
        for (jack_nframes_t f = 0; f < frames; ++f) {
          if (Bad(i[f])) {
            // Keeps only the first bad value, for the fault message.
            if (!self->bad.load()) self->firstBad = i[f];
            self->bad++;
          }
          if (i[f] != 0.0f) self->nonzero++;
        }
      }
      // Counts frames once for both channels, whereas bad and nonzero count samples of either
      // channel.
      self->recorded += frames;
    }
    self->cycles++;
    return 0;
  }
  bool Connect() { return host_tools::ConnectToPlugin(client, out, in, midi); }
  jack_client_t* client = nullptr;
  jack_port_t *out[2] = {}, *in[2] = {}, *midi = nullptr;
  std::minstd_rand rng{1};
  std::atomic<bool> feeding{false}, recording{false};
  std::atomic<uint64_t> cycles{0}, recorded{0}, bad{0}, nonzero{0};
  float firstBad = 0;
};

}  // namespace

int RunJalv(const JalvRun& run) {
  const std::string label = "jalv at " + std::to_string(run.period) + " frames, " +
                            std::to_string(run.rate) + " Hz";
  for (const char* tool : {"jalv", "jackd"})
    if (Which(tool).empty()) {
      std::printf("%s: skipped: '%s' is not installed\n", label.c_str(), tool);
      return 77;
    }
  std::error_code ec;
  const std::string temp = run.temp.empty()
                               ? (fs::temp_directory_path() / ("velbrin-jalv-" + std::to_string(getpid()))).string()
                               : run.temp;
  fs::create_directories(temp, ec);
  auto fail = [&](const std::string& why) {
    std::printf("FAULT: %s: %s\n", label.c_str(), why.c_str());
    return 1;
  };

  // A state folder holding a document: a gain of a quarter with a note
  // voice beside it, saved by lilv from an instance that loaded it.
  const std::string doc =
      "velbrin test patch 1\ninput 1 0\ninput 2 1\nnode 3 Mult\nnode 4 Mult\nset 3 b 0.25\n"
      "set 4 b 0.25\nmidinote 7 Poly\nnode 8 Osc\nnode 9 Mult\nset 9 b 0.25\n"
      "connect 7 pitch 8 pitch\nconnect 7 velocity 8 amplitude\nconnect 8 out 9 a\n"
      "output 5 0\noutput 6 1\nconnect 1 in 3 a\nconnect 2 in 4 a\nconnect 3 product 5 out\n"
      "connect 4 product 6 out\n";
  const std::string stateDir = temp + "/state";
  {
    torture::Lv2World world(run.lv2Path);
    if (!world.plugin) return fail("no plug-in in " + run.lv2Path);
    LilvInstance* i = world.Instantiate(run.rate);
    if (!i) return fail("lilv could not instantiate the plug-in");
    const bool loaded = world.SetDocument(i, doc) == LV2_STATE_SUCCESS;
    const bool saved = loaded && world.Save(i, stateDir);
    // Freed before the result is looked at, so a failed save releases the instance too.
    lilv_instance_free(i);
    if (!saved) return fail("the state folder could not be made");
  }

  const std::string server = "velbrin-torture-" + std::to_string(getpid());
  // Client::Open and the probe below pass no server name, so they find the private server through
  // this variable.
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  ChildProcess jackd;
  // The first -r turns off realtime scheduling; the one after "-d dummy" belongs to the driver and
  // sets the sample rate.
  jackd.Start({Which("jackd"), "-n", server, "-r", "-t", "5000", "-d", "dummy", "-r",
               std::to_string(run.rate), "-p", std::to_string(run.period)},
              {{"JACK_DEFAULT_SERVER", server}}, temp + "/jackd.log");
  bool up = false;
  // Opening a client proves that the server accepts them. 750 tries 40 ms apart wait about 30
  // seconds.
  for (int i = 0; i < 750 && !up; ++i) {
    if (jack_client_t* probe = jack_client_open("velbrin-probe", JackNoStartServer, nullptr)) {
      jack_client_close(probe);
      up = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  if (!up) return fail("the JACK server did not start: " + ReadFile(temp + "/jackd.log"));

  ChildProcess jalv;
  jalv.Start({Which("jalv"), "-l", stateDir, kVelbrinLv2Uri},
             {{"LV2_PATH", run.lv2Path}, {"JACK_DEFAULT_SERVER", server}, {"VELBRIN_LOG_DIR", temp}},
             temp + "/jalv.log");
  Client client;
  // Seeded before Open, because Process draws from rng once the client is active.
  client.rng.seed(uint32_t(run.seed));
  if (!client.Open()) return fail("our JACK client did not open");
  bool connected = false;
  int status = 0;
  // jalv's ports appear some time after it starts, so connecting is retried for about 60 seconds,
  // ending early with jalv's log if the process is gone.
  for (int i = 0; i < 1500 && !connected; ++i) {
    connected = client.Connect();
    if (!connected) {
      if (jalv.Ended(&status)) {
        client.Close();
        return fail("jalv ended (" + std::to_string(status) + "): " + ReadFile(temp + "/jalv.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  if (!connected) {
    client.Close();
    return fail("jalv's ports were not connected: " + ReadFile(temp + "/jalv.log") +
                "\nthe JACK server's log: " + ReadFile(temp + "/jackd.log"));
  }
  // Noise first, for the level check; then every kind of input.
  client.feeding = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client.recording = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(run.seconds));
  // Recording stops before feeding does, so the silence that follows is not meant to be counted.
  client.recording = false;
  client.feeding = false;
  // Asked before Stop, after which an end of its own could not be told from ours.
  const bool alive = !jalv.Ended(&status);
  client.Close();  // before the server goes: a client whose server dies ends the process
  jalv.Stop();
  jackd.Stop();
  const uint64_t frames = client.recorded.load(), bad = client.bad.load();
  std::printf("%s: %llu frames recorded over %llu periods, %llu bad samples\n", label.c_str(),
              (unsigned long long)frames, (unsigned long long)client.cycles.load(),
              (unsigned long long)bad);
  // The checks don't return at once, so each failing one prints its line and the cleanup below
  // still runs.
  int result = 0;
  if (!alive) result = fail("jalv ended while it played: " + ReadFile(temp + "/jalv.log"));
  if (frames < run.period) result = fail("nothing was recorded");
  if (bad) result = fail("bad samples in the output, the first " + std::to_string(client.firstBad));
  // Silent input lasts 16 periods at a time, so a recording no longer than that, 4096 frames at a
  // period of 256, may rightly hold only zeros.
  if (client.nonzero.load() == 0 && frames > 16 * uint64_t(run.period))
    result = fail("the output was silent: the state's patch did not play");
  // A folder named by the caller is kept, with its state and logs.
  if (run.temp.empty()) fs::remove_all(temp, ec);
  return result;
}

#endif
