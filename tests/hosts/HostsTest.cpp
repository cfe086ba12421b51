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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../dsp/SoundMeasure.h"
#include "tools/common/HostTools.h"
#include "tools/common/JackTools.h"
#include "../shell/SoundFiles.h"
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

// What a host started by a test needs: the test bundle's folder as the
// only LV2 path and, in a sanitised build, the sanitiser's runtime first.
std::map<std::string, std::string> HostEnvironment() {
  std::map<std::string, std::string> env{{"LV2_PATH", VELBRIN_TEST_LV2_PATH}};
#ifdef VELBRIN_ASAN_RUNTIME
  env["LD_PRELOAD"] = VELBRIN_ASAN_RUNTIME;
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the hosts' own blocks are not ours
#endif
  return env;
}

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
  explicit LilvHost(const char* lv2Path = VELBRIN_TEST_LV2_PATH) {
    urids.uris.reserve(4096);
    setenv("LV2_PATH", lv2Path, 1);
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

// Our JACK client: plays a sine into two ports, records two ports, and sends
// MIDI messages queued for its next cycle.
class JackClient {
public:
  bool Open(const std::string& name) {
    client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client) return false;
    for (int c = 0; c < 2; ++c) {
      out[c] = jack_port_register(client, ("out" + std::to_string(c)).c_str(),
                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      in[c] = jack_port_register(client, ("in" + std::to_string(c)).c_str(),
                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    midi = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    rate = jack_get_sample_rate(client);
    recorded.reserve(size_t(rate) * 30);
    jack_set_process_callback(client, &Process, this);
    return jack_activate(client) == 0;
  }
  ~JackClient() {
    if (client) {
      jack_deactivate(client);
      jack_client_close(client);
    }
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
    if (self->recording) {
      auto* l = static_cast<float*>(jack_port_get_buffer(self->in[0], frames));
      for (jack_nframes_t f = 0; f < frames && self->recorded.size() < self->recorded.capacity(); ++f)
        self->recorded.push_back(l[f]);
    }
    return 0;
  }
  bool ConnectTo() { return host_tools::ConnectToPlugin(client, out, in, midi); }
  jack_client_t* client = nullptr;
  jack_port_t *out[2] = {}, *in[2] = {}, *midi = nullptr;
  double rate = 44100, phase = 0;
  std::atomic<bool> playing{false}, recording{false};
  std::atomic<int> pending{0};
  std::vector<float> recorded;
};

// A JACK server of its own (dummy driver) for the test's processes.
struct JackServer {
  bool Start(std::string* why) {
    name = "velbrin-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // A loaded test machine can hold a client back for longer than JACK's
    // usual half second, after which the server drops it: the test's
    // server waits up to half a minute instead.
    server.Start({Which("jackd"), "-n", name, "-r", "-t", "30000", "-d", "dummy", "-r", "44100",
                  "-p", "256"},
                 {{"JACK_DEFAULT_SERVER", name}}, "jackd.log");
    for (int i = 0; i < 1500; ++i) {
      jack_client_t* probe = jack_client_open("velbrin-probe", JackNoStartServer, nullptr);
      if (probe) {
        jack_client_close(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    *why = "the JACK server did not start: " + ReadFile("jackd.log");
    return false;
  }
  std::string name;
  Process server;
};

// Runs jalv with the state folder and plays or sends through it; answers
// what was recorded.
std::vector<float> RunJalv(const std::string& stateDir, bool sine, int note, double* rate) {
  JackServer server;
  std::string why;
  if (!server.Start(&why)) {
    ADD_FAILURE() << why;
    return {};
  }
  std::map<std::string, std::string> env = HostEnvironment();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // fades settle
  if (note) client.pending = (0x90 << 16) | (note << 8) | 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client.recording = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  client.recording = false;
  *rate = client.rate;
  std::vector<float> recorded = client.recorded;
  jalv.Stop();
  return recorded;
}

TEST(Hosts, JalvPlaysAStateFolderAndNotesSound) {
  REQUIRE_TOOL("jalv");
  REQUIRE_TOOL("jackd");
  if (getuid() != 0) GTEST_SKIP() << "jalv on a private JACK server is run as root here";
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
  Window w = Window(std::strtoul(window.c_str(), nullptr, 10)), root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  while (XQueryTree(d, w, &root, &parent, &children, &count)) {
    if (children) XFree(children);
    children = nullptr;
    if (!parent || parent == root) break;
    w = parent;
  }
  XCloseDisplay(d);
  return std::to_string(w);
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

  // The bundle copy holding the editor's fixture scripts, which trace every
  // call of the scripts into a file.
  const std::string trace = fs::absolute(program + ".trace").string(), log = program + ".log";
  std::map<std::string, std::string> env = HostEnvironment();
  env["LV2_PATH"] = VELBRIN_UI_TEST_LV2_PATH;
  env["JACK_DEFAULT_SERVER"] = server.name;
  env["DISPLAY"] = x.display;
  env["VELBRIN_FIXTURE_TRACE"] = trace;
  env["XDG_CONFIG_HOME"] = fs::current_path().string();
  env["LP_NUM_THREADS"] = "0";
#ifdef VELBRIN_ASAN_RUNTIME
  // jalv.gtk3 does not start with the sanitiser's runtime preloaded (it
  // waits for ever on glibc's gettext lock in gtk_init, with or without the
  // plug-in): the runtime comes with the plug-in instead.
  if (embedded) {
    env.erase("LD_PRELOAD");
    env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
  }
#endif
  Process jalv;
  if (embedded) jalv.Start({Which(program), kUri}, env, log);
  else jalv.Start({Which(program), "-s", kUri}, env, log);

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

  // Clicks reach it, at once and after ten seconds of jalv running.
  const std::string press =
      "ProcessEvent({button=\"Left\",modifiers={},position=Vec2(200, 550),type=\"MouseDown\"})";
  auto click = [&] {
    RunTool({Which("xdotool"), "mousemove", "--window", window, "200", "150", "click", "1"}, xenv);
  };
  click();
  EXPECT_EQ(traced(press, 1), 1u) << ReadFile(trace);
  int status = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_FALSE(jalv.Ended(&status)) << "jalv ended (" << status << "): " << ReadFile(log);
  }
  click();
  EXPECT_EQ(traced(press, 2), 2u) << ReadFile(trace);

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
  EXPECT_EQ(jalv.Wait(60), 0) << ReadFile(log);
  std::string calls = ReadFile(trace);
  EXPECT_EQ(calls.substr(calls.size() - std::min<size_t>(calls.size(), 8)), "Close()\n") << calls;
}

TEST(Hosts, JalvShowsTheInstancesEditorWindow) {
  REQUIRE_TOOL("jalv");
  REQUIRE_TOOL("jackd");
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  if (getuid() != 0) GTEST_SKIP() << "jalv on a private JACK server is run as root here";
  RunJalvWithEditor("jalv", false);
}

TEST(Hosts, JalvGtkEmbedsTheInstancesEditor) {
  REQUIRE_TOOL("jalv.gtk3");
  REQUIRE_TOOL("jackd");
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  if (getuid() != 0) GTEST_SKIP() << "jalv on a private JACK server is run as root here";
  RunJalvWithEditor("jalv.gtk3", true);
}

}  // namespace
