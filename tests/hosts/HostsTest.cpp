// The plug-in in real hosts: the bundle checked by lv2_validate, a sine
// through lv2apply, state saved and restored by a lilv host of our own, and
// the plug-in live in jalv on a private JACK server (dummy driver), recorded
// and sent MIDI by a JACK client of our own, and showing its editor (in a
// window of its own in jalv, inside jalv.gtk3's window) on a virtual X
// server of the test's own, clicked by xdotool.
//
// The hosts load a copy of the bundle whose resources hold the test script
// set (LV2_PATH names only its folder). Each test skips, saying why, when
// its tool is missing. This program does not link the system's library: the
// plug-in is loaded the way hosts load it.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../dsp/SoundMeasure.h"
#include "tools/common/HostTools.h"
#include "tools/common/JackTools.h"
#include "../shell/SoundFiles.h"
#include "../support/EndingFolders.h"
#include "../support/XServer.h"

namespace fs = std::filesystem;

namespace {

const char* const kUri = "urn:quillmore:velbrin";
const char* const kStateKey = "urn:quillmore:velbrin#VelbrinState";

std::string Doc(const std::string& body) { return "velbrin test patch 1\n" + body; }

std::string GainDoc(const std::string& gain) {
  return Doc("input 1 0\ninput 2 1\nnode 3 Mult\nnode 4 Mult\nset 3 b " + gain + "\nset 4 b " +
             gain + "\noutput 5 0\noutput 6 1\nconnect 1 in 3 a\nconnect 2 in 4 a\n"
             "connect 3 product 5 out\nconnect 4 product 6 out\n");
}

std::string NoteDoc() {
  return Doc("midinote 1 Mono\nnode 2 Osc\noutput 3 0\noutput 4 1\n"
             "connect 1 pitch 2 pitch\nconnect 1 velocity 2 amplitude\n"
             "connect 2 out 3 out\nconnect 2 out 4 out\n");
}

using host_tools::ReadFile;
using host_tools::UridMap;
using host_tools::Which;
using Process = host_tools::ChildProcess;

#define REQUIRE_TOOL(tool)                                          \
  if (Which(tool).empty()) GTEST_SKIP() << "'" << tool << "' is not installed"

// The folder where the plug-in in the hosts a test starts keeps its logs
// (VELBRIN_LOG_DIR), made if missing: inside the test's own folder, which
// goes with the test, so a host that dies on its own or that the test has
// to kill leaves no editor's transcript in /var/tmp.
std::string LogFolder(const std::string& in = ".") {
  std::error_code ec;
  fs::create_directories(in + "/logs", ec);
  return fs::absolute(in + "/logs").lexically_normal().string();
}

// The editors' transcripts left in a log folder. A host that ended well has
// torn its instances down, and their editors removed theirs.
std::vector<std::string> TranscriptsLeft(const std::string& folder = LogFolder()) {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("Transcript.lua.", 0) == 0) left.push_back(it->path().string());
  return left;
}
const std::vector<std::string> kNone;

// What a host started by a test needs: the test bundle's folder as the
// only LV2 path, the test's log folder and, in a sanitised build, the
// sanitiser's runtime first.
std::map<std::string, std::string> HostEnvironment() {
  std::map<std::string, std::string> env{{"LV2_PATH", VELBRIN_TEST_LV2_PATH}, {"VELBRIN_LOG_DIR", LogFolder()}};
#ifdef VELBRIN_ASAN_RUNTIME
  env["LD_PRELOAD"] = VELBRIN_ASAN_RUNTIME;
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the hosts' own blocks are not ours
#endif
  return env;
}

// The folder where jalv makes its own (VELBRIN_HOST_TEMP), made if
// missing: inside the test's folder.
std::string JalvTempFolder() {
  std::error_code ec;
  fs::create_directories("tmp", ec);
  return fs::absolute("tmp").lexically_normal().string();
}

// What jalv needs besides: it makes its folder from the template
// /tmp/jalv-XXXXXX, which no TMPDIR moves, and removes it as it ends
// cleanly; killed, or dying in its own teardown, it would leave it in /tmp.
// Preloaded (after the sanitiser's runtime where that comes first),
// HostTempFolder.c makes it in the test's folder instead, which goes with
// the test.
std::map<std::string, std::string> JalvEnvironment() {
  std::map<std::string, std::string> env = HostEnvironment();
  env["VELBRIN_HOST_TEMP"] = JalvTempFolder();
  std::string& preload = env["LD_PRELOAD"];
  preload += (preload.empty() ? "" : ":") + std::string(VELBRIN_HOST_TEMP_FOLDER);
  return env;
}

// Environment variables set for as long as it lives; each comes back to
// the value it had (or to none) after, so the programs later tests start
// see the process's own environment.
class ScopedEnvironment {
public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : _saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    if (!_saved.count(name)) {
      const char* old = getenv(name.c_str());
      _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

private:
  std::map<std::string, std::optional<std::string>> _saved;
};

// ---- Sound files and measures ----

using shell_test::ReadChannel;
using shell_test::WriteSine;

// The frequency of x[from, to).
double Frequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  return ZeroCrossingFrequency(std::vector<float>(x.begin() + long(from), x.begin() + long(to)), rate);
}

double Db(double r) { return 20 * std::log10(r); }

// ---- lv2_validate and lv2apply ----

TEST(Hosts, Lv2ValidateFindsNoErrors) {
  REQUIRE_TOOL("lv2_validate");
  REQUIRE_TOOL("sord_validate");
  Process p;
  p.Start({Which("lv2_validate"), std::string(VELBRIN_TEST_BUNDLE) + "/manifest.ttl",
           std::string(VELBRIN_TEST_BUNDLE) + "/velbrin.ttl"},
          {}, "validate.log");
  p.Wait(120);
  std::string log = ReadFile("validate.log");
  EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
}

TEST(Hosts, Lv2ApplyMeasuresTheDefaultPatch) {
  REQUIRE_TOOL("lv2apply");
  const int rate = 44100, frames = rate;
  ASSERT_TRUE(WriteSine("in.wav", 440.0, 0.5, frames, rate));
  Process p;
  p.Start({Which("lv2apply"), "-i", "in.wav", "-o", "out.wav", kUri}, HostEnvironment(),
          "lv2apply.log");
  ASSERT_EQ(p.Wait(300), 0) << ReadFile("lv2apply.log");
  EXPECT_EQ(TranscriptsLeft(), kNone);
  // The new document's patch (gain 0.5) fades in over its first quarter
  // second; the second half is measured.
  for (int channel : {0, 1}) {
    std::vector<float> out = ReadChannel("out.wav", channel);
    ASSERT_EQ(out.size(), size_t(frames));
    double level = Db(Rms(out, frames / 2, frames) / (0.5 / std::sqrt(2.0)));
    EXPECT_NEAR(level, Db(0.5), 0.1) << channel;
    EXPECT_NEAR(Frequency(out, frames / 2, frames, rate), 440.0, 440.0 * 0.005) << channel;
  }
}

// ---- A lilv host ----

struct LilvHost {
  // The plug-in found on `lv2Path`: by default the test bundle's folder.
  // The path is the process's LV2_PATH while the host lives.
  explicit LilvHost(const char* lv2Path = VELBRIN_TEST_LV2_PATH) {
    urids.uris.reserve(4096);
    environment.Set("LV2_PATH", lv2Path);
    environment.Set("VELBRIN_LOG_DIR", LogFolder());
    world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  ~LilvHost() { lilv_world_free(world); }

  LilvInstance* Instantiate() {
    LilvInstance* i = lilv_plugin_instantiate(plugin, 44100.0, urids.Features());
    if (i) {
      for (uint32_t p = 0; p < 4; ++p) lilv_instance_connect_port(i, p, audio[p].data());
      lilv_instance_activate(i);
    }
    return i;
  }
  // Runs one second of a 1 kHz sine at 0.5 and answers the output level
  // relative to the input over its last half.
  double GainOf(LilvInstance* instance) {
    std::vector<float> out;
    double phase = 0;
    for (int block = 0; block < 44100 / 441; ++block) {
      for (int f = 0; f < 441; ++f, phase += 2 * M_PI * 1000.0 / 44100.0)
        audio[0][f] = audio[1][f] = float(0.5 * std::sin(phase));
      lilv_instance_run(instance, 441);
      out.insert(out.end(), audio[2].begin(), audio[2].begin() + 441);
    }
    return Rms(out, out.size() / 2, out.size()) / (0.5 / std::sqrt(2.0));
  }
  void Save(LilvInstance* instance, const std::string& dir) {
    LilvState* state = lilv_state_new_from_instance(plugin, instance, &urids.map, nullptr,
                                                    dir.c_str(), dir.c_str(), dir.c_str(),
                                                    nullptr, nullptr, 0, nullptr);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(lilv_state_save(world, &urids.map, &urids.unmap, state, nullptr, dir.c_str(),
                              "state.ttl"),
              0);
    lilv_state_free(state);
  }
  bool Restore(LilvInstance* instance, const std::string& file) {
    LilvState* state = lilv_state_new_from_file(world, &urids.map, nullptr, file.c_str());
    if (!state) return false;
    lilv_state_restore(state, instance, nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    return true;
  }

  ScopedEnvironment environment;
  UridMap urids;
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  std::vector<float> audio[4] = {std::vector<float>(4096), std::vector<float>(4096),
                                 std::vector<float>(4096), std::vector<float>(4096)};
};

std::string Base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A state folder holding `doc`, made from a state lilv itself saved (the
// default document's chunk replaced).
void MakeStateFolder(LilvHost& host, const std::string& dir, const std::string& doc) {
  LilvInstance* instance = host.Instantiate();
  ASSERT_NE(instance, nullptr);
  host.Save(instance, "default-state");
  lilv_instance_free(instance);
  // The chunk is the one base64 literal (lilv wraps it in lines).
  std::string text = ReadFile("default-state/state.ttl");
  size_t from = text.find("\"\"\"");
  size_t to = text.find("\"\"\"^^xsd:base64Binary");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << text;
  std::string old = text.substr(from + 3, to - from - 3);
  old.erase(std::remove(old.begin(), old.end(), '\n'), old.end());
  ASSERT_EQ(old, Base64(GainDoc("0.5")));
  text.replace(from + 3, to - from - 3, Base64(doc));
  fs::create_directories(dir);
  fs::copy_file("default-state/manifest.ttl", dir + "/manifest.ttl",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/state.ttl", std::ios::binary) << text;
}

TEST(Hosts, LilvSavesAndRestoresStateByteExact) {
  LilvHost host;
  ASSERT_NE(host.plugin, nullptr) << "the test bundle is not found in " << VELBRIN_TEST_LV2_PATH;
  MakeStateFolder(host, "quarter", GainDoc("0.25"));
  LilvInstance* a = host.Instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(host.Restore(a, "quarter/state.ttl"));
  EXPECT_NEAR(Db(host.GainOf(a)), Db(0.25), 0.1);
  host.Save(a, "saved-a");
  LilvInstance* b = host.Instantiate();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(host.Restore(b, "saved-a/state.ttl"));
  host.Save(b, "saved-b");
  std::string first = ReadFile("saved-a/state.ttl");
  EXPECT_EQ(first, ReadFile("saved-b/state.ttl"));
  std::string unwrapped = first;
  unwrapped.erase(std::remove(unwrapped.begin(), unwrapped.end(), '\n'), unwrapped.end());
  EXPECT_NE(unwrapped.find(Base64(GainDoc("0.25"))), std::string::npos);
  lilv_instance_free(a);
  lilv_instance_free(b);
}

// The plug-in in a host keeps its editor's transcript in the log folder
// VELBRIN_LOG_DIR names (a relative name against the host's working folder)
// while the instance lives, and removes it with the instance.
TEST(Hosts, ThePluginKeepsItsTranscriptInTheLogFolderItIsGiven) {
  LilvHost host;
  ASSERT_NE(host.plugin, nullptr);
  for (const std::string& named : {LogFolder(), std::string("logs")}) {
    SCOPED_TRACE(named);
    host.environment.Set("VELBRIN_LOG_DIR", named);
    LilvInstance* instance = host.Instantiate();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(TranscriptsLeft().size(), 1u);
    lilv_instance_free(instance);
    EXPECT_EQ(TranscriptsLeft(), kNone);
  }
}

struct Retrieved {
  std::string bytes;
  uint32_t type;
  bool present;
};

const void* Retrieve(LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type,
                     uint32_t* flags) {
  auto* r = static_cast<Retrieved*>(handle);
  if (!r->present) return nullptr;
  *size = r->bytes.size();
  *type = r->type;
  *flags = LV2_STATE_IS_POD;
  return r->bytes.data();
}

TEST(Hosts, RefusedRestoresAnswerAnErrorAndKeepTheDocument) {
  LilvHost host;
  ASSERT_NE(host.plugin, nullptr);
  LilvInstance* instance = host.Instantiate();
  ASSERT_NE(instance, nullptr);
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  ASSERT_NE(state, nullptr);
  const uint32_t chunk = UridMap::Map(&host.urids, LV2_ATOM__Chunk);
  const uint32_t text = UridMap::Map(&host.urids, LV2_ATOM__String);
  struct Case {
    Retrieved value;
    LV2_State_Status status;
  } cases[] = {
      {{GainDoc("0.25"), chunk, true}, LV2_STATE_SUCCESS},
      {{"garbage", chunk, true}, LV2_STATE_ERR_UNKNOWN},
      {{GainDoc("0.25").substr(0, 45), chunk, true}, LV2_STATE_ERR_UNKNOWN},
      {{GainDoc("0.125"), text, true}, LV2_STATE_ERR_BAD_TYPE},
      {{"", chunk, false}, LV2_STATE_ERR_NO_PROPERTY},
  };
  for (Case& k : cases) {
    EXPECT_EQ(state->restore(lilv_instance_get_handle(instance), &Retrieve, &k.value, 0,
                             host.urids.Features()),
              k.status)
        << k.value.bytes;
    // The document that loaded first stays through every refusal.
    EXPECT_NEAR(Db(host.GainOf(instance)), Db(0.25), 0.1) << k.value.bytes;
  }
  lilv_instance_free(instance);
}

// The bundle the build makes, with the editor scripts in its resources,
// opens in a host and restores a document saved by those scripts.
TEST(Hosts, BundleWithTheEditorScriptsOpensAndRestoresAPatch) {
  LilvHost host(VELBRIN_PRODUCT_LV2_PATH);
  ASSERT_NE(host.plugin, nullptr) << "the bundle is not found in " << VELBRIN_PRODUCT_LV2_PATH;
  LilvInstance* instance = host.Instantiate();
  ASSERT_NE(instance, nullptr);
  EXPECT_LT(host.GainOf(instance), 1e-6);  // a new document is empty: silence
  const auto* state = static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  ASSERT_NE(state, nullptr);
  std::string doc = "velbrin-patch 1\n";
  for (int c : {0, 1}) {
    std::string in = std::to_string(3 * c + 1), gain = std::to_string(3 * c + 2),
                out = std::to_string(3 * c + 3), channel = std::to_string(c);
    doc += "node " + in + " \"Input\" 0 0 \"In\"\nchannel " + in + " " + channel + "\n";
    doc += "node " + gain + " \"Mult\" 100 0 \"Mult\"\nvalue " + gain + " \"b\" 0.25\n";
    doc += "node " + out + " \"Output\" 200 0 \"Out\"\nchannel " + out + " " + channel + "\n";
  }
  for (int c : {0, 1})
    doc += "cable " + std::to_string(3 * c + 1) + " \"in\" " + std::to_string(3 * c + 2) + " \"a\"\ncable " +
           std::to_string(3 * c + 2) + " \"product\" " + std::to_string(3 * c + 3) + " \"out\"\n";
  Retrieved value{doc, UridMap::Map(&host.urids, LV2_ATOM__Chunk), true};
  ASSERT_EQ(state->restore(lilv_instance_get_handle(instance), &Retrieve, &value, 0, host.urids.Features()),
            LV2_STATE_SUCCESS);
  EXPECT_NEAR(Db(host.GainOf(instance)), Db(0.25), 0.1);
  lilv_instance_free(instance);
}

// ---- jalv on a private JACK server ----

// The program's own JACK clients take leave of their server when an ending
// signal ends the program, before the server is asked to end: a JACK server
// asked while a client is in its graph can wait for that client's cycle as
// long as its client timeout (half a minute here), and was then killed at
// the end of the handler's grace, leaving its files in /dev/shm and its
// shared memory. The JACK library is not for a signal's handler, so the
// handler asks a thread of the program's to close them, and waits for it
// two seconds at most. The main thread's calls on a client are made under
// gJackCalls, so that none is closed under a call the signal interrupted:
// the thread gives up after a second where it cannot take the lock.
namespace leaving {

std::mutex gJackCalls;                 // the clients' calls, and gOpen
std::vector<jack_client_t**> gOpen;    // the clients open
int gAsk[2] = {-1, -1}, gDone[2] = {-1, -1};

void CloseOnRequest() {
  char byte = 0;
  while (read(gAsk[0], &byte, 1) < 0 && errno == EINTR) {
  }
  std::unique_lock<std::mutex> hold(gJackCalls, std::defer_lock);
  for (int i = 0; i < 100 && !hold.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (hold.owns_lock())
    for (jack_client_t** client : gOpen) {
      jack_client_close(*client);
      *client = nullptr;
    }
  while (write(gDone[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

// In the handler: asks the thread, and waits for it.
void CloseTheClients() {
  const char byte = 1;
  if (write(gAsk[1], &byte, 1) != 1) return;
  pollfd done{gDone[0], POLLIN, 0};
  poll(&done, 1, 2000);
}

// Starts the thread, once, with the ending signals held from it (the
// handler would otherwise wait for the thread it runs on).
void Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(gAsk, O_CLOEXEC) != 0 || pipe2(gDone, O_CLOEXEC) != 0) return;
    sigset_t ending, was;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &was);
    std::thread(CloseOnRequest).detach();
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    test_ending::RunFirstOnEndingSignal(&CloseTheClients);
  });
}

}  // namespace leaving

// Our JACK client: plays a sine into two ports, records two ports, and sends
// MIDI messages queued for its next cycle.
class JackClient {
public:
  bool Open(const std::string& name) {
    leaving::Start();
    std::lock_guard<std::mutex> hold(leaving::gJackCalls);
    client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client) return false;
    leaving::gOpen.push_back(&client);
    for (int c = 0; c < 2; ++c) {
      out[c] = jack_port_register(client, ("out" + std::to_string(c)).c_str(),
                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      in[c] = jack_port_register(client, ("in" + std::to_string(c)).c_str(),
                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    midi = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    rate = jack_get_sample_rate(client);
    recorded.reserve(size_t(rate) * 30);
    cycles.reserve(size_t(rate) * 30 / 64);
    jack_set_process_callback(client, &Process, this);
    return jack_activate(client) == 0;
  }
  ~JackClient() {
    std::lock_guard<std::mutex> hold(leaving::gJackCalls);
    leaving::gOpen.erase(std::remove(leaving::gOpen.begin(), leaving::gOpen.end(), &client), leaving::gOpen.end());
    if (client) {
      jack_deactivate(client);
      jack_client_close(client);
    }
  }
  // Calls `call` with the client, as the program's calls on it are made.
  template <class Call>
  auto With(Call call) {
    std::lock_guard<std::mutex> hold(leaving::gJackCalls);
    return call(client);
  }
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    for (int c = 0; c < 2; ++c) {
      auto* o = static_cast<float*>(jack_port_get_buffer(self->out[c], frames));
      double phase = self->phase;
      for (jack_nframes_t f = 0; f < frames; ++f, phase += 2 * M_PI * 1000.0 / self->rate)
        o[f] = self->playing ? float(0.5 * std::sin(phase)) : 0.0f;
    }
    self->phase += frames * 2 * M_PI * 1000.0 / self->rate;
    void* m = jack_port_get_buffer(self->midi, frames);
    jack_midi_clear_buffer(m);
    if (int n = self->pending.exchange(0)) {
      uint8_t* msg = jack_midi_event_reserve(m, 0, 3);
      if (msg) {
        msg[0] = uint8_t(n >> 16);
        msg[1] = uint8_t(n >> 8);
        msg[2] = uint8_t(n);
      }
    }
    self->framesRun += frames;
    // The recording is kept under its lock, taken without waiting: a cycle
    // that finds it held (the recording being handed over) records nothing.
    std::unique_lock<std::mutex> hold(self->recordingLock, std::try_to_lock);
    if (hold.owns_lock() && self->recording) {
      self->recordingCycle = true;
      const auto delay = self->sampleDelay.load();
      auto* l = static_cast<float*>(jack_port_get_buffer(self->in[0], frames));
      for (jack_nframes_t f = 0; f < frames && self->recorded.size() < self->recorded.capacity(); ++f) {
        self->recorded.push_back(l[f]);
        if (delay.count()) std::this_thread::sleep_for(delay);
      }
      jack_position_t position;
      const bool rolling = jack_transport_query(self->client, &position) == JackTransportRolling;
      if (self->cycles.size() < self->cycles.capacity())
        self->cycles.push_back({position.frame, rolling, frames ? l[0] : 0.0f});
      self->recordingCycle = false;
    }
    return 0;
  }
  bool ConnectTo() {
    return With([this](jack_client_t* c) { return host_tools::ConnectToPlugin(c, out, in, midi); });
  }
  // Lets the server run for the time given and, however far a busy machine
  // holds its cycles back, until they have run that much sound (at most a
  // minute more).
  void RunFor(double seconds) {
    const uint64_t from = framesRun.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (framesRun.load() - from < uint64_t(seconds * rate) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Each recorded cycle: the transport's frame and state, and the first
  // sample our first input got.
  struct Cycle {
    jack_nframes_t frame;
    bool rolling;
    float first;
  };
  struct Recording {
    std::vector<float> samples;  // our first input's
    std::vector<Cycle> cycles;
  };
  // Records from the next cycle on.
  void StartRecording() { recording = true; }
  // Ends the recording and hands it over. A cycle still recording ends
  // first: the samples are read only once no cycle adds to them (a copy
  // made while one did wrote past its own block).
  Recording StopRecording() {
    std::lock_guard<std::mutex> hold(recordingLock);
    recording = false;
    return {recorded, cycles};
  }

  jack_client_t* client = nullptr;
  jack_port_t *out[2] = {}, *in[2] = {}, *midi = nullptr;
  double rate = 44100, phase = 0;
  std::atomic<bool> playing{false};
  std::atomic<int> pending{0};
  std::atomic<uint64_t> framesRun{0};
  // Each sample recorded waits this long (a machine that holds the JACK
  // thread back in the middle of a cycle); whether a cycle is recording.
  std::atomic<std::chrono::microseconds> sampleDelay{std::chrono::microseconds(0)};
  std::atomic<bool> recordingCycle{false};

private:
  std::mutex recordingLock;
  std::atomic<bool> recording{false};
  std::vector<float> recorded;
  std::vector<Cycle> cycles;
};

// A JACK server of its own (dummy driver) for the test's processes.
struct JackServer {
  // Started once it runs (at most a minute), `more` added to its
  // environment. The server answers clients as soon as its sockets are up,
  // before its driver is loaded, and until then tells them a sample rate and
  // a period of 0: jalv, started then, cannot instantiate the plug-in. On a
  // loaded machine that can last seconds, so the server is taken as started
  // once it tells a client its rate and period, and only while the server
  // this test started still runs (else another of its name answered).
  bool Start(std::string* why, const std::map<std::string, std::string>& more = {}) {
    name = "velbrin-test-" + std::to_string(getpid());
    environment.Set("JACK_DEFAULT_SERVER", name);
    environment.Set("JACK_NO_AUDIO_RESERVATION", "1");
    std::map<std::string, std::string> env = more;
    env["JACK_DEFAULT_SERVER"] = name;
    // A loaded test machine can hold a client back for longer than JACK's
    // usual half second, after which the server drops it: the test's
    // server waits up to half a minute instead. Its clients end before it
    // when an ending signal ends the test program.
    server.role = started_children::kServer;
    server.Start({Which("jackd"), "-n", name, "-r", "-t", "30000", "-d", "dummy", "-r", "44100",
                  "-p", "256"},
                 env, "jackd.log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    jack_client_t* probe = nullptr;
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < end) {
      if (!probe) probe = jack_client_open("velbrin-probe", JackNoStartServer, nullptr);
      running = probe && jack_get_sample_rate(probe) > 0 && jack_get_buffer_size(probe) > 0;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (probe) jack_client_close(probe);
    int status = 0;
    if (server.Ended(&status)) {
      *why = "the JACK server ended (" + std::to_string(status) + "): " + ReadFile("jackd.log");
      return false;
    }
    if (!running) *why = "the JACK server did not start: " + ReadFile("jackd.log");
    return running;
  }
  // Asked to end, the server removes its files and shared memory; on a
  // loaded machine that can take longer than Stop() waits by default.
  ~JackServer() { server.Stop(SIGTERM, 60); }
  ScopedEnvironment environment;  // while the server runs
  std::string name;
  Process server;
};

// jalv is ended as a user ends it (SIGINT) and given a minute: the instance
// is torn down and its editor's transcript removed, which on a loaded
// machine can take longer than Stop() waits by default.
constexpr double kJalvEnds = 60;

// Ends jalv so: it ends within that minute, and when it ends cleanly its
// instance was torn down (its editor's transcript removed from the log
// folder). jalv 1.6.6 itself now and then aborts in its own teardown, glibc
// finding its heap broken ("free(): corrupted unsorted chunks" as a thread
// ends, about once in 60 runs on a loaded machine, leaving its folder);
// that end is printed, not failed, and what it left in its folder and the
// log folder goes with the test's folder.
void EndJalv(Process& jalv, const std::string& log = "jalv.log") {
  if (jalv.pid > 0) kill(jalv.pid, SIGINT);
  const int status = jalv.Wait(kJalvEnds);
  if (status == 128 + SIGABRT || status == 128 + SIGSEGV) {
    const std::string words = ReadFile(log);
    std::printf("jalv ended on signal %d (%s) at its end, its last words:\n%s\n", status - 128,
                strsignal(status - 128), words.substr(words.size() > 400 ? words.size() - 400 : 0).c_str());
    return;
  }
  EXPECT_EQ(status, 0) << ReadFile(log);
  EXPECT_EQ(TranscriptsLeft(), kNone) << ReadFile(log);
}

// A server whose driver's load is held for three seconds after its
// sockets are up (tests/hosts/HeldJackDriver.c) is started only once the
// driver runs: a client opened then is told the server's rate and period,
// as jalv must be to instantiate the plug-in.
TEST(Hosts, AJackServerIsStartedOnceItsDriverRuns) {
  REQUIRE_TOOL("jackd");
  JackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why, {{"LD_PRELOAD", VELBRIN_HELD_JACK_DRIVER}, {"VELBRIN_HOLD_JACK_DRIVER", "3"}}))
      << why;
  ASSERT_NE(ReadFile("jackd.log").find("the driver's load is held for 3 s"), std::string::npos)
      << ReadFile("jackd.log");
  jack_client_t* client = jack_client_open("velbrin-after-start", JackNoStartServer, nullptr);
  ASSERT_NE(client, nullptr) << ReadFile("jackd.log");
  EXPECT_EQ(jack_get_sample_rate(client), 44100u);
  EXPECT_EQ(jack_get_buffer_size(client), 256u);
  jack_client_close(client);
}

// Our client hands its recording over between cycles: with each sample's
// recording slowed (as a loaded machine holds the JACK thread back anywhere
// in a cycle), a recording stopped while a cycle records holds whole cycles
// only. (It was once copied while a cycle still added to it: the copy wrote
// past its own block, and glibc ended the test program.)
TEST(Hosts, OurJackClientHandsItsRecordingOverBetweenCycles) {
  REQUIRE_TOOL("jackd");
  JackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;
  JackClient client;
  ASSERT_TRUE(client.Open("velbrin-recorder"));
  const size_t period = jack_get_buffer_size(client.client);
  client.sampleDelay = std::chrono::microseconds(20);  // a cycle records for 5 ms or more
  client.StartRecording();
  client.RunFor(0.1);
  for (int i = 0; i < 20000 && !client.recordingCycle; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
  ASSERT_TRUE(client.recordingCycle);
  const JackClient::Recording recording = client.StopRecording();
  ASSERT_GT(recording.cycles.size(), 0u);
  EXPECT_EQ(recording.samples.size(), recording.cycles.size() * period);
}

// Runs jalv with the state folder and plays or sends through it; answers
// what was recorded.
std::vector<float> RunJalv(const std::string& stateDir, bool sine, int note, double* rate) {
  JackServer server;
  std::string why;
  if (!server.Start(&why)) {
    ADD_FAILURE() << why;
    return {};
  }
  std::map<std::string, std::string> env = JalvEnvironment();
  env["JACK_DEFAULT_SERVER"] = server.name;
  Process jalv;
  jalv.Start({Which("jalv"), "-l", stateDir, kUri}, env, "jalv.log");
  JackClient client;
  if (!client.Open("velbrin-recorder")) {
    ADD_FAILURE() << "no JACK client";
    return {};
  }
  bool connected = false;
  for (int i = 0; i < 3000 && !connected; ++i) {  // up to two minutes on a busy machine
    connected = client.ConnectTo();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  if (!connected) {
    ADD_FAILURE() << "jalv's ports were not connected: " << ReadFile("jalv.log")
                  << "\nthe JACK server's log: " << ReadFile("jackd.log");
    return {};
  }
  client.playing = sine;
  client.RunFor(0.5);  // fades settle
  if (note) client.pending = (0x90 << 16) | (note << 8) | 100;
  client.RunFor(0.2);
  client.StartRecording();
  client.RunFor(1.0);
  JackClient::Recording recorded = client.StopRecording();
  *rate = client.rate;
  EndJalv(jalv);
  return recorded.samples;
}

TEST(Hosts, JalvPlaysAStateFolderAndNotesSound) {
  REQUIRE_TOOL("jalv");
  REQUIRE_TOOL("jackd");
  LilvHost host;
  ASSERT_NE(host.plugin, nullptr);
  MakeStateFolder(host, "quarter", GainDoc("0.25"));
  MakeStateFolder(host, "notes", NoteDoc());
  const std::string quarter = fs::absolute("quarter").string();
  const std::string notes = fs::absolute("notes").string();

  double rate = 0;
  std::vector<float> through = RunJalv(quarter, true, 0, &rate);
  ASSERT_GT(through.size(), 4096u);
  EXPECT_NEAR(Db(Rms(through, 0, through.size()) / (0.5 / std::sqrt(2.0))), Db(0.25), 0.1);
  EXPECT_NEAR(Frequency(through, 0, through.size(), rate), 1000.0, 5.0);

  std::vector<float> played = RunJalv(notes, false, 69, &rate);
  ASSERT_GT(played.size(), 4096u);
  EXPECT_GT(Rms(played, 0, played.size()), 0.3);
  EXPECT_NEAR(Frequency(played, 0, played.size(), rate), 440.0, 440.0 * 0.005);
}

// Runs a tool to its end (at most a minute) with the environment
// additions; its output.
std::string RunTool(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env) {
  Process p;
  p.Start(argv, env, "tool.log");
  p.Wait(60);
  return ReadFile("tool.log");
}

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The window whose name is exactly `name` and that was made inside another
// window (not a child of the root); empty when there is none.
std::string FindInnerWindow(const std::string& display, const std::string& name) {
  std::string found;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return found;
  const Window root = DefaultRootWindow(d);
  std::vector<std::pair<Window, Window>> pending{{root, 0}};  // window, its parent
  while (!pending.empty() && found.empty()) {
    auto [w, parent] = pending.back();
    pending.pop_back();
    char* text = nullptr;
    if (parent && parent != root && XFetchName(d, w, &text) && text) {
      if (name == text) found = std::to_string(w);
      XFree(text);
    }
    Window r = 0, p = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &r, &p, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) pending.push_back({children[i], w});
      if (children) XFree(children);
    }
  }
  XCloseDisplay(d);
  return found;
}

// The top-level window (a child of the root) that holds the window.
std::string TopLevelOf(const std::string& display, const std::string& window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return "";
  const Window w = x_test::TopLevelOf(d, Window(std::strtoul(window.c_str(), nullptr, 10)));
  XCloseDisplay(d);
  return std::to_string(w);
}

// Starts jalv showing the instance's editor (embedded in jalv.gtk3's window,
// or in a window of its own with `jalv -s`) on the server's display, on
// the bundle copy holding the editor's fixture scripts, which trace every
// call of the scripts into the file `trace`.
void StartJalvWithEditor(Process& jalv, const std::string& program, bool embedded, const JackServer& server,
                         const std::string& display, const std::string& trace, const std::string& log) {
  std::map<std::string, std::string> env = JalvEnvironment();
  env["LV2_PATH"] = VELBRIN_UI_TEST_LV2_PATH;
  env["JACK_DEFAULT_SERVER"] = server.name;
  env["DISPLAY"] = display;
  env["VELBRIN_FIXTURE_TRACE"] = trace;
  env["XDG_CONFIG_HOME"] = fs::current_path().string();
  env["LP_NUM_THREADS"] = "0";
#ifdef VELBRIN_ASAN_RUNTIME
  // jalv.gtk3 does not start with the sanitiser's runtime preloaded (it
  // waits for ever on glibc's gettext lock in gtk_init, with or without the
  // plug-in): the runtime comes with the plug-in instead, and
  // HostTempFolder.c alone is preloaded.
  if (embedded) {
    env["LD_PRELOAD"] = VELBRIN_HOST_TEMP_FOLDER;
    env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
  }
#endif
  if (embedded) jalv.Start({Which(program), kUri}, env, log);
  else jalv.Start({Which(program), "-s", kUri}, env, log);
}

// jalv with the instance's editor on a virtual X server: jalv.gtk3 embeds it
// in its own window, `jalv -s` shows it in a window of its own. The editor
// shows the instance's own Editor, takes clicks, and keeps taking them
// while jalv runs for ten seconds; jalv ends cleanly on its quit (closing
// jalv.gtk3's window; SIGINT for jalv -s, whose editor window the user may
// close before while jalv runs on).
void RunJalvWithEditor(const std::string& program, bool embedded) {
  x_test::VirtualDisplay x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  JackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;

  const std::string trace = fs::absolute(program + ".trace").string(), log = program + ".log";
  Process jalv;
  StartJalvWithEditor(jalv, program, embedded, server, x.display, trace, log);

  const std::map<std::string, std::string> xenv{{"DISPLAY", x.display}};
  const std::vector<std::string> search = {Which("xdotool"), "search", "--onlyvisible", "--name",
                                           "^Velbrin$"};
  std::string window;
  for (int i = 0; i < 600 && window.empty(); ++i) {
    if (embedded) {
      window = FindInnerWindow(x.display, "Velbrin");
    } else {
      window = RunTool(search, xenv);
      window = window.substr(0, window.find('\n'));
    }
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(window.empty()) << "no editor window: " << ReadFile(log);

  // The window shows the instance's own Editor: one Editor was made in
  // jalv's process (each makes its scripts' editor object first; the
  // instance's state restore loads the document into that Editor), and the
  // window told it its size.
  auto traced = [&](const std::string& prefix, size_t count) {
    for (int i = 0; i < 300 && CountLines(ReadFile(trace), prefix) < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return CountLines(ReadFile(trace), prefix);
  };
  EXPECT_GE(traced("Resize(1024, 700)", 1), 1u) << ReadFile(trace);
  EXPECT_EQ(CountLines(ReadFile(trace), "Editor()"), 1u) << ReadFile(trace);

  // Clicks reach it, at once and after ten seconds of jalv running. On a
  // loaded machine a click can come before jalv's window has settled where
  // the pointer is sent: it is sent again (up to six times, five seconds
  // apart) until it arrives.
  const std::string press =
      "ProcessEvent({button=\"Left\",modifiers={},position=Vec2(200, 550),type=\"MouseDown\"})";
  auto click = [&](size_t count) {
    for (int attempt = 0; attempt < 6 && CountLines(ReadFile(trace), press) < count; ++attempt) {
      RunTool({Which("xdotool"), "mousemove", "--window", window, "200", "150", "click", "1"}, xenv);
      for (int i = 0; i < 50 && CountLines(ReadFile(trace), press) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return CountLines(ReadFile(trace), press);
  };
  EXPECT_GE(click(1), 1u) << ReadFile(trace);
  int status = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(jalv.Ended(&status)) << "jalv ended (" << status << "): " << ReadFile(log);
  }
  size_t before = CountLines(ReadFile(trace), press);
  EXPECT_GE(click(before + 1), before + 1) << ReadFile(trace);

  if (embedded) {
    // Inside jalv's own window. Quit: the user closes that window.
    const std::string topLevel = TopLevelOf(x.display, window);
    ASSERT_NE(topLevel, window);
    ASSERT_TRUE(x_test::CloseLikeAUser(topLevel, x.display));
  } else {
    // Closed by the user: the window goes, jalv runs on.
    ASSERT_TRUE(x_test::CloseLikeAUser(window, x.display));
    std::string left = "x";
    for (int i = 0; i < 300 && !left.empty(); ++i) {
      left = RunTool(search, xenv);
      if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, "");
    ASSERT_FALSE(jalv.Ended(&status)) << ReadFile(log);
    // Quit: SIGINT.
    kill(jalv.pid, SIGINT);
  }
  // jalv ends cleanly: the instance's teardown closes the scripts' editor.
  EXPECT_EQ(jalv.Wait(kJalvEnds), 0) << ReadFile(log);
  EXPECT_EQ(TranscriptsLeft(), kNone);
  std::string calls = ReadFile(trace);
  EXPECT_EQ(calls.substr(calls.size() - std::min<size_t>(calls.size(), 8)), "Close()\n") << calls;
}

TEST(Hosts, JalvShowsTheInstancesEditorWindow) {
  REQUIRE_TOOL("jalv");
  REQUIRE_TOOL("jackd");
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  RunJalvWithEditor("jalv", false);
}

TEST(Hosts, JalvGtkEmbedsTheInstancesEditor) {
  REQUIRE_TOOL("jalv.gtk3");
  REQUIRE_TOOL("jackd");
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  RunJalvWithEditor("jalv.gtk3", true);
}

// Where the program runs as the helper of the next test, the folder it
// reports to.
constexpr char kStoppedHelper[] = "VELBRIN_HOSTS_STOPPED_HELPER";

// Where this JACK keeps the files of a server that runs (its FIFOs and its
// metadata database); empty where they are not found there.
std::string JackServerFolder(const std::string& name) {
  const std::string folder = "/dev/shm/jack-" + std::to_string(getuid()) + "/" + name;
  std::error_code ec;
  return fs::exists(folder, ec) ? folder : "";
}

// Gone: no longer there, or a zombie that whoever adopted it has not
// reaped yet.
bool Gone(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// What a helper stopped by Ctrl+C said, and how it ended.
struct Stopped {
  std::string said;  // its report's lines; empty where it made none
  int status = -1;   // -1 where it did not end by itself
  std::string log;
};

// Runs this program again as the helper of the running test, with `helper`
// naming the file it reports to and TMPDIR the folder `tmp`, as the leader
// of a process group of its own, as a shell's job is (a server leads one
// too); once it has reported, sends its group the terminal's Ctrl+C and
// waits for its end. The grace it gives its children is held far past the
// minute it is given to end: a helper that ends by itself needed none of
// it. Where it does not, the processes its report names are asked to end
// (a JACK server then removes its files), and whatever is left is killed.
Stopped StopTheHelperOnceItReports(const char* helper, const std::string& tmp) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string report = fs::absolute("report").string(), log = fs::absolute("helper.log").string();
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  Process program;
  program.role = started_children::kServer;
  program.Start({self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                {{helper, report}, {"TMPDIR", tmp}, {test_ending::kGraceVariable, "600000"}}, log);
  Stopped stopped;
  for (int i = 0; i < 1200 && stopped.said.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    if (program.Ended(&status)) break;
    stopped.said = ReadFile(report);
  }
  if (!stopped.said.empty()) {
    const pid_t group = program.pid;
    kill(-group, SIGINT);
    int status = 0;
    for (int i = 0; i < 3000 && !program.Ended(&status); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (program.pid < 0) {
      stopped.status = status;
    } else {
      auto sendNamed = [&](int signal) {
        std::istringstream lines(stopped.said);
        for (std::string line; std::getline(lines, line);)
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            kill(pid_t(std::stol(line)), signal);
      };
      sendNamed(SIGTERM);
      program.Wait(10);
      kill(-group, SIGKILL);
      sendNamed(SIGKILL);
    }
  }
  stopped.log = ReadFile(log);
  return stopped;
}

// The test program stopped by the terminal's Ctrl+C while jalv.gtk3 shows
// the instance's editor ends jalv.gtk3 first, while its JACK server and
// its X server run, and them after it: it ends at once, jalv.gtk3 has torn
// its instance down and the JACK server has removed its files. (Asked all
// at once, jalv.gtk3 died with its X server, leaving its folder in /tmp,
// and the JACK server, asked while its client went, could hang until it
// was killed five seconds later, leaving its files in /dev/shm.) jalv's
// folder is made in the program's, never in /tmp. The program runs again
// as the helper, which starts them, says where they are once the editor
// shows, and waits to be ended.
TEST(Hosts, StoppedWhileJalvShowsTheEditorTheProgramEndsAtOnceLeavingNothing) {
  REQUIRE_TOOL("jalv.gtk3");
  REQUIRE_TOOL("jackd");
  REQUIRE_TOOL("Xvfb");
  if (const char* report = getenv(kStoppedHelper)) {
    x_test::VirtualDisplay x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    Process jalv;
    StartJalvWithEditor(jalv, "jalv.gtk3", true, server, x.display, std::string(report) + ".trace", "jalv.log");
    std::string window;
    for (int i = 0; i < 600 && window.empty(); ++i) {
      window = FindInnerWindow(x.display, "Velbrin");
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << "no editor window: " << ReadFile("jalv.log");
    std::string jalvFolder;
    for (const auto& entry : fs::directory_iterator(JalvTempFolder()))
      if (entry.path().filename().string().rfind("jalv-", 0) == 0) jalvFolder = entry.path().string();
    const std::string part = std::string(report) + ".part";
    std::ofstream(part) << server.server.pid << "\n"
                        << jalv.pid << "\n"
                        << x.Pid() << "\n"
                        << JackServerFolder(server.name) << "\n"
                        << jalvFolder << "\n";
    fs::rename(part, report);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return;
  }
  const std::string tmp = fs::absolute("helper-tmp").string();
  fs::create_directories(tmp);
  const Stopped stopped = StopTheHelperOnceItReports(kStoppedHelper, tmp);
  ASSERT_FALSE(stopped.said.empty()) << "the helper did not start jalv.gtk3: " << stopped.log;
  ASSERT_NE(stopped.status, -1) << "the program did not end by itself: a child needed its grace; " << stopped.log;
  EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.log;
  std::istringstream lines(stopped.said);
  std::string jackd, jalv, xvfb, serverFolder, jalvFolder;
  for (std::string* line : {&jackd, &jalv, &xvfb, &serverFolder, &jalvFolder}) std::getline(lines, *line);
  for (const std::string& pid : {jackd, jalv, xvfb})
    EXPECT_TRUE(Gone(pid)) << "a child outlived the program: " << pid;
  // jalv.gtk3 tore its instance down, which closed the editor.
  const std::string calls = ReadFile(fs::absolute("report").string() + ".trace");
  EXPECT_EQ(calls.substr(calls.size() - std::min<size_t>(calls.size(), 8)), "Close()\n") << calls;
  if (!serverFolder.empty()) {
    EXPECT_FALSE(fs::exists(serverFolder)) << "the JACK server left its files";
  }
  // jalv made its folder inside the program's, not in /tmp.
  EXPECT_EQ(jalvFolder.rfind(tmp + "/velbrin-test-", 0), 0u) << jalvFolder;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the program left its folder";
}

// Where the program runs as the helper of the next test, the file it
// reports to.
constexpr char kOwnClientHelper[] = "VELBRIN_HOSTS_OWN_CLIENT_HELPER";

// The test program stopped by the terminal's Ctrl+C while a JACK client of
// its own runs in its server's graph closes that client before it asks the
// server to end: the client never sees its server die, and the server ends
// at once, removing its files. (Asked while the client was in its graph,
// the server now and then waited for the client's cycle until it was
// killed five seconds later, leaving its files in /dev/shm.) The program
// runs again as the helper, which starts them, says where they are, and
// waits to be ended.
TEST(Hosts, StoppedWhileItsOwnJackClientRunsTheProgramClosesItBeforeItsServer) {
  REQUIRE_TOOL("jackd");
  if (const char* report = getenv(kOwnClientHelper)) {
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    JackClient client;
    ASSERT_TRUE(client.Open("velbrin-own"));
    client.RunFor(0.2);
    const std::string part = std::string(report) + ".part";
    std::ofstream(part) << server.server.pid << "\n" << JackServerFolder(server.name) << "\n";
    fs::rename(part, report);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return;
  }
  const std::string tmp = fs::absolute("helper-tmp").string();
  fs::create_directories(tmp);
  const Stopped stopped = StopTheHelperOnceItReports(kOwnClientHelper, tmp);
  ASSERT_FALSE(stopped.said.empty()) << "the helper did not start its client: " << stopped.log;
  ASSERT_NE(stopped.status, -1) << "the program did not end by itself: a child needed its grace; " << stopped.log;
  EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.log;
  std::istringstream lines(stopped.said);
  std::string jackd, serverFolder;
  std::getline(lines, jackd);
  std::getline(lines, serverFolder);
  EXPECT_EQ(stopped.log.find("JACK died"), std::string::npos) << "the client saw its server end first: " << stopped.log;
  EXPECT_TRUE(Gone(jackd)) << "the JACK server outlived the program";
  if (!serverFolder.empty()) {
    EXPECT_FALSE(fs::exists(serverFolder)) << "the JACK server left its files";
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "the program left its folder";
}

// ---- jalv and the JACK transport ----

// out = the transport time in seconds / 1024 ("Time"), on both channels.
std::string TimeDoc() {
  return Doc("node 1 Time\nnode 2 Mult\nset 2 b 0.0009765625\noutput 3 0\noutput 4 1\n"
             "connect 1 time 2 a\nconnect 2 product 3 out\nconnect 2 product 4 out\n");
}

TEST(Hosts, JalvFollowsTheJackTransport) {
  REQUIRE_TOOL("jalv");
  REQUIRE_TOOL("jackd");
  LilvHost host;
  ASSERT_NE(host.plugin, nullptr);
  MakeStateFolder(host, "time", TimeDoc());
  JackServer server;
  std::string why;
  ASSERT_TRUE(server.Start(&why)) << why;
  std::map<std::string, std::string> env = JalvEnvironment();
  env["JACK_DEFAULT_SERVER"] = server.name;
  Process jalv;
  jalv.Start({Which("jalv"), "-l", fs::absolute("time").string(), kUri}, env, "jalv.log");
  JackClient client;
  ASSERT_TRUE(client.Open("velbrin-transport"));
  bool connected = false;
  for (int i = 0; i < 3000 && !connected; ++i) {
    connected = client.ConnectTo();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_TRUE(connected) << ReadFile("jalv.log") << "\nthe JACK server's log: " << ReadFile("jackd.log");
  const jack_nframes_t start = jack_nframes_t(2 * client.rate);
  client.With([&](jack_client_t* c) { return jack_transport_locate(c, start); });
  client.RunFor(0.5);
  client.StartRecording();
  client.RunFor(0.5);  // stopped
  client.With([](jack_client_t* c) { jack_transport_start(c); });
  client.RunFor(1.5);  // rolling
  client.With([](jack_client_t* c) { jack_transport_stop(c); });
  client.RunFor(0.7);  // stopped again
  const std::vector<JackClient::Cycle> cycles = client.StopRecording().cycles;
  EndJalv(jalv);

  // The playhead each cycle's first sample tells.
  const double rate = client.rate;
  auto playhead = [&](float first) { return long(std::lround(double(first) * 1024.0 * rate)); };
  ASSERT_GT(cycles.size(), 100u);
  // Rolling, the patch's playhead is the transport's, one period behind at
  // most (our client may run before jalv in the cycle), and advances with it.
  size_t rolling = 0, held = 0;
  long lag = -1, last = -1;
  for (size_t i = 1; i < cycles.size(); ++i) {
    const JackClient::Cycle& c = cycles[i];
    if (!c.rolling || !cycles[i - 1].rolling) continue;
    const long heard = playhead(c.first), period = long(c.frame - cycles[i - 1].frame);
    if (lag < 0) lag = long(c.frame) - heard;
    EXPECT_EQ(long(c.frame) - heard, lag) << "cycle " << i << " at " << c.frame << ": " << heard;
    EXPECT_TRUE(lag == 0 || lag == period) << lag;
    if (last >= 0) {
      EXPECT_EQ(heard - last, period) << "cycle " << i;
    }
    last = heard;
    ++rolling;
  }
  EXPECT_GT(rolling, 20u) << ReadFile("jalv.log");
  // Stopped (before and after), it holds where the transport stands.
  for (size_t i = 2; i < cycles.size(); ++i) {
    const JackClient::Cycle& c = cycles[i];
    if (c.rolling || cycles[i - 1].rolling || cycles[i - 2].rolling) continue;
    EXPECT_EQ(playhead(c.first), long(c.frame)) << "cycle " << i;
    ++held;
  }
  EXPECT_GT(held, 20u);
  EXPECT_GT(last, long(start + rate));  // it rolled on for more than a second
}

// ---- The plug-in's symbols ----

// The dynamic symbols nm lists for a library (defined or undefined ones,
// with their versions), demangled or not, in nm's order.
std::vector<std::string> DynamicSymbols(const std::string& library, bool defined, bool demangle) {
  std::vector<std::string> argv = {Which("nm"), "-D", "-j", "--with-symbol-versions",
                                   defined ? "--defined-only" : "--undefined-only"};
  if (demangle) argv.push_back("-C");
  argv.push_back(library);
  std::vector<std::string> names;
  std::istringstream lines(RunTool(argv, {}));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

bool IsSharedObject(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return fs::is_regular_file(path) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// A host's process may carry its own Lua (Ardour exports one), its own
// Boost, or another copy of anything: every library in the bundles exports
// only the two LV2 entry points, imports no Lua at all, and imports C++
// symbols only from the C++ runtime and STK (which Debian ships as a shared
// library alone, so a host carrying it carries that same library): none of
// ours, none of Boost's.
TEST(Hosts, BundleLibrariesExportOnlyTheLv2EntryPoints) {
  REQUIRE_TOOL("nm");
  const std::vector<std::string> entryPoints = {"lv2_descriptor", "lv2ui_descriptor"};
  const char* const kinds[] = {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
                               "construction vtable for "};
  size_t libraries = 0;
  for (const std::string& bundle : {std::string(VELBRIN_PRODUCT_LV2_PATH) + "/velbrin.lv2",
                                   std::string(VELBRIN_TEST_BUNDLE),
                                   std::string(VELBRIN_UI_TEST_LV2_PATH) + "/velbrin.lv2"}) {
    ASSERT_TRUE(fs::is_directory(bundle)) << bundle;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
      if (!IsSharedObject(entry.path())) continue;
      const std::string library = entry.path().string();
      SCOPED_TRACE(library);
      ++libraries;
      std::vector<std::string> exported = DynamicSymbols(library, true, false);
      std::sort(exported.begin(), exported.end());
      EXPECT_EQ(exported, entryPoints);
      const std::vector<std::string> raw = DynamicSymbols(library, false, false);
      const std::vector<std::string> readable = DynamicSymbols(library, false, true);
      ASSERT_EQ(raw.size(), readable.size());
      for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_NE(raw[i].rfind("lua", 0), 0u) << "imports " << raw[i];
        if (raw[i].rfind("_Z", 0) != 0) continue;
        // The C++ runtime's symbols carry its versions.
        std::string name = readable[i];
        for (const char* kind : kinds)
          if (name.rfind(kind, 0) == 0) name = name.substr(std::strlen(kind));
        const bool runtime = name.find("@GLIBCXX_") != std::string::npos ||
                             name.find("@CXXABI_") != std::string::npos;
        const bool replaceable = name.rfind("operator new", 0) == 0 || name.rfind("operator delete", 0) == 0;
        EXPECT_TRUE(runtime || replaceable || name.rfind("stk::", 0) == 0) << "imports " << readable[i];
      }
    }
  }
  EXPECT_EQ(libraries, 3u);  // velbrin.so in each bundle, and nothing beside it
}

// A host exporting its own Lua (every LuaJIT entry point, each fatal)
// loads the bundle through lilv, runs it, saves and restores its state and
// shows its editor window.
TEST(Hosts, AHostCarryingItsOwnLuaRunsThePluginAndItsEditor) {
  REQUIRE_TOOL("Xvfb");
  x_test::VirtualDisplay x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  fs::create_directories("work");
  std::map<std::string, std::string> env{{"DISPLAY", x.display},
                                         {"LP_NUM_THREADS", "0"},
                                         {"XDG_CONFIG_HOME", fs::current_path().string()},
                                         {"VELBRIN_LOG_DIR", LogFolder()},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
  Process host;
  host.Start({VELBRIN_LUA_CARRYING_HOST, VELBRIN_PRODUCT_LV2_PATH, fs::absolute("work").string()}, env,
             "host.log");
  EXPECT_EQ(host.Wait(300), 0) << ReadFile("host.log");
  EXPECT_NE(ReadFile("host.log").find("lua-carrying host: passed"), std::string::npos)
      << ReadFile("host.log");
  EXPECT_EQ(TranscriptsLeft(), kNone);
}

// The editor in a host's stand-in (tests/hosts/UiHost.cpp) on a virtual X
// server of the test's own, with the fixture scripts tracing their calls:
// the trial runs and the host ends with status 0.
void RunUiHost(const std::string& trial) {
  x_test::VirtualDisplay x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string log = trial + ".log";
  std::map<std::string, std::string> env{{"DISPLAY", x.display},
                                         {"XDG_CONFIG_HOME", fs::current_path().string()},
                                         {"VELBRIN_FIXTURE_TRACE", fs::absolute(trial + ".trace").string()},
                                         {"VELBRIN_LOG_DIR", LogFolder()},
                                         {"ASAN_OPTIONS", "detect_leaks=0"}};
  Process host;
  host.Start({VELBRIN_UI_HOST, std::string(VELBRIN_UI_TEST_LV2_PATH) + "/velbrin.lv2", trial}, env, log);
  EXPECT_EQ(host.Wait(300), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("ui host: passed"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(TranscriptsLeft(), kNone);
}

// A host sizes its window, and the editor's with it, to 32767 x 32767 (a
// toolkit's embedding sizes the widget with its window): the editor draws
// within what OpenGL draws (at most 16384 on a side), the rest of its
// window black, and draws again at the usual size.
TEST(Hosts, TheEditorSizedBeyondWhatOpenGLDrawsKeepsTheHostRunning) {
  REQUIRE_TOOL("Xvfb");
  RunUiHost("resize");
}

// A client kills the editor's connection to the X server (as xkill does):
// the host goes on; the UI's idle answers 1, so the host closes it, and a
// new one opens on a new connection. Embedded and in a window of its own.
TEST(Hosts, TheEditorsConnectionKilledLeavesTheHostRunning) {
  REQUIRE_TOOL("Xvfb");
  for (const char* trial : {"kill", "kill-own"}) {
    SCOPED_TRACE(trial);
    RunUiHost(trial);
  }
}

// ---- Ardour ----
//
// Ardour's headless session tool (ardour7-lua) on its dummy backend. Each
// run has a configuration folder of the test's own, holding an export
// format of ours (32-bit float WAV without dither, so two exports compare
// sample for sample), and finds a bundle of presets holding our test
// patches: loading a preset is how Ardour hands a plug-in a saved state.

const char* const kArdourExportPreset = "4e7b1c9d-2a6f-4d83-b5e0-7c9a3f1d2e64";

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class Ardour {
public:
  Ardour() : _tool(Which("ardour7-lua")), _folder(fs::absolute("ardour").string()), _logs(LogFolder(_folder)) {
    const std::string exports = _folder + "/config/ardour7/export";
    fs::create_directories(exports);
    const std::string silence =
        "<Start><Trim enabled=\"false\"/><Add enabled=\"false\"><Duration format=\"Timecode\" hours=\"0\" "
        "minutes=\"0\" seconds=\"0\" frames=\"0\"/></Add></Start><End><Trim enabled=\"false\"/><Add "
        "enabled=\"false\"><Duration format=\"Timecode\" hours=\"0\" minutes=\"0\" seconds=\"0\" "
        "frames=\"0\"/></Add></End>";
    std::ofstream(exports + "/velbrin-test.format")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExportFormatSpecification name=\"Velbrin test float\" id=\"9a3c2f0e-5b7d-4e61-8c2a-1f4b6d8e0a13\" "
           "with-cue=\"false\" with-toc=\"false\" with-mp4chaps=\"false\" command=\"\" analyse=\"false\" "
           "soundcloud-upload=\"false\">\n"
           "<Encoding id=\"F_WAV\" type=\"T_Sndfile\" extension=\"wav\" name=\"WAV\" has-sample-format=\"true\" "
           "channel-limit=\"256\"/>\n<SampleRate rate=\"SR_Session\"/>\n<SRCQuality quality=\"SRC_SincBest\"/>\n"
           "<EncodingOptions><Option name=\"sample-format\" value=\"SF_Float\"/><Option name=\"dithering\" "
           "value=\"D_None\"/><Option name=\"tag-metadata\" value=\"false\"/><Option name=\"tag-support\" "
           "value=\"false\"/><Option name=\"broadcast-info\" value=\"false\"/></EncodingOptions>\n"
           "<Processing><Normalize enabled=\"false\" loudness=\"no\" dbfs=\"0\" lufs=\"-23\" dbtp=\"-1\"/><Silence>"
        << silence << "</Silence></Processing>\n</ExportFormatSpecification>\n";
    std::ofstream(exports + "/velbrin-test.preset")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ExportPreset id=\"" << kArdourExportPreset
        << "\" name=\"Velbrin test\">\n<ExportFormat id=\"9a3c2f0e-5b7d-4e61-8c2a-1f4b6d8e0a13\"/>\n"
           "<ExportFilename><Folder relative=\"1\" path=\"export\"/><Field name=\"label\" enabled=\"0\"/>"
           "<Field name=\"session\" enabled=\"0\"/><Field name=\"snapshot\" enabled=\"0\"/><Field "
           "name=\"timespan\" enabled=\"1\"/><Field name=\"revision\" enabled=\"0\"/><Field name=\"time\" "
           "enabled=\"0\" value=\"T_None\"/><Field name=\"date\" enabled=\"0\" value=\"D_None\"/></ExportFilename>\n"
           "</ExportPreset>\n";
    fs::create_directories(_folder + "/presets/velbrin-test-presets.lv2");
    // The bundle the build makes, alone in a folder of its own.
    fs::create_directories(_folder + "/lv2");
    fs::create_directory_symlink(std::string(VELBRIN_PRODUCT_LV2_PATH) + "/velbrin.lv2", _folder + "/lv2/velbrin.lv2");
  }
  bool Available() const { return !_tool.empty(); }
  std::string Folder() const { return _folder; }
  // The plug-in's log folder, inside ours: what a run that Ardour ended
  // with a signal left there goes with that run.
  std::string Logs() const { return _logs; }

  // A preset of ours for the plug-in, labelled `label`, holding `doc`.
  void AddPreset(const std::string& label, const std::string& doc) {
    const std::string bundle = _folder + "/presets/velbrin-test-presets.lv2";
    const std::string uri = "urn:quillmore:velbrin-test#" + label;
    const std::string prefixes =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";
    _manifest += "<" + uri + "> a pset:Preset ; lv2:appliesTo <" + kUri + "> ; rdfs:seeAlso <" + label + ".ttl> .\n";
    std::ofstream(bundle + "/manifest.ttl") << prefixes << _manifest;
    std::ofstream(bundle + "/" + label + ".ttl")
        << prefixes << "<" << uri << "> a pset:Preset ; lv2:appliesTo <" << kUri << "> ; rdfs:label \"" << label
        << "\" ; state:state [ <" << kStateKey << "> \"" << Base64(doc) << "\"^^xsd:base64Binary ] .\n";
  }

  // Runs a Lua script after our helpers, from the test's folder; the
  // script ends by printing "velbrin-test: done". Answers the exit status
  // (-1 when it had to be stopped); the output is in `name`.log.
  //
  // Ardour 7.3's session tool itself dies now and then in its export
  // teardown (ExportGraphBuilder::reset freeing into a broken heap: glibc's
  // "double free or corruption", "free(): invalid pointer", or SIGSEGV in
  // free), with or without our plug-in. Without the sanitizer's runtime, an
  // empty session exported twice with the stock "WAV @ session-rate" preset
  // ended so in 7 of 20 runs and one with Velbrin inserted in 8 of 20; one
  // export with our preset, 1 of 20 empty and 4 of 20 with Velbrin. With the
  // runtime preloaded (its allocator in place of glibc's) none of 80 such
  // runs crashed and none reported anything; there a SIGSEGV ends in the
  // sanitizer's report and status 1, which is not run again. So a run that
  // Ardour ended with SIGABRT or SIGSEGV is made again from where it
  // started, at most five times in all; each earlier attempt's signal and
  // last words are printed. A plug-in that ends Ardour every time still
  // fails.
  int Run(const std::string& name, const std::string& script) {
    const std::set<std::string> before = Entries();
    int status = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      status = RunOnce(name, script);
      if (status != 128 + SIGABRT && status != 128 + SIGSEGV) break;
      std::string tail = _log.substr(_log.size() > 400 ? _log.size() - 400 : 0);
      std::printf("ardour7-lua '%s' ended on signal %d (%s), status %d (attempt %d of 5), its last words:\n%s\n",
                  name.c_str(), status - 128, strsignal(status - 128), status, attempt, tail.c_str());
      std::fflush(stdout);
      std::error_code ec;
      for (const std::string& entry : Entries())
        if (!before.count(entry)) fs::remove_all(entry, ec);
    }
    return status;
  }
  const std::string& Log() const { return _log; }
  std::string Export(const std::string& name) const { return _folder + "/out/" + name + ".wav"; }

private:
  // Every file and folder under ours, links not followed.
  std::set<std::string> Entries() const {
    std::set<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(_folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      entries.insert(it->path().string());
    return entries;
  }

  int RunOnce(const std::string& name, const std::string& script) {
    const std::string helpers =
        "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
        "function velbrin_insert(s, preset, midi)\n"
        "  local track\n"
        "  if midi then\n"
        "    track = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType(\"midi\"), 1),\n"
        "                             ARDOUR.ChanCount(ARDOUR.DataType(\"audio\"), 2), false, ARDOUR.PluginInfo(),\n"
        "                             nil, nil, 1, \"velbrin\", ARDOUR.PresentationInfo.max_order,\n"
        "                             ARDOUR.TrackMode.Normal, true, false):front()\n"
        "  else\n"
        "    track = s:new_audio_track(2, 2, nil, 1, \"velbrin\", ARDOUR.PresentationInfo.max_order,\n"
        "                              ARDOUR.TrackMode.Normal, true, false):front()\n"
        "  end\n"
        "  local p = ARDOUR.LuaAPI.new_plugin(s, \"" + std::string(kUri) + "\", ARDOUR.PluginType.LV2, \"\")\n"
        "  assert(not p:isnil(), \"no plug-in\")\n"
        "  assert(track:add_processor_by_index(p, 0, nil, true) == 0, \"not inserted\")\n"
        "  local plugin = p:to_insert():plugin(0)\n"
        "  local record = plugin:preset_by_label(preset)\n"
        "  assert(record, \"no preset \" .. preset)\n"
        "  assert(plugin:load_preset(record), \"the preset did not load\")\n"
        "end\n"
        "function velbrin_export(s, from, to, name)\n"
        "  local e = s:simple_export()\n"
        "  e:set_range(from, to)\n"
        "  e:set_folder(" + Quoted(_folder + "/out") + ")\n"
        "  e:set_name(name)\n"
        "  assert(e:set_preset(\"" + kArdourExportPreset + "\"), \"no export preset\")\n"
        "  assert(e:run_export(), \"the export failed\")\n"
        "end\n"
        "function velbrin_session(name) return " + Quoted(_folder + "/") + " .. name end\n";
    fs::create_directories(_folder + "/out");
    const std::string file = _folder + "/" + name + ".lua";
    std::ofstream(file) << helpers << script << "\nprint(\"velbrin-test: done\")\n";
    std::map<std::string, std::string> env = HostEnvironment();
    env["LV2_PATH"] = _folder + "/presets:" + _folder + "/lv2:/usr/lib/lv2";
    env["XDG_CONFIG_HOME"] = _folder + "/config";
    env["HOME"] = _folder;
    env["VELBRIN_LOG_DIR"] = _logs;
#ifdef VELBRIN_ASAN_RUNTIME
    // Ardour links libgpg-error, whose constructor calls bindtextdomain; run
    // before the sanitizer's runtime has started, that leaves glibc's
    // gettext lock broken and Ardour hangs in its own start-up. Loaded
    // first, it starts after the runtime.
    env["LD_PRELOAD"] = std::string("libgpg-error.so.0 ") + VELBRIN_ASAN_RUNTIME;
    env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
#endif
    Process p;
    p.Start({_tool, file}, env, name + ".log");
    const int status = p.Wait(600);
    _log = ReadFile(name + ".log");
    return status == 0 && _log.find("velbrin-test: done") != std::string::npos ? 0 : (status ? status : 1);
  }

  std::string _tool, _folder, _logs, _manifest, _log;
};

#define REQUIRE_ARDOUR(ardour) \
  if (!(ardour).Available()) GTEST_SKIP() << "'ardour7-lua' is not installed"

// The saved documents in the plug-in state files Ardour keeps in a session.
std::vector<std::string> SessionStates(const std::string& session) {
  std::vector<std::string> states;
  if (!fs::is_directory(session)) return states;
  for (const auto& entry : fs::recursive_directory_iterator(session)) {
    if (entry.path().filename() != "state.ttl") continue;
    std::string text = ReadFile(entry.path().string());
    size_t at = text.find(kStateKey);
    if (at == std::string::npos) continue;
    size_t from = text.find("\"\"\"", at), to = text.find("\"\"\"^^", from + 3);
    if (from == std::string::npos || to == std::string::npos) {
      from = text.find('"', at + std::strlen(kStateKey) + 1);
      to = text.find("\"^^", from + 1);
      if (from == std::string::npos || to == std::string::npos) continue;
      from -= 2;
    }
    std::string literal = text.substr(from + 3, to - from - 3);
    literal.erase(std::remove_if(literal.begin(), literal.end(), [](char c) { return std::isspace(uint8_t(c)); }),
                  literal.end());
    states.push_back(literal);
  }
  return states;
}

// The level of x[from, to) at `hz`: the amplitude of that partial (a
// Hann-windowed single-bin transform).
double PartialLevel(const std::vector<float>& x, size_t from, size_t to, double hz, double rate) {
  double re = 0, im = 0, weights = 0;
  const size_t n = to - from;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
    const double phase = 2 * M_PI * hz * double(i) / rate;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
    weights += w;
  }
  return 2 * std::hypot(re, im) / weights;
}

// velbrin-host's rendering of a patch file: `seconds` at `rate`, into `out`.
bool RenderWithVelbrinHost(const std::string& patch, int rate, double seconds, const std::string& out) {
  Process p;
  p.Start({VELBRIN_HOST_PROGRAM, "--rate", std::to_string(rate), "--seconds", std::to_string(seconds),
           "--channels", "2", "--quiet", patch, out},
          {{"ASAN_OPTIONS", "detect_leaks=0"}, {"VELBRIN_LOG_DIR", LogFolder()}}, "velbrin-host.log");
  return p.Wait(300) == 0;
}

const double kChord[] = {220.0, 277.18, 329.63};

TEST(Hosts, ArdourPlaysTheExamplePatchAndReopensItUnchanged) {
  Ardour ardour;
  REQUIRE_ARDOUR(ardour);
  ardour.AddPreset("Chord", ReadFile(VELBRIN_EXAMPLE_PATCH));
  ASSERT_TRUE(RenderWithVelbrinHost(VELBRIN_EXAMPLE_PATCH, 48000, 2.0, "reference.wav"))
      << ReadFile("velbrin-host.log");
  ASSERT_EQ(ardour.Run("insert", "local s = create_session(velbrin_session(\"chord\"), \"chord\", 48000)\n"
                                 "assert(s, \"no session\")\n"
                                 "velbrin_insert(s, \"Chord\")\n"
                                 "velbrin_export(s, 0, 96000, \"first\")\n"
                                 "assert(s:save_state(\"\", false, false, false, false, false) == 0)\n"
                                 "close_session()\n"),
            0)
      << ardour.Log();
  EXPECT_EQ(TranscriptsLeft(ardour.Logs()), kNone);
  const std::vector<std::string> saved = SessionStates(ardour.Folder() + "/chord");
  ASSERT_EQ(saved.size(), 1u) << ardour.Log();
  ASSERT_EQ(ardour.Run("reopen", "local s = load_session(velbrin_session(\"chord\"), \"chord\")\n"
                                 "assert(s, \"the session did not open\")\n"
                                 "velbrin_export(s, 0, 96000, \"second\")\n"
                                 "assert(s:save_state(\"\", false, false, false, false, false) == 0)\n"
                                 "close_session()\n"),
            0)
      << ardour.Log();
  EXPECT_EQ(TranscriptsLeft(ardour.Logs()), kNone);
  // The state Ardour keeps is the document byte for byte, after the reopen too.
  for (const std::string& state : SessionStates(ardour.Folder() + "/chord")) EXPECT_EQ(state, saved[0]);

  // Each export holds the chord's three notes at the levels velbrin-host
  // renders, and the two exports agree to 0.01 dB. (Not sample for sample:
  // Ardour runs the plug-in for as long as the session takes to reach the
  // export, so the chord's free-running oscillators start it at another
  // phase; for the same reason levels are measured note by note, since the
  // three notes' beating moves the sum's RMS over a second.)
  const std::vector<float> reference[2] = {ReadChannel("reference.wav", 0), ReadChannel("reference.wav", 1)};
  for (int channel : {0, 1}) {
    const std::vector<float> a = ReadChannel(ardour.Export("first"), channel);
    const std::vector<float> b = ReadChannel(ardour.Export("second"), channel);
    ASSERT_EQ(a.size(), b.size());
    for (double hz : kChord)
      EXPECT_NEAR(Db(PartialLevel(a, 48000, 96000, hz, 48000) / PartialLevel(b, 48000, 96000, hz, 48000)), 0.0, 0.01)
          << channel << " " << hz;
  }
  for (const char* name : {"first", "second"})
    for (int channel : {0, 1}) {
      SCOPED_TRACE(std::string(name) + " channel " + std::to_string(channel));
      const std::vector<float> out = ReadChannel(ardour.Export(name), channel);
      ASSERT_EQ(out.size(), 96000u);
      const std::vector<float>& ref = reference[channel];
      ASSERT_EQ(ref.size(), 96000u);
      for (double hz : kChord)
        EXPECT_NEAR(Db(PartialLevel(out, 48000, 96000, hz, 48000) / PartialLevel(ref, 48000, 96000, hz, 48000)),
                    0.0, 0.1)
            << hz;
      EXPECT_LT(PartialLevel(out, 48000, 96000, 250.0, 48000), 0.01 * PartialLevel(out, 48000, 96000, 220.0, 48000));
    }
}

// A roll from Ardour's transport: the export rolls the session over its
// range, and a "Notes" patch (a note a second: 220, 440, 660, 880 Hz)
// plays the notes at the session's position. Ardour sends its position
// only to a plug-in whose event input it feeds, so Velbrin is on a MIDI
// track (without strict I/O, which would drop its audio outputs).
TEST(Hosts, ArdourTransportPlaysNotesAtTheSessionsPosition) {
  Ardour ardour;
  REQUIRE_ARDOUR(ardour);
  std::string notes = "velbrin-patch 1\nnode 1 \"Notes\" 0 0 \"Notes\"\n";
  for (int n = 0; n < 4; ++n)
    notes += "note 1 " + std::to_string(n) + " " + std::to_string(n + 1) + " " + std::to_string(220 * (n + 1)) +
             " 0.5\n";
  // The node's eight voices reach the outputs through PolyToMono.
  notes += "node 2 \"Osc\" 200 0 \"Osc\"\nnode 5 \"PolyToMono\" 300 0 \"PolyToMono\"\n"
           "node 3 \"Output\" 400 0 \"Out 1\"\nchannel 3 0\nnode 4 \"Output\" 400 100 \"Out 2\"\nchannel 4 1\n"
           "cable 1 \"pitch\" 2 \"pitch\"\ncable 1 \"velocity\" 2 \"amplitude\"\ncable 2 \"out\" 5 \"in\"\n"
           "cable 5 \"out\" 3 \"out\"\ncable 5 \"out\" 4 \"out\"\n";
  ardour.AddPreset("Notes", notes);
  ASSERT_EQ(ardour.Run("notes", "local s = create_session(velbrin_session(\"notes\"), \"notes\", 48000)\n"
                                "assert(s, \"no session\")\n"
                                "velbrin_insert(s, \"Notes\", true)\n"
                                "velbrin_export(s, 96000, 144000, \"third\")\n"
                                "velbrin_export(s, 48000, 96000, \"second\")\n"
                                "close_session()\n"),
            0)
      << ardour.Log();
  EXPECT_EQ(TranscriptsLeft(ardour.Logs()), kNone);
  for (const auto& [name, hz] : {std::pair<const char*, double>{"second", 440.0}, {"third", 660.0}}) {
    SCOPED_TRACE(name);
    const std::vector<float> out = ReadChannel(ardour.Export(name), 0);
    ASSERT_EQ(out.size(), 48000u);
    EXPECT_NEAR(Frequency(out, 4800, 43200, 48000), hz, hz * 0.005);
    EXPECT_GT(Rms(out, 4800, 43200), 0.1);
  }
}

// A Velbrin patch hosting "MDA Delay" (mda-lv2) inside Ardour sounds as
// velbrin-host renders it.
TEST(Hosts, ArdourRunsAPatchHostingMdaDelay) {
  Ardour ardour;
  REQUIRE_ARDOUR(ardour);
  if (!fs::exists("/usr/lib/lv2/mda.lv2/manifest.ttl")) GTEST_SKIP() << "mda-lv2 is not installed";
  const std::string doc =
      "velbrin-patch 1\nnode 1 \"Osc\" 0 0 \"Osc\"\nvalue 1 \"pitch\" 440\nvalue 1 \"amplitude\" 0.3\n"
      "node 2 \"Unit\" 200 0 \"David Robillard: MDA Delay\"\n"
      "unit 2 \"David Robillard: MDA Delay\" -\nnode 3 \"Output\" 400 0 \"Out 1\"\nchannel 3 0\n"
      "node 4 \"Output\" 400 100 \"Out 2\"\nchannel 4 1\ncable 1 \"out\" 2 \"Input 0\"\n"
      "cable 1 \"out\" 2 \"Input 1\"\ncable 2 \"Output 0\" 3 \"out\"\ncable 2 \"Output 1\" 4 \"out\"\n";
  std::ofstream("delay.velbrin") << doc;
  ardour.AddPreset("Delay", doc);
  ASSERT_TRUE(RenderWithVelbrinHost("delay.velbrin", 44100, 2.0, "reference.wav")) << ReadFile("velbrin-host.log");
  ASSERT_EQ(ardour.Run("delay", "local s = create_session(velbrin_session(\"delay\"), \"delay\", 44100)\n"
                                "assert(s, \"no session\")\n"
                                "velbrin_insert(s, \"Delay\")\n"
                                "velbrin_export(s, 0, 88200, \"delay\")\n"
                                "close_session()\n"),
            0)
      << ardour.Log();
  EXPECT_EQ(TranscriptsLeft(ardour.Logs()), kNone);
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel);
    const std::vector<float> out = ReadChannel(ardour.Export("delay"), channel);
    const std::vector<float> ref = ReadChannel("reference.wav", channel);
    ASSERT_EQ(out.size(), 88200u);
    ASSERT_EQ(ref.size(), 88200u);
    EXPECT_GT(Rms(ref, 44100, 88200), 0.05) << "velbrin-host rendered the delay silent";
    EXPECT_NEAR(Db(Rms(out, 44100, 88200) / Rms(ref, 44100, 88200)), 0.0, 0.1);
    EXPECT_NEAR(Frequency(out, 44100, 88200, 44100), 440.0, 440.0 * 0.005);
  }
}
}  // namespace
