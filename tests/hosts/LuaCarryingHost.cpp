// A host that carries a Lua of its own, as some real hosts do: this program
// exports every LuaJIT entry point under its usual name (as a host built
// with Lua exports them), each one ending the process with a message. It
// loads the plug-in through lilv the way a host does, runs blocks, saves
// and restores state, and shows the plug-in's editor window (the show and
// idle interfaces, no parent). The plug-in must never call into the host's
// Lua: every call it makes to Lua has to stay inside its own module.
//
//   velbrin-lua-carrying-host LV2_PATH WORK_FOLDER
//
// Prints "lua-carrying host: passed" and exits 0 when everything held; any
// failure is printed and exits 1. Needs an X display (DISPLAY) for the
// window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/HostTools.h"

// ---- The host's own Lua: every entry point, each fatal when called ----

#define LUA_ENTRY_POINTS(X)                                                                     \
  X(luaJIT_profile_dumpstack) X(luaJIT_profile_start) X(luaJIT_profile_stop) X(luaJIT_setmode) \
  X(luaL_addlstring) X(luaL_addstring) X(luaL_addvalue) X(luaL_argerror) X(luaL_buffinit)      \
  X(luaL_callmeta) X(luaL_checkany) X(luaL_checkinteger) X(luaL_checklstring)                  \
  X(luaL_checknumber) X(luaL_checkoption) X(luaL_checkstack) X(luaL_checktype)                 \
  X(luaL_checkudata) X(luaL_error) X(luaL_execresult) X(luaL_fileresult) X(luaL_findtable)     \
  X(luaL_getmetafield) X(luaL_gsub) X(luaL_loadbuffer) X(luaL_loadbufferx) X(luaL_loadfile)    \
  X(luaL_loadfilex) X(luaL_loadstring) X(luaL_newmetatable) X(luaL_newstate) X(luaL_openlib)   \
  X(luaL_openlibs) X(luaL_optinteger) X(luaL_optlstring) X(luaL_optnumber) X(luaL_prepbuffer)  \
  X(luaL_pushmodule) X(luaL_pushresult) X(luaL_ref) X(luaL_register) X(luaL_setfuncs)          \
  X(luaL_setmetatable) X(luaL_testudata) X(luaL_traceback) X(luaL_typerror) X(luaL_unref)      \
  X(luaL_where) X(lua_atpanic) X(lua_call) X(lua_checkstack) X(lua_close) X(lua_concat)        \
  X(lua_copy) X(lua_cpcall) X(lua_createtable) X(lua_dump) X(lua_equal) X(lua_error) X(lua_gc) \
  X(lua_getallocf) X(lua_getfenv) X(lua_getfield) X(lua_gethook) X(lua_gethookcount)           \
  X(lua_gethookmask) X(lua_getinfo) X(lua_getlocal) X(lua_getmetatable) X(lua_getstack)        \
  X(lua_gettable) X(lua_gettop) X(lua_getupvalue) X(lua_insert) X(lua_iscfunction)             \
  X(lua_isnumber) X(lua_isstring) X(lua_isuserdata) X(lua_isyieldable) X(lua_lessthan)         \
  X(lua_load) X(lua_loadx) X(lua_newstate) X(lua_newthread) X(lua_newuserdata) X(lua_next)     \
  X(lua_objlen) X(lua_pcall) X(lua_pushboolean) X(lua_pushcclosure) X(lua_pushfstring)         \
  X(lua_pushinteger) X(lua_pushlightuserdata) X(lua_pushlstring) X(lua_pushnil)                \
  X(lua_pushnumber) X(lua_pushstring) X(lua_pushthread) X(lua_pushvalue) X(lua_pushvfstring)   \
  X(lua_rawequal) X(lua_rawget) X(lua_rawgeti) X(lua_rawset) X(lua_rawseti) X(lua_remove)      \
  X(lua_replace) X(lua_resume) X(lua_setallocf) X(lua_setfenv) X(lua_setfield) X(lua_sethook)  \
  X(lua_setlocal) X(lua_setmetatable) X(lua_settable) X(lua_settop) X(lua_setupvalue)          \
  X(lua_status) X(lua_toboolean) X(lua_tocfunction) X(lua_tointeger) X(lua_tointegerx)         \
  X(lua_tolstring) X(lua_tonumber) X(lua_tonumberx) X(lua_topointer) X(lua_tothread)           \
  X(lua_touserdata) X(lua_type) X(lua_typename) X(lua_upvalueid) X(lua_upvaluejoin)            \
  X(lua_version) X(lua_xmove) X(lua_yield) X(luaopen_base) X(luaopen_bit) X(luaopen_debug)     \
  X(luaopen_ffi) X(luaopen_io) X(luaopen_jit) X(luaopen_math) X(luaopen_os) X(luaopen_package) \
  X(luaopen_string) X(luaopen_string_buffer) X(luaopen_table)

// Ends through abort, so an offending call kills the process by signal and the "passed" line can't
// be reached. Nothing is returned to a caller that would go on with a made-up result.
[[noreturn]] static void HostLuaCalled(const char* name) {
  std::fprintf(stderr, "lua-carrying host: the plug-in called the host's %s\n", name);
  std::fflush(stderr);
  std::abort();
}

// extern "C" keeps the name unmangled, and the attributes keep it visible and present though
// nothing here calls it. One void signature serves every entry point because control doesn't come
// back, so arguments and results don't matter. #name turns the token into the text of the message.
#define HOST_LUA_ENTRY(name) \
  extern "C" __attribute__((visibility("default"), used)) void name() { HostLuaCalled(#name); }
// Makes one function per listed name. A name left out of the list would not be caught when called,
// and one listed twice would not compile.
LUA_ENTRY_POINTS(HOST_LUA_ENTRY)

namespace {

const char* const kUri = "urn:quillmore:velbrin";
const char* const kStateKey = "urn:quillmore:velbrin#VelbrinState";
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

// Main looks only at zero or not zero, so a check may fail and the run still goes on to report
// later ones.
int failures = 0;

// Records and returns; stopping is up to the caller. `return Fail(...)` is used where the next
// steps need what has just failed.
void Fail(const std::string& what) {
  std::fprintf(stderr, "lua-carrying host: %s\n", what.c_str());
  ++failures;
}

// Owns the lilv world and the port buffers. All instances it makes are connected to the same
// buffers, so they must run one after the other, and a run overwrites the previous output.
// Instances have to be freed before the host, since its destructor frees the world.
struct Host {
  host_tools::UridMap urids;
  LilvWorld* world = nullptr;
  // Borrowed from the world and not freed on its own; null when the URI wasn't found, which main
  // checks before anything else uses it.
  const LilvPlugin* plugin = nullptr;
  // Ports 0 and 1 are the inputs, 2 and 3 the outputs. The vectors must keep their size after
  // construction, because the plug-in holds pointers to their data.
  std::vector<float> audio[4];
  alignas(8) uint8_t events[64];

  explicit Host(const char* lv2Path) {
    urids.uris.reserve(4096);
    world = lilv_world_new();
    LilvNode* path = lilv_new_string(world, lv2Path);
    // Has to come before the load, which searches the path set here instead of the default one.
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    for (auto& a : audio) a.assign(kBlock, 0.0f);
    // An empty event sequence on the atom input.
    LV2_Atom_Sequence empty{{sizeof(LV2_Atom_Sequence_Body), urids.Map(LV2_ATOM__Sequence)}, {0, 0}};
    // The atom's size counts only what follows its header: the 8 byte body and no events. The 16
    // bytes copied here are all the plug-in should read of the 64.
    std::memcpy(events, &empty, sizeof empty);
  }
  ~Host() { lilv_world_free(world); }

  // Needs a non-null plugin. Returns an activated instance ready to run, which the caller frees,
  // or null on failure.
  LilvInstance* Instantiate() {
    LilvInstance* i = lilv_plugin_instantiate(plugin, kRate, urids.Features());
    if (!i) return nullptr;
    for (uint32_t p = 0; p < 4; ++p) lilv_instance_connect_port(i, p, audio[p].data());
    lilv_instance_connect_port(i, 4, events);
    lilv_instance_activate(i);
    return i;
  }
  // Runs `blocks` blocks of a 1 kHz sine at 0.5; the output's RMS over
  // the last half, relative to the input's; -1 when a sample is not finite.
  double Gain(LilvInstance* instance, int blocks) {
    // The phase starts from zero at each call, so a later call begins a new sine instead of
    // continuing the last one.
    double phase = 0, sum = 0;
    size_t count = 0;
    for (int b = 0; b < blocks; ++b) {
      for (uint32_t f = 0; f < kBlock; ++f, phase += 2 * M_PI * 1000.0 / kRate)
        audio[0][f] = audio[1][f] = float(0.5 * std::sin(phase));
      lilv_instance_run(instance, kBlock);
      for (int c : {2, 3})
        for (float x : audio[c]) {
          if (!std::isfinite(x)) return -1;
          // Only later blocks count, leaving out whatever happens at the start. With 200 blocks,
          // the first 100 (about 1.07 s) are skipped and 100 * 512 * 2 = 102400 samples are
          // summed. `blocks` must be at least 1, or the mean would divide by zero.
          if (b >= blocks / 2) sum += double(x) * x, ++count;
        }
    }
    // A sine of amplitude 0.5 has an RMS of about 0.3536. An output RMS of about 0.0884 therefore
    // gives 0.25.
    return std::sqrt(sum / double(count)) / (0.5 / std::sqrt(2.0));
  }
  const LV2_State_Interface* State(LilvInstance* instance) {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  }
};

// What the two state callbacks below read and write, passed to them as the state handle. The type
// is a URID from the host's own map and means nothing outside this run.
struct Document {
  std::string bytes;
  uint32_t type;
};

// Answers any key with the same document. The pointer returned leads into the document's own
// bytes, so it must stay alive and unchanged while restore uses it.
const void* Retrieve(LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) {
  auto* d = static_cast<Document*>(handle);
  *size = d->bytes.size();
  *type = d->type;
  *flags = LV2_STATE_IS_POD;
  return d->bytes.data();
}

// Copies the value, since the plug-in's buffer need not outlive the call. The key is ignored, so a
// second store would replace the first.
LV2_State_Status Store(LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t type,
                       uint32_t) {
  auto* d = static_cast<Document*>(handle);
  d->bytes.assign(static_cast<const char*>(value), size);
  d->type = type;
  return LV2_STATE_SUCCESS;
}

// A gain of 0.25 on both channels, as the editor scripts save it.
std::string QuarterGain() {
  std::string doc = "velbrin-patch 1\n";
  for (int c : {0, 1}) {
    // Three ids per channel: 1, 2, 3 for channel 0 and 4, 5, 6 for channel 1.
    const std::string in = std::to_string(3 * c + 1), gain = std::to_string(3 * c + 2),
                      out = std::to_string(3 * c + 3), channel = std::to_string(c);
    doc += "node " + in + " \"Input\" 0 0 \"In\"\nchannel " + in + " " + channel + "\n";
    doc += "node " + gain + " \"Mult\" 100 0 \"Mult\"\nvalue " + gain + " \"b\" 0.25\n";
    doc += "node " + out + " \"Output\" 200 0 \"Out\"\nchannel " + out + " " + channel + "\n";
  }
  // A second loop, so that all nodes are written before the cables naming them. Channel 0 gets 1
  // "in" to 2 "a" and 2 "product" to 3 "out".
  for (int c : {0, 1})
    doc += "cable " + std::to_string(3 * c + 1) + " \"in\" " + std::to_string(3 * c + 2) +
           " \"a\"\ncable " + std::to_string(3 * c + 2) + " \"product\" " + std::to_string(3 * c + 3) +
           " \"out\"\n";
  return doc;
}

// Blocks, a document restored and heard, the state saved by lilv into a
// file, restored from it into a second instance and saved again unchanged.
void RunAndRoundTrip(Host& host, const std::string& work) {
  LilvInstance* a = host.Instantiate();
  if (!a) return Fail("the plug-in could not be instantiated");
  // An exact comparison works because squares of zero samples sum to exactly zero. A -1 for
  // non-finite output fails here too.
  if (host.Gain(a, 40) != 0.0) Fail("a new document is not silent");
  const LV2_State_Interface* state = host.State(a);
  if (!state) return Fail("the plug-in has no state interface");
  Document quarter{QuarterGain(), host.urids.Map(LV2_ATOM__Chunk)};
  if (state->restore(lilv_instance_get_handle(a), &Retrieve, &quarter, 0, host.urids.Features()) !=
      LV2_STATE_SUCCESS)
    Fail("the plug-in refused a document");
  const double gain = host.Gain(a, 200);
  // Written as a negated "less than" so that a NaN gain also counts as a failure.
  if (!(std::fabs(gain - 0.25) < 0.01)) Fail("the restored document's gain is " + std::to_string(gain));

  // No function for port values is given, so the saved state carries none; what comes back later
  // is the plug-in's own state.
  LilvState* saved = lilv_state_new_from_instance(host.plugin, a, &host.urids.map, nullptr,
                                                  work.c_str(), work.c_str(), work.c_str(), nullptr,
                                                  nullptr, 0, nullptr);
  if (!saved || lilv_state_save(host.world, &host.urids.map, &host.urids.unmap, saved, nullptr,
                                (work + "/first").c_str(), "state.ttl") != 0)
    return Fail("lilv could not save the plug-in's state");
  LilvInstance* b = host.Instantiate();
  if (!b) return Fail("a second instance could not be made");
  LilvState* loaded = lilv_state_new_from_file(host.world, &host.urids.map, nullptr,
                                               (work + "/first/state.ttl").c_str());
  if (!loaded) return Fail("lilv could not read the saved state");
  // Again without a port setter, matching how the state was made.
  lilv_state_restore(loaded, b, nullptr, nullptr, 0, nullptr);
  Document again{"", 0};
  if (host.State(b)->save(lilv_instance_get_handle(b), &Store, &again, 0, host.urids.Features()) !=
      LV2_STATE_SUCCESS)
    Fail("the second instance did not save");
  Document first{"", 0};
  // The comparison is between what the two instances save, not with the text given at first, so
  // the plug-in may write it in a form of its own.
  host.State(a)->save(lilv_instance_get_handle(a), &Store, &first, 0, host.urids.Features());
  // The empty check matters: two saves that stored nothing would otherwise compare as equal.
  if (first.bytes.empty() || first.bytes != again.bytes)
    Fail("the state did not come back byte for byte");
  if (!(std::fabs(host.Gain(b, 200) - 0.25) < 0.01)) Fail("the restored instance does not play the document");
  lilv_state_free(saved);
  lilv_state_free(loaded);
  lilv_instance_free(b);
  lilv_instance_free(a);
}

// Whether a viewable window named `name` exists on the display: its title
// is the name, or a document's name, " - " and the name.
bool WindowShown(Display* display, Window w, const char* name) {
  char* title = nullptr;
  XWindowAttributes a;
  if (XFetchName(display, w, &title) && title) {
    const std::string t = title, suffix = std::string(" - ") + name;
    // The strict size test demands a document name before the suffix. "Song - Velbrin" has 14
    // characters and the suffix 10, so the comparison starts at 4; " - Velbrin" alone doesn't
    // match.
    const bool match = t == name || (t.size() > suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0);
    XFree(title);
    // Viewable means that the window and its ancestors are mapped. A match that isn't viewable yet
    // doesn't end the search; its children are still looked at.
    if (match && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) return true;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  // The whole tree is walked, because a window manager may put the editor's window inside a frame,
  // below the root's direct children.
  if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = WindowShown(display, children[i], name);
  if (children) XFree(children);
  return found;
}

// The plug-in's UI without a parent window: instantiated with instance
// access, shown, idled until its window is on the display, hidden.
void ShowTheEditor(Host& host) {
  LilvInstance* instance = host.Instantiate();
  if (!instance) return Fail("no instance for the UI");
  LilvUIs* uis = lilv_plugin_get_uis(host.plugin);
  const LilvUI* ui = nullptr;
  // With several UIs declared, the last one is taken. It belongs to `uis`, which must stay until
  // the UI is done with.
  LILV_FOREACH(uis, i, uis) ui = lilv_uis_get(uis, i);
  if (!ui) return Fail("the plug-in declares no UI");
  char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
  // RTLD_NOW resolves the module's functions at load, so an unresolved one shows up as a null
  // module here. RTLD_LOCAL keeps its symbols from later libraries, but doesn't stop it from
  // finding those the program exports.
  void* module = binary ? dlopen(binary, RTLD_NOW | RTLD_LOCAL) : nullptr;
  lilv_free(binary);
  auto entry = module ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor")) : nullptr;
  const LV2UI_Descriptor* d = nullptr;
  // Stops at the matching URI or at the null that ends the list. A failed path, load or symbol
  // lookup leaves `entry` null and `d` with it, so the check below covers them all.
  for (uint32_t i = 0; entry && (d = entry(i)); ++i)
    if (std::strcmp(d->URI, lilv_node_as_uri(lilv_ui_get_uri(ui))) == 0) break;
  if (!d) return Fail("the UI's module has no descriptor for it");
  // Hands the UI the plug-in's raw handle, so the instance must outlive the UI.
  LV2_Feature access{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance)};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  const LV2_Feature* features[] = {&host.urids.mapFeature, &host.urids.unmapFeature, &access,
                                   &idleFeature, nullptr};
  char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
  LV2UI_Widget widget = nullptr;
  // No write function or controller is passed, so the UI gets no host callback for writing to
  // ports.
  LV2UI_Handle handle = d->instantiate(d, kUri, bundle, nullptr, nullptr, &widget, features);
  lilv_free(bundle);
  if (!handle) return Fail("the UI could not be instantiated");
  const auto* show = static_cast<const LV2UI_Show_Interface*>(d->extension_data(LV2_UI__showInterface));
  const auto* idle = static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
  if (!show || !idle) return Fail("the UI has no show or idle interface");
  if (show->show(handle) != 0) Fail("the UI did not show");
  // A connection of its own, so the window is looked for as the X server knows it. Without a
  // display the loop is skipped and the window is reported as not shown.
  Display* display = XOpenDisplay(nullptr);
  bool shown = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; display && std::chrono::steady_clock::now() < end; ++round) {
    // A non-zero result says that the UI has closed or wants no more idle calls.
    if (idle->idle(handle) != 0) break;
    host.Gain(instance, 1);  // the host goes on rendering meanwhile
    // Once seen, it stays seen, and the window tree is no longer walked.
    shown = shown || WindowShown(display, DefaultRootWindow(display), "Velbrin");
    if (shown && round > 60) break;  // a second of drawing after it appeared
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  if (!shown) Fail("the editor window did not appear");
  show->hide(handle);
  // Cleanup comes before the instance is freed, because the UI was given its handle.
  d->cleanup(handle);
  if (display) XCloseDisplay(display);
  lilv_uis_free(uis);
  lilv_instance_free(instance);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: velbrin-lua-carrying-host LV2_PATH WORK_FOLDER\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Wrong usage exits with 2, which keeps it apart from a failed check, which exits with 1.
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Host host(argv[1]);
  if (!host.plugin) {
    std::fprintf(stderr, "lua-carrying host: %s is not in %s\n", kUri, argv[1]);
    return 1;
  }
  RunAndRoundTrip(host, argv[2]);
  // Runs even when the round trip failed, on a fresh instance, so one run can report problems in
  // both.
  ShowTheEditor(host);
  if (failures) return 1;
  std::printf("lua-carrying host: passed\n");
  return 0;
}
